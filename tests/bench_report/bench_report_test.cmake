# bench/report.py, which writes BENCHMARKS.md, on a small saved run (run/:
# Google Benchmark's JSON of both benchmark presets trimmed to the medians,
# callgrind's counts and the machine as scripts/bench-report.sh gathers them).
# A few figures of the run are round values set by hand; the document must
# show what they give, worked out here: the times and ratios of the binding,
# the diagnostic site, the start-up and the idle time, instructions per iteration from two
# callgrind runs, the machine. A run that lacks a file, or has a benchmark
# that reported an error, must write no document.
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
  # GNOME against the bus round trip, 14 µs / 11.2 µs = 1.25 and 24 µs / 20 µs = 1.20, both
  # ≤ 1.5; against the bare round trip, the floor, 14 µs / 10 µs and 24 µs / 12 µs (2.00,
  # which would miss). The compositor's call counted no I/O.
  "| bench64 | 10.0 µs | 11.2 µs | 14.0 µs | **1.25** | 1.40 | 3 | 3 | 4 | 1.00 µs | **0** |"
  "| bench32 | 12.0 µs | 20.0 µs | 24.0 µs | **1.20** | 2.00 | 3 | 3 | 4 | 2.00 µs | **0** |"
  "is **met** (bench64 1.25×, bench32 1.20×); the compositor's (no I/O) is **met**."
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

if(failures)
  message(FATAL_ERROR "bench/report.py:${failures}")
endif()
message(STATUS "bench/report.py: the saved run's figures, and no document from a broken run")
