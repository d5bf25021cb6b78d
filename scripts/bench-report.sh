#!/usr/bin/env bash
# Builds the benchmark presets (bench64, bench32), runs every benchmark of
# both and writes BENCHMARKS.md from that run: bench/BENCHMARKS.md.in filled
# by bench/report.py with the medians, the ratios, the counters, callgrind's
# instruction counts (bench64) and the machine as /proc/cpuinfo and lscpu
# describe it. Run it at every release, on a machine doing nothing else.
#   scripts/bench-report.sh [OUTPUT]     default OUTPUT: BENCHMARKS.md
# Environment:
#   KORVAT_BENCH_REPETITIONS  repetitions of each benchmark (default 5); the
#                             document gives their median
#   KORVAT_BENCH_MIN_TIME     seconds each repetition runs at least (default 0.1)
#   KORVAT_BENCH_CPU          a core to pin every run to with taskset (default:
#                             not pinned)
#   KORVAT_BENCH_KEEP         when set, the run's files (JSON, callgrind counts,
#                             lscpu) are kept: python3 bench/report.py FOLDER
#                             bench/BENCHMARKS.md.in writes the document again
# About four minutes on 15 cores once the presets are built (a first build
# adds about a minute). Needs valgrind and python3 (scripts/install-deps.sh
# installs both; python3 comes with clang-tidy-14).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

output=${1:-BENCHMARKS.md}
repetitions=${KORVAT_BENCH_REPETITIONS:-5}
min_time=${KORVAT_BENCH_MIN_TIME:-0.1}
cpu=${KORVAT_BENCH_CPU:-}
presets=(bench64 bench32)
programs=(binding log strings startup idle_time contention)

for tool in valgrind python3 lscpu; do
  command -v "$tool" >/dev/null || { echo "bench-report: $tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
unset KORVAT_BENCH_ITERATIONS  # the library picks the counts, but for start-up (fixed)
pin=()
if [[ -n $cpu ]]; then pin=(taskset -c "$cpu"); fi

work=$(mktemp -d)
if [[ -n ${KORVAT_BENCH_KEEP:-} ]]; then
  echo "bench-report: the run's files stay in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
started=$(date +%s)

scripts/build.sh "${presets[@]}"

# What the document says about the run and the machine.
{
  echo "repetitions=$repetitions"
  echo "min_time=$min_time"
  echo "cpu=$cpu"
  echo "commit=$(git describe --always --dirty 2>/dev/null || echo unknown)"
  echo "date=$(date -u +%Y-%m-%d)"
  echo "kernel=$(uname -sr)"
  # shellcheck source=/dev/null
  echo "os=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-unknown}")"
  compiler_files=(build/bench64/CMakeFiles/*/CMakeCXXCompiler.cmake)
  echo "compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_\(ID\|VERSION\) "\(.*\)")$/\2/p' "${compiler_files[@]}" | xargs)"
  echo "flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' build/bench64/CMakeCache.txt)"
  echo "load_before=$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$work/run.txt"
LC_ALL=C lscpu >"$work/lscpu.txt"
LC_ALL=C lscpu -C >"$work/lscpu-caches.txt" 2>/dev/null || true
cp /proc/cpuinfo "$work/cpuinfo.txt"

for preset in "${presets[@]}"; do
  for program in "${programs[@]}"; do
    echo "== $preset bench_$program"
    if ! "${pin[@]}" "build/$preset/bench/bench_$program" --benchmark_repetitions="$repetitions" \
      --benchmark_report_aggregates_only=true --benchmark_min_time="$min_time" \
      --benchmark_out="$work/$preset-$program.json" --benchmark_out_format=json >"$work/console.txt" 2>&1; then
      cat "$work/console.txt" >&2
      exit 1
    fi
  done
done
echo "load_after=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/run.txt"

# Instructions per iteration: two runs of a fixed count of iterations, each
# counted inside the functions named, differ by the loop alone (the set-up
# of both is the same), so (Ir2 - Ir1) / (n2 - n1) is exact and repeatable.
callgrind() {  # NAME PROGRAM FILTER TOGGLE N1 N2
  local name=$1 program=$2 filter=$3 toggle=$4 n ir
  for n in "$5" "$6"; do
    ir=$(KORVAT_BENCH_ITERATIONS=$n valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "--toggle-collect=$toggle" "build/bench64/bench/$program" "--benchmark_filter=$filter" 2>&1 >/dev/null |
      sed -n 's/^==[0-9]*== Collected : //p')
    [[ -n $ir ]] || { echo "bench-report: callgrind counted nothing for $name" >&2; exit 1; }
    echo "$name $n $ir" >>"$work/callgrind.txt"
  done
}
echo "== callgrind"
for run in PlainPointer/simhost_function BoundEntryPoint/simhost_function \
  PlainPointer/empty_function BoundEntryPoint/empty_function; do
  callgrind "BM_$run" bench_binding "^BM_$run/" '(anonymous namespace)::BM_*' 100000 200000
done
for run in WorkWithoutSite WorkWithSiteOff; do
  callgrind "BM_$run" bench_log "^BM_$run/" '(anonymous namespace)::BM_*' 100000 200000
done
for version in 2012_0 2013_0 3000_0; do
  callgrind "BM_StartUp/host_$version" bench_startup "^BM_StartUp/host_$version/" '*LeanSession::startUp*' 10 20
  callgrind "BM_StartUpSimulatedHost/host_$version" bench_startup "^BM_StartUpSimulatedHost/host_$version/" \
    '*SimulatedSession::startUp*' 10 20
done

echo "seconds=$(($(date +%s) - started))" >>"$work/run.txt"
python3 bench/report.py "$work" bench/BENCHMARKS.md.in >"$work/BENCHMARKS.md"
mv "$work/BENCHMARKS.md" "$output"
echo "bench-report: wrote $output ($(($(date +%s) - started)) s)"
