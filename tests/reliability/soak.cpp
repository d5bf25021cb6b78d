// A soak of the idle time on Linux (scripts/soak.sh): threads of this host
// call it every few milliseconds, for as long as asked, while its peers (the
// session bus's daemon, GNOME's stand-in monitor on it, the stand-in
// compositor and an Xvfb, as the tests start them) are killed and restarted,
// stopped and continued, dropped and given new values and input at random,
// from a seed it prints first; the session switches between Wayland (the bus,
// then the compositor) and X now and then. A thread forks now and then, and
// its child asks once.
//
// Every answer is judged against what the soak told the source that should
// answer at that moment (below, "Judging"), every call's time against the
// budget and a few milliseconds, and at the end the process's memory,
// descriptors and threads against what it had at the start, each time with
// every source connected. It prints a summary and exits 1 when any answer
// was wrong or any bound was broken, 2 when the soak itself could not run.
//
//   soak [--seconds N] [--seed S] [--threads N] [--bound-ms MS] [--verbose]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat::soak {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FixtureProcess;

// Stated here, not read from the product: its budget for a call, and the
// wait before a source that failed is asked again.
constexpr double kBudget = 0.150;
constexpr double kRetry = 5.0;
// How long after its peer is whole again a source surely answers: a call
// that began before may still fail (a budget later), the source is asked
// again after the retry wait, and that call connects within its budget.
constexpr double kSettle = kRetry + kBudget + 0.35;
// A call may take the answer of a call already asking, begun up to one
// budget before it.
constexpr double kJoin = kBudget + 0.02;
// What the sources and the peers count in whole milliseconds may add.
constexpr double kTick = 0.002;
// A notification or an input takes effect on the other side of a socket:
// the listener notes it, the server reads it, after the soak has sent it.
constexpr double kLag = 1.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

const Clock::time_point started = Clock::now();

// Seconds since the soak started (the same in a forked child).
double since() { return std::chrono::duration<double>(Clock::now() - started).count(); }

bool verbose = false;

// ---- a fixed-size record of the recent past ----

template <typename T, std::size_t N>
class Ring {
public:
    void push(const T& value) {
        items_[next_ % N] = value;
        ++next_;
    }
    std::size_t size() const { return next_ < N ? next_ : N; }
    // 0 is the newest.
    const T& back(std::size_t age) const { return items_[(next_ - 1 - age) % N]; }
    T& back(std::size_t age) { return items_[(next_ - 1 - age) % N]; }
    bool empty() const { return next_ == 0; }

private:
    std::array<T, N> items_{};
    std::size_t next_ = 0;
};

// What a peer was told, each change between the moment before its command
// was written and the moment its acknowledgement came back (infinity until
// then): the peer took it somewhere in between.
template <typename State>
class History {
public:
    struct Entry {
        double from;
        double to;
        State state;
    };
    std::size_t begin(double at, const State& state) {
        entries_.push({at, kInfinity, state});
        return ++count_;
    }
    void acknowledged(std::size_t which, double at) {
        if (count_ - which < entries_.size()) entries_.back(count_ - which).to = at;
    }
    const State& latest() const { return entries_.back(0).state; }
    // f(state, from, to) for every state that may have held at some moment
    // of [w0, w1], when a change takes up to lag to take effect after its
    // acknowledgement.
    template <typename F>
    void candidates(double w0, double w1, double lag, F f) const {
        for (std::size_t age = 0; age < entries_.size(); ++age) {
            const Entry& e = entries_.back(age);
            if (e.from <= w1) f(e.state, e.from, e.to);
            if (e.to + lag < w0) return;  // in effect before the window: the older ones were not
        }
    }

private:
    Ring<Entry, 512> entries_;
    std::size_t count_ = 0;
};

// When a source could not answer: its peer down, stopped or hanging, from
// when that began to when it was whole again (infinity while it lasts), or a
// moment at which the plug-in may only now find out about an earlier one.
class Health {
public:
    void disturb(double at) {
        if (open_) return;
        intervals_.push({at, kInfinity});
        open_ = true;
    }
    void whole(double at) {
        if (!open_) return;
        intervals_.back(0).end = at;
        open_ = false;
    }
    void mark(double at) {
        if (!open_) intervals_.push({at, at});
    }
    bool disturbed() const { return open_; }
    // Any of it in [w0, w1], or less than settle before w0.
    bool within(double w0, double w1, double settle) const {
        for (std::size_t age = 0; age < intervals_.size(); ++age) {
            const Interval& i = intervals_.back(age);
            if (i.begin <= w1 && i.end + settle >= w0) return true;
            if (i.end + settle < w0) return false;
        }
        return false;
    }

private:
    struct Interval {
        double begin;
        double end;
    };
    Ring<Interval, 512> intervals_;
    bool open_ = false;
};

// ---- the truth ----

enum class Phase { kWayland, kX };

// The compositor's notification as the plug-in's listener has it: idle since
// the idled sent at idledFrom, and/or as after a resumed or on a fresh
// connection (fresh: its answers are the call's own few milliseconds).
struct CompositorState {
    bool idled = false;
    double idledFrom = 0;
    bool fresh = true;
};

// An input to the X server (or its start: it counts from there).
struct Input {};

struct Truth {
    Phase phase = Phase::kX;
    History<double> values;                 // the monitor's answer, in seconds
    History<CompositorState> notification;  // what the plug-in's listener has
    History<Input> inputs;                  // the X server's last input (or its start)
    Health bus;                             // daemon, monitor, its name and a delay in time
    Health hanging;                         // a call to the bus may spend its budget
    Health compositor;
    Health x;
    // A peer's trouble the plug-in finds out about only when it asks that
    // source again: the X server in a Wayland session, the bus in an X
    // session, the compositor while the bus answers.
    bool xPending = false;
    bool busPending = false;
    bool compositorPending = false;
};

std::shared_mutex truthLock;
Truth truth;

// ---- judging ----

enum class Verdict { kRight, kWrong, kMissed };

struct Answer {
    double start;
    double end;
    double idle;
    Phase phase;
    bool child;  // a forked child's first call: its sources fresh
};

// An answer is right when it is the value of the source that should answer,
// as that source had it at some moment of the call or of a call it may have
// joined, aged by no more than the time since; 0.0 (unknown) is right only
// while that source is down, within its retry wait after trouble, or truly
// this close to 0. In a Wayland session the bus answers first; while it is
// not whole (or within its retry wait) the compositor answers, and a call
// may spend its whole budget on a bus that hangs. A number of another
// source, or of one of them as it no longer was, is wrong. A forked child's
// sources are fresh: no retry wait, a new compositor notification.
Verdict judge(const Truth& t, const Answer& a) {
    const double w0 = a.start - kJoin;
    const double w1 = a.end;
    const double aged = w1 - w0 + kTick;
    const double settle = a.child ? 0.0 : kSettle;
    const double idle = a.idle;
    bool tiny = false;  // a true value within a few milliseconds of 0
    if (a.phase == Phase::kX) {
        bool match = false;
        t.inputs.candidates(w0, w1, kLag, [&](const Input&, double from, double to) {
            // The server saw the input between from and its acknowledgement
            // (plus the lag), and was asked between w0 and w1.
            const double low = std::max(0.0, w0 - (to + kLag) - kTick);
            const double high = w1 - from + kTick;
            if (idle >= low && idle <= high) match = true;
            if (low <= kTick) tiny = true;
        });
        if (idle != 0.0) return match ? Verdict::kRight : Verdict::kWrong;
        return tiny || t.x.within(w0, w1, settle) ? Verdict::kRight : Verdict::kMissed;
    }
    bool busMatch = false;
    t.values.candidates(w0, w1, 0.0, [&](const double& value, double, double) {
        if (idle >= value - 0.0005 && idle <= value + aged) busMatch = true;
        if (value <= kTick) tiny = true;
    });
    if (busMatch && idle != 0.0) return Verdict::kRight;
    if (!t.bus.within(w0, w1, settle)) {
        if (idle == 0.0) return tiny ? Verdict::kRight : Verdict::kMissed;
        return Verdict::kWrong;
    }
    bool match = false;
    auto check = [&](const CompositorState& s, double, double) {
        if (s.idled && idle >= 1.0 - 0.0005 && idle <= w1 - s.idledFrom + 1.0 + kTick) match = true;
        if (s.fresh) {
            tiny = true;
            if (idle <= aged) match = true;
        }
    };
    if (a.child) {
        check(CompositorState{}, 0.0, 0.0);
    } else {
        t.notification.candidates(w0, w1, kLag, check);
    }
    if (idle != 0.0) return match ? Verdict::kRight : Verdict::kWrong;
    return tiny || t.hanging.within(w0, w1, 0.0) || t.compositor.within(w0, w1, settle) ? Verdict::kRight
                                                                                        : Verdict::kMissed;
}

// ---- what the run counts ----

// Call times on a log scale, 1% apart from 1 µs: percentiles without keeping
// every call.
class Histogram {
public:
    void add(double seconds) {
        const double micro = std::max(seconds * 1e6, 1.0);
        const auto bucket = std::min<std::size_t>(static_cast<std::size_t>(std::log(micro) / kStep), kBuckets - 1);
        counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    }
    // The upper edge of the bucket holding the value at fraction p.
    double percentile(double p) const {
        std::uint64_t total = 0;
        for (const auto& c : counts_) total += c.load();
        const auto wanted = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(total)));
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            seen += counts_[b].load();
            if (seen >= wanted && seen > 0) return std::exp(static_cast<double>(b + 1) * kStep) / 1e6;
        }
        return 0.0;
    }

private:
    static constexpr std::size_t kBuckets = 2200;  // up to some 1000 s
    const double kStep = std::log(1.01);
    std::array<std::atomic<std::uint64_t>, kBuckets> counts_{};
};

struct Stats {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> xCalls{0};
    std::atomic<std::uint64_t> waylandCalls{0};
    std::atomic<std::uint64_t> zeros{0};
    std::atomic<std::uint64_t> wrong{0};
    std::atomic<std::uint64_t> missed{0};
    std::atomic<std::uint64_t> overBound{0};
    std::atomic<std::uint64_t> longestMicro{0};
    std::atomic<std::uint64_t> forks{0};
    std::atomic<std::uint64_t> forkOverBound{0};
    std::atomic<std::uint64_t> longestForkMicro{0};
    std::atomic<std::uint64_t> childCalls{0};
    Histogram times;
};
Stats stats;

void atLeast(std::atomic<std::uint64_t>& most, std::uint64_t value) {
    std::uint64_t seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {}
}

// The last events, to show beside a wrong answer.
struct Event {
    double at;
    char text[88];
};
std::mutex eventsLock;
Ring<Event, 64> events;

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    Event e{since(), {}};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(e.text, sizeof e.text, format, arguments);
    va_end(arguments);
    if (verbose) std::printf("%9.3f %s\n", e.at, e.text);
    const std::lock_guard<std::mutex> held(eventsLock);
    events.push(e);
}

std::mutex reportLock;
int reported = 0;

void reportWrong(const Answer& a, Verdict v, int thread) {
    const std::lock_guard<std::mutex> held(reportLock);
    if (++reported > 10) return;
    std::printf("soak: %s answer %.6f at %.3f-%.3f s (%s session, %s %d)\n",
                v == Verdict::kWrong ? "WRONG" : "MISSED (0.0 while a value was due):", a.idle, a.start, a.end,
                a.phase == Phase::kX ? "X" : "Wayland", a.child ? "forked child of thread" : "thread", thread);
    const std::lock_guard<std::mutex> held2(eventsLock);
    for (std::size_t age = std::min<std::size_t>(events.size(), 16); age-- > 0;) {
        const Event& e = events.back(age);
        if (e.at <= a.end + 0.5) std::printf("soak:   %9.3f %s\n", e.at, e.text);
    }
}

// ---- the callers ----

// Callers take part while active; the driver changes the environment only
// with none active (setenv beside getenv is a race), and never waits long:
// a call ends within its bound.
std::atomic<int> active{0};
std::atomic<bool> pausing{false};
std::atomic<bool> stopping{false};
double boundSeconds = kBudget + 0.020;

void enter() {
    for (;;) {
        active.fetch_add(1);
        if (!pausing.load()) return;
        active.fetch_sub(1);
        testing::pause(1);
    }
}
void leave() { active.fetch_sub(1); }

template <typename F>
void withCallersPaused(F change) {
    pausing = true;
    while (active.load() > 0) testing::pause(1);
    change();
    pausing = false;
}

void judgeAndCount(const Answer& a, int thread) {
    Verdict v;
    {
        const std::shared_lock<std::shared_mutex> held(truthLock);
        v = judge(truth, a);
    }
    if (a.idle == 0.0) stats.zeros.fetch_add(1);
    if (v == Verdict::kWrong) stats.wrong.fetch_add(1);
    if (v == Verdict::kMissed) stats.missed.fetch_add(1);
    if (v != Verdict::kRight) reportWrong(a, v, thread);
}

void call(int thread, std::mt19937& random) {
    enter();
    const Phase phase = truth.phase;  // changed only with no caller active
    const double start = since();
    const double idle = globalIdleTime();
    const double end = since();
    leave();
    const double took = end - start;
    stats.calls.fetch_add(1);
    (phase == Phase::kX ? stats.xCalls : stats.waylandCalls).fetch_add(1);
    stats.times.add(took);
    atLeast(stats.longestMicro, static_cast<std::uint64_t>(took * 1e6));
    if (took > boundSeconds && stats.overBound.fetch_add(1) < 10)
        std::printf("soak: a call took %.1f ms at %.3f s (bound %.0f ms)\n", took * 1e3, start, boundSeconds * 1e3);
    judgeAndCount({start, end, idle, phase, false}, thread);
    std::uniform_int_distribution<int> gap(1, 4);
    testing::pause(gap(random));
}

// ---- the peers ----

struct Peer {
    bool up = false;       // its process runs
    bool stopped = false;  // SIGSTOP'd
    bool running() const { return up && !stopped; }
};

class Soak {
public:
    explicit Soak(std::uint64_t seed) : random_(seed) {}

    bool start() {
        if (folder_.path().empty()) return fail("no folder under /tmp");
        testing::enterTestSession(folder_.path());
        busAddress_ = "unix:path=" + folder_.path() + "/bus";
        {
            // No notification yet: the plug-in's first is fresh.
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.notification.acknowledged(truth.notification.begin(since(), CompositorState{}), since());
        }
        if (!startDaemon() || !startMonitor() || !startCompositor() || !startX()) return false;
        applyEnvironment();
        return true;
    }

    const std::string& error() const { return error_; }

    // X first, then the compositor (the monitor's name let go), then the bus:
    // every source connected. Each for `each` seconds: at the start nothing
    // has failed yet; at the end a source may only now find that its peer
    // went while another answered, and be asked again after its retry wait.
    // The monitor is killed for the compositor's turn: a monitor that only
    // lets go of its name may still answer at its unique name.
    void connectEverySource(double each) {
        switchPhase(Phase::kX);
        idleFor(each);
        switchPhase(Phase::kWayland);
        monitorAway_ = false;
        if (monitorPeer_.up) killMonitor();
        idleFor(each);
        notify("idled");
        idleFor(1.0);
        startMonitor();
        idleFor(std::max(each, kSettle + 0.5));
    }

    // Peers and values at random until the end; then every peer whole again
    // and settled. Each kind of event comes at random moments (exponential
    // gaps) at a mean rate of its own: values, notifications and input
    // often; trouble for some peer every few seconds, so a source is as
    // often settled as not; a fork every few seconds; the session switched
    // every half minute or so.
    void chaos(double until) {
        struct Kind {
            double meanGap;
            void (Soak::*act)();
            double next;
        };
        Kind kinds[] = {
            {1.0, &Soak::changeValue, 0},    {1.5, &Soak::changeNotification, 0}, {2.0, &Soak::input, 0},
            {10.0, &Soak::setDelay, 0},      {3.0, &Soak::forkProbe, 0},          {6.0, &Soak::disturb, 0},
            {30.0, &Soak::switchSession, 0},
        };
        for (Kind& k : kinds) k.next = since() + gap(k.meanGap);
        for (;;) {
            Kind* first = &kinds[0];
            for (Kind& k : kinds)
                if (k.next < first->next) first = &k;
            double dueAt = first->next;
            for (const Scheduled& d : due_) dueAt = std::min(dueAt, d.at);
            if (dueAt >= until) break;
            const double wait = dueAt - since();
            if (wait > 0) testing::pause(static_cast<int>(wait * 1e3) + 1);
            runDue(false);
            if (first->next <= since()) {
                (this->*first->act)();
                first->next = since() + gap(first->meanGap);
            }
        }
        runDue(true);
        restoreAll();
    }

    void idleFor(double seconds) {
        const double until = since() + seconds;
        while (since() < until) {
            testing::pause(20);
            runDue(false);
        }
    }

    void finish() {
        stopping = true;
        testing::leaveTestSession();
        monitor_.stop();
        compositor_.stop();
        daemon_.bus.stop();
        x_.server.stop();
    }

    std::uint64_t kills = 0, stops = 0, restarts = 0, drops = 0, releases = 0, switches = 0, values = 0,
                  notifications = 0, inputs = 0, delays = 0;
    bool broken = false;  // a peer failed where it should not have: the soak cannot judge

private:
    bool fail(const std::string& why) {
        error_ = why;
        broken = true;
        return false;
    }

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    double gap(double mean) { return std::exponential_distribution<double>(1.0 / mean)(random_); }

    void changeValue() { setValue(); }
    void changeNotification() { notify(uniform(0, 1) < 0.6 ? "idled" : "resumed"); }
    // Half the Wayland sessions are another desktop's: no monitor on the bus
    // (as on KDE or sway), so the compositor answers. It comes back for X.
    void switchSession() {
        if (truth.phase == Phase::kX) {
            monitorAway_ = uniform(0, 1) < 0.5;
            if (monitorAway_ && monitorPeer_.up) killMonitor();
            switchPhase(Phase::kWayland);
            if (monitorAway_) note("no monitor in this session");
        } else {
            switchPhase(Phase::kX);
            if (monitorAway_) {
                monitorAway_ = false;
                if (daemon_.running() && !monitorPeer_.up) startMonitor();
            }
        }
    }

    void killMonitor() {
        monitorPeer_.up = false;
        busChanged();
        monitor_.signal(SIGKILL);
        reap(kMonitor);
        cancel(kMonitor);
        note("monitor killed");
    }

    // -- the environment --

    void applyEnvironment() {
        withCallersPaused([&] {
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
            if (!xDisplay_.empty()) setenv("DISPLAY", xDisplay_.c_str(), 1);
            if (truth.phase == Phase::kWayland && !compositorName_.empty()) {
                setenv("WAYLAND_DISPLAY", compositorName_.c_str(), 1);
            } else {
                unsetenv("WAYLAND_DISPLAY");
            }
        });
    }

    void switchPhase(Phase phase) {
        withCallersPaused([&] {
            const double at = since();
            {
                const std::unique_lock<std::shared_mutex> held(truthLock);
                truth.phase = phase;
                if (phase == Phase::kX && truth.xPending) {
                    truth.x.mark(at);
                    truth.xPending = false;
                }
                if (phase == Phase::kWayland) {
                    // A bus in trouble while X answered fails now, once at least.
                    const bool busMayFail = truth.busPending || !busWhole();
                    if (truth.busPending) truth.bus.mark(at);
                    truth.busPending = false;
                    if (busMayFail) consultCompositor(at, busFails());
                }
            }
            if (phase == Phase::kWayland && !compositorName_.empty()) {
                setenv("WAYLAND_DISPLAY", compositorName_.c_str(), 1);
            } else {
                unsetenv("WAYLAND_DISPLAY");
            }
        });
        ++switches;
        note("session: %s", phase == Phase::kX ? "X" : "Wayland");
    }

    // With truthLock held: the bus may fail from here (surely: it cannot
    // answer at all), so the compositor may be asked, and find out about
    // trouble it had while the bus answered.
    static void consultCompositor(double at, bool surely) {
        if (truth.compositorPending) truth.compositor.mark(at);
        if (surely) truth.compositorPending = false;
    }

    // -- the bus: its daemon, the monitor, the monitor's name and delay --

    bool busWhole() const { return daemon_.running() && monitorPeer_.running() && monitorOwns_ && delayMs_ < kHangMs; }
    // A call may wait its whole budget: for a stopped daemon, or for a
    // monitor that owns the name but is stopped or answers too late.
    bool busHangs() const {
        return (daemon_.up && daemon_.stopped) ||
               (daemon_.running() && monitorPeer_.up && monitorOwns_ && (monitorPeer_.stopped || delayMs_ >= kHangMs));
    }
    // The plug-in surely asks the compositor: the bus cannot answer at all
    // (a monitor without its name may still answer at its unique name).
    bool busFails() const { return !daemon_.running() || !monitorPeer_.running() || delayMs_ >= kHangMs; }

    // After any change to the bus's peers.
    void busChanged() {
        const double at = since();
        const std::unique_lock<std::shared_mutex> held(truthLock);
        if (busWhole()) {
            truth.bus.whole(at);
        } else {
            truth.bus.disturb(at);
            if (truth.phase != Phase::kWayland) truth.busPending = true;
        }
        if (truth.phase == Phase::kWayland && !busWhole()) consultCompositor(at, busFails());
        if (busHangs()) {
            truth.hanging.disturb(at);
        } else {
            truth.hanging.whole(at);
        }
    }

    bool startDaemon() {
        const double at = since();
        if (!daemon_.bus.start(folder_.path())) return fail("dbus-daemon: " + daemon_.bus.error());
        daemon_.up = true;
        daemon_.stopped = false;
        note("daemon started (%.3f s)", since() - at);
        busChanged();
        return true;
    }

    bool startMonitor() {
        monitor_.stop();
        std::size_t v;
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            v = truth.values.begin(since(), 0.0);  // a fresh monitor answers 0
        }
        const bool started =
            monitor_.start({KORVAT_FIXTURES_DIR "/korvat-idle-monitor", busAddress_}) && monitor_.line() == "ready";
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.values.acknowledged(v, since());
        }
        if (!started) return fail("the stand-in monitor did not start");
        monitorPeer_ = {true, false};
        monitorOwns_ = true;
        delayMs_ = 0;
        note("monitor started");
        if (!setValue()) return false;
        busChanged();
        return true;
    }

    bool command(FixtureProcess& peer, const std::string& text, const char* expected = "ok") {
        const std::string answer = peer.command(text);
        if (answer.rfind(expected, 0) == 0) {
            lastAnswer_ = answer;
            return true;
        }
        return fail("a peer answered \"" + answer + "\" to " + text);
    }

    bool setValue() {
        if (!monitorPeer_.running()) return true;
        // 3 to 6 hours: never an idle time the X server or the compositor could give.
        const auto ms = static_cast<std::uint64_t>(uniform(1.08e7, 2.16e7));
        std::size_t v;
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            v = truth.values.begin(since(), static_cast<double>(ms) / 1000.0);
        }
        const bool sent = command(monitor_, "value " + std::to_string(ms));
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.values.acknowledged(v, since());
        }
        ++values;
        if (verbose) note("value %" PRIu64 " ms", ms);
        return sent;
    }

    void setDelay() {
        if (!monitorPeer_.running()) return;
        const double pick = uniform(0, 1);
        delayMs_ = pick < 0.5 ? 0 : pick < 0.92 ? static_cast<int>(uniform(5, 80)) : 400;
        // A delay past the budget hangs every call from the command on.
        if (delayMs_ >= kHangMs) busChanged();
        command(monitor_, "delay " + std::to_string(delayMs_));
        busChanged();
        ++delays;
        note("monitor delay %d ms", delayMs_);
        if (delayMs_ >= kHangMs) schedule(uniform(0.3, 3.0), Due::kUndelay, &kTheMonitor);
    }

    // Lets go of the monitor's name or owns it again (with the daemon running:
    // both ask it).
    void monitorName(bool own) {
        if (!monitorPeer_.running() || !daemon_.running() || monitorOwns_ == own) return;
        if (!own) {
            monitorOwns_ = false;
            busChanged();
        }
        command(monitor_, own ? "own" : "release");
        if (own) {
            monitorOwns_ = true;
            busChanged();
        }
        if (!own) ++releases;
        note("monitor %s", own ? "owns its name" : "released its name");
    }

    // -- the compositor --

    bool startCompositor() {
        const double at = since();
        compositor_.stop();
        if (!compositor_.start({KORVAT_FIXTURES_DIR "/korvat-idle-compositor", "--notifier", "2", "--kde", "0"},
                               {"XDG_RUNTIME_DIR=" + folder_.path()}))
            return fail("the stand-in compositor did not start");
        const std::string ready = compositor_.line();
        if (ready.rfind("ready ", 0) != 0) return fail("the stand-in compositor is not ready: " + ready);
        compositorPeer_ = {true, false};
        const std::string name = ready.substr(6);
        const bool renamed = name != compositorName_;
        compositorName_ = name;
        if (renamed) applyEnvironment();
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.compositor.whole(since());
        }
        note("compositor started as %s (%.3f s)", name.c_str(), since() - at);
        return true;
    }

    // With the compositor in trouble from `at`: the plug-in's notification
    // may be gone (fresh, or 0.0) besides what it was.
    void compositorTrouble(double at, bool keepsState) {
        const std::unique_lock<std::shared_mutex> held(truthLock);
        truth.compositor.disturb(at);
        if (!(truth.phase == Phase::kWayland && busFails())) truth.compositorPending = true;
        CompositorState s = keepsState ? truth.notification.latest() : CompositorState{};
        s.fresh = true;
        truth.notification.acknowledged(truth.notification.begin(at, s), at);
    }

    // idled or resumed to every notification. The plug-in's changes only
    // when it has one (asked just before), and no forked child's could be
    // the one counted.
    void notify(const char* what) {
        if (!compositorPeer_.running()) return;
        if (!command(compositor_, "notifications", "notifications ")) return;
        const bool reached = std::atoi(lastAnswer_.c_str() + 14) >= 1 && since() - lastFork_ > 1.0;
        std::size_t n;
        {
            // Resumed, or an idled the plug-in may not get (it has no
            // notification; it may make one just now): fresh.
            const std::unique_lock<std::shared_mutex> held(truthLock);
            CompositorState s;
            if (std::strcmp(what, "idled") == 0) {
                s.idled = true;
                s.idledFrom = since();
                s.fresh = !reached;
            }
            n = truth.notification.begin(since(), s);
        }
        command(compositor_, what);
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.notification.acknowledged(n, since());
        }
        ++notifications;
        if (verbose) note("compositor %s (%s)", what, reached ? "reached" : "no notification");
    }

    // -- the X server --

    bool startX() {
        const double at = since();
        std::size_t v;
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            v = truth.inputs.begin(at, Input{});  // the server counts from its start
        }
        // A display number of its own, far above those other programs' X
        // servers take first (the lowest free): one of theirs started while
        // this one is down must never answer for it.
        bool up = false;
        for (int attempt = 0; attempt < 10 && !up; ++attempt)
            up = x_.server.start({":" + std::to_string(static_cast<int>(uniform(600, 1000)))});
        if (!up) return fail("Xvfb: " + x_.server.error());
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.inputs.acknowledged(v, since());
            truth.x.whole(since());
        }
        x_.up = true;
        x_.stopped = false;
        const bool renamed = x_.server.display() != xDisplay_;
        xDisplay_ = x_.server.display();
        if (renamed) applyEnvironment();
        note("Xvfb started as %s (%.3f s)", xDisplay_.c_str(), since() - at);
        return true;
    }

    void input() {
        if (!x_.running()) return;
        std::size_t v;
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            v = truth.inputs.begin(since(), Input{});
        }
        const bool moved = x_.server.movePointer();
        {
            const std::unique_lock<std::shared_mutex> held(truthLock);
            truth.inputs.acknowledged(v, since());
        }
        if (!moved) fail("xdotool could not move the pointer (Debian package xdotool)");
        ++inputs;
        if (verbose) note("X input");
    }

    void xTrouble(double at) {
        const std::unique_lock<std::shared_mutex> held(truthLock);
        truth.x.disturb(at);
        if (truth.phase != Phase::kX) truth.xPending = true;
    }

    // -- trouble at random, and its end scheduled --

    enum class Due { kContinue, kRestart, kOwn, kUndelay };
    enum Which { kDaemon, kMonitor, kCompositor, kX, kPeers };
    struct Scheduled {
        double at;
        Due what;
        Which peer;
    };

    static constexpr Which kTheMonitor = kMonitor;
    void schedule(double after, Due what, const Which* peer) { due_.push_back({since() + after, what, *peer}); }

    Peer& peer(Which which) {
        switch (which) {
            case kDaemon: return daemon_;
            case kMonitor: return monitorPeer_;
            case kCompositor: return compositorPeer_;
            default: return x_;
        }
    }
    static const char* nameOf(Which which) {
        static const char* const names[] = {"daemon", "monitor", "compositor", "Xvfb"};
        return names[which];
    }
    void signal(Which which, int number) {
        switch (which) {
            case kDaemon: daemon_.bus.signal(number); break;
            case kMonitor: monitor_.signal(number); break;
            case kCompositor: compositor_.signal(number); break;
            default: x_.server.signal(number); break;
        }
    }

    void disturb() {
        const auto which = static_cast<Which>(static_cast<int>(uniform(0, kPeers)));
        Peer& p = peer(which);
        if (!p.running()) return;
        const double kind = uniform(0, 1);
        const double at = since();
        if (which == kMonitor && kind < 0.2) {
            monitorName(false);
            schedule(uniform(0.2, 4.0), Due::kOwn, &kTheMonitor);
            return;
        }
        if (which == kCompositor && kind < 0.2) {
            compositorTrouble(at, false);
            command(compositor_, "drop");
            {
                const std::unique_lock<std::shared_mutex> held(truthLock);
                truth.compositor.whole(since());
            }
            ++drops;
            note("compositor dropped its clients");
            return;
        }
        if (kind < (which == kDaemon || which == kX ? 0.5 : 0.6)) {
            // Stopped: the state goes before the signal, so no call sees a
            // stopped peer as whole.
            p.stopped = true;
            troubleOf(which, at, true);
            signal(which, SIGSTOP);
            schedule(uniform(0.1, 3.0), Due::kContinue, &which);
            ++stops;
            note("%s stopped", nameOf(which));
        } else {
            p.up = false;
            troubleOf(which, at, false);
            signal(which, SIGKILL);
            reap(which);
            schedule(uniform(0.2, 8.0), Due::kRestart, &which);
            ++kills;
            note("%s killed", nameOf(which));
        }
    }

    void troubleOf(Which which, double at, bool stopped) {
        if (which == kDaemon || which == kMonitor) {
            busChanged();
        } else if (which == kCompositor) {
            compositorTrouble(at, stopped);
        } else {
            xTrouble(at);
        }
    }

    void reap(Which which) {
        switch (which) {
            case kDaemon:
                daemon_.bus.stop();
                // The monitor ends with its bus; a new one comes with the new daemon.
                monitor_.stop();
                monitorPeer_ = {};
                cancel(kMonitor);
                busChanged();
                break;
            case kMonitor: monitor_.stop(); break;
            case kCompositor: compositor_.stop(); break;
            default: {
                // A killed server leaves its lock and socket behind.
                const std::string display = x_.server.display();
                x_.server.stop();
                if (display.size() > 1) {
                    ::unlink(("/tmp/.X" + display.substr(1) + "-lock").c_str());
                    ::unlink(("/tmp/.X11-unix/X" + display.substr(1)).c_str());
                }
                break;
            }
        }
    }

    void cancel(Which which) {
        due_.erase(std::remove_if(due_.begin(), due_.end(), [&](const Scheduled& s) { return s.peer == which; }),
                   due_.end());
    }

    void restart(Which which) {
        ++restarts;
        switch (which) {
            case kDaemon:
                if (startDaemon() && !monitorAway_) startMonitor();
                break;
            case kMonitor:
                if (monitorAway_) break;  // back with the next X session
                if (daemon_.running()) {
                    startMonitor();
                } else {
                    // Its daemon is down or stopped: the monitor comes back with it.
                    schedule(0.5, Due::kRestart, &which);
                }
                break;
            case kCompositor: startCompositor(); break;
            default: startX(); break;
        }
    }

    void runDue(bool all) {
        for (std::size_t i = 0; i < due_.size();) {
            if (!all && due_[i].at > since()) {
                ++i;
                continue;
            }
            const Scheduled s = due_[i];
            due_.erase(due_.begin() + static_cast<std::ptrdiff_t>(i));
            run(s);
            i = 0;
        }
    }

    void run(const Scheduled& s) {
        switch (s.what) {
            case Due::kContinue: {
                Peer& p = peer(s.peer);
                if (!p.up || !p.stopped) break;
                signal(s.peer, SIGCONT);
                p.stopped = false;
                note("%s continued", nameOf(s.peer));
                if (s.peer == kDaemon || s.peer == kMonitor) {
                    busChanged();
                    // A late answer to an older call must never pass for a new one.
                    setValue();
                } else if (s.peer == kCompositor) {
                    const std::unique_lock<std::shared_mutex> held(truthLock);
                    truth.compositor.whole(since());
                } else {
                    const std::unique_lock<std::shared_mutex> held(truthLock);
                    truth.x.whole(since());
                }
                break;
            }
            case Due::kRestart:
                if (!peer(s.peer).up) restart(s.peer);
                break;
            case Due::kOwn:
                if (daemon_.running() && monitorPeer_.running()) {
                    monitorName(true);
                } else if (monitorPeer_.up) {
                    schedule(0.5, Due::kOwn, &kTheMonitor);
                }
                break;
            case Due::kUndelay:
                if (monitorPeer_.running()) {
                    delayMs_ = 0;
                    command(monitor_, "delay 0");
                    busChanged();
                    setValue();
                } else if (monitorPeer_.up) {
                    schedule(0.5, Due::kUndelay, &kTheMonitor);
                }
                break;
        }
    }

    void restoreAll() {
        monitorAway_ = false;
        for (int w = 0; w < kPeers; ++w) {
            const auto which = static_cast<Which>(w);
            if (peer(which).up && peer(which).stopped) run({0, Due::kContinue, which});
        }
        if (!daemon_.up) restart(kDaemon);
        if (!monitorPeer_.up) restart(kMonitor);
        if (!compositorPeer_.up) restart(kCompositor);
        if (!x_.up) restart(kX);
        monitorName(true);
        if (delayMs_ != 0 && monitorPeer_.running()) {
            delayMs_ = 0;
            command(monitor_, "delay 0");
            busChanged();
        }
        due_.clear();
        setValue();
        note("every peer whole");
    }

    // -- a fork, and its child's first call --

    void forkProbe() {
        int result[2];
        if (::pipe2(result, O_CLOEXEC) != 0) return;
        const Phase phase = truth.phase;
        const double before = since();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(result[0]);
            double reply[3];
            reply[0] = since();
            reply[1] = globalIdleTime();
            reply[2] = since();
            const ssize_t written = ::write(result[1], reply, sizeof reply);
            ::_exit(written == sizeof reply ? 0 : 1);
        }
        const double forked = since() - before;
        ::close(result[1]);
        lastFork_ = since();
        if (child < 0) {
            ::close(result[0]);
            return;
        }
        stats.forks.fetch_add(1);
        atLeast(stats.longestForkMicro, static_cast<std::uint64_t>(forked * 1e6));
        if (forked > kForkBound && stats.forkOverBound.fetch_add(1) < 10)
            std::printf("soak: a fork took %.1f ms at %.3f s (bound %.0f ms)\n", forked * 1e3, before,
                        kForkBound * 1e3);
        double reply[3] = {0, 0, 0};
        pollfd ready{result[0], POLLIN, 0};
        const bool answered = ::poll(&ready, 1, 5000) == 1 &&
                              ::read(result[0], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
        ::close(result[0]);
        if (!answered) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        lastFork_ = since();
        if (!answered) {
            std::printf("soak: a forked child gave no answer within 5 s\n");
            stats.wrong.fetch_add(1);
            return;
        }
        stats.childCalls.fetch_add(1);
        const double took = reply[2] - reply[0];
        atLeast(stats.longestMicro, static_cast<std::uint64_t>(took * 1e6));
        if (took > boundSeconds && stats.overBound.fetch_add(1) < 10)
            std::printf("soak: a forked child's call took %.1f ms at %.3f s\n", took * 1e3, reply[0]);
        judgeAndCount({reply[0], reply[2], reply[1], phase, true}, -1);
        if (verbose) note("fork %.2f ms, child's answer %.3f", forked * 1e3, reply[1]);
    }

    static constexpr int kHangMs = 140;
    static constexpr double kForkBound = 0.020;

    struct Daemon : Peer {
        testing::SessionBus bus;
    };
    struct XPeer : Peer {
        testing::XServer server;
    };

    std::mt19937_64 random_;
    testing::TemporaryFolder folder_;
    std::string busAddress_;
    Daemon daemon_;
    FixtureProcess monitor_;
    Peer monitorPeer_;
    bool monitorOwns_ = false;
    bool monitorAway_ = false;
    int delayMs_ = 0;
    FixtureProcess compositor_;
    Peer compositorPeer_;
    std::string compositorName_;
    XPeer x_;
    std::string xDisplay_;
    std::vector<Scheduled> due_;
    std::string lastAnswer_;
    std::string error_;
    double lastFork_ = -10;
};

// ---- the process's resources ----

struct Resources {
    double rssMiB = 0;
    long descriptors = 0;
    long threads = 0;
};

Resources resources() {
    Resources r;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) r.rssMiB = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("Threads:", 0) == 0) r.threads = std::atol(line.c_str() + 8);
    }
    r.descriptors = static_cast<long>(testing::openDescriptors());
    return r;
}

struct Options {
    double seconds = 3600;
    std::uint64_t seed = 0;
    int threads = 6;
    double boundMs = kBudget * 1e3 + 20;
    double rssGrowthMiB = 4;
    long descriptorGrowth = 0;
    long threadGrowth = 0;
};

bool parse(int argc, char** argv, Options& o) {
    std::random_device device;
    o.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--verbose") {
            verbose = true;
        } else if (a == "--seconds" && value) {
            o.seconds = std::atof(value);
            ++i;
        } else if (a == "--seed" && value) {
            o.seed = std::strtoull(value, nullptr, 10);
            ++i;
        } else if (a == "--threads" && value) {
            o.threads = std::max(1, std::atoi(value));
            ++i;
        } else if (a == "--bound-ms" && value) {
            o.boundMs = std::atof(value);
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [--threads N] [--bound-ms MS] [--verbose]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    boundSeconds = o.boundMs / 1e3;
    std::printf("soak: seed %" PRIu64 ", %.0f s, %d threads calling, each call within %.0f ms\n", o.seed, o.seconds,
                o.threads, o.boundMs);
    if (!testing::nativeBudget()) {
        std::printf("soak: runs natively only (not under valgrind or an emulator)\n");
        return 2;
    }
    // The peers' pipes are written by this process only.
    ::signal(SIGPIPE, SIG_IGN);

    Soak soak(o.seed);
    if (!soak.start()) {
        std::printf("soak: could not start: %s\n", soak.error().c_str());
        soak.finish();
        return 2;
    }
    std::vector<std::thread> callers;
    for (int t = 0; t < o.threads; ++t)
        callers.emplace_back([t, &o] {
            std::mt19937 random(static_cast<std::uint32_t>(o.seed) + static_cast<std::uint32_t>(t));
            while (!stopping.load()) call(t, random);
        });

    std::thread progress([&] {
        double next = 60;
        while (!stopping.load()) {
            testing::pause(200);
            if (since() < next || stopping.load()) continue;
            next += 60;
            const Resources r = resources();
            std::printf("soak: %.0f s, %" PRIu64 " calls, %" PRIu64 " wrong, %" PRIu64
                        " missed, longest %.1f ms, rss %.1f MiB, %ld descriptors, %ld threads\n",
                        since(), stats.calls.load(), stats.wrong.load(), stats.missed.load(),
                        static_cast<double>(stats.longestMicro.load()) / 1e3, r.rssMiB, r.descriptors, r.threads);
        }
    });
    soak.connectEverySource(2.0);
    const Resources first = resources();
    const double chaosEnd = std::max(since() + 10.0, o.seconds - 3 * (kSettle + 0.5) - 1.0);
    std::printf("soak: every source connected at %.1f s: rss %.1f MiB, %ld descriptors, %ld threads\n", since(),
                first.rssMiB, first.descriptors, first.threads);
    soak.chaos(chaosEnd);
    soak.connectEverySource(kSettle + 0.5);
    const Resources last = resources();
    stopping = true;
    for (std::thread& t : callers) t.join();
    progress.join();
    soak.finish();

    const double p50 = stats.times.percentile(0.50) * 1e3;
    const double p99 = stats.times.percentile(0.99) * 1e3;
    const double longest = static_cast<double>(stats.longestMicro.load()) / 1e3;
    std::printf("soak: %.0f s, seed %" PRIu64 "\n", since(), o.seed);
    std::printf("soak: calls %" PRIu64 " (X session %" PRIu64 ", Wayland %" PRIu64 ") and %" PRIu64
                " forked children's; answers 0.0 %" PRIu64 ", wrong %" PRIu64 ", missed %" PRIu64 "\n",
                stats.calls.load(), stats.xCalls.load(), stats.waylandCalls.load(), stats.childCalls.load(),
                stats.zeros.load(), stats.wrong.load(), stats.missed.load());
    std::printf("soak: call time p50 %.3f ms, p99 %.3f ms, longest %.1f ms (bound %.0f ms, %" PRIu64 " over)\n", p50,
                p99, longest, o.boundMs, stats.overBound.load());
    std::printf("soak: forks %" PRIu64 ", longest %.2f ms (bound %.0f ms, %" PRIu64 " over)\n", stats.forks.load(),
                static_cast<double>(stats.longestForkMicro.load()) / 1e3, 20.0, stats.forkOverBound.load());
    std::printf("soak: peers killed %" PRIu64 ", stopped %" PRIu64 ", restarted %" PRIu64 ", dropped %" PRIu64
                ", names released %" PRIu64 "; sessions switched %" PRIu64 "; values %" PRIu64
                ", notifications %" PRIu64 ", inputs %" PRIu64 ", delays %" PRIu64 "\n",
                soak.kills, soak.stops, soak.restarts, soak.drops, soak.releases, soak.switches, soak.values,
                soak.notifications, soak.inputs, soak.delays);
    std::printf(
        "soak: rss %.1f -> %.1f MiB (bound +%.0f), descriptors %ld -> %ld (bound +%ld), threads %ld -> %ld "
        "(bound +%ld)\n",
        first.rssMiB, last.rssMiB, o.rssGrowthMiB, first.descriptors, last.descriptors, o.descriptorGrowth,
        first.threads, last.threads, o.threadGrowth);
    std::vector<std::string> broken;
    if (stats.wrong.load() > 0) broken.push_back("wrong answers");
    if (stats.missed.load() > 0) broken.push_back("0.0 where a value was due");
    if (stats.overBound.load() > 0) broken.push_back("calls over their bound");
    if (stats.forkOverBound.load() > 0) broken.push_back("forks over their bound");
    if (last.rssMiB - first.rssMiB > o.rssGrowthMiB) broken.push_back("memory grew");
    if (last.descriptors - first.descriptors > o.descriptorGrowth) broken.push_back("descriptors grew");
    if (last.threads - first.threads > o.threadGrowth) broken.push_back("threads grew");
    if (soak.broken) {
        std::printf("soak: a peer failed, the run cannot be judged: %s\n", soak.error().c_str());
        return 2;
    }
    if (broken.empty()) {
        std::printf("soak: PASSED\n");
        return 0;
    }
    std::string why;
    for (const std::string& b : broken) why += (why.empty() ? "" : ", ") + b;
    std::printf("soak: FAILED: %s\n", why.c_str());
    return 1;
}

}  // namespace
}  // namespace korvat::soak

int main(int argc, char** argv) { return korvat::soak::run(argc, argv); }
