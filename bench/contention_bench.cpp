// The idle time called from many threads at once, against GNOME's stand-in
// monitor on a private dbus-daemon (tests/fixtures), answering at once or
// 140 ms late (its "delay 140", just inside the call's 150 ms budget): the
// median, the 99th percentile and the longest of every call's time at 1, 4
// and 16 threads calling back to back. The goal is every call within its own
// budget, whatever the others do: a call that finds another asking the bus
// takes that one's answer, it never waits behind it.
//
// And fork(): a thread of the host forks while 8 threads call the 140 ms
// monitor. The goal is a fork within a few milliseconds: a fork never waits
// for a call's I/O. Timed in the parent from before fork() to its return;
// the child _exits at once and is reaped (that time is a counter of its own).
//
// Every answer is checked: 5000 ms at the monitor, so 5.0 s plus at most the
// time since the answer was asked for (the call's own length and, for a call
// that took another's answer, that one's budget); 0.0 (the budget spent) is
// counted, not taken for a value. Times are real time; each figure is over
// the calls of every thread together.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "bench/bench_support.h"
#include "platform/system.h"
#include "tests/support/session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMonitorSeconds = 5.0;
// The product's budget of one call and the whole milliseconds the plug-in's
// clock and the monitor count in, both stated here, not read from the product.
constexpr double kBudgetSeconds = 0.150;
constexpr double kTickSeconds = 0.003;
constexpr int kSlowMs = 140;
constexpr int kForkCallers = 8;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One bus and one monitor for every benchmark of the run, started from the
// main thread (the one Google Benchmark's thread 0 runs on, which lives as
// long as the process, as the fixtures' processes need).
class SharedSession {
public:
    SharedSession() {
        korvat::testing::enterTestSession(folder_.path());
        ready_ = bus_.start(folder_.path()) && monitor_.start(bus_.address()) && monitor_.set("value 5000");
        if (!ready_) error_ = "no session bus or monitor: " + bus_.error();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        // A Wayland session whose compositor is absent: the bus answers.
        setenv("WAYLAND_DISPLAY", "wayland-korvat-none", 1);
    }
    ~SharedSession() { korvat::testing::leaveTestSession(); }

    // The plug-in's sources made afresh and connected with the monitor
    // answering at once, then the monitor's delay; false with error() set.
    bool prepare(int delayMs) {
        if (!ready_) return false;
        korvat::platform::system::resetInputSource();
        if (!monitor_.set("delay 0")) return fail("the monitor took no delay");
        const double first = korvat::globalIdleTime();
        if (first < kMonitorSeconds) return fail("the plug-in's first call read no 5 s from the monitor");
        if (!monitor_.set("delay " + std::to_string(delayMs))) return fail("the monitor took no delay");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    korvat::testing::TemporaryFolder folder_;
    korvat::testing::SessionBus bus_;
    korvat::testing::IdleMonitor monitor_;
    bool ready_ = false;
    std::string error_;
};

SharedSession& session() {
    static SharedSession shared;
    return shared;
}

// Every call's time and how its answer fared, kept per thread.
struct Calls {
    std::vector<double> milliseconds;
    std::int64_t unknown = 0;  // 0.0: the budget was spent
    std::int64_t wrong = 0;    // a number that is not the monitor's

    void add(Clock::time_point before, Clock::time_point after, double idle) {
        milliseconds.push_back(millisecondsBetween(before, after));
        const double asked = std::chrono::duration<double>(after - before).count() + kBudgetSeconds + kTickSeconds;
        if (idle == 0.0) {
            ++unknown;
        } else if (idle < kMonitorSeconds || idle > kMonitorSeconds + asked) {
            ++wrong;
        }
    }
    void addAll(const Calls& other) {
        milliseconds.insert(milliseconds.end(), other.milliseconds.begin(), other.milliseconds.end());
        unknown += other.unknown;
        wrong += other.wrong;
    }
};

void timedCall(Calls& calls) {
    const Clock::time_point before = Clock::now();
    const double idle = korvat::globalIdleTime();
    const Clock::time_point after = Clock::now();
    calls.add(before, after, idle);
}

// The nearest-rank percentile p (0 to 1) of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// The figures of a set of calls as counters named prefix + p50_ms, ...
void report(benchmark::State& state, Calls& all, const std::string& prefix) {
    std::sort(all.milliseconds.begin(), all.milliseconds.end());
    state.counters[prefix + "p50_ms"] = percentile(all.milliseconds, 0.50);
    state.counters[prefix + "p99_ms"] = percentile(all.milliseconds, 0.99);
    state.counters[prefix + "max_ms"] = all.milliseconds.empty() ? 0.0 : all.milliseconds.back();
    state.counters[prefix + "calls"] = static_cast<double>(all.milliseconds.size());
    state.counters[prefix + "unknown"] = static_cast<double>(all.unknown);
    state.counters[prefix + "wrong"] = static_cast<double>(all.wrong);
}

// Filled by each thread during the loop, read by thread 0 after it: Google
// Benchmark's threads meet before the first iteration and after the last.
std::vector<Calls> perThread;
std::string preparedError;

// state.range(0): the monitor's delay in milliseconds. Threads call back to back.
void BM_IdleTimeContention(benchmark::State& state) {
    if (state.thread_index() == 0) {
        perThread.assign(static_cast<std::size_t>(state.threads()), Calls{});
        preparedError = session().prepare(static_cast<int>(state.range(0))) ? "" : session().error();
    }
    Calls* mine = nullptr;
    for (auto _ : state) {
        if (!mine) mine = &perThread[static_cast<std::size_t>(state.thread_index())];
        if (preparedError.empty()) timedCall(*mine);
    }
    if (state.thread_index() != 0) return;
    if (!preparedError.empty()) {
        state.SkipWithError(preparedError.c_str());
        return;
    }
    Calls all;
    for (const Calls& calls : perThread) all.addAll(calls);
    report(state, all, "");
    if (all.wrong > 0) state.SkipWithError("an answer was not the monitor's");
}

// fork() on this thread while kForkCallers threads call the 140 ms monitor.
void BM_ForkWhileCalling(benchmark::State& state) {
    if (!session().prepare(kSlowMs)) {
        state.SkipWithError(session().error().c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::vector<Calls> callers(kForkCallers);
    std::vector<std::thread> threads;
    for (Calls& calls : callers)
        threads.emplace_back([&stop, &calls] {
            while (!stop.load()) timedCall(calls);
        });
    // The forks fall anywhere in the callers' calls.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapMs(1, 20);
    korvat::testing::pause(2 * kSlowMs);
    std::vector<double> forks;
    std::vector<double> reaped;
    bool failed = false;
    for (auto _ : state) {
        korvat::testing::pause(gapMs(random));
        const Clock::time_point before = Clock::now();
        const pid_t child = fork();
        if (child == 0) _exit(0);
        const Clock::time_point forked = Clock::now();
        int status = 0;
        failed |= child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status);
        const Clock::time_point after = Clock::now();
        forks.push_back(millisecondsBetween(before, forked));
        reaped.push_back(millisecondsBetween(before, after));
        state.SetIterationTime(std::chrono::duration<double>(forked - before).count());
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    std::sort(forks.begin(), forks.end());
    std::sort(reaped.begin(), reaped.end());
    state.counters["fork_p50_ms"] = percentile(forks, 0.50);
    state.counters["fork_max_ms"] = forks.empty() ? 0.0 : forks.back();
    state.counters["reaped_max_ms"] = reaped.empty() ? 0.0 : reaped.back();
    Calls all;
    for (const Calls& calls : callers) all.addAll(calls);
    report(state, all, "callers_");
    if (failed) state.SkipWithError("a forked child did not end");
    if (all.wrong > 0) state.SkipWithError("an answer was not the monitor's");
}

// Calls per thread (KORVAT_BENCH_ITERATIONS, else 20): each figure is over
// every thread's, so 16 threads give 320 calls, 20 forks 20.
constexpr benchmark::IterationCount kIterations = 20;

// With the longest over the repetitions beside their median: a longest call
// is a figure of the run, not of one repetition.
void iterations(benchmark::internal::Benchmark* b) {
    bench::iterationsFromEnvironmentOr(b, kIterations);
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_IdleTimeContention)
    ->ArgName("delay_ms")
    ->Arg(0)
    ->Arg(kSlowMs)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime()
    ->Apply(iterations);
BENCHMARK(BM_ForkWhileCalling)->UseManualTime()->Apply(iterations);

}  // namespace
