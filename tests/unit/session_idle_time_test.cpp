// The idle time in a Wayland session, in-process: from GNOME's idle monitor on
// a session bus of the test's own (dbus-daemon and a stand-in service), from a
// test compositor's idle notifications, and never from the X server, which
// sees only the input sent to X windows there. Each call is bounded, a source
// that goes away gives 0.0 and a fresh connection later, a child after fork
// has connections of its own, and SIGPIPE's disposition stays the host's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/members.h"
#include "platform/control.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/child.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat {
namespace {

using testing::Compositor;
using testing::IdleMonitor;
using testing::millisecondsOf;
using testing::pause;
using testing::SessionBus;
using testing::TemporaryFolder;
using testing::XServer;

class SessionIdleTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        testing::enterTestSession(folder.path());
    }
    void TearDown() override { testing::leaveTestSession(); }

    // A bus and a monitor answering milliseconds.
    void startMonitor(std::uint64_t milliseconds) {
        ASSERT_TRUE(bus.start(folder.path())) << bus.error();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ASSERT_TRUE(monitor.start(bus.address()));
        ASSERT_TRUE(monitor.set("value " + std::to_string(milliseconds)));
    }
    // Offering the idle notifier at this version.
    void startCompositor(int notifierVersion = 2) {
        ASSERT_TRUE(compositor.start(folder.path(), {{testing::kExtIdleNotifier, notifierVersion}}));
        setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    }
    // A Wayland session whose compositor does not exist.
    static void waylandSessionWithoutCompositor() { setenv("WAYLAND_DISPLAY", "wayland-korvat-none", 1); }
    void startX() {
        if (!XServer::installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(x.start()) << x.error();
        setenv("DISPLAY", x.display().c_str(), 1);
    }

    TemporaryFolder folder;
    SessionBus bus;
    IdleMonitor monitor;
    Compositor compositor;
    XServer x;
};

// Which source answers, by what the session offers.
enum class Bus { None, Value, Error, Silent, Released };
struct SourceCase {
    const char* label;
    Bus bus;
    int compositor;  // the notifier's version; -1: no compositor
    bool idled;      // the compositor reports idleness
    bool x;          // an X server with fresh input, DISPLAY set
    bool wayland;    // WAYLAND_DISPLAY set
    double atLeast;
    double below;
};
void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.label; }

class SourceTest : public SessionIdleTimeTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceTest, TheSessionsSourceAnswers) {
    const SourceCase& c = GetParam();
    if (c.bus != Bus::None) {
        ASSERT_NO_FATAL_FAILURE(startMonitor(123456));
        if (c.bus == Bus::Error) {
            ASSERT_TRUE(monitor.set("error"));
        }
        if (c.bus == Bus::Silent) {
            ASSERT_TRUE(monitor.set("silent"));
        }
        if (c.bus == Bus::Released) {
            ASSERT_TRUE(monitor.set("release"));
        }
    }
    if (c.x) {
        ASSERT_NO_FATAL_FAILURE(startX());
        if (IsSkipped()) return;
        ASSERT_TRUE(x.movePointer());
    }
    if (c.compositor >= 0) {
        ASSERT_NO_FATAL_FAILURE(startCompositor(c.compositor));
    }
    if (c.wayland && c.compositor < 0) waylandSessionWithoutCompositor();
    if (!c.wayland) unsetenv("WAYLAND_DISPLAY");
    // The first call connects; the compositor's notification exists from then on.
    globalIdleTime();
    if (c.idled) {
        ASSERT_TRUE(compositor.send("idled"));
        pause(100);
    }
    const double idle = globalIdleTime();
    EXPECT_GE(idle, c.atLeast);
    EXPECT_LT(idle, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SourceTest,
    ::testing::Values(
        // GNOME: 123456 ms are 123.456 s (and a little more by the second reading of the clock).
        SourceCase{"Gnome", Bus::Value, -1, false, false, true, 123.456, 123.556},
        SourceCase{"GnomeBeforeTheCompositor", Bus::Value, 2, true, false, true, 123.456, 123.556},
        // Not GNOME: the compositor's notifications, the timeout plus the time since idled.
        SourceCase{"CompositorWithoutBus", Bus::None, 2, true, false, true, 1.09, 3.0},
        SourceCase{"CompositorVersion1", Bus::None, 1, true, false, true, 1.09, 3.0},
        SourceCase{"CompositorWhenTheMonitorFails", Bus::Error, 2, true, false, true, 1.09, 3.0},
        SourceCase{"CompositorWhenTheMonitorHasNoOwner", Bus::Released, 2, true, false, true, 1.09, 3.0},
        // The X server sees fresh input, the compositor idleness: the compositor's value.
        SourceCase{"CompositorNotX", Bus::None, 2, true, true, true, 1.09, 3.0},
        SourceCase{"GnomeNotX", Bus::Value, -1, false, true, true, 123.456, 123.556},
        // A Wayland session with no source: 0.0 although the X server answers.
        SourceCase{"NoSourceNotX", Bus::Released, -1, false, true, true, 0.0, 0.001},
        SourceCase{"CompositorWithoutTheNotifierNotX", Bus::None, 0, false, true, true, 0.0, 0.001},
        // An X session: the X server's count, never the bus's.
        SourceCase{"XSessionIgnoresTheBus", Bus::Value, -1, false, true, false, 0.0, 60.0}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.label); });

TEST_F(SessionIdleTimeTest, TheCompositorsIdleTimeRisesAfterIdledAndIsZeroAfterResumed) {
    ASSERT_NO_FATAL_FAILURE(startCompositor(2));
    EXPECT_LT(globalIdleTime(), 0.05);
    // Version 2's input-only notification, with the timeout the resolution is stated in.
    EXPECT_EQ(compositor.requests(), "input-idle:1000 clients 1");
    ASSERT_TRUE(compositor.send("idled"));
    pause(100);
    const double first = globalIdleTime();
    EXPECT_GE(first, 1.05);  // the timeout and most of the pause: the listener may note "idled" late
    pause(200);
    const double later = globalIdleTime();
    EXPECT_GE(later, first + 0.19);
    EXPECT_LT(later, first + 2.0);
    ASSERT_TRUE(compositor.send("resumed"));
    pause(50);
    EXPECT_LT(globalIdleTime(), 0.05);
}

TEST_F(SessionIdleTimeTest, Version1sCompositorGetsVersion1sRequest) {
    ASSERT_NO_FATAL_FAILURE(startCompositor(1));
    globalIdleTime();
    EXPECT_EQ(compositor.requests(), "idle:1000 clients 1");
}

TEST_F(SessionIdleTimeTest, ABusThatNeverRepliesIsWaitedForWithinTheBoundAndNotAskedAgainAtOnce) {
    if (testing::underValgrind()) GTEST_SKIP() << "the bound is not measured under valgrind";
    ASSERT_NO_FATAL_FAILURE(startMonitor(5000));
    waylandSessionWithoutCompositor();
    // 5000 ms, and a little more by the second reading of the clock (a slow emulator).
    const double answered = globalIdleTime();
    EXPECT_GE(answered, 5.0);
    EXPECT_LT(answered, 5.1);
    ASSERT_TRUE(monitor.set("silent"));
    double idle = -1.0;
    EXPECT_LT(millisecondsOf([&] { idle = globalIdleTime(); }), testing::callBudgetMs() + 100.0);
    EXPECT_EQ(idle, 0.0);
    const int asked = monitor.calls();
    // Not the bus's wait again (which would take the whole budget).
    EXPECT_LT(millisecondsOf([&] { idle = globalIdleTime(); }), 100.0);
    EXPECT_EQ(idle, 0.0);
    EXPECT_EQ(monitor.calls(), asked);
}

TEST_F(SessionIdleTimeTest, AFailedMonitorIsAskedAgainAfterSomeSeconds) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(7000));
    waylandSessionWithoutCompositor();
    ASSERT_TRUE(monitor.set("release"));
    EXPECT_EQ(globalIdleTime(), 0.0);
    ASSERT_TRUE(monitor.set("own"));
    EXPECT_EQ(globalIdleTime(), 0.0);
    pause(testing::pastRetryMs());
    EXPECT_GE(globalIdleTime(), 7.0);
}

TEST_F(SessionIdleTimeTest, ABusGoneBetweenTwoCallsGivesZeroAndANewBusIsFound) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(2000));
    waylandSessionWithoutCompositor();
    EXPECT_GE(globalIdleTime(), 2.0);
    monitor.stop();
    bus.stop();
    EXPECT_EQ(globalIdleTime(), 0.0);

    TemporaryFolder other;
    SessionBus second;
    ASSERT_TRUE(second.start(other.path())) << second.error();
    IdleMonitor secondMonitor;
    ASSERT_TRUE(secondMonitor.start(second.address()));
    ASSERT_TRUE(secondMonitor.set("value 3000"));
    setenv("DBUS_SESSION_BUS_ADDRESS", second.address().c_str(), 1);
    EXPECT_GE(globalIdleTime(), 3.0);
    platform::system::resetInputSource();
}

TEST_F(SessionIdleTimeTest, WithoutAnAddressTheBusOfTheRuntimeFolderIsUsed) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(4000));
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    waylandSessionWithoutCompositor();
    EXPECT_GE(globalIdleTime(), 4.0);
}

TEST_F(SessionIdleTimeTest, ACompositorGoneBetweenTwoCallsGivesZeroAndANewOneIsFound) {
    ASSERT_NO_FATAL_FAILURE(startCompositor(2));
    globalIdleTime();
    ASSERT_TRUE(compositor.send("idled"));
    pause(50);
    EXPECT_GE(globalIdleTime(), 1.0);
    ASSERT_TRUE(compositor.send("drop"));
    pause(50);
    EXPECT_EQ(globalIdleTime(), 0.0);
    // On a socket of another name: the one that failed is tried again only
    // after some seconds.
    Compositor second;
    ASSERT_TRUE(second.start(folder.path()));
    compositor.stop();
    setenv("WAYLAND_DISPLAY", second.name().c_str(), 1);
    globalIdleTime();
    ASSERT_TRUE(second.send("idled"));
    pause(50);
    EXPECT_GE(globalIdleTime(), 1.0);
    platform::system::resetInputSource();
}

// The compositor's library missing, or lacking what is bound: 0.0 from that
// source, and GNOME's monitor (spoken to without a library) still answers.
struct LibraryCase {
    const char* label;
    platform::system::InputLibraries libraries;
    bool gnome;  // the monitor answers
    double atLeast;
    double below;
};
void PrintTo(const LibraryCase& c, std::ostream* out) { *out << c.label; }

class SessionLibraryTest : public SessionIdleTimeTest, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(SessionLibraryTest, AMissingLibraryLeavesTheNextSource) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(9000));
    if (!GetParam().gnome) {
        ASSERT_TRUE(monitor.set("release"));
    }
    ASSERT_NO_FATAL_FAILURE(startCompositor(2));
    platform::system::resetInputSource(GetParam().libraries);
    globalIdleTime();
    ASSERT_TRUE(compositor.send("idled"));
    pause(50);
    const double idle = globalIdleTime();
    EXPECT_GE(idle, GetParam().atLeast);
    EXPECT_LT(idle, GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, SessionLibraryTest,
    ::testing::Values(LibraryCase{"NoWaylandLibrary", {"libKorvatNoSuchWayland.so.0"}, false, 0.0, 0.001},
                      LibraryCase{"WaylandLibraryWithoutItsFunctions", {"libm.so.6"}, false, 0.0, 0.001},
                      LibraryCase{"GnomeWithoutWaylandLibrary", {"libm.so.6"}, true, 9.0, 9.1}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.label); });

TEST_F(SessionIdleTimeTest, SigpipesDispositionIsTheSameAfterEverySource) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
    ASSERT_NO_FATAL_FAILURE(startMonitor(1000));
    ASSERT_NO_FATAL_FAILURE(startCompositor(2));
    EXPECT_GE(globalIdleTime(), 1.0);  // the bus
    // (A name given up by a monitor still connected leaves it answering
    // calls to its own name: an error gives the compositor its turn.)
    ASSERT_TRUE(monitor.set("error"));
    globalIdleTime();  // the compositor
    ASSERT_NO_FATAL_FAILURE(startX());
    if (!IsSkipped()) {
        unsetenv("WAYLAND_DISPLAY");
        globalIdleTime();  // the X server
    }
    // The sources gone while connected: the next calls write to closed peers.
    ASSERT_TRUE(compositor.send("drop"));
    monitor.stop();
    bus.stop();
    x.stop();
    for (int i = 0; i < 3; ++i) globalIdleTime();
    setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    for (int i = 0; i < 3; ++i) globalIdleTime();
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A child after fork calls while its parent keeps its connection: each gets
// its value on a connection of its own.
enum class Source { Bus, Compositor, X };
struct ForkCase {
    const char* label;
    Source source;
};
void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.label; }

class ForkTest : public SessionIdleTimeTest, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkTest, AChildHasConnectionsOfItsOwn) {
    double least = 0.0;
    switch (GetParam().source) {
        case Source::Bus:
            ASSERT_NO_FATAL_FAILURE(startMonitor(6000));
            waylandSessionWithoutCompositor();
            least = 6.0;
            break;
        case Source::Compositor:
#if KORVAT_UNDER_QEMU
            // qemu-user (7.2) fails an assertion of its own when a forked
            // child of a process with threads starts a thread: the child's
            // listener cannot be started there.
            GTEST_SKIP() << "qemu-user cannot start a thread in a forked child of a threaded process";
#endif
            ASSERT_NO_FATAL_FAILURE(startCompositor(2));
            break;
        case Source::X:
            ASSERT_NO_FATAL_FAILURE(startX());
            if (IsSkipped()) return;
            break;
    }
    const std::vector<std::string> before = testing::openSockets();
    const double parentFirst = globalIdleTime();
    EXPECT_GE(parentFirst, least);
    std::vector<std::string> plugins;
    const std::vector<std::string> after = testing::openSockets();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(plugins));
    ASSERT_FALSE(plugins.empty()) << "the parent's connection is a socket";

    const pid_t child = fork();
    if (child == 0) {
        // No GoogleTest in the child: its verdict is its exit status.
        const double idle = globalIdleTime();
        const std::vector<std::string> own = testing::openSockets();
        int status = idle >= least ? 0 : 1;
        for (const std::string& socket : plugins)
            if (std::find(own.begin(), own.end(), socket) != own.end()) status |= 2;  // the parent's, still held
        std::vector<std::string> fresh;
        std::set_difference(own.begin(), own.end(), before.begin(), before.end(), std::back_inserter(fresh));
        if (fresh.empty()) status |= 4;  // no connection of its own
        // Its own listener thread is stopped before it ends.
        platform::system::resetInputSource();
        testing::exitChild(status);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no value, 2: the parent's socket held, 4: no socket of its own";
    // The parent's connection is whole: it answers on it still.
    EXPECT_GE(globalIdleTime(), least);
    EXPECT_EQ(testing::openSockets(), after);
    // The child asked for a notification of its own.
    if (GetParam().source == Source::Compositor) {
        EXPECT_EQ(compositor.requests().rfind("input-idle:1000 input-idle:1000 clients", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ForkTest,
                         ::testing::Values(ForkCase{"Bus", Source::Bus}, ForkCase{"Compositor", Source::Compositor},
                                           ForkCase{"X", Source::X}),
                         [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvat
