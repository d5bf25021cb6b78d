# The inspector reports the built plug-in's own version, the project's: from
# the DLL's version resource, from the Linux library's version note.
#   cmake [-DEMULATOR=<runner>] -DINSPECTOR=<korvat-inspect> -DPLUGIN=<library>
#         -DVERSION=<project version> -P plugin_version_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(INSPECTOR PLUGIN VERSION)

execute_process(COMMAND ${EMULATOR} ${INSPECTOR} ${PLUGIN} --json RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the inspector failed (${rc}): ${out}${err}")
endif()
string(JSON reported ERROR_VARIABLE json_error GET "${out}" pluginVersion)
if(json_error)
  message(FATAL_ERROR "no pluginVersion in the inspector's report (${json_error}):\n${out}")
endif()
if(NOT reported STREQUAL VERSION)
  message(FATAL_ERROR "the inspector reports version \"${reported}\" for ${PLUGIN}, not ${VERSION}")
endif()
message(STATUS "${PLUGIN}: version ${reported}")
