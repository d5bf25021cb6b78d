#!/usr/bin/env bash
# What failed in the last ctest run of each preset given, one line each, from
# build/<preset>/Testing/Temporary/LastTest.log:
#   "<preset>: FAILED TEST <suite.test>: <file>:<line>: <message>"
#     every failed assertion, as tests/support/failure_lines.cpp writes them
#     into the test programs' output;
#   "<preset>: FAILED <test>: <why>"
#     every failed test that leaves no such line, or ends other than a test
#     program with failed assertions does: a CMake script test (its first
#     error line), a program that ends without a line (an abort, a stack
#     overflow: its exit status, as scripts/wine-run.sh reports it under
#     Wine, or its last line of output).
# The demo program that fails on purpose for the test failure_lines is left out.
#   scripts/failed-tests.sh preset...
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

for preset in "$@"; do
  log=build/$preset/Testing/Temporary/LastTest.log
  [[ -f $log ]] || { echo "$preset: no ctest log ($log)"; continue; }
  tr -d '\r' <"$log" | awk -v preset="$preset" '
    function report(   why) {
      if (name == "" || !failed || demo) return
      if (status != "" && status != 1) why = "ended with exit status " status
      else if (lines > 0) return
      else if (error != "") why = error
      else if (status != "") why = "ended with exit status " status " and no failed assertion"
      else if (last != "") why = "ended with no failed assertion; its last line: " last
      else why = "ended with no output"
      print preset ": FAILED " name ": " why
    }
    /^[0-9]+\/[0-9]+ Testing: / {
      name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
      inOutput = 0; failed = 0; demo = 0; lines = 0; status = ""; error = ""; last = ""
      next
    }
    /^Output:$/ { inOutput = 1; getline; next }
    /^<end of output>$/ { inOutput = 0; next }
    inOutput {
      if ($0 ~ /^FAILED TEST FailureLinesDemo\./) demo = 1
      else if ($0 ~ /^FAILED TEST /) { print preset ": " $0; lines++ }
      if (match($0, /ended with exit status [0-9]+$/)) { status = $0; sub(/.* /, "", status) }
      if (error == "" && $0 ~ /^CMake Error/) { getline; error = $0; sub(/^ +/, "", error) }
      if ($0 ~ /[^ \t]/) last = $0
      next
    }
    /^Test Failed\.$/ { failed = 1; report(); name = "" }
    /^Test Passed\.$/ { name = "" }
  '
done
exit 0
