#!/usr/bin/env bash
# Everything CI checks. Each stage is a function stage_<name>, run in the order
# of STAGES below (README's "What CI runs" says what each does); add a stage by
# writing it and listing it there. A failed deps or build stage ends the run,
# since nothing after it can be trusted; after any other failure the remaining
# stages still run. Exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

export WINEDEBUG=-all
# The deps stage installs every package the tests need: a test that finds one
# missing fails here instead of skipping (tests/support/packages.h).
export KORVAT_REQUIRE_TEST_PACKAGES=1
# No display and no stdin in CI: Wine must never wait for either.
unset DISPLAY WAYLAND_DISPLAY
exec </dev/null

# The two test builds, then every edition's (editions.txt): each edition's
# build is the shipped library and runs the whole suite on its architecture.
. scripts/editions.sh
mapfile -t PRESETS < <(korvat_all_presets)

# With what only the tests need: the real desktops of the desktop tests.
stage_deps() {
  scripts/install-deps.sh --tests
}

# Every C++ file of the project's own folders is in its formatted form
# (scripts/format.sh --check; scripts/format.sh mends it).
stage_format() {
  scripts/format.sh --check
}

# clang-tidy-14 with .clang-tidy over the product folders, from a
# configure-only compile database; any finding fails (scripts/tidy.sh).
stage_tidy() {
  scripts/tidy.sh
}

# No product file includes a layer above its own, nor simhost/, tools/,
# tests/, bench/ or fuzz/; the self-test first shows the check can fail.
stage_layering() {
  scripts/layering.sh --self-test && scripts/layering.sh
}

stage_build() {
  scripts/build.sh "${PRESETS[@]}"
}

# As many tests at once as the machine has cores (a preset cannot count them;
# its timeout ends a hung test); half as many under Wine, where each test is a
# whole test program in a Wine process of its own.
stage_test() {
  local preset failed=() cores jobs
  cores=$(nproc 2>/dev/null || echo 2)
  for preset in "${PRESETS[@]}"; do
    echo "== test $preset"
    jobs=$cores
    [[ $(korvat_runner "$preset") == *wine* ]] && jobs=$(((cores + 1) / 2))
    ctest --preset "$preset" --parallel "$jobs" || failed+=("$preset")
  done
  [[ ${#failed[@]} -eq 0 ]] && return 0
  # The failed tests of every preset in one place, each with its message.
  echo "== failed tests"
  scripts/failed-tests.sh "${failed[@]}"
  return 1
}

# The benchmarks are built and each run once, briefly, to prove they work;
# their times are read by people (BENCHMARKS.md), never checked here.
# A benchmark that fails (SkipWithError: an unbalanced host, a start-up whose
# records differ from the simulated host's) still exits 0, so its output is
# read for the error. The benchmarks that take KORVAT_BENCH_ITERATIONS run 20
# iterations (start-up: 20 fresh loads instead of 1000).
stage_bench() {
  local program output status=0
  scripts/build.sh bench64 || return 1
  for program in build/bench64/bench/bench_*; do
    echo "== $program"
    output=$(KORVAT_BENCH_ITERATIONS=20 "$program" --benchmark_min_time=0.01 2>&1) || status=1
    if grep -q "ERROR OCCURRED" <<<"$output"; then
      grep "ERROR OCCURRED" <<<"$output"
      status=1
    fi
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

# The idle time's soak for a minute (scripts/reliability.sh soak;
# KORVAT_SOAK_SECONDS changes it): peers killed, stopped and restarted under
# callers on several threads, every answer and bound checked.
stage_soak() {
  scripts/reliability.sh soak
}

# The release package is reproducible: scripts/package.sh in two clones at
# paths of different lengths must write the same libraries (every edition's),
# debug files, notices and archives, byte for byte (not the linker maps: they
# name the build's paths, and are not shipped). The clones get the tree's
# uncommitted changes too (none in CI), so that what is checked is what is in
# the tree. Then the package READMEs' crash recipe is followed on the
# archives and their contents are checked (scripts/crash-recipe-test.sh),
# after its self-test has shown that each of its checks fails on a fault.
stage_reproducible() {
  local work status=0 clone file
  work=$(mktemp -d) || return 1
  # One clean-up, however the stage ends; the trap removes itself.
  trap 'rm -rf "$work"; trap - RETURN' RETURN
  local clones=("$work/a" "$work/a-clone-at-a-longer-path")
  for clone in "${clones[@]}"; do
    git clone --quiet "$PWD" "$clone" || return 1
    { git diff -z --name-only HEAD; git ls-files -z --others --exclude-standard; } | while IFS= read -r -d '' file; do
      if [[ -e $file ]]; then
        mkdir -p "$clone/$(dirname "$file")" && cp -p "$file" "$clone/$file"
      else
        rm -f "$clone/$file"
      fi
    done
    echo "== package in $clone"
    if ! (cd "$clone" && scripts/package.sh >"$clone.log" 2>&1); then
      echo "reproducible: scripts/package.sh failed in $clone:"
      tail -n 30 "$clone.log"
      return 1
    fi
  done
  local compared=0
  while IFS= read -r file; do
    compared=$((compared + 1))
    if cmp -s "${clones[0]}/$file" "${clones[1]}/$file"; then
      echo "same: $(cd "${clones[0]}" && sha256sum "$file")"
    else
      echo "reproducible: $file differs between the two builds"
      status=1
    fi
  done < <(cd "${clones[0]}" && {
    ls dist/*
    korvat_editions | while read -r _ _ _ _ _ folder; do
      ls build/package-"$folder"/korvat.{dll,so}{,.debug} 2>/dev/null
    done
    ls build/package-stage/*/THIRD-PARTY-NOTICES.md
  })
  # The archives the package script lists in its checksum file and that file,
  # each edition's library and debug file, and each platform's notices.
  local archives platforms expected
  archives=$(cat "${clones[0]}"/dist/korvat-*-SHA256SUMS | wc -l)
  platforms=$(korvat_editions | awk '{ print $2 }' | sort -u | wc -l)
  expected=$((archives + 1 + 2 * $(korvat_editions | wc -l) + platforms))
  [[ $archives -gt 0 && $compared -eq $expected ]] ||
    { echo "reproducible: $compared files compared, not $expected"; status=1; }
  scripts/crash-recipe-test.sh --self-test "${clones[0]}/dist" || status=1
  scripts/crash-recipe-test.sh "${clones[0]}/dist" || status=1
  return $status
}

STAGES=(deps format tidy layering build test bench fuzz valgrind tsan soak reproducible)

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
