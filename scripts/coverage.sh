#!/usr/bin/env bash
# What the test suite runs of the product (the layers of layers.txt): both
# widths built with gcov's counters, their suites run, and one report of the
# two merged. A tool for finding behaviour no test exercises, not a stage of
# CI: it sets no threshold.
#
#   scripts/coverage.sh
#
# Builds build/coverage-64 (the linux64 preset without sanitizers) and
# build/coverage-32 (linux32), runs ctest in each, then prints lines and
# branches per folder and per file and writes every line and branch as HTML
# to build/coverage/index.html. Branches the compiler made for itself
# (unreachable ones, those of a throw) are left out. Exits non-zero when a
# build or a test fails; the report is written either way.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/editions.sh
mapfile -t layers < <(korvat_layers)

scripts/install-deps.sh --tests  # the real desktops too: the suite runs their tests
jobs=${KORVAT_COVERAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}

# From the environment, so they add to the toolchain's own flags (the 32-bit
# build's -m32 and stack boundary) instead of replacing them. The threads tests
# run members from many threads at once: without atomic updates they corrupt
# the counters and gcov cannot read them.
export CFLAGS="--coverage -fprofile-update=atomic" CXXFLAGS="--coverage -fprofile-update=atomic" LDFLAGS="--coverage"

status=0
trees=()
for width in 64 32; do
  tree=build/coverage-$width
  echo "== coverage: build $tree"
  cmake --preset "linux$width" -B "$tree" -DKORVAT_SANITIZE=OFF >/dev/null
  grep -q -- '^CMAKE_CXX_FLAGS:STRING=.*--coverage' "$tree/CMakeCache.txt" || {
    echo "coverage: $tree was configured without the coverage flags; remove it and run again" >&2
    exit 1
  }
  cmake --build "$tree"
  # Counters of an earlier run would add to this one's.
  find "$tree" -name '*.gcda' -delete
  echo "== coverage: test $tree"
  ctest --test-dir "$tree" -j "$jobs" --output-on-failure >"$tree/coverage-ctest.log" 2>&1 || {
    echo "coverage: tests failed in $tree (see $tree/coverage-ctest.log):" >&2
    grep -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$tree/coverage-ctest.log" >&2 || true
    status=1
  }
  grep -E 'tests passed' "$tree/coverage-ctest.log" || true
  trees+=("$tree")
done

mkdir -p build/coverage
rm -f build/coverage/*.html build/coverage/*.css build/coverage/summary.json
filters=()
for folder in "${layers[@]}"; do filters+=(--filter "$folder/"); done
echo "== coverage: report"
gcovr --root . "${filters[@]}" --exclude-unreachable-branches --exclude-throw-branches \
  -j "$jobs" \
  --html-details build/coverage/index.html --html-title "Korvat: what the tests run" \
  --json-summary build/coverage/summary.json "${trees[@]}" >/dev/null

# The summary per folder, then per file.
python3 - build/coverage/summary.json "${layers[@]}" <<'EOF'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
layers = [layer + "/" for layer in sys.argv[2:]]
def cell(covered, total):
    return f"{covered:>6}/{total:<6} {100.0 * covered / total if total else 100.0:6.1f}%"
def row(name, f):
    return f"{name:<44} {cell(f['line_covered'], f['line_total'])}   {cell(f['branch_covered'], f['branch_total'])}"
keys = ("line_covered", "line_total", "branch_covered", "branch_total")
folders, whole = {}, dict.fromkeys(keys, 0)
for f in files:
    folder = folders.setdefault(f["filename"].split("/")[0] + "/", dict.fromkeys(keys, 0))
    for k in keys:
        folder[k] += f[k]
        whole[k] += f[k]
print(f"{'':<44} {'lines':^21}   {'branches':^21}")
for name in layers:
    if name in folders:
        print(row(name, folders[name]))
print(row("all", whole))
print()
for f in sorted(files, key=lambda f: f["filename"]):
    print(row(f["filename"], f))
EOF
echo "coverage: build/coverage/index.html"
exit $status
