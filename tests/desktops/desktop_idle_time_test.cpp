// The idle time on the real desktops, in-process: mutter (GNOME's idle
// monitor on the session bus), KWin and sway (the compositor's idle
// protocol), weston (neither), each started headless in a session of its own
// (tests/support/desktops.h) and given input through its own protocol for
// made-up input. An Xvfb with fresh input is on DISPLAY throughout: in a
// Wayland session its count is never the answer. What the real desktops
// cannot show (a bus that answers late, a compositor that drops its
// clients, a fork) the stand-ins of tests/unit/session_idle_time_test.cpp do.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api/members.h"
#include "platform/system.h"
#include "tests/support/desktops.h"
#include "tests/support/packages.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat {
namespace {

using testing::Desktop;
using testing::DesktopKind;
using Clock = std::chrono::steady_clock;
using testing::secondsBetween;

void pauseUntil(Clock::time_point when) { std::this_thread::sleep_until(when); }

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// Outside GNOME the idle time is 0.0 for the notification's timeout (1 s)
// after an input, then the timeout and the time since the compositor said
// "idled", which the plug-in's listener notes a little late, much later on a
// busy machine or under an emulator. Values are read well after the timeout
// and checked against that lateness; the growth between two readings is exact.
double firstReading() { return testing::nativeBudget() ? 1.6 : 2.5; }
double lateness() { return testing::nativeBudget() ? 0.5 : 1.4; }
// ... and a compositor's timer may say "idled" early: KWin's (Qt's coarse
// timers, within 5% of the timeout) comes 30 to 50 ms early.
constexpr double kEarly = 0.05;
// Two readings of the clock in milliseconds, whole ones for the bus.
constexpr double kRounding = 0.005;
// The call's budget where a value is tested, not the bound: mutter, busy
// drawing the pointer after an input, answers the bus in 100 ms when idle and
// in more than the product's 150 ms on a busy machine.
constexpr int kValueBudgetMs = 5000;

// A value and the clock just before and just after its call.
struct Reading {
    Clock::time_point before;
    double value;
    Clock::time_point after;
};

// One desktop of each kind for the suite, started at its first test (CTest
// runs every test in a process of its own: then once per test), and one X
// server for the whole suite.
class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x.start(); }
    static void TearDownTestSuite() {
        for (auto& desktop : desktops) desktop.reset();
        x.stop();
    }

    virtual DesktopKind kind() const = 0;
    // True where the test measures the call's bound: the budget of this run
    // (the product's own natively); else one long enough for any answer.
    virtual bool measuresTheBound() const { return false; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(x.require());
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(startDesktop());
        if (IsSkipped()) return;
        testing::enterTestSession(desktop->runtimeFolder());
        if (!measuresTheBound()) platform::system::setInputCallBudget(kValueBudgetMs);
        setenv("DISPLAY", x.server().display().c_str(), 1);
        setenv("WAYLAND_DISPLAY", desktop->waylandDisplay().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().c_str(), 1);
    }
    void TearDown() override { testing::leaveTestSession(); }

    void startDesktop() {
        std::unique_ptr<Desktop>& started = desktops[static_cast<int>(kind())];
        if (!started) {
            auto fresh = std::make_unique<Desktop>(kind());
            const std::string missing = fresh->missing();
            if (!missing.empty()) KORVAT_MISSING_PACKAGE(missing);
            ASSERT_TRUE(fresh->start()) << fresh->error();
            started = std::move(fresh);
        }
        desktop = started.get();
    }

    // The plug-in's idle time, with fresh input on the X server first.
    static Reading read() {
        EXPECT_TRUE(x.server().movePointer());
        Reading reading{Clock::now(), 0.0, {}};
        reading.value = globalIdleTime();
        reading.after = Clock::now();
        return reading;
    }

    static inline std::array<std::unique_ptr<Desktop>, 4> desktops;
    static inline testing::SuiteXServer x;
    Desktop* desktop = nullptr;
};

struct DesktopCase {
    const char* label;
    DesktopKind kind;
};
void PrintTo(const DesktopCase& c, std::ostream* out) { *out << c.label; }
std::string labelOf(const ::testing::TestParamInfo<DesktopCase>& info) { return info.param.label; }

class InputTest : public DesktopTest, public ::testing::WithParamInterface<DesktopCase> {
protected:
    DesktopKind kind() const override { return GetParam().kind; }
};

// After an input the idle time is under 1 s; later it is the time since the
// input and grows by the time that passes; another input brings it down again.
TEST_P(InputTest, TheIdleTimeFallsAfterInputAndGrowsByTheTimeSince) {
    // The first call connects: outside GNOME the count starts there.
    read();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("input " + std::to_string(round + 1));
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(desktop->input());
        const Clock::time_point taken = Clock::now();
        EXPECT_LT(read().value, 1.0);

        pauseUntil(taken + milliseconds(firstReading()));
        const Reading first = read();
        EXPECT_LE(first.value, secondsBetween(sent, first.after) + kEarly + kRounding);
        EXPECT_GE(first.value, secondsBetween(taken, first.before) - lateness());
        EXPECT_GE(first.value, 1.0);

        pauseUntil(first.after + std::chrono::seconds(1));
        const Reading second = read();
        EXPECT_GE(second.value - first.value, secondsBetween(first.after, second.before) - kRounding);
        EXPECT_LE(second.value - first.value, secondsBetween(first.before, second.after) + kRounding);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, InputTest,
                         ::testing::Values(DesktopCase{"Mutter", DesktopKind::Mutter},
                                           DesktopCase{"KWin", DesktopKind::KWin},
                                           DesktopCase{"Sway", DesktopKind::Sway}),
                         labelOf);

struct StopCase {
    const char* label;
    DesktopKind kind;
    bool connected;  // the plug-in has called before the compositor stops
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.label; }

class StopTest : public DesktopTest, public ::testing::WithParamInterface<StopCase> {
protected:
    DesktopKind kind() const override { return GetParam().kind; }
    bool measuresTheBound() const override { return true; }
};

// A compositor that does not answer (stopped) gives 0.0 within the call's
// bound, and its value again some seconds after it goes on. The bus is asked
// at every call, so mutter is stopped with the plug-in connected too; a
// Wayland compositor is asked only as the plug-in connects (then its events
// are read as they come), so it is stopped over that first call.
TEST_P(StopTest, AStoppedCompositorGivesZeroWithinTheBoundAndItsValueLater) {
    if (GetParam().connected) {
        EXPECT_GT(read().value, 0.0);
    }
    EXPECT_TRUE(x.server().movePointer());
    desktop->signal(SIGSTOP);
    const Clock::time_point before = Clock::now();
    const double stopped = globalIdleTime();
    const double took = secondsBetween(before, Clock::now());
    desktop->signal(SIGCONT);
    EXPECT_EQ(stopped, 0.0);
    EXPECT_LT(took * 1000.0, testing::callBoundMs());

    // A source that did not answer is asked again after some seconds; a
    // compositor's count starts at that connection, so its value is 0.0 for
    // the first second of it. The bound was measured above: a compositor
    // just resumed answers a new client as slowly as one just started (KWin:
    // 140 to 220 ms), so the value is asked with the budget of a value.
    platform::system::setInputCallBudget(kValueBudgetMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(testing::nativeBudget() ? 15 : 30);
    Reading later = read();
    while (later.value < 1.0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        later = read();
    }
    EXPECT_GE(later.value, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, StopTest,
                         ::testing::Values(StopCase{"Mutter", DesktopKind::Mutter, false},
                                           StopCase{"MutterConnected", DesktopKind::Mutter, true},
                                           StopCase{"KWin", DesktopKind::KWin, false},
                                           StopCase{"Sway", DesktopKind::Sway, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.label); });

class MutterTest : public DesktopTest {
protected:
    DesktopKind kind() const override { return DesktopKind::Mutter; }
};

// GNOME's value is the monitor's: between its own answers just before and
// just after the call, at every call, and never more than the time since
// mutter started (its count starts there).
TEST_F(MutterTest, TheValueLiesBetweenTheMonitorsOwnAnswers) {
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_TRUE(x.server().movePointer());
        const long long before = desktop->monitorIdleMs();
        const double value = globalIdleTime();
        const long long after = desktop->monitorIdleMs();
        ASSERT_GE(before, 0);
        ASSERT_GE(after, before);
        EXPECT_GE(value, before / 1000.0);
        EXPECT_LE(value, after / 1000.0 + kRounding);
        EXPECT_LE(value, secondsBetween(desktop->startedAt(), Clock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

class WestonTest : public DesktopTest {
protected:
    DesktopKind kind() const override { return DesktopKind::Weston; }
    bool measuresTheBound() const override { return true; }
};

// weston offers no seat and no idle protocol, and there is no GNOME monitor:
// 0.0 at once, not the X server's count.
TEST_F(WestonTest, GivesZeroQuickly) {
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_TRUE(x.server().movePointer());
        // The X server's count is then well above 0.0.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Clock::time_point before = Clock::now();
        EXPECT_EQ(globalIdleTime(), 0.0);
        EXPECT_LT(secondsBetween(before, Clock::now()) * 1000.0, testing::callBudgetMs() / 2.0);
    }
}

}  // namespace
}  // namespace korvat
