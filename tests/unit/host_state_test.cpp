// The host's state stays its own across the idle time's calls on Linux:
// errno is as the host left it after a call of every source, and a fork made
// from inside a call (by a library the call runs) neither deadlocks on the
// plug-in's own lock nor keeps it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/system.h"
#include "tests/support/child.h"
#include "tests/support/packages.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat {
namespace {

// No call of the sources sets errno to this.
constexpr int kMarker = 4242;

// (Public: the table of sessions below starts what it needs.)
class HostStateTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        testing::enterTestSession(folder.path());
    }
    void TearDown() override { testing::leaveTestSession(); }

    void startBus(const char* answer) {
        ASSERT_TRUE(bus.start(folder.path())) << bus.error();
        ASSERT_TRUE(monitor.start(bus.address()));
        ASSERT_TRUE(monitor.set(answer));
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }
    void startCompositor() {
        ASSERT_TRUE(compositor.start(folder.path()));
        setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    }

    testing::TemporaryFolder folder;
    testing::XServer x;
    testing::SessionBus bus;
    testing::IdleMonitor monitor;
    testing::Compositor compositor;
};

struct Session {
    const char* name;
    void (*enter)(HostStateTest& test);
    bool known;  // whether the calls find an input time
};
void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class ErrnoTest : public HostStateTest, public ::testing::WithParamInterface<Session> {};

// Each session has its source connect at the first call and ask on the
// connection at the later ones; a failing one fails at each.
const Session kSessions[] = {
    {"none", [](HostStateTest&) {}, false},
    {"x_server",
     [](HostStateTest& t) {
         if (!testing::XServer::installed("Xvfb"))
             KORVAT_MISSING_PACKAGE("Xvfb is not installed (Debian package xvfb)");
         ASSERT_TRUE(t.x.start()) << t.x.error();
         setenv("DISPLAY", t.x.display().c_str(), 1);
     },
     true},
    {"bus",
     [](HostStateTest& t) {
         t.startBus("value 5000");
         setenv("WAYLAND_DISPLAY", "wayland-absent", 1);
     },
     true},
    {"bus_failing_then_compositor",
     [](HostStateTest& t) {
         t.startBus("error");
         t.startCompositor();
     },
     true},
    {"compositor_without_a_bus", [](HostStateTest& t) { t.startCompositor(); }, true},
    {"no_compositor_and_no_bus", [](HostStateTest&) { setenv("WAYLAND_DISPLAY", "wayland-absent", 1); }, false},
};

TEST_P(ErrnoTest, IsTheHostsAfterEveryCall) {
    GetParam().enter(*this);
    if (IsSkipped() || HasFatalFailure()) return;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        std::uint32_t tick = 0;
        errno = kMarker;
        const bool known = platform::system::lastInputTick(&tick);
        const int after = errno;
        EXPECT_EQ(after, kMarker) << std::strerror(after);
        EXPECT_EQ(known, GetParam().known);
    }
    errno = kMarker;
    platform::system::resetInputSource();
    EXPECT_EQ(errno, kMarker) << "after a reset";
}

INSTANTIATE_TEST_SUITE_P(Sessions, ErrnoTest, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

// What the child of the test below found, as one line.
std::string forkInsideACall(const char* library) {
    platform::system::InputLibraries libraries;
    libraries.wayland = library;
    platform::system::resetInputSource(libraries);
    std::uint32_t tick = 0;
    const bool first = platform::system::lastInputTick(&tick);
    // The lock is free again: another call returns too.
    const bool second = platform::system::lastInputTick(&tick);
    void* loaded = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    auto forked = loaded ? reinterpret_cast<int (*)()>(dlsym(loaded, "korvat_fake_wayland_forked")) : nullptr;
    auto reaped = loaded ? reinterpret_cast<int (*)()>(dlsym(loaded, "korvat_fake_wayland_reaped")) : nullptr;
    auto reopened = loaded ? reinterpret_cast<int (*)()>(dlsym(loaded, "korvat_fake_wayland_reopened")) : nullptr;
    // The library closed the failed connection's descriptor itself; the one
    // opened at its number since is not the plug-in's to close.
    const int number = reopened ? reopened() : -1;
    const bool kept = number >= 0 && ::fcntl(number, F_GETFD) != -1;
    char line[96];
    std::snprintf(line, sizeof line, "known %d %d forked %d reaped %d kept %d\n", first, second, forked ? forked() : -1,
                  reaped ? reaped() : -1, kept ? 1 : 0);
    return line;
}

// The stand-in libwayland-client forks inside the connection (its child
// ends at once and is reaped) and fails it. The calls are made in a child
// process of the test, so that a deadlock fails the test instead of hanging it.
TEST_F(HostStateTest, AForkFromInsideACallNeitherDeadlocksNorKeepsTheLock) {
    const std::string socketPath = folder.path() + "/wayland-forks";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    setenv("WAYLAND_DISPLAY", "wayland-forks", 1);
    const std::string library = KORVAT_FAKE_WAYLAND_FORKS;

    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const std::string line = forkInsideACall(library.c_str());
        ssize_t ignored = ::write(report[1], line.data(), line.size());
        (void)ignored;
        testing::exitChild(0);
    }
    ::close(report[1]);
    // Many budgets of a call: a child that has not answered by then never will.
    pollfd answered{report[0], POLLIN, 0};
    std::string line;
    if (::poll(&answered, 1, 20 * testing::callBudgetMs() + 10000) == 1) {
        char text[96] = {};
        const ssize_t got = ::read(report[0], text, sizeof text - 1);
        if (got > 0) line.assign(text, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    ::close(listening);
    if (line.empty()) ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(line.empty()) << "the call did not return: deadlocked on its own lock";
    EXPECT_EQ(line, "known 0 0 forked 1 reaped 1 kept 1\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace korvat
