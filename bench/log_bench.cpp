// A diagnostic site with the switch off against the same code without the
// site; with the switch on, lines per second for a short line, and the proof
// that writing a line takes nothing from the heap.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "bench/bench_support.h"
#include "bench/heap_counter.h"
#include "host/encodings.h"
#include "runtime/log.h"

namespace {

// A small piece of work of the size that diagnostic sites sit in (a member
// function checking its argument): fold sixteen bytes.
__attribute__((noinline)) std::uint32_t workWithoutSite(const unsigned char* bytes) {
    std::uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum = sum * 31 + bytes[i];
    return sum;
}

__attribute__((noinline)) std::uint32_t workWithSite(const unsigned char* bytes) {
    std::uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum = sum * 31 + bytes[i];
    if (korvat::debugEnabled()) korvat::debugMessage("sum", sum);
    return sum;
}

const unsigned char input[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};

void BM_WorkWithoutSite(benchmark::State& state) {
    bench::BenchHost host;
    const unsigned char* p = input;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(workWithoutSite(p));
    }
}

void BM_WorkWithSiteOff(benchmark::State& state) {
    bench::BenchHost host;
    const unsigned char* p = input;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(workWithSite(p));
    }
}

// While this lives, the process's standard error (the sink of the debug
// channel off Windows) goes to /dev/null: the benchmark measures formatting
// and the one write per line, not a terminal.
class QuietStandardError {
public:
    QuietStandardError() : saved_(::dup(2)) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

void lineCounters(benchmark::State& state, bench::BenchHost& host, std::uint64_t heapBefore) {
    state.counters["heap_allocs"] = static_cast<double>(bench::heapAllocations() - heapBefore);
    state.counters["plugin_blocks"] = static_cast<double>(host.platform.allocations);
    state.SetItemsProcessed(state.iterations());
}

// A short line: "ZVK Debug: sum 1234567".
void BM_WorkWithSiteOn(benchmark::State& state) {
    bench::BenchHost host;
    QuietStandardError quiet;
    korvat::setDebugging(1);
    const unsigned char* p = input;
    std::uint64_t heap = bench::heapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(workWithSite(p));
    }
    lineCounters(state, host, heap);
}

// debugLog alone, with each conversion it supports.
void BM_DebugLogShortLine(benchmark::State& state) {
    bench::BenchHost host;
    QuietStandardError quiet;
    std::uint64_t heap = bench::heapAllocations();
    int n = 0;
    for (auto _ : state) korvat::debugLog("%s%s %d %u %p", korvat::debugPrefix, "label", -(++n), 42u, &n);
    lineCounters(state, host, heap);
}

// The host-string shape builds a text accessor on the stack for each line.
void BM_DebugMessageHostString(benchmark::State& state) {
    bench::BenchHost host;
    HostString s = host.string("C:\\Users\\Public\\file.txt", korvat::kREALTextEncodingUTF8);
    QuietStandardError quiet;
    korvat::debugMessage("NewFolderItem", s);  // binds the entry points (the host logs its lookups)
    std::uint64_t heap = bench::heapAllocations();
    for (auto _ : state) korvat::debugMessage("NewFolderItem", s);
    lineCounters(state, host, heap);
    host.checkBalance(state);
}

// The reference for a line's cost: the bare write of the same length.
void BM_BareWrite(benchmark::State& state) {
    QuietStandardError quiet;
    const char line[] = "ZVK Debug: sum 1234567\n";
    for (auto _ : state) benchmark::DoNotOptimize(::write(2, line, sizeof line - 1));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WorkWithoutSite)->Apply(bench::iterationsFromEnvironment);
BENCHMARK(BM_WorkWithSiteOff)->Apply(bench::iterationsFromEnvironment);
BENCHMARK(BM_WorkWithSiteOn);
BENCHMARK(BM_DebugLogShortLine);
BENCHMARK(BM_DebugMessageHostString);
BENCHMARK(BM_BareWrite);

}  // namespace
