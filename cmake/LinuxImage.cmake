# The Linux shared library as it ships: two exported names and nothing else,
# hardened (full RELRO with immediate binding, no executable stack), loadable
# on older systems (libstdc++ and libgcc_s as shared libraries: linking them
# in statically raises the glibc version needed to the toolchain's own), no
# build paths in it and a build id taken from its content (two builds of one
# commit are byte for byte the same), and its debug information in a file of
# its own beside it, named by the library's .gnu_debuglink.
#
#   korvat_linux_image(<library target> <object library>)
#
# Leaves <library>.debug next to the library.
#
#   korvat_version_note(<library target>)
#
# Every Linux build: the project's version in an ELF note of the library
# (section .note.korvat.version: name "Korvat", type 1, the version as text),
# where the inspector reads it, as it reads a DLL's version resource.

function(korvat_version_note target)
  string(LENGTH "${PROJECT_VERSION}" length)
  math(EXPR size "${length} + 1")
  set(note ${PROJECT_BINARY_DIR}/plugin/version_note.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_note.cpp.in ${note} @ONLY)
  target_sources(${target} PRIVATE ${note})
endfunction()

function(korvat_linux_image target objects)
  # Debug information for every release, to be split off below; paths
  # relative to the source root, the build folder the same ".".
  target_compile_options(${objects} PRIVATE
    -g -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

  set(map ${PROJECT_SOURCE_DIR}/plugin/exports.map)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${map} -Wl,--no-undefined
    -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,-z,text
    -Wl,--build-id=sha1 -Wl,--hash-style=both)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  # The loader's functions are bound to their first versions
  # (platform/glibc_versions_linux.h), which before glibc 2.34 are libdl's:
  # named, so that older systems load it.
  target_link_options(${target} PRIVATE -Wl,--push-state,--no-as-needed -l:libdl.so.2 -Wl,--pop-state)

  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "no objcopy for ${CMAKE_SYSTEM_PROCESSOR} found")
  endif()
  set(library $<TARGET_FILE:${target}>)
  get_target_property(output_name ${target} OUTPUT_NAME)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${library} ${library}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${library}.debug ${library}
    COMMENT "Splitting the debug information of ${output_name} into ${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}.debug"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${library}.debug)
endfunction()
