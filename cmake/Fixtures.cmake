# The session fixtures (tests/fixtures: the stand-in bus service, compositors,
# X server and the desktops' input helpers) are processes of their own on Unix
# sockets, built natively by a project of their own, whatever this build's
# target: the ARM and 32-bit tests and the benchmarks use the same native
# fixtures. Included by tests/ and bench/; the target is made once, the
# folder's variable set in each includer's scope.
set(KORVAT_FIXTURES_DIR ${PROJECT_BINARY_DIR}/fixtures)
if(NOT TARGET korvat_fixtures)
  include(ExternalProject)
  ExternalProject_Add(korvat_fixtures
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures
    BINARY_DIR ${KORVAT_FIXTURES_DIR}
    CMAKE_GENERATOR Ninja
    # No toolchain file and no compiler of this build's: the machine's own.
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=cc
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${KORVAT_FIXTURES_DIR}/korvat-idle-monitor ${KORVAT_FIXTURES_DIR}/korvat-idle-compositor
                     ${KORVAT_FIXTURES_DIR}/korvat-hostile-compositor ${KORVAT_FIXTURES_DIR}/korvat-fake-x-server
                     ${KORVAT_FIXTURES_DIR}/korvat-mutter-input ${KORVAT_FIXTURES_DIR}/korvat-wayland-input
                     ${KORVAT_FIXTURES_DIR}/korvat-hostile-bus)
endif()
