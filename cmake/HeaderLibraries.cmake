# Header-only libraries from Debian (nlohmann-json, CLI11) for every build. The
# cross build cannot put /usr/include on its path (glibc's headers would shadow
# MinGW's), so it sees only the libraries' own folders, through links.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_headers})
  foreach(_dir nlohmann CLI)
    if(NOT EXISTS ${_headers}/${_dir})
      file(CREATE_LINK /usr/include/${_dir} ${_headers}/${_dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
else()
  find_package(nlohmann_json REQUIRED)
  find_package(CLI11 REQUIRED)
endif()
