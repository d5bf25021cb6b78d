#!/usr/bin/env bash
# Everything CI checks: dependencies, the four builds (both Windows editions
# among them), and their tests, then benchmarks and reliability runs. Each
# stage is one function; add a stage by writing it and listing it in STAGES.
# Runs every stage even after a failure and exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

export WINEDEBUG=-all
# No display and no stdin in CI: Wine must never wait for either.
unset DISPLAY WAYLAND_DISPLAY
exec </dev/null

PRESETS=(linux64 linux32 mingw mingw64)

stage_deps() {
  scripts/install-deps.sh
}

stage_build() {
  scripts/build.sh "${PRESETS[@]}"
}

stage_test() {
  local preset status=0
  for preset in "${PRESETS[@]}"; do
    echo "== test $preset"
    ctest --preset "$preset" || status=1
  done
  return $status
}

# The benchmarks are built and each run once, briefly, to prove they work;
# their times are read by people (BENCHMARKS.md), never checked here.
stage_bench() {
  local program status=0
  scripts/build.sh bench64 || return 1
  for program in build/bench64/bench/bench_*; do
    echo "== $program"
    "$program" --benchmark_min_time=0.01 >/dev/null || status=1
  done
  return $status
}

# Reliability (scripts/reliability.sh): each fuzz target for
# KORVAT_FUZZ_SECONDS (default 60), valgrind memcheck of the 32-bit test
# programs, and the ThreadSanitizer test.
stage_fuzz() {
  scripts/reliability.sh fuzz
}

stage_valgrind() {
  scripts/reliability.sh valgrind
}

stage_tsan() {
  scripts/reliability.sh tsan
}

STAGES=(deps build test bench fuzz valgrind tsan)

failed=()
for stage in "${STAGES[@]}"; do
  echo "==== stage $stage"
  if ! "stage_$stage"; then
    failed+=("$stage")
    # Nothing after a failed install or build can be trusted.
    [[ $stage == deps || $stage == build ]] && break
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "==== FAILED: ${failed[*]}"
  exit 1
fi
echo "==== all stages passed"
