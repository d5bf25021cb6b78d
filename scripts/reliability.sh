#!/usr/bin/env bash
# The reliability runs: fuzzing, valgrind memcheck of the 32-bit tests, the
# ThreadSanitizer test and a short soak of the idle time. Each builds what it
# needs with its preset.
#
#   scripts/reliability.sh fuzz [target...]   KORVAT_FUZZ_SECONDS per target (default 60)
#   scripts/reliability.sh valgrind [test...] every 32-bit test program (default all)
#   scripts/reliability.sh tsan
#   scripts/reliability.sh soak [option...]   scripts/soak.sh for KORVAT_SOAK_SECONDS (default 60)
#
# Exits non-zero on any finding. Fuzz findings are left in build/fuzz/findings/.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
. scripts/editions.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_fuzz() {
  korvat_build_preset fuzz || return 1
  local seconds=${KORVAT_FUZZ_SECONDS:-60} status=0 target targets
  targets=("$@")
  # The targets are listed once, in fuzz/CMakeLists.txt; the build remembers them.
  if [[ ${#targets[@]} -eq 0 ]]; then
    IFS=';' read -r -a targets < <(sed -n 's/^KORVAT_FUZZ_TARGETS:INTERNAL=//p' build/fuzz/CMakeCache.txt)
    [[ ${#targets[@]} -gt 0 ]] || { echo "fuzz: no targets in build/fuzz/CMakeCache.txt" >&2; return 1; }
  fi
  mkdir -p build/fuzz/findings
  for target in "${targets[@]}"; do
    local work log
    work=$(mktemp -d)
    log=build/fuzz/findings/$target.log
    # New inputs go to the scratch folder; the committed seeds are only read.
    # The plug-in's log lines (standard error) are dropped; libFuzzer and the
    # sanitizers keep their own copy of it for their reports.
    # Fork mode runs the inputs in a child process at a time, each for a few
    # seconds to minutes, so whatever a target keeps per input (the start-up
    # target loads a fresh plug-in for each) goes with its child: any target
    # can run for hours. The first finding ends the run.
    # (bus_wire's inbox holds 4 KiB: its inputs pass a longer message over and read on.)
    build/fuzz/fuzz/${target}_fuzz -fork=1 -ignore_crashes=0 -max_total_time="$seconds" -max_len="$([[ $target == bus_wire ]] && echo 16384 || echo 4096)" \
      -timeout=20 -rss_limit_mb=2048 -close_fd_mask=2 -artifact_prefix="build/fuzz/findings/$target-" \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1
    local rc=$?
    local runs
    # The parent's progress lines ("#N: cov: ...") count the children's executions.
    runs=$(sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
    if [[ $rc -eq 0 ]]; then
      echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no finding"
    else
      echo "fuzz $target: FINDING (exit $rc), see $log"
      grep -E "SUMMARY|ERROR|runtime error|Test unit written" "$log" | head -n 20
      status=1
    fi
    rm -rf "$work"
  done
  return $status
}

run_valgrind() {
  korvat_build_preset linux32 || return 1
  local programs=("$@")
  if [[ ${#programs[@]} -eq 0 ]]; then
    mapfile -t programs < <(find build/linux32/tests -type f -name '*_test' -perm -u+x | sort)
  fi
  mkdir -p build/linux32/valgrind
  # One program per valgrind, as many at once as there are cores.
  printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} sh -c '
    name=$(basename "$1")
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
      --errors-for-leak-kinds=definite,indirect,possible --suppressions=valgrind.supp \
      --log-file=build/linux32/valgrind/$name.log "$1" --gtest_brief=1 >build/linux32/valgrind/$name.out 2>&1
    rc=$?
    errors=$(sed -n "s/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p" build/linux32/valgrind/$name.log | tail -n 1)
    if [ "$rc" -eq 0 ]; then echo "valgrind $name: ${errors:-0} errors, no leaks"; else
      echo "valgrind $name: FAILED (exit $rc), see build/linux32/valgrind/$name.log"
      # What failed, where CI shows only this output.
      grep -E "^FAILED TEST |^(==[0-9]+== )?(Invalid|Conditional|Syscall param|[0-9,]+ bytes in)" \
        build/linux32/valgrind/$name.out build/linux32/valgrind/$name.log | head -n 20
      exit 1; fi
  ' sh {}
}

run_tsan() {
  korvat_build_preset tsan || return 1
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" build/tsan/tests/reliability/threads_test --gtest_brief=1
  local rc=$?
  if [[ $rc -eq 0 ]]; then echo "tsan: no race reported"; else echo "tsan: FAILED (exit $rc)"; fi
  return $rc
}

# The soak (scripts/soak.sh) for a minute: a new seed each run, printed first;
# its summary is the run's last lines.
run_soak() {
  scripts/soak.sh --seconds "${KORVAT_SOAK_SECONDS:-60}" "$@"
  local rc=$?
  if [[ $rc -eq 0 ]]; then echo "soak: passed"; else echo "soak: FAILED (exit $rc)"; fi
  return $rc
}

case "${1:-}" in
  fuzz) shift; run_fuzz "$@" ;;
  valgrind) shift; run_valgrind "$@" ;;
  tsan) shift; run_tsan "$@" ;;
  soak) shift; run_soak "$@" ;;
  *) echo "usage: $0 fuzz|valgrind|tsan|soak [...]" >&2; exit 2 ;;
esac
