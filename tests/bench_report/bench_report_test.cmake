# bench/report.py, which writes BENCHMARKS.md, on a small saved run (run/:
# Google Benchmark's JSON of both benchmark presets trimmed to the medians,
# callgrind's counts and the machine as scripts/bench-report.sh gathers them).
# A few figures of the run are round values set by hand; the document must
# show what they give, worked out here: the times and ratios of the binding,
# the diagnostic site, the start-up, the idle time and its references, the
# calls from many threads and the forks among them, instructions per iteration
# from two callgrind runs, the machine. A run that meets the contention goals
# where the saved one misses them says so. A run that lacks a file, or has a
# benchmark that reported an error, must write no document.
#   cmake -DPYTHON=<python3> -DSOURCE=<checkout> -DWORK=<a folder of its own> -P bench_report_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../scenario/script_support.cmake)
korvat_require_arguments(SOURCE WORK)
if(NOT PYTHON)
  message(FATAL_ERROR "python3 is needed (scripts/install-deps.sh installs it)")
endif()

set(run ${CMAKE_CURRENT_LIST_DIR}/run)
set(failures "")

# report(<folder> <rc variable> <output variable>)
function(report folder rc_var out_var)
  execute_process(COMMAND ${PYTHON} ${SOURCE}/bench/report.py ${folder} ${SOURCE}/bench/BENCHMARKS.md.in
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

report(${run} rc document)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "report.py failed on the saved run (${rc}):\n${document}")
endif()

set(expected
  # 8.4 ns / 8.0 ns; (4,500,000 - 2,500,000) / 100,000 and (4,700,000 - 2,600,000) / 100,000.
  "| the simulated host's `REALGetStringEncoding` (a handle lookup) | 8.00 ns | 8.40 ns | **1.05** | 20.0 vs 21.0 (1.05) |"
  "The goal is **met** for a host function that does real work (time 1.05, instructions 1.05)."
  # 10.2 ns / 10.0 ns; 2,000,000 and 2,150,000 instructions over 100,000 folds.
  "| the same with `if (debugEnabled()) debugMessage(...)`, switch off | 10.2 ns | ratio **1.020** |"
  "callgrind counts 20.0 instructions per fold without the site and 21.5 with it (1.075)"
  # 250 µs lean, 400 µs simulated, 150 µs between; 700 blocks, 700 and 2500 heap allocations;
  # 1,000,000 and 2,000,000 instructions over 10 start-ups each; 95 registrations.
  "| 2013.0 | **250 µs** | 400 µs | 150 µs | 700 | **700** | 2500 | **100,000** | 200,000 | 95 |"
  # 1 - 110,000 / 200,000 (3000.0) to 1 - 90,000 / 180,000 (2012.0).
  "The simulated host takes 45% to 50% of the instructions"
  "2 logical processors of an Test Processor 3000, 2.50 GHz (L1d 48 KiB per core, L2 1 MiB per core, L3 32 MiB), family 6 model 85, under KVM; vector extensions sse2, ssse3, avx2"
  "pinned to processor 1 (`taskset`)"
  # GNOME against sd-bus, 14.4 µs / 16 µs = 0.90 (≤ 1.0) and 24 µs / 20 µs = 1.20 (which
  # misses); against the hand-written call 14.4 / 11.2 and 24 / 20, against the bare round trip
  # (the floor) 14.4 / 10 and 24 / 12. System calls as counted: 3, 3, 5 and 4.
  "| bench64 | 10.0 µs | 11.2 µs | 16.0 µs | 14.4 µs | **0.90** | 1.29 | 1.44 | 3 | 3 | 5 | 4 |"
  "| bench32 | 12.0 µs | 20.0 µs | 20.0 µs | 24.0 µs | **1.20** | 1.20 | 2.00 | 3 | 3 | 5 | 4 |"
  # X against xcb: 21 µs / 20 µs and 30 µs / 30 µs, both within 1.1.
  "| bench64 | 20.0 µs | 21.0 µs | **1.05** | 4 | 4 |"
  # The compositor against the clock: 40 ns / 25 ns; 60 ns / 30 ns, at the goal, but with four
  # signal calls, which miss it.
  "| bench64 | 25.0 ns | 40.0 ns | **1.60** | 0 | 0 | **0** |"
  "| bench32 | 30.0 ns | 60.0 ns | **2.00** | 0 | 4 | **4** |"
  "GNOME's goal (≤ 1.0× sd-bus) is **missed** (bench64 0.90×, bench32 1.20×); X's (level with libxcb, ≤ 1.1×) is **met** (bench64 1.05×, bench32 1.00×); the compositor's (≤ 2× a read of the clock, no system call) is **missed** (bench64 1.60×, bench32 2.00×; system calls bench64 0, bench32 4)."
  "the compositor's call none"
  # Contention: the medians of p50 and p99 (140.7 and 141.5 ms), the longest of the repetitions
  # (149 ms, against a median of 74.5) and the most 0.0 answers in one (1, against 0.5).
  "| bench64 | 140 ms late | 16 | 141 ms | **142 ms** | 149 ms | 320 | 1 |"
  "| bench64 | at once | 16 | 120 µs | 500 µs | 900 µs | 320 | 0 |"
  # bench32's 16 threads wait 2.5 s at the 99th percentile: the goal is missed there only.
  "| bench32 | 140 ms late | 16 | 141 ms | **2500 ms** | 4000 ms | 320 | 2 |"
  # Forks: the median 0.4 ms, the longest 0.8 ms and 1.2 ms with the child reaped (largest
  # over the repetitions), the callers' p99 141 ms (median) and longest 141.6 ms (largest).
  "| bench64 | 400 µs | **800 µs** | 1.20 ms | 141 ms | 142 ms | 0 |"
  "| bench32 | 3.00 ms | **6.00 ms** | 7.50 ms | 141 ms | 142 ms | 0 |"
  "The goal for calls (p99 within the 150 ms budget at every thread count) is **missed** (bench32, 140 ms late, 16 threads: 2500 ms); the fork's (the longest fork ≤ 5 ms) is **missed** (bench64 800 µs, bench32 6.00 ms)."
)
foreach(line IN LISTS expected)
  string(FIND "${document}" "${line}" at)
  if(at EQUAL -1)
    set(failures "${failures}\n  the document lacks: ${line}")
  endif()
endforeach()
if(document MATCHES "{{")
  set(failures "${failures}\n  the document has a name left unfilled")
endif()

# A run lacking a file, and one with a benchmark that reported an error.
file(REMOVE_RECURSE ${WORK})
file(COPY ${run}/ DESTINATION ${WORK}/lacking)
file(REMOVE ${WORK}/lacking/bench32-log.json)
report(${WORK}/lacking rc said)
string(SUBSTRING "${said}" 0 300 shown)
if(rc EQUAL 0 OR NOT said MATCHES "report: bench32-log.json is missing")
  set(failures "${failures}\n  a run without bench32-log.json: exit ${rc}, said: ${shown}")
endif()
file(COPY ${run}/ DESTINATION ${WORK}/erred)
file(READ ${WORK}/erred/bench64-binding.json text)
string(REPLACE "\"run_name\": \"BM_BoundEntryPoint/empty_function\","
               "\"run_name\": \"BM_BoundEntryPoint/empty_function\", \"error_occurred\": true, \"error_message\": \"unbalanced host\","
               erred "${text}")
if(erred STREQUAL text)
  message(FATAL_ERROR "bench64-binding.json has no BM_BoundEntryPoint/empty_function to mark")
endif()
file(WRITE ${WORK}/erred/bench64-binding.json "${erred}")
report(${WORK}/erred rc said)
string(SUBSTRING "${said}" 0 300 shown)
if(rc EQUAL 0 OR NOT said MATCHES "report: bench64 BM_BoundEntryPoint/empty_function: unbalanced host")
  set(failures "${failures}\n  a run with an error: exit ${rc}, said: ${shown}")
endif()

# bench32's contention run as good as bench64's: both goals met.
file(COPY ${run}/ DESTINATION ${WORK}/met)
file(COPY_FILE ${run}/bench64-contention.json ${WORK}/met/bench32-contention.json)
report(${WORK}/met rc said)
set(line "The goal for calls (p99 within the 150 ms budget at every thread count) is **met**; the fork's (the longest fork ≤ 5 ms) is **met** (bench64 800 µs, bench32 800 µs).")
string(FIND "${said}" "${line}" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  set(failures "${failures}\n  a run meeting the contention goals: exit ${rc}, the document lacks: ${line}")
endif()

if(failures)
  message(FATAL_ERROR "bench/report.py:${failures}")
endif()
message(STATUS "bench/report.py: the saved run's figures, and no document from a broken run")
