// A bound entry-point call, after its first use, against a call through a
// plain function pointer to the same host function. The binding adds one load
// of the slot, one test and its own call frame; it must compare no name and
// allocate nothing. Two host functions: the simulated host's own (a handle
// lookup, what a real host does too) and an empty one, which leaves nothing
// but the binding's own cost to see.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/heap_counter.h"
#include "host/binding.h"
#include "host/encodings.h"

namespace {

using korvat::TextEncoding;
extern "C" {
typedef TextEncoding (*GetEncodingFunction)(HostString);
}

// The reference: the same address the binding caches, called through a
// pointer that is loaded for every call, as the binding loads its slot.
GetEncodingFunction volatile plainPointer = nullptr;

extern "C" TextEncoding __attribute__((noinline)) emptyGetEncoding(HostString) {
    return korvat::kREALTextEncodingASCII;
}

// Answers "REALGetStringEncoding" with the empty function, everything else as
// the simulated host does.
bool useEmptyFunction = false;
std::size_t resolverAsks = 0;
void* resolveWithEmpty(const char* name) {
    ++resolverAsks;
    if (useEmptyFunction && std::string_view(name) == "REALGetStringEncoding")
        return reinterpret_cast<void*>(&emptyGetEncoding);
    return simhost::SimHost::resolve(name);
}

struct Setup {
    bench::BenchHost host;
    HostString s;
    explicit Setup(bool empty) {
        useEmptyFunction = empty;
        korvat::host::setResolver(&resolveWithEmpty);
        s = host.string("abc", korvat::kREALTextEncodingWindowsLatin1);
        plainPointer = reinterpret_cast<GetEncodingFunction>(resolveWithEmpty("REALGetStringEncoding"));
        korvat::host::REALGetStringEncoding(s);  // the first use binds the slot
    }
};

void report(benchmark::State& state, Setup& setup, std::uint64_t heapBefore, std::size_t asksBefore) {
    std::uint64_t heap = bench::heapAllocations() - heapBefore;
    state.counters["heap_allocs"] = static_cast<double>(heap);
    state.counters["plugin_blocks"] = static_cast<double>(setup.host.platform.allocations);
    state.counters["resolver_asks"] = static_cast<double>(resolverAsks - asksBefore);
    setup.host.checkBalance(state);
}

void BM_PlainPointer(benchmark::State& state, bool empty) {
    Setup setup(empty);
    std::uint64_t heap = bench::heapAllocations();
    std::size_t asks = resolverAsks;
    for (auto _ : state) benchmark::DoNotOptimize(plainPointer(setup.s));
    report(state, setup, heap, asks);
}

void BM_BoundEntryPoint(benchmark::State& state, bool empty) {
    Setup setup(empty);
    std::uint64_t heap = bench::heapAllocations();
    std::size_t asks = resolverAsks;
    for (auto _ : state) benchmark::DoNotOptimize(korvat::host::REALGetStringEncoding(setup.s));
    report(state, setup, heap, asks);
}

BENCHMARK_CAPTURE(BM_PlainPointer, simhost_function, false)->Apply(bench::iterationsFromEnvironment);
BENCHMARK_CAPTURE(BM_BoundEntryPoint, simhost_function, false)->Apply(bench::iterationsFromEnvironment);
BENCHMARK_CAPTURE(BM_PlainPointer, empty_function, true)->Apply(bench::iterationsFromEnvironment);
BENCHMARK_CAPTURE(BM_BoundEntryPoint, empty_function, true)->Apply(bench::iterationsFromEnvironment);

}  // namespace
