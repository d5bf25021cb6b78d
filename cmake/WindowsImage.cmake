# The Windows DLL as it ships: a version resource, no link time and no build
# paths in it (two builds of one commit are byte for byte the same), address
# space randomisation and DEP on, and its debug information in a file of its
# own beside it, named by the DLL's .gnu_debuglink.
#
#   korvat_windows_image(<dll target> <object library>)
#
# Leaves <dll>.debug next to the DLL.

enable_language(RC)

function(korvat_windows_image target objects)
  set(KORVAT_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  get_target_property(output_name ${target} OUTPUT_NAME)
  set(KORVAT_INTERNAL_NAME ${output_name})
  set(KORVAT_ORIGINAL_FILENAME ${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KORVAT_EDITION "64-bit")
  else()
    set(KORVAT_EDITION "32-bit")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/plugin/version.rc.in ${PROJECT_BINARY_DIR}/plugin/version.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/plugin/version.rc)

  # Debug information for every release, to be split off below. -g leaves the
  # generated code as it is. Paths are written relative to the source root;
  # the build folder (the compiler's working directory) is the same ".".
  target_compile_options(${objects} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-g -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.>)

  # The linker's defaults already include these; they are the contract, so
  # they are spelt out (the image test checks them).
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
  endif()

  # objcopy stamps the images it writes with SOURCE_DATE_EPOCH, or with the
  # time of day: 0, as the linker left it. --strip-all: the symbol table goes
  # to the debug file with the DWARF sections.
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "no objcopy for ${CMAKE_SYSTEM_PROCESSOR} found")
  endif()
  set(dll $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --only-keep-debug ${dll} ${dll}.debug
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${dll}.debug ${dll}
    COMMENT "Splitting the debug information of ${output_name} into ${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}.debug"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${dll}.debug)
endfunction()
