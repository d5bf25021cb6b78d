#!/usr/bin/env bash
# Every failed assertion of the last ctest run of each preset given, one line
# each: "<preset>: FAILED TEST <suite.test>: <file>:<line>: <message>", as
# tests/support/failure_lines.cpp writes them into the test programs' output
# (build/<preset>/Testing/Temporary/LastTest.log). The demo program that fails
# on purpose for the test failure_lines is left out.
#   scripts/failed-tests.sh preset...
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

for preset in "$@"; do
  log=build/$preset/Testing/Temporary/LastTest.log
  [[ -f $log ]] || { echo "$preset: no ctest log ($log)"; continue; }
  grep -a '^FAILED TEST ' "$log" | grep -v '^FAILED TEST FailureLinesDemo\.' | tr -d '\r' | sed "s|^|$preset: |"
done
exit 0
