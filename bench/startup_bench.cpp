// Start-up: a full REALPluginMain with the registration of the whole part,
// in a fresh load of the built binary for each run (registration edits the
// library's static records, so only a first start-up is a real one). The load
// itself is not timed; the counters give the blocks the plug-in took from its
// allocator, and everything the process allocated (the simulated host's
// decoding of every record included).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/heap_counter.h"
#include "simhost/platform_control.h"
#include "simhost/plugin_library.h"
#include "simhost/simhost.h"

namespace {

void BM_StartUp(benchmark::State& state, double version) {
    std::int64_t blocks = 0, failures = 0;
    std::uint64_t heap = 0;
    std::size_t registrations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto host = std::make_unique<simhost::SimHost>(version);
            auto platform = std::make_unique<simhost::PlatformControl>();
            auto library = std::make_unique<simhost::PluginLibrary>(KORVAT_PLUGIN_PATH);
            if (!library->loaded() || !library->entries().setPlatformControl) {
                state.SkipWithError(("cannot load the plug-in: " + library->error()).c_str());
                break;
            }
            KorvatPlatformControl table = platform->table();
            library->entries().setPlatformControl(&table);
            std::uint64_t heapBefore = bench::heapAllocations();
            state.ResumeTiming();

            library->entries().main(host->resolver());

            state.PauseTiming();
            heap += bench::heapAllocations() - heapBefore;
            blocks += platform->allocations;
            failures += platform->failures;
            registrations = host->registrations.size();
            if (!host->faults.empty()) state.SkipWithError(("host fault: " + host->faults.front()).c_str());
            // The library goes first: its blocks stay with the host until the
            // simulated process (the platform control) ends.
            library.reset();
            platform.reset();
            host.reset();
        }
        state.ResumeTiming();
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["plugin_blocks"] = runs ? blocks / runs : 0.0;
    state.counters["heap_allocs"] = runs ? static_cast<double>(heap) / runs : 0.0;
    state.counters["registrations"] = static_cast<double>(registrations);
    if (failures) state.SkipWithError("an allocation failed");
}

BENCHMARK_CAPTURE(BM_StartUp, host_2012_0, 2012.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StartUp, host_2013_0, 2013.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StartUp, host_3000_0, 3000.0)->Unit(benchmark::kMicrosecond);

}  // namespace
