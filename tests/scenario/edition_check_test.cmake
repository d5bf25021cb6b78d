# An edition whose build disagrees with its line of editions.txt stops the
# configuration: a fixture project lists one edition and checks it through
# cmake/Editions.cmake, once with this machine's own line (it configures) and
# once with each wrong field (it stops, naming both).
#   cmake -DSOURCE=<project source> -DWORK=<scratch folder> -P edition_check_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(SOURCE WORK)

# name, platform, architecture, width; whether it configures; what it says.
# A native build here makes linux/x86-64/64-bit.
set(cases
  "right|linux|x86-64|64|yes|"
  "wrong-width|linux|x86-64|32|no|editions.txt lists linux/x86-64/32-bit, this build makes linux/x86-64/64-bit"
  "wrong-architecture|linux|aarch64|64|no|editions.txt lists linux/aarch64/64-bit, this build makes linux/x86-64/64-bit")

set(status 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 platform)
  list(GET fields 2 architecture)
  list(GET fields 3 width)
  list(GET fields 4 configures)
  list(GET fields 5 says)
  set(project ${WORK}/${name})
  file(REMOVE_RECURSE ${project})
  file(MAKE_DIRECTORY ${project})
  file(WRITE ${project}/editions.txt "# name platform architecture width preset folder\n"
             "fixture-${name} ${platform} ${architecture} ${width} fixture folder\n")
  file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)\n"
             "project(EditionCheck LANGUAGES C)\n"
             "include(${SOURCE}/cmake/Editions.cmake)\n"
             "korvat_check_edition(fixture-${name})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  if(configures AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: the configuration stopped: ${said}")
  elseif(NOT configures AND rc EQUAL 0)
    message(SEND_ERROR "${name}: the configuration went on: ${said}")
  elseif(NOT configures AND NOT said MATCHES "edition fixture-${name}: ${says}")
    message(SEND_ERROR "${name}: not the expected message: ${said}")
  endif()
endforeach()
