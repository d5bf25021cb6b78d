# The inspector takes the plug-in path as a user types it under Wine: an
# absolute Unix path, a drive path (Z:\...) and a path relative to the
# working folder each load the plug-in and report it.
#   cmake -DEMULATOR=<wine runner> -DINSPECTOR=<korvat-inspect.exe> -DDLL=<absolute Unix path of korvat.dll>
#         -DWORK=<a folder to run from> -P inspector_paths_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(EMULATOR INSPECTOR DLL WORK)

file(MAKE_DIRECTORY ${WORK})
file(RELATIVE_PATH relative ${WORK} ${DLL})
string(REPLACE "/" "\\" drive "Z:${DLL}")
foreach(form unix drive relative)
  if(form STREQUAL "unix")
    set(path ${DLL})
  elseif(form STREQUAL "drive")
    set(path ${drive})
  else()
    set(path ${relative})
  endif()
  execute_process(COMMAND ${EMULATOR} ${INSPECTOR} ${path} --json
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${form} path \"${path}\": the inspector failed (${rc}): ${out}${err}")
  endif()
  if(NOT out MATCHES "\"registrations\"" OR NOT out MATCHES "\"CopyFileZVK\"")
    message(FATAL_ERROR "${form} path \"${path}\": no registrations reported:\n${out}")
  endif()
  message(STATUS "${form} path \"${path}\": loaded")
endforeach()
