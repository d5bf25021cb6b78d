// Start-up: a full REALPluginMain with the registration of the whole part,
// in a fresh load of the built binary for each run (registration edits the
// library's static records, so only a first start-up is a real one). The load
// itself is not timed.
//
// BM_StartUp runs it against the lean recording host (bench/lean_host.h), so
// its time, heap allocations and plug-in blocks are the plug-in's own; after
// the timed loop the records it kept are decoded and must be what the
// simulated host receives from a start-up of its own. BM_StartUpSimulatedHost
// runs it against the simulated host, which decodes and checks every record as
// it arrives: the difference between the two is the simulated host's share.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/heap_counter.h"
#include "bench/lean_host.h"
#include "simhost/platform_control.h"
#include "simhost/plugin_library.h"
#include "simhost/simhost.h"

namespace {

// A host, the process's side of the platform seam and a fresh load of the
// plug-in, declared in that order so that the library goes first: its blocks
// stay with the host until the simulated process (the platform) ends.
struct LeanSession {
    bench::LeanHost host;
    bench::LeanPlatform platform;
    simhost::PluginLibrary library{KORVAT_PLUGIN_PATH};

    explicit LeanSession(double version) : host(version) {}
    // Out of line, so that callgrind can count the start-up alone (--toggle-collect).
    __attribute__((noinline)) void startUp() { library.entries().main(host.resolver()); }
    std::size_t registrations() const { return host.records(); }
    std::size_t resolverAsks() const { return host.resolverAsks; }
    std::string fault() const {
        if (!host.unknownAsks.empty())
            return std::string("the plug-in asked the lean host for ") + host.unknownAsks.front();
        if (host.overflowed() || platform.overflowed) return "the lean host's reserved room overflowed";
        return {};
    }
};

struct SimulatedSession {
    simhost::SimHost host;
    simhost::PlatformControl platform;
    simhost::PluginLibrary library{KORVAT_PLUGIN_PATH};

    explicit SimulatedSession(double version) : host(version) {}
    __attribute__((noinline)) void startUp() { library.entries().main(host.resolver()); }
    std::size_t registrations() const { return host.registrations.size(); }
    std::size_t resolverAsks() const { return host.resolverLog.size(); }
    std::string fault() const {
        if (!host.faults.empty()) return "host fault: " + host.faults.front();
        if (platform.failures) return "an allocation failed";
        return {};
    }
};

// Loads the plug-in and installs the platform control; an error text when it cannot.
template <typename Session>
std::string prepare(Session& session) {
    if (!session.library.loaded() || !session.library.entries().setPlatformControl)
        return "cannot load the plug-in: " + session.library.error();
    KorvatPlatformControl table = session.platform.table();  // copied by the plug-in
    session.library.entries().setPlatformControl(&table);
    return {};
}

// Times one start-up per iteration, each in a session of its own. The last
// session is handed back, still loaded, for the checks after the loop.
template <typename Session>
std::unique_ptr<Session> timeStartUps(benchmark::State& state, double version) {
    std::unique_ptr<Session> session;
    std::int64_t blocks = 0;
    std::uint64_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.reset();
        session = std::make_unique<Session>(version);
        if (std::string error = prepare(*session); !error.empty()) {
            state.SkipWithError(error.c_str());
            return nullptr;
        }
        std::uint64_t heapBefore = bench::heapAllocations();
        state.ResumeTiming();

        session->startUp();

        state.PauseTiming();
        heap += bench::heapAllocations() - heapBefore;
        blocks += session->platform.allocations;
        if (std::string fault = session->fault(); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return nullptr;
        }
        state.ResumeTiming();
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["plugin_blocks"] = runs ? static_cast<double>(blocks) / runs : 0.0;
    state.counters["heap_allocs"] = runs ? static_cast<double>(heap) / runs : 0.0;
    state.counters["registrations"] = session ? static_cast<double>(session->registrations()) : 0.0;
    state.counters["resolver_asks"] = session ? static_cast<double>(session->resolverAsks()) : 0.0;
    return session;
}

// The lean host's records, decoded now, against what the simulated host
// decodes from a start-up of the same version: the same records in the same
// order, or the lean figure is not of the same start-up.
std::string compareWithSimulatedHost(const LeanSession& lean, double version) {
    std::vector<std::string> errors;
    std::vector<simhost::Registration> kept = lean.host.decode(errors);
    if (!errors.empty()) return "a record the lean host kept does not decode: " + errors.front();
    SimulatedSession simulated(version);
    if (std::string error = prepare(simulated); !error.empty()) return error;
    simulated.library.entries().main(simulated.host.resolver());  // not startUp(): callgrind leaves it out
    if (std::string fault = simulated.fault(); !fault.empty()) return fault;
    if (lean.host.reportedDefinitionVersion != simulated.host.reportedDefinitionVersion.value_or(-1))
        return "the definition versions reported differ";
    const auto& received = simulated.host.registrations;
    if (kept.size() != received.size())
        return "the lean host kept " + std::to_string(kept.size()) + " records, the simulated host received " +
               std::to_string(received.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (simhost::toJson(kept[i]) != simhost::toJson(received[i]))
            return "record " + std::to_string(i) + " (" + received[i].name + ") differs from the simulated host's";
    return {};
}

void BM_StartUp(benchmark::State& state, double version) {
    std::unique_ptr<LeanSession> last = timeStartUps<LeanSession>(state, version);
    if (!last) return;
    if (std::string difference = compareWithSimulatedHost(*last, version); !difference.empty())
        state.SkipWithError(difference.c_str());
}

void BM_StartUpSimulatedHost(benchmark::State& state, double version) {
    timeStartUps<SimulatedSession>(state, version);
}

// A load costs far more than the start-up it precedes, so the count of
// start-ups is fixed rather than picked from the time they take.
void startUps(benchmark::internal::Benchmark* benchmark) {
    bench::iterationsFromEnvironmentOr(benchmark, 1000);
    benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_StartUp, host_2012_0, 2012.0)->Apply(startUps);
BENCHMARK_CAPTURE(BM_StartUp, host_2013_0, 2013.0)->Apply(startUps);
BENCHMARK_CAPTURE(BM_StartUp, host_3000_0, 3000.0)->Apply(startUps);
BENCHMARK_CAPTURE(BM_StartUpSimulatedHost, host_2012_0, 2012.0)->Apply(startUps);
BENCHMARK_CAPTURE(BM_StartUpSimulatedHost, host_2013_0, 2013.0)->Apply(startUps);
BENCHMARK_CAPTURE(BM_StartUpSimulatedHost, host_3000_0, 3000.0)->Apply(startUps);

}  // namespace
