# Regenerates the API reference page from the plug-in of this build with the
# inspector and fails when it differs from the page in the repository.
#   cmake -DINSPECTOR=<korvat-inspect> -DPLUGIN=<plug-in as the inspector names it>
#         -DOUTPUT=<file> [-DOUTPUT_ARG=<file as the inspector names it>]
#         [-DEMULATOR=<wine>] -DPAGE=<docs/api-reference.md> -P api_reference_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(INSPECTOR PLUGIN OUTPUT PAGE)
if(NOT OUTPUT_ARG)
  set(OUTPUT_ARG ${OUTPUT})
endif()

file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${EMULATOR} ${INSPECTOR} ${PLUGIN} --reference --output ${OUTPUT_ARG}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "the inspector failed (${rc}): ${out}${err}")
endif()

file(READ ${OUTPUT} generated)
file(READ ${PAGE} committed)
if(NOT generated STREQUAL committed)
  find_program(diff_program diff)
  set(shown "")
  if(diff_program)
    execute_process(COMMAND ${diff_program} -u ${PAGE} ${OUTPUT} OUTPUT_VARIABLE shown)
  endif()
  # make-reference.sh writes both pages from the two Windows DLLs under Wine;
  # this build has just written its width's page itself.
  message(FATAL_ERROR "${PAGE} no longer matches the plug-in. Regenerate both pages with scripts/make-reference.sh "
                      "(it needs the mingw and mingw64 builds and Wine), or copy this build's page: ${OUTPUT}\n${shown}")
endif()
