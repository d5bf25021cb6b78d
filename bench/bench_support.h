// What every benchmark shares: a simulated host with its platform control,
// installed in-process the way the tests do it, and checks that a benchmark
// left the host balanced (a benchmark that leaks references is wrong, however
// fast it is).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/handles.h"
#include "simhost/platform_control.h"
#include "simhost/simhost.h"

namespace bench {

using korvat::HostString;

// A simulated host of one version, current for the plug-in linked into the
// benchmark: resolver handed to the binding (all slots empty, as at load),
// platform control installed, hostVersion set. Start-up registration is not
// run in-process (it edits the static catalogue); startup_bench loads fresh
// copies of the built binary for that.
class BenchHost {
public:
    explicit BenchHost(double version = 2021.03);
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    simhost::SimHost host;
    simhost::PlatformControl platform;

    // A host string owned by the host side (given back by the SimHost itself).
    HostString string(std::string_view bytes, korvat::TextEncoding encoding);

    // Ends the benchmark with an error when a fault was recorded or a
    // reference is still held by the plug-in.
    void checkBalance(benchmark::State& state);

private:
    KorvatPlatformControl table_;
    std::vector<HostString> own_;
};

// The simulated host keeps every string it ever made, so benchmarks that make
// strings per iteration recycle the host every `batch` iterations, outside
// the timed region.
template <typename Body>
void runRecycled(benchmark::State& state, double version, std::int64_t batch, Body body) {
    auto host = std::make_unique<BenchHost>(version);
    std::int64_t done = 0;
    for (auto _ : state) {
        body(*host);
        if (++done % batch == 0) {
            state.PauseTiming();
            host->checkBalance(state);
            host.reset();
            host = std::make_unique<BenchHost>(version);
            state.ResumeTiming();
        }
    }
    host->checkBalance(state);
}

// For benchmark->Apply(): with KORVAT_BENCH_ITERATIONS=N in the environment the
// benchmark runs exactly N iterations per repetition, in one call of its
// function, so that two counts of its instructions (callgrind) differ by the
// loop alone. Without it the library picks the count as usual.
void iterationsFromEnvironment(benchmark::internal::Benchmark* benchmark);
// The same, but `fallback` iterations without it: for benchmarks whose set-up
// per iteration costs far more than the timed part (a fresh load of the plug-in).
void iterationsFromEnvironmentOr(benchmark::internal::Benchmark* benchmark, benchmark::IterationCount fallback);

// Deterministic test data.
std::string sevenBitText(std::size_t bytes);

}  // namespace bench

using korvat::HostString;
