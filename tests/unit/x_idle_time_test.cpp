// The idle time on Linux, in-process: from a real X server's screen-saver
// extension (an Xvfb of the test's own, the pointer moved with xdotool), and
// 0.0 with each piece missing: no DISPLAY, no server, no extension, no
// library, a server gone after the connection was made.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "platform/control.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/x_server.h"

namespace korvat {
namespace {

using testing::XServer;

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// What the process writes to its standard error while f runs.
template <typename F>
std::string standardErrorOf(F f) {
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(::fileno(sink), 2);
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string written;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;) written += static_cast<char>(c);
    std::fclose(sink);
    return written;
}

// A display no server answers. Test programs run side by side, each starting
// servers that take the lowest free numbers, so a number just given up may be
// taken again at once; one far above theirs, with no lock file, stays free.
std::string displayWithoutServer() {
    for (int n = 59999; n > 1000; --n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X" + number + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + number))
            return ":" + number;
    }
    return ":59999";
}

// The process's open descriptors; an X connection is one.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

class XIdleTimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared.start(); }
    static void TearDownTestSuite() {
        // The plug-in lets go of its connection before its server goes.
        platform::system::resetInputSource();
        shared.stop();
    }

    void SetUp() override {
        shared.require();
        if (IsSkipped() || HasFatalFailure()) return;
        server = &shared.server();
        // The system's own clock and input time, not a test control.
        KorvatSetPlatformControl(nullptr);
        platform::system::resetInputSource();
        useDisplay(server->display());
    }
    void TearDown() override {
        platform::system::resetInputSource();
        unsetenv("DISPLAY");
    }

    static void useDisplay(const std::string& display) { setenv("DISPLAY", display.c_str(), 1); }

    void movePointer() { ASSERT_TRUE(server->movePointer()) << "xdotool failed (Debian package xdotool)"; }

    static testing::SuiteXServer shared;
    XServer* server = nullptr;
};

testing::SuiteXServer XIdleTimeTest::shared;

TEST_F(XIdleTimeTest, IdleTimeGrowsWithoutInputAndFallsWhenThePointerMoves) {
    movePointer();
    pause(300);
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 0.29);
    EXPECT_LT(idle, 10.0);

    movePointer();
    const double afterInput = globalIdleTime();
    EXPECT_LT(afterInput, idle - 0.2);
    EXPECT_GE(afterInput, 0.0);
}

TEST_F(XIdleTimeTest, LastInputLiesOnTheTickClockIdleMillisecondsBeforeNow) {
    movePointer();
    pause(200);
    std::uint32_t lastInput = 0;
    ASSERT_TRUE(platform::lastInputTick(&lastInput));
    const std::uint32_t now = platform::tickCount();
    // Idle between 200 ms and what the test could have spent since the move.
    EXPECT_GE(static_cast<std::uint32_t>(now - lastInput), 190u);
    EXPECT_LE(static_cast<std::uint32_t>(now - lastInput), 5000u);

    // An input just now is never later than a reading of the clock after the
    // call: the time since it is small, never the top of the clock.
    movePointer();
    ASSERT_TRUE(platform::lastInputTick(&lastInput));
    EXPECT_LE(static_cast<std::uint32_t>(platform::tickCount() - lastInput), 5000u);
}

TEST_F(XIdleTimeTest, WithoutDisplayTheIdleTimeIsZeroUntilDisplayIsSet) {
    unsetenv("DISPLAY");
    std::uint32_t lastInput = 7;
    EXPECT_FALSE(platform::lastInputTick(&lastInput));
    EXPECT_EQ(lastInput, 7u);
    EXPECT_EQ(globalIdleTime(), 0.0);
    setenv("DISPLAY", "", 1);
    EXPECT_EQ(globalIdleTime(), 0.0);

    // A DISPLAY set later is found: without one nothing was tried.
    movePointer();
    pause(150);
    useDisplay(server->display());
    EXPECT_GE(globalIdleTime(), 0.14);
}

TEST_F(XIdleTimeTest, ADisplayWithoutServerGivesZero) {
    useDisplay(displayWithoutServer());
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_EQ(globalIdleTime(), 0.0);
}

TEST_F(XIdleTimeTest, AServerWithoutTheScreenSaverExtensionGivesZero) {
    XServer plain;
    ASSERT_TRUE(plain.start({"-extension", "MIT-SCREEN-SAVER"})) << plain.error();
    useDisplay(plain.display());
    pause(150);
    // The extension is asked for first: Xlib's complaint about a missing one never shows.
    const std::string complaints = standardErrorOf([] {
        EXPECT_EQ(globalIdleTime(), 0.0);
        EXPECT_EQ(globalIdleTime(), 0.0);
    });
    EXPECT_EQ(complaints, "");
    platform::system::resetInputSource();
}

struct LibraryCase {
    const char* label;
    const char* x11;
    const char* screenSaver;
};

class XLibraryTest : public XIdleTimeTest, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(XLibraryTest, AMissingLibraryOrFunctionGivesZero) {
    movePointer();
    pause(150);
    platform::system::resetInputSource({GetParam().x11, GetParam().screenSaver});
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_EQ(globalIdleTime(), 0.0);
}

// Stand-ins for both X libraries (tests/support/fake_x_library.c): each
// lacks one function the plug-in binds, or its screen-saver query fails; one
// lacks only the exit handler of libX11 1.7, which the plug-in does without.
struct FakeLibraryCase {
    const char* variant;
    bool answers;
};
void PrintTo(const FakeLibraryCase& c, std::ostream* out) { *out << c.variant; }

class XFakeLibraryTest : public XIdleTimeTest, public ::testing::WithParamInterface<FakeLibraryCase> {};

TEST_P(XFakeLibraryTest, EveryFunctionIsNeededAndAFailedQueryGivesZero) {
    const std::string path = std::string(KORVAT_FAKE_X_DIR "/libkorvat_fake_x_") + GetParam().variant + ".so";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    movePointer();
    pause(150);
    platform::system::resetInputSource({path.c_str(), path.c_str()});
    const std::size_t before = openDescriptors();
    if (GetParam().answers) {
        EXPECT_GE(globalIdleTime(), 0.14);
    } else {
        EXPECT_EQ(globalIdleTime(), 0.0);
        EXPECT_EQ(globalIdleTime(), 0.0);
    }
    platform::system::resetInputSource();
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    FakeLibraries, XFakeLibraryTest,
    ::testing::Values(FakeLibraryCase{"whole", true}, FakeLibraryCase{"without_exit_handler", true},
                      FakeLibraryCase{"info_fails", false}, FakeLibraryCase{"without_XOpenDisplay", false},
                      FakeLibraryCase{"without_XCloseDisplay", false},
                      FakeLibraryCase{"without_XConnectionNumber", false},
                      FakeLibraryCase{"without_XDefaultRootWindow", false},
                      FakeLibraryCase{"without_XScreenSaverQueryExtension", false},
                      FakeLibraryCase{"without_XScreenSaverQueryInfo", false}),
    [](const ::testing::TestParamInfo<FakeLibraryCase>& info) { return std::string(info.param.variant); });

INSTANTIATE_TEST_SUITE_P(Libraries, XLibraryTest,
                         ::testing::Values(LibraryCase{"NoX11", "libKorvatNoSuchX11.so.6", nullptr},
                                           LibraryCase{"NoScreenSaver", nullptr, "libKorvatNoSuchXss.so.1"},
                                           // Libraries that load but lack the functions.
                                           LibraryCase{"X11WithoutItsFunctions", "libm.so.6", nullptr},
                                           LibraryCase{"ScreenSaverWithoutItsFunctions", nullptr, "libX11.so.6"}),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(XIdleTimeTest, AServerGoneAfterTheConnectionGivesZeroAndANewOneIsFound) {
    XServer first;
    ASSERT_TRUE(first.start()) << first.error();
    useDisplay(first.display());
    pause(150);
    ASSERT_GE(globalIdleTime(), 0.14);
    // The connection is kept; its server goes. Speaking to it would end the process.
    first.stop();
    EXPECT_EQ(globalIdleTime(), 0.0);

    XServer second;
    ASSERT_TRUE(second.start()) << second.error();
    useDisplay(second.display());
    pause(150);
    EXPECT_GE(globalIdleTime(), 0.14);
    platform::system::resetInputSource();
}

TEST_F(XIdleTimeTest, ALostServersSocketIsGivenBackAtTheNextCallAndAtAReset) {
    for (const bool byReset : {false, true}) {
        SCOPED_TRACE(byReset ? "at a reset" : "at the next call");
        XServer lost;
        ASSERT_TRUE(lost.start()) << lost.error();
        useDisplay(lost.display());
        const std::size_t before = openDescriptors();
        ASSERT_GE(globalIdleTime(), 0.0);
        ASSERT_EQ(openDescriptors(), before + 1) << "the connection";
        lost.stop();
        if (byReset) {
            platform::system::resetInputSource();
        } else {
            EXPECT_EQ(globalIdleTime(), 0.0);
        }
        EXPECT_EQ(openDescriptors(), before);
        platform::system::resetInputSource();
    }
}

TEST_F(XIdleTimeTest, ADisplayChangedAfterOneThatFailedIsTried) {
    useDisplay(displayWithoutServer());
    EXPECT_EQ(globalIdleTime(), 0.0);
    movePointer();
    pause(150);
    useDisplay(server->display());
    EXPECT_GE(globalIdleTime(), 0.14);
}

// A server stopped while the call waits for its reply, then killed: Xlib
// gives up the connection through the plug-in's exit handler and the process
// goes on. Xlib first calls the process's I/O error handler, which is the
// host's; Xlib's default one ends the process itself, so the host here (a
// child of the test) has one that returns, as a toolkit's may.
TEST_F(XIdleTimeTest, AServerKilledWhileACallWaitsGivesZeroAndTheProcessLives) {
    XServer dying;
    ASSERT_TRUE(dying.start()) << dying.error();
    const pid_t child = fork();
    if (child == 0) {
        using Handler = int (*)(void*);
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        auto setHandler = reinterpret_cast<Handler (*)(Handler)>(x11 ? dlsym(x11, "XSetIOErrorHandler") : nullptr);
        if (!setHandler) _exit(10);
        setHandler([](void*) { return 0; });
        platform::system::resetInputSource();
        useDisplay(dying.display());
        pause(100);
        if (!(globalIdleTime() >= 0.09)) _exit(11);
        const std::size_t connected = openDescriptors();
        dying.signal(SIGSTOP);
        std::atomic<bool> returned{false};
        std::thread killer([&] {
            pause(300);
            // The call is still waiting for the stopped server.
            if (returned.load()) _exit(12);
            dying.signal(SIGKILL);
        });
        const double idle = globalIdleTime();
        returned = true;
        killer.join();
        if (idle != 0.0) _exit(13);
        // The broken connection's socket is given back.
        if (openDescriptors() != connected - 1) _exit(14);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
        << " (1: the process was ended, 11: no value at first, 12: the call did not wait, 13: not 0.0, 14: the "
           "socket kept)";
}

// Every lost connection's record is kept for the life of the process (Xlib
// cannot free it without speaking on it), in eight places: once all are taken,
// no new connection is made and the idle time is 0.0. Run in a child, whose
// records go with it; earlier tests of this process may have taken places.
TEST_F(XIdleTimeTest, LostConnectionsFillTheKeptPlacesAndThenNoneIsMade) {
    const pid_t child = fork();
    if (child == 0) {
        platform::system::resetInputSource();
        const std::size_t before = openDescriptors();
        int lost = 0;
        for (; lost <= 8; ++lost) {
            XServer one;
            if (!one.start()) _exit(100);
            useDisplay(one.display());
            pause(60);
            const double idle = globalIdleTime();
            if (openDescriptors() != before + (idle > 0.0 ? 1 : 0)) _exit(101);
            if (idle == 0.0) break;  // all places taken
            one.stop();
            if (globalIdleTime() != 0.0) _exit(102);
            if (openDescriptors() != before) _exit(103);
        }
        // And no later server is connected to either.
        XServer later;
        if (!later.start()) _exit(100);
        useDisplay(later.display());
        pause(60);
        if (globalIdleTime() != 0.0 || openDescriptors() != before) _exit(104);
        _exit(lost);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Run alone (as CTest runs it), all eight places are free at the start.
    EXPECT_LE(WEXITSTATUS(status), 8) << "100: no server, 101: a descriptor too many, 102: a value from a lost "
                                         "server, 103: its socket kept, 104: a connection after all were taken";
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(WEXITSTATUS(status), 8);
    }
}

TEST_F(XIdleTimeTest, CallsFromManyThreadsShareTheOneConnection) {
    movePointer();
    const std::size_t before = openDescriptors();
    std::atomic<int> waiting{8};
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &bad, &waiting] {
            // All start at once, so that the first calls race for the connection.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                double idle = globalIdleTime();
                if (idle < 0.0 || idle > 60.0) ++bad[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_GT(globalIdleTime(), 0.0);
    EXPECT_EQ(openDescriptors(), before + 1) << "one connection for all threads";
}

}  // namespace
}  // namespace korvat
