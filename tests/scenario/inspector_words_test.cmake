# What the inspector says where a user goes wrong: each case is a command line,
# the exit status it must end with and words its output must hold. A file
# that is missing, not a library, or a library of another edition is named as
# given (never as the temporary copy the loader is handed), with what it is
# and which inspector loads it; what is not a host version is refused with the
# form expected; --no-version is refused where --host-version is; --call's
# header says what an Integer parameter is passed.
#   cmake [-DEMULATOR=<runner>] -DINSPECTOR=<korvat-inspect> -DPLUGIN=<korvat.dll or .so>
#         -DWORK=<a folder of its own> -DFOREIGN=<a library of another edition> -DFOREIGN_WORDS=<what it is>
#         -P inspector_words_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(INSPECTOR PLUGIN WORK FOREIGN FOREIGN_WORDS)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(missing ${WORK}/no-such-korvat.so)
set(text_file ${WORK}/not-a-library.txt)
file(WRITE ${text_file} "not a plug-in\n")

set(failures "")
# run(<status> <words> <args...>): the words are a regular expression.
function(run status words)
  execute_process(COMMAND ${EMULATOR} ${INSPECTOR} ${ARGN}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  set(problem "")
  if(NOT rc STREQUAL status)
    set(problem "exit status ${rc}, not ${status}")
  elseif(NOT said MATCHES "${words}")
    set(problem "no \"${words}\"")
  elseif(said MATCHES "korvat-load-")
    set(problem "names the temporary copy")
  endif()
  if(problem)
    string(SUBSTRING "${said}" 0 600 shown)
    set(failures "${failures}\n  '${ARGN}': ${problem}; it said:\n${shown}" PARENT_SCOPE)
  else()
    message(STATUS "'${ARGN}': ${rc}, \"${words}\"")
  endif()
endfunction()

run(1 "cannot open ${missing}" ${missing})
run(1 "${text_file} is not a plug-in binary: it is neither a Windows DLL nor a Linux shared library" ${text_file})
if(EXISTS ${FOREIGN})
  run(1 "${FOREIGN} is ${FOREIGN_WORDS}; this inspector loads .* only: the .* edition's inspector, build/.* loads it"
      ${FOREIGN})
else()
  set(failures "${failures}\n  no library of another edition at ${FOREIGN} (scripts/install-deps.sh installs it)")
endif()
foreach(version -1 nan 0x7dd 1e3 2013. 2013,5 0 0.0 000)
  run(2 "not a host version: ${version} \\(expected a decimal such as 2021.03" ${PLUGIN} --host-version "${version}")
endforeach()
run(2 "not a host version: -1" ${PLUGIN} --diff 2013 -1)
run(2 "--no-version excludes --diff" ${PLUGIN} --no-version --diff 2012.0 2013.0)
run(2 "--no-version excludes --reference" ${PLUGIN} --no-version --reference)
run(2 "--host-version excludes --reference|--reference excludes --host-version" ${PLUGIN} --host-version 2013 --reference)
run(0 "Host version: 2013.0" ${PLUGIN} --host-version 2013)
# The header states what every Integer parameter received: the calls show it.
run(0 "Sample arguments: String \"sample\", Integer -1,.*call shared \"ErrorMessage\\(error as Integer\\) as String\" with -1\n"
    ${PLUGIN} --call)

if(failures)
  message(FATAL_ERROR "the inspector's words:${failures}")
endif()
