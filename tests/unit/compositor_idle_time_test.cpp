// The idle time from a Wayland compositor, in-process: which of its idle
// protocols is used and at what version, the timeout object given back, the
// rule for asking again, compositors that misbehave (a backlog never
// accepted, silence, half a message, a stopped process) and a fork at any
// moment of the listener's. Each peer is a native process of the test's own
// (tests/fixtures).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/members.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/log.h"
#include "simhost/log_capture.h"
#include "tests/support/child.h"
#include "tests/support/session.h"
#include "tests/unit/compositor_test_support.h"

namespace korvat {
namespace {

using testing::Compositor;
using testing::compositorReason;
using testing::HostileCompositor;
using testing::IdleMonitor;
using testing::kExtIdleNotifier;
using testing::kKdeIdle;
using testing::kWithoutBus;
using testing::millisecondsOf;
using testing::OfferedProtocol;
using testing::pause;
using testing::SessionBus;
using testing::TemporaryFolder;
using testing::Timed;
using testing::timedCall;

class CompositorIdleTimeTest : public testing::CompositorSessionTest {
protected:
    void startHostile(const std::string& mode) {
        ASSERT_TRUE(hostile.start(folder.path(), mode)) << mode;
        setenv("WAYLAND_DISPLAY", hostile.name().c_str(), 1);
    }

    HostileCompositor hostile;
};

// Which protocol a compositor's offer leads to, at which version, asking for
// which notification; and the idle time it then gives.
struct OfferCase {
    const char* label;
    std::vector<OfferedProtocol> offered;
    const char* bound;
    const char* requests;
};
void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.label; }

class OfferTest : public CompositorIdleTimeTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferTest, TheKnownProtocolIsBoundAndItsEventsGiveTheIdleTime) {
    const OfferCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startCompositor(c.offered));
    EXPECT_LT(globalIdleTime(), 0.05);
    EXPECT_EQ(compositor.bound(), c.bound);
    EXPECT_EQ(compositor.requests(), c.requests);
    if (c.offered.empty()) return;
    ASSERT_TRUE(compositor.send("idled"));
    pause(100);
    const double first = globalIdleTime();
    EXPECT_GE(first, 1.05);  // the 1 s timeout and most of the pause
    EXPECT_LT(first, 3.0);
    pause(200);
    EXPECT_GE(globalIdleTime(), first + 0.19);
    ASSERT_TRUE(compositor.send("resumed"));
    pause(50);
    EXPECT_LT(globalIdleTime(), 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, OfferTest,
    ::testing::Values(OfferCase{"Ext2", {{kExtIdleNotifier, 2}}, "ext:2", "input-idle:1000 clients 1"},
                      OfferCase{"Ext1", {{kExtIdleNotifier, 1}}, "ext:1", "idle:1000 clients 1"},
                      // A later version is bound at the highest known: 2.
                      OfferCase{"Ext3BoundAt2", {{kExtIdleNotifier, 3}}, "ext:2", "input-idle:1000 clients 1"},
                      OfferCase{"KdeOnly", {{kKdeIdle, 1}}, "kde:1", "kde-idle:1000 clients 1"},
                      OfferCase{
                          "BothExtFirst", {{kExtIdleNotifier, 2}, {kKdeIdle, 1}}, "ext:2", "input-idle:1000 clients 1"},
                      // Neither: nothing bound, and the connection given up.
                      OfferCase{"Neither", {}, "", "clients 0"}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.label); });

TEST_F(CompositorIdleTimeTest, GnomesMonitorComesBeforeKdesProtocol) {
    SessionBus bus;
    IdleMonitor monitor;
    ASSERT_TRUE(bus.start(folder.path())) << bus.error();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ASSERT_TRUE(monitor.start(bus.address()));
    ASSERT_TRUE(monitor.set("value 77000"));
    platform::system::resetInputSource();
    ASSERT_NO_FATAL_FAILURE(startCompositor({{kKdeIdle, 1}}));
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 77.0);
    EXPECT_LT(idle, 77.1);
    platform::system::resetInputSource();
}

// While Debugging is on, a call writes a line for each source whose outcome
// changed since the last line about it; a steady call writes none, and
// nothing is written while it is off.
TEST_F(CompositorIdleTimeTest, DebuggingWritesALineForEachSourceWhoseOutcomeChanged) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    simhost::LogCapture log;
    setDebugging(1);
    (void)globalIdleTime();
    std::vector<std::string> first = log.lines();
    // No bus in this session: it says so first, then the compositor answers.
    ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
    EXPECT_EQ(first[0].rfind("ZVK Debug: idle time: GNOME's monitor: failed at ", 0), 0u) << first[0];
    EXPECT_EQ(first[1], "ZVK Debug: idle time: compositor: answered");
    // At most the bus's wait for its retry; after that, nothing changes.
    log.clear();
    (void)globalIdleTime();
    const std::vector<std::string> second = log.lines();
    ASSERT_LE(second.size(), 1u) << ::testing::PrintToString(second);
    for (const std::string& line : second)
        EXPECT_EQ(line.rfind("ZVK Debug: idle time: GNOME's monitor: waiting: ", 0), 0u) << line;
    log.clear();
    for (int i = 0; i < 3; ++i) (void)globalIdleTime();
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());

    // Off: the compositor's going changes its outcome, and nothing is written.
    setDebugging(0);
    compositor.stop();
    for (int i = 0; i < 3; ++i) {
        (void)globalIdleTime();
        pause(20);
    }
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    // On again: what changed meanwhile is written once.
    setDebugging(1);
    (void)globalIdleTime();
    const std::vector<std::string> later = log.lines();
    ASSERT_EQ(later.size(), 1u) << ::testing::PrintToString(later);
    EXPECT_EQ(later[0].rfind("ZVK Debug: idle time: compositor: ", 0), 0u) << later[0];
    EXPECT_NE(later[0], "ZVK Debug: idle time: compositor: answered");
    for (const std::string& line : first) EXPECT_EQ(line.find('\n'), std::string::npos);
    setDebugging(0);
}

TEST_F(CompositorIdleTimeTest, ACallRightAfterADropMakesNoNewConnection) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    globalIdleTime();
    ASSERT_TRUE(compositor.send("drop"));
    pause(100);
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_EQ(compositor.connections(), 1);
    EXPECT_EQ(compositor.requests(), "input-idle:1000 clients 0");
}

TEST_F(CompositorIdleTimeTest, NoNewConnectionBeforeFiveSecondsAfterAFailure) {
    ASSERT_NO_FATAL_FAILURE(startCompositor({}));  // no idle protocol: a failure
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_EQ(compositor.connections(), 1);
    for (const int after : {1000, 3000}) {  // at 1 s and 4 s
        pause(after);
        EXPECT_EQ(globalIdleTime(), 0.0);
        EXPECT_EQ(compositor.connections(), 1);
    }
    // Asked again after 5 s: stated here, not taken from the product.
    constexpr int kPastRetryMs = 5300;
    pause(kPastRetryMs - 4000);
    globalIdleTime();
    EXPECT_EQ(compositor.connections(), 2);
}

TEST_F(CompositorIdleTimeTest, ABudgetSpentOnTheBusIsNoFailureOfTheCompositors) {
    SessionBus bus;
    IdleMonitor monitor;
    ASSERT_TRUE(bus.start(folder.path())) << bus.error();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ASSERT_TRUE(monitor.start(bus.address()));
    ASSERT_TRUE(monitor.set("silent"));
    platform::system::resetInputSource();
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    EXPECT_EQ(globalIdleTime(), 0.0);  // the whole budget waiting for the bus
    EXPECT_EQ(compositorReason(), "failed at connect: no time left after the bus");
    // The next call (the bus resting after its failure) reaches the compositor.
    globalIdleTime();
    EXPECT_EQ(compositor.requests(), "input-idle:1000 clients 1");
    ASSERT_TRUE(compositor.send("idled"));
    pause(100);
    EXPECT_GE(globalIdleTime(), 1.05);
    platform::system::resetInputSource();
}

// Sockets that misbehave: each call ends within the bound with 0.0, at the
// first call and again at the one after the pause of a failure, each with its
// reason: a backlog that refuses at once (a connect never waits), a peer that
// never answers or stops halfway through a message, one that stops reading
// (the connection's sends find its socket full and wait, within the budget).
enum class Expected { Refused, NoReply };
struct HostileCase {
    const char* mode;
    const char* library;  // in place of libwayland-client, or null
    Expected first;
    Expected retried;
    int accepted;  // clients the socket accepted by the end
};
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.mode << (c.library ? " (socket full)" : ""); }

class HostileTest : public CompositorIdleTimeTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    std::string expected(Expected reason) {
        // Stated here: the socket's path and the error, or the budget (150 ms natively).
        return reason == Expected::Refused
                   ? "failed at connect: " + folder.path() + "/" + hostile.name() + ": EAGAIN"
                   : "failed at bind: no reply within " + std::to_string(testing::callBudgetMs()) + " ms";
    }
};

TEST_P(HostileTest, EveryCallEndsWithinTheBound) {
    const HostileCase& c = GetParam();
    const platform::system::InputLibraries libraries = {.wayland = c.library};
    platform::system::resetInputSource(libraries);
    ASSERT_NO_FATAL_FAILURE(startHostile(c.mode));
    const Timed first = timedCall();
    EXPECT_EQ(first.idle, 0.0);
    EXPECT_LT(first.ms, testing::callBoundMs());
    EXPECT_EQ(compositorReason(), expected(c.first));
    pause(testing::pastRetryMs());
    const Timed retried = timedCall();
    EXPECT_EQ(retried.idle, 0.0);
    EXPECT_LT(retried.ms, testing::callBoundMs());
    EXPECT_EQ(compositorReason(), expected(c.retried));
    EXPECT_EQ(hostile.accepted(), c.accepted);
#ifdef KORVAT_WAYLAND_FULL_SOCKET
    if (c.library) {
        // The connection did find its socket full.
        void* full = dlopen(c.library, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(full, nullptr);
        const auto filled = reinterpret_cast<long (*)()>(dlsym(full, "korvat_full_socket_filled"));
        ASSERT_NE(filled, nullptr);
        EXPECT_GT(filled(), 0);
        dlclose(full);
    }
#endif
    platform::system::resetInputSource(kWithoutBus);
}

INSTANTIATE_TEST_SUITE_P(Sockets, HostileTest,
                         ::testing::Values(HostileCase{"full", nullptr, Expected::Refused, Expected::Refused, 0},
                                           // The first client takes the last place.
                                           HostileCase{"one-free", nullptr, Expected::NoReply, Expected::Refused, 0},
                                           HostileCase{"silent", nullptr, Expected::NoReply, Expected::NoReply, 2},
                                           HostileCase{"half", nullptr, Expected::NoReply, Expected::NoReply, 2},
                                           HostileCase{"deaf", nullptr, Expected::NoReply, Expected::NoReply, 2}
#ifdef KORVAT_WAYLAND_FULL_SOCKET
                                           ,
                                           HostileCase{"deaf", KORVAT_WAYLAND_FULL_SOCKET, Expected::NoReply,
                                                       Expected::NoReply, 2}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             std::string name = info.param.mode;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name + (info.param.library ? "SocketFull" : "");
                         });

TEST_F(CompositorIdleTimeTest, AStoppedCompositorGivesZeroWithinTheBoundThenItsValue) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    compositor.signal(SIGSTOP);
    const Timed stopped = timedCall();
    compositor.signal(SIGCONT);
    EXPECT_EQ(stopped.idle, 0.0);
    EXPECT_LT(stopped.ms, testing::callBoundMs());
    EXPECT_EQ(compositorReason(), "failed at bind: no reply within " + std::to_string(testing::callBudgetMs()) + " ms");
    pause(testing::pastRetryMs());
    globalIdleTime();
    ASSERT_TRUE(compositor.send("idled"));
    pause(100);
    EXPECT_GE(globalIdleTime(), 1.05);
}

TEST_F(CompositorIdleTimeTest, ACompositorStoppedAfterConnectingIsNotWaitedFor) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    globalIdleTime();
    ASSERT_TRUE(compositor.send("idled"));
    pause(100);
    compositor.signal(SIGSTOP);
    const Timed stopped = timedCall();
    compositor.signal(SIGCONT);
    EXPECT_GE(stopped.idle, 1.05);  // what the listener noted
    // Not even the budget's wait: a call in steady state asks the compositor nothing.
    EXPECT_LT(stopped.ms, testing::callBudgetMs());
}

// A fork right after the call that started the listener: the thread's start
// (in the C library, and a sanitizer's, which take their allocators' locks)
// is over by then, so the child, which starts a listener of its own, finds
// no lock held. Under AddressSanitizer a fork during the start left the
// child's listener waiting for the allocator for ever, about once in twenty.
TEST_F(CompositorIdleTimeTest, AForkRightAfterTheFirstCallFindsTheListenerStarted) {
#if KORVAT_UNDER_QEMU
    GTEST_SKIP() << "qemu-user cannot start a thread in a forked child of a threaded process";
#endif
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    const int rounds = testing::underValgrind() ? 5 : 60;  // the hang was the sanitizer's allocator's
    for (int round = 0; round < rounds; ++round) {
        platform::system::resetInputSource(kWithoutBus);
        globalIdleTime();
        const pid_t child = fork();
        if (child == 0) {
            globalIdleTime();
            platform::system::resetInputSource();
            testing::exitChild(0);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        pid_t ended = 0;
        for (int waited = 0; ended == 0 && waited < 20000; ++waited) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0) pause(1);
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_EQ(ended, child) << "round " << round << ": the child hung";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
}

#ifdef KORVAT_WAYLAND_SPY
// The spy library (tests/support/wayland_spy.c) in place of libwayland-client.
class SpiedCompositorTest : public CompositorIdleTimeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CompositorIdleTimeTest::SetUp());
        spy = dlopen(KORVAT_WAYLAND_SPY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(spy, nullptr) << dlerror();
        inside = reinterpret_cast<int (*)()>(dlsym(spy, "korvat_spy_inside"));
        delayNextRead = reinterpret_cast<void (*)(int)>(dlsym(spy, "korvat_spy_delay_next_read"));
        delaying = reinterpret_cast<int (*)()>(dlsym(spy, "korvat_spy_delaying"));
        sent = reinterpret_cast<const char* (*)()>(dlsym(spy, "korvat_spy_sent"));
        forgetSent = reinterpret_cast<void (*)()>(dlsym(spy, "korvat_spy_forget_sent"));
        callsElsewhere = reinterpret_cast<int (*)()>(dlsym(spy, "korvat_spy_calls_elsewhere"));
        ASSERT_TRUE(inside && delayNextRead && delaying && sent && forgetSent && callsElsewhere);
        platform::system::resetInputSource(kSpied);
        forgetSent();
    }
    void TearDown() override {
        platform::system::resetInputSource();
        if (spy) dlclose(spy);
        CompositorIdleTimeTest::TearDown();
    }

    static constexpr platform::system::InputLibraries kSpied = {.wayland = KORVAT_WAYLAND_SPY};
    void* spy = nullptr;
    int (*inside)() = nullptr;
    void (*delayNextRead)(int) = nullptr;
    int (*delaying)() = nullptr;
    const char* (*sent)() = nullptr;
    void (*forgetSent)() = nullptr;
    int (*callsElsewhere)() = nullptr;
};

// Each protocol's notification is released (its destructor, request 0 of its
// interface) and ext's notifier destroyed; KDE's manager has no destructor.
TEST_F(SpiedCompositorTest, TheNotificationIsReleasedOnReset) {
    struct {
        std::vector<OfferedProtocol> offered;
        const char* sent;
    } const cases[] = {{{{kExtIdleNotifier, 2}}, "ext_idle_notification_v1:0 ext_idle_notifier_v1:0"},
                       {{{kKdeIdle, 1}}, "org_kde_kwin_idle_timeout:0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_NO_FATAL_FAILURE(startCompositor(c.offered));
        globalIdleTime();
        EXPECT_STREQ(sent(), "");
        platform::system::resetInputSource(kSpied);
        EXPECT_STREQ(sent(), c.sent);
        forgetSent();
        compositor.stop();
    }
}

// A fork made while the listener is inside libwayland (here held there for a
// while by the spy library, reading an event) waits until it has left: the
// child's copy of the spy's count of calls in progress is 0. A child that
// forked with the listener inside would find the locks the listener held
// (the allocator's) held for ever.
// The call that starts the listener returns once the thread is at its first
// wait, having called the library: its start (whose allocator locks a child
// would find held) is over before any fork that follows.
TEST_F(SpiedCompositorTest, TheFirstCallReturnsOnceTheListenerHasStarted) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    for (int round = 0; round < 20; ++round) {
        platform::system::resetInputSource(kSpied);
        const int before = callsElsewhere();
        globalIdleTime();
        const pid_t child = fork();
        if (child == 0) testing::exitChild(callsElsewhere() > before ? 0 : 1);
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": the fork came before the listener's first call";
    }
}

TEST_F(SpiedCompositorTest, AForkNeverFindsTheListenerInsideTheLibrary) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    globalIdleTime();
    ASSERT_EQ(compositor.requests(), "input-idle:1000 clients 1");
    for (int round = 0; round < 3; ++round) {
        delayNextRead(300);
        ASSERT_TRUE(compositor.send(round % 2 ? "resumed" : "idled"));
        for (int waited = 0; !delaying() && waited < 10000; ++waited) pause(1);
        ASSERT_TRUE(delaying()) << "the listener never read the event";
        const pid_t child = fork();
        if (child == 0) testing::exitChild(inside() == 0 ? 0 : 1);
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the fork found the listener inside libwayland";
    }
}
#endif

}  // namespace
}  // namespace korvat
