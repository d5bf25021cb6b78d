# The notices are written only from the map of the very binary: the script
# refuses a map of another output (another name, or the same name in another
# format, as the other edition's link has) and, for a map of lld's format, one
# that places REALPluginMain elsewhere. Each spoilt copy of the binary's own
# map must stop the script with its message.
#   cmake -DSCRIPT=<third-party-notices.sh> -DOBJDUMP=<objdump> -DBINARY=<binary> -DMAP=<its map>
#         -DWORK=<scratch folder> -P third_party_notices_maps_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(SCRIPT OBJDUMP BINARY MAP WORK)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${MAP} map)
get_filename_component(name ${BINARY} NAME)
set(spoilt "")
string(REGEX MATCH "\nOUTPUT\\(([^\n]*) ([^ \n]+)\\)\n" output "${map}")
if(output)
  # A GNU map names its output and that output's format.
  set(linked "${CMAKE_MATCH_1}")
  set(format "${CMAKE_MATCH_2}")
  string(REPLACE "OUTPUT(${linked} ${format})" "OUTPUT(${linked} ${format}-other)" other_format "${map}")
  file(WRITE ${WORK}/other-format.map "${other_format}")
  string(REPLACE "OUTPUT(${linked} ${format})" "OUTPUT(${linked}.other ${format})" other_name "${map}")
  file(WRITE ${WORK}/other-name.map "${other_name}")
  list(APPEND spoilt other-format other-name)
else()
  # lld's map places symbols by address: the entry point one byte further on.
  string(REGEX MATCH "\n +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +REALPluginMain\n" entry "${map}")
  if(NOT entry)
    message(FATAL_ERROR "${MAP} names neither an output nor REALPluginMain")
  endif()
  set(at "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "(\n +)${at}( +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +REALPluginMain\n)" "\\1${at}1\\2" elsewhere "${map}")
  file(WRITE ${WORK}/other-entry.map "${elsewhere}")
  list(APPEND spoilt other-entry)
endif()

foreach(case IN LISTS spoilt)
  execute_process(COMMAND ${SCRIPT} --output ${WORK}/${case}.md --objdump ${OBJDUMP}
                          --binary ${name} ${BINARY} ${WORK}/${case}.map
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(SEND_ERROR "${case}: the notices were written from a map of another link")
  elseif(NOT err MATCHES "is not the map of ${BINARY}")
    message(SEND_ERROR "${case}: refused, but not as a map of another link: ${err}")
  endif()
endforeach()
