# The inspector's --idle on every edition: a report (0) whatever the idle
# time, on Windows GetLastInputInfo's answer (Wine's), on Linux a session
# without its variables (inspector_idle_test.cpp has the real sessions); a
# host with no Debugging property gets calls and no source lines. But under
# Wine, also what it refuses (status 2) and a file it cannot load (1).
#   cmake [-DEMULATOR=<runner>] -DINSPECTOR=<korvat-inspect> -DPLUGIN=<korvat.dll or .so>
#         -DSYSTEM=<Windows or Linux> -P inspector_idle_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_support.cmake)
korvat_require_arguments(INSPECTOR PLUGIN SYSTEM)

# A Linux run leaves the session out; Wine needs its own variables as they are.
set(session "")
if(NOT SYSTEM STREQUAL "Windows")
  set(session ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=DBUS_SESSION_BUS_ADDRESS
              --unset=XDG_RUNTIME_DIR --)
endif()

set(failures "")
# run(<status> <words> <args...>): the words are a regular expression; the
# output is left in `said`.
function(run status words)
  execute_process(COMMAND ${session} ${EMULATOR} ${INSPECTOR} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}" PARENT_SCOPE)
  set(problem "")
  if(NOT rc STREQUAL status)
    set(problem "exit status ${rc}, not ${status}")
  elseif(NOT "${out}${err}" MATCHES "${words}")
    set(problem "no \"${words}\"")
  endif()
  if(problem)
    string(SUBSTRING "${out}${err}" 0 1500 shown)
    set(failures "${failures}\n  '${ARGN}': ${problem}; it said:\n${shown}" PARENT_SCOPE)
  else()
    message(STATUS "'${ARGN}': ${rc}, \"${words}\"")
  endif()
endfunction()

# expect(<what> <got> <wanted>)
function(expect what got wanted)
  if(NOT "${got}" STREQUAL "${wanted}")
    set(failures "${failures}\n  ${what}: \"${got}\", not \"${wanted}\"" PARENT_SCOPE)
  endif()
endfunction()

# The command line is the same code everywhere: checked where a run is quick, not under Wine.
if(NOT SYSTEM STREQUAL "Windows")
  run(2 "--idle-calls: Value 0 not in range 1 to 1000" ${PLUGIN} --idle --idle-calls 0)
  run(2 "--idle-interval-ms: Value -1 not in range" ${PLUGIN} --idle --idle-interval-ms -1)
  run(2 "--idle-calls requires --idle" ${PLUGIN} --idle-calls 2)
  run(2 "--idle excludes --call|--call excludes --idle" ${PLUGIN} --idle --call)
  run(2 "--idle excludes --diff|--diff excludes --idle" ${PLUGIN} --idle --diff 2013 2021.03)
  run(2 "--idle excludes --reference|--reference excludes --idle" ${PLUGIN} --idle --reference)
  run(1 "cannot open no-such-korvat" no-such-korvat --idle)
endif()

if(SYSTEM STREQUAL "Windows")
  set(sources 1)
  set(first GetLastInputInfo)
  set(outcome answered)
  set(answered GetLastInputInfo)
  run(0 "\nCalls of \"GlobalIdleTimeZVK as double\" \\(2, 50 ms apart\\)\n  1: [0-9]+\\.[0-9][0-9][0-9] s in [0-9.]+ ms; answered by GetLastInputInfo\n    GetLastInputInfo: answered\n.*\nAnswered by: GetLastInputInfo\n"
      ${PLUGIN} --idle --idle-calls 2 --idle-interval-ms 50)
else()
  set(sources 3)
  set(first "X server")
  set(outcome failed)
  set(answered "")
  run(0 "\n  DISPLAY: \\(unset\\)\n  WAYLAND_DISPLAY: \\(unset\\)\n.*\n  1: 0\\.000 s in [0-9.]+ ms; answered by none\n.*\nAnswered by: none"
      ${PLUGIN} --idle --idle-calls 2 --idle-interval-ms 50)
endif()

run(0 "" ${PLUGIN} --idle --idle-calls 2 --idle-interval-ms 50 --json)
string(JSON system ERROR_VARIABLE json_error GET "${said}" system)
if(json_error)
  set(failures "${failures}\n  --json: not the report (${json_error}):\n${said}")
else()
  expect("system" "${system}" "${SYSTEM}")
  string(JSON calls LENGTH "${said}" calls)
  expect("calls" "${calls}" 2)
  string(JSON count LENGTH "${said}" sources)
  expect("sources" "${count}" "${sources}")
  string(JSON name GET "${said}" sources 0 source)
  expect("the first source" "${name}" "${first}")
  string(JSON got GET "${said}" sources 0 outcome)
  expect("its outcome" "${got}" "${outcome}")
  string(JSON debugging GET "${said}" debugging)
  expect("debugging" "${debugging}" ON)
  if(answered STREQUAL "")
    string(JSON by TYPE "${said}" answeredBy)
    expect("answeredBy's type" "${by}" NULL)
  else()
    string(JSON by GET "${said}" answeredBy)
    expect("answeredBy" "${by}" "${answered}")
  endif()
endif()

# Below 2013.0 there is no Debugging property: the calls still run, and no source writes a line.
run(0 "Debugging: off, .*\n  1: [0-9.]+ s in [0-9.]+ ms; answered by none\n  2: .*: not asked  \\(no line; Debugging is off"
    ${PLUGIN} --idle --idle-calls 2 --idle-interval-ms 0 --host-version 2012)

if(failures)
  message(FATAL_ERROR "the inspector's --idle:${failures}")
endif()
