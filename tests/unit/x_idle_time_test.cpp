// The idle time on Linux, in-process: from a real X server's screen-saver
// extension (an Xvfb of the test's own, the pointer moved with xdotool), and
// 0.0 with each piece missing: no DISPLAY, no server, no extension, no
// cookie, a server gone or stopped after the connection was made; and from
// the stand-in server of tests/fixtures, each fault a real one does not
// show: a half reply, silence, a refused setup, messages out of order.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "platform/control.h"
#include "platform/input_x11_wire_linux.h"
#include "platform/platform.h"
#include "platform/socket_linux.h"
#include "platform/system.h"
#include "tests/support/child.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat {
namespace {

using testing::FakeXServer;
using testing::hostName;
using testing::openDescriptors;
using testing::pause;
using testing::xLibraryLoaded;
using testing::XServer;

double timedIdleTime(int* elapsedMs) {
    double idle = -1.0;
    *elapsedMs = static_cast<int>(testing::millisecondsOf([&] { idle = globalIdleTime(); }));
    return idle;
}

using Authority = testing::XAuthorityEntry;
constexpr std::uint16_t kLocal = testing::kXFamilyLocal;
constexpr std::uint16_t kWild = testing::kXFamilyWild;
const std::string kCookie = "0123456789abcdef";
const std::string kWrongCookie = "fedcba9876543210";
std::string hex(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        text += two;
    }
    return text;
}
void writeAuthority(const std::string& path, const std::vector<Authority>& entries) {
    std::ofstream out(path, std::ios::binary);
    testing::writeXAuthority(out, entries);
}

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

// A display no server answers.
std::string displayWithoutServer() { return ":" + testing::unusedDisplayNumber(); }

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
        testing::useCallBudgetForThisRun();
        platform::system::resetInputSource();
        // A cookie of the test's own only: none from the user's home.
        setenv("XAUTHORITY", (folder.path() + "/no-such-file").c_str(), 1);
        useDisplay(server->display());
    }
    void TearDown() override {
        platform::system::resetInputSource();
        unsetenv("DISPLAY");
        unsetenv("XAUTHORITY");
    }

    static void useDisplay(const std::string& display) { setenv("DISPLAY", display.c_str(), 1); }

    void movePointer() { ASSERT_TRUE(server->movePointer()) << "xdotool failed (Debian package xdotool)"; }

    static testing::SuiteXServer shared;
    XServer* server = nullptr;
    testing::TemporaryFolder folder;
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
        EXPECT_EQ(testing::describe(testing::xSourceState()), "failed at extension: the server lacks MIT-SCREEN-SAVER");
        EXPECT_EQ(globalIdleTime(), 0.0);
    });
    EXPECT_EQ(complaints, "");
    platform::system::resetInputSource();
}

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

// A stopped server: the call that finds it so waits no longer than its
// budget, later calls not at all, and once it runs again it answers again.
TEST_F(XIdleTimeTest, AStoppedServerGivesZeroWithinTheBoundAndAnswersOnceResumed) {
    XServer stopped;
    ASSERT_TRUE(stopped.start()) << stopped.error();
    useDisplay(stopped.display());
    pause(100);
    ASSERT_GE(globalIdleTime(), 0.09);
    stopped.signal(SIGSTOP);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        int elapsed = 0;
        EXPECT_EQ(timedIdleTime(&elapsed), 0.0);
        EXPECT_LT(elapsed, testing::callBoundMs());
        // The answer still owed is looked for, not waited for again.
        const std::string noReply = "no reply within " + std::to_string(testing::callBudgetMs()) + " ms";
        if (call > 0) {
            EXPECT_LT(elapsed, testing::callBudgetMs() / 2);
            EXPECT_EQ(testing::describe(testing::xSourceState()), "waiting: after call: " + noReply);
        } else {
            EXPECT_EQ(testing::describe(testing::xSourceState()), "failed at call: " + noReply);
        }
    }
    stopped.signal(SIGCONT);
    double idle = 0.0;
    for (int tries = 0; tries < 200 && idle == 0.0; ++tries) {
        pause(50);
        idle = globalIdleTime();
    }
    EXPECT_GT(idle, 0.0) << "no answer within 10 s of SIGCONT";
}

// The connection is kept while DISPLAY stays and a changed one is followed
// at once: each server's own idle time, told apart by its last input.
TEST_F(XIdleTimeTest, ADisplayChangedWhileConnectedIsFollowedAtOnce) {
    XServer second;
    ASSERT_TRUE(second.start()) << second.error();
    pause(800);
    movePointer();
    ASSERT_LT(globalIdleTime(), 0.7);
    useDisplay(second.display());
    EXPECT_GE(globalIdleTime(), 0.79);
    useDisplay(server->display());
    EXPECT_LT(globalIdleTime(), 0.7);
    // And back, at once: a server left is no failure to wait out.
    useDisplay(second.display());
    std::uint32_t lastInput = 0;
    EXPECT_TRUE(platform::lastInputTick(&lastInput));
    platform::system::resetInputSource();
}

// Xvfb with an authorization file: the right cookie of the display's entry
// answers; a wrong one, or none, gives 0.0.
TEST_F(XIdleTimeTest, AServerThatRequiresACookieAnswersOnlyWithIt) {
    const std::string serverFile = folder.path() + "/server-auth";
    writeAuthority(serverFile, {{kWild, "", "", kCookie}});
    XServer guarded;
    ASSERT_TRUE(guarded.start({"-auth", serverFile})) << guarded.error();
    useDisplay(guarded.display());
    const std::string number = guarded.display().substr(1);
    const std::string clientFile = folder.path() + "/client-auth";
    struct Case {
        const char* label;
        std::vector<Authority> entries;
        bool answers;
        const char* outcome;  // with the server's own words for a refusal (Xvfb's)
    };
    const char* const noCookie = "failed at setup: Authorization required, but no authorization protocol specified";
    const Case cases[] = {
        // Entries of other hosts and displays come first and are passed over.
        {"the display's entry",
         {{kLocal, hostName() + "-other", number, kWrongCookie},
          {kWild, "", number + "0", kWrongCookie},
          {kLocal, hostName(), number, kCookie}},
         true,
         "answered"},
        {"a wild entry", {{kWild, "", number, kCookie}}, true, "answered"},
        {"a wrong cookie",
         {{kLocal, hostName(), number, kWrongCookie}},
         false,
         "failed at setup: Invalid MIT-MAGIC-COOKIE-1 key"},
        {"another display's cookie only", {{kWild, "", number + "1", kCookie}}, false, noCookie},
        {"no file", {}, false, noCookie},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(clientFile);
        if (!c.entries.empty()) writeAuthority(clientFile, c.entries);
        setenv("XAUTHORITY", clientFile.c_str(), 1);
        platform::system::resetInputSource();
        std::uint32_t lastInput = 0;
        EXPECT_EQ(platform::lastInputTick(&lastInput), c.answers);
        EXPECT_EQ(testing::describe(testing::xSourceState()), c.outcome);
    }
    platform::system::resetInputSource();
}

// A killed server is an error of the plug-in's connection only: 0.0, and no
// X library, whose process-wide handlers are the host's, is in the process.
TEST_F(XIdleTimeTest, AKilledServerGivesZeroAndNoXLibraryIsLoaded) {
    XServer killed;
    ASSERT_TRUE(killed.start()) << killed.error();
    useDisplay(killed.display());
    pause(100);
    ASSERT_GE(globalIdleTime(), 0.09);
    killed.signal(SIGSTOP);
    int elapsed = 0;
    EXPECT_EQ(timedIdleTime(&elapsed), 0.0);
    killed.signal(SIGKILL);
    killed.stop();
    EXPECT_EQ(timedIdleTime(&elapsed), 0.0);
    EXPECT_LT(elapsed, testing::callBoundMs());
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_FALSE(xLibraryLoaded());
}

// The stand-in server, one fault each. Every call ends within its budget,
// the connection is made once (a failure is not tried again at once) and
// its socket is given back at a reset.
struct FakeCase {
    const char* mode;
    const char* screen;  // DISPLAY's ".S", or ""
    double idle;         // what the calls read: the server's 4.321 s, or 0.0
};
void PrintTo(const FakeCase& c, std::ostream* out) { *out << c.mode << c.screen; }

class XFakeServerTest : public XIdleTimeTest, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(XFakeServerTest, EachFaultEndsWithinTheBound) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start(GetParam().mode));
    useDisplay(fake.display() + GetParam().screen);
    const std::size_t before = openDescriptors();
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        int elapsed = 0;
        const double idle = timedIdleTime(&elapsed);
        if (GetParam().idle == 0.0) {
            EXPECT_EQ(idle, 0.0);
        } else {
            EXPECT_GE(idle, GetParam().idle);
            EXPECT_LT(idle, GetParam().idle + 0.2);
        }
        EXPECT_LT(elapsed, testing::callBoundMs());
    }
    EXPECT_EQ(fake.connections(), 1);
    platform::system::resetInputSource();
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, XFakeServerTest,
                         ::testing::Values(FakeCase{"answer", "", 4.321}, FakeCase{"answer", ".1", 5.321},
                                           FakeCase{"answer", ".2", 0.0}, FakeCase{"out-of-order", "", 4.321},
                                           FakeCase{"no-extension", "", 0.0}, FakeCase{"info-error", "", 0.0},
                                           FakeCase{"half-reply", "", 0.0}, FakeCase{"silent", "", 0.0},
                                           FakeCase{"half-setup", "", 0.0}, FakeCase{"refuse", "", 0.0}),
                         [](const ::testing::TestParamInfo<FakeCase>& info) {
                             std::string name = std::string(info.param.mode) + (*info.param.screen ? "_screen1" : "");
                             if (std::string(info.param.screen) == ".2")
                                 name = std::string(info.param.mode) + "_noSuchScreen";
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The answer of a request that came after its call gave up is never taken
// for a later request's: that call reads the server's value, not the late one.
TEST_F(XIdleTimeTest, ALateReplyIsNotTakenForALaterRequests) {
    const int late = testing::callBudgetMs() + 300;
    FakeXServer fake;
    ASSERT_TRUE(fake.start("late", {"--late", std::to_string(late)}));
    useDisplay(fake.display());
    EXPECT_EQ(globalIdleTime(), 0.0);
    pause(late + 200);
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 4.321);
    EXPECT_LT(idle, 4.521);
    EXPECT_EQ(fake.requests(), 2);
    EXPECT_EQ(fake.connections(), 1);
}

// A message left half-read when a call ends: whether the server never pauses
// or stops in the middle, the call ends within its bound, the connection is
// dropped and not tried again before the retry, and then made afresh.
struct HalfReadCase {
    const char* mode;
    double idleAfterRetry;  // the fake's 4.321 s once it behaves, or 0.0
};
void PrintTo(const HalfReadCase& c, std::ostream* out) { *out << c.mode; }

class XHalfReadTest : public XIdleTimeTest, public ::testing::WithParamInterface<HalfReadCase> {};

TEST_P(XHalfReadTest, TheConnectionIsMadeAfreshAfterTheRetry) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start(GetParam().mode));
    useDisplay(fake.display());
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        int elapsed = 0;
        EXPECT_EQ(timedIdleTime(&elapsed), 0.0);
        EXPECT_LT(elapsed, testing::callBoundMs());
    }
    EXPECT_EQ(fake.connections(), 1) << "tried again before the retry";
    pause(testing::pastRetryMs());
    int elapsed = 0;
    const double idle = timedIdleTime(&elapsed);
    EXPECT_LT(elapsed, testing::callBoundMs());
    EXPECT_EQ(fake.connections(), 2);
    if (GetParam().idleAfterRetry == 0.0) {
        EXPECT_EQ(idle, 0.0);
    } else {
        EXPECT_GE(idle, GetParam().idleAfterRetry);
        EXPECT_LT(idle, GetParam().idleAfterRetry + 0.2);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, XHalfReadTest,
                         ::testing::Values(HalfReadCase{"never-pauses", 0.0}, HalfReadCase{"half-message", 4.321},
                                           HalfReadCase{"half-reply", 0.0}),
                         [](const ::testing::TestParamInfo<HalfReadCase>& info) {
                             std::string name = info.param.mode;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// What a call drops before its answer is bounded at 1 MiB, within one long
// message too: a reply of another request just short of it is passed over and
// the answer read, one just past it ends the call.
TEST_F(XIdleTimeTest, AMessageLongerThanTheCallsDropLimitEndsTheCall) {
    struct Case {
        int bodyKiB;
        double idle;
    };
    for (const Case c : {Case{960, 4.321}, Case{1088, 0.0}}) {
        SCOPED_TRACE(std::to_string(c.bodyKiB) + " KiB");
        platform::system::resetInputSource();
        FakeXServer fake;
        ASSERT_TRUE(fake.start("long-message", {"--long", std::to_string(c.bodyKiB * 1024)}));
        useDisplay(fake.display());
        int elapsed = 0;
        const double idle = timedIdleTime(&elapsed);
        EXPECT_LT(elapsed, testing::callBoundMs());
        if (c.idle == 0.0) {
            EXPECT_EQ(idle, 0.0);
        } else {
            EXPECT_GE(idle, c.idle);
            EXPECT_LT(idle, c.idle + 0.2);
        }
        platform::system::resetInputSource();
    }
}

TEST_F(XIdleTimeTest, AServerThatRequiresACookieIsGivenItsOwn) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer", {"--cookie", hex(kCookie)}));
    useDisplay(fake.display());
    EXPECT_EQ(globalIdleTime(), 0.0) << "no cookie";
    const std::string file = folder.path() + "/auth";
    writeAuthority(file, {{kLocal, hostName(), fake.display().substr(1), kCookie}});
    setenv("XAUTHORITY", file.c_str(), 1);
    platform::system::resetInputSource();
    EXPECT_GE(globalIdleTime(), 4.321);
}

// A child of fork never speaks on its parent's connection: it makes its own.
TEST_F(XIdleTimeTest, AForkedChildConnectsAfresh) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer"));
    useDisplay(fake.display());
    ASSERT_GE(globalIdleTime(), 4.321);
    const pid_t child = fork();
    if (child == 0) testing::exitChild(globalIdleTime() >= 4.321 ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fake.connections(), 2);
    EXPECT_GE(globalIdleTime(), 4.321) << "the parent's connection still answers";
    EXPECT_EQ(fake.requests(), 3);
}

// Forks while another thread's calls connect and let go again: each child
// holds none of the parent's connections, whatever step it found, and
// answers on one of its own.
TEST_F(XIdleTimeTest, ChildrenForkedWhileCallsConnectAndLetGoHoldNoCopyOfTheConnection) {
    // valgrind keeps descriptors of its own in a forked child, so the count
    // this compares tells nothing there; natively, under ASan and qemu it runs.
    if (testing::underValgrind()) GTEST_SKIP() << "valgrind's own descriptors in a forked child";
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer"));
    useDisplay(fake.display());
    const std::size_t before = openDescriptors();
    std::atomic<bool> done{false};
    // Connecting and letting go again and again, so that forks find every step.
    std::thread caller([&done] {
        while (!done.load()) {
            platform::system::resetInputSource();
            (void)globalIdleTime();
        }
    });
    int failed = 0;
    for (int fork = 0; fork < 100; ++fork) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool clean = openDescriptors() == before;
            testing::exitChild(!clean ? 1 : globalIdleTime() >= 4.321 ? 0 : 2);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
            ADD_FAILURE() << "fork " << fork << ": "
                          << (WIFEXITED(status) && WEXITSTATUS(status) == 1 ? "a copy of the parent's connection"
                                                                            : "no answer");
            if (failed == 3) break;
        }
    }
    done.store(true);
    caller.join();
    EXPECT_EQ(failed, 0);
}

// A child starts afresh, its parent's failures forgotten too: a display its
// parent waits out the retry for is tried at the child's first call.
TEST_F(XIdleTimeTest, AForkedChildForgetsItsParentsFailure) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("half-message"));
    useDisplay(fake.display());
    ASSERT_EQ(globalIdleTime(), 0.0);
    const pid_t child = fork();
    if (child == 0) testing::exitChild(globalIdleTime() >= 4.321 ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child waited out its parent's retry";
    EXPECT_EQ(fake.connections(), 2);
    EXPECT_EQ(globalIdleTime(), 0.0) << "the parent still waits";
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

// The protocol's pieces alone, on bytes written here by hand after the X11
// protocol's own layout (little-endian hosts: every preset that runs here).
namespace wire = platform::input::x11::wire;

// Each display name as libxcb reads it: where it leads, its number and
// screen, and for a socket's path the reading without its ".S".
struct DisplayCase {
    const char* value;
    wire::Reach reach;
    std::uint32_t number;
    std::uint32_t screen;
    std::size_t screenPathLength;  // a path's, without ".S"
    std::uint32_t pathScreen;
};

TEST(XWireTest, DisplayNamesAsLibxcbReadsThem) {
    using R = wire::Reach;
    const DisplayCase cases[] = {
        {":0", R::Local, 0, 0, 0, 0},
        {":12.1", R::Local, 12, 1, 0, 0},
        {"unix:7", R::Local, 7, 0, 0, 0},
        {"unix:7.3", R::Local, 7, 3, 0, 0},
        {"unix/:4", R::Local, 4, 0, 0, 0},
        {"unix/:4.2", R::Local, 4, 2, 0, 0},
        // The protocol "unix" reaches the local server whatever the host.
        {"unix/elsewhere:5", R::Local, 5, 0, 0, 0},
        {"unix/unix:5", R::Local, 5, 0, 0, 0},
        {":999999999", R::Local, 999999999, 0, 0, 0},
        {"localhost:0", R::Network, 0, 0, 0, 0},
        {"127.0.0.1:0", R::Network, 0, 0, 0, 0},
        {"host::0", R::Network, 0, 0, 0, 0},
        {"[::1]:0", R::Network, 0, 0, 0, 0},
        {"tcp/host:3", R::Network, 0, 0, 0, 0},
        {"inet6/host:3", R::Network, 0, 0, 0, 0},
        {"inet/:3", R::Network, 0, 0, 0, 0},
        {"/tmp/.X11-unix/X0", R::Path, 0, 0, 0, 0},
        {"/tmp/.X11-unix/X0.1", R::Path, 0, 0, 17, 1},
        {"/private/tmp/com.apple.launchd.AbC/org.xquartz:0", R::Path, 0, 0, 0, 0},
        {"/private/tmp/com.apple.launchd.AbC/org.xquartz:0.12", R::Path, 0, 0, 48, 12},
        // A screen after a path starts at 1 and is all digits.
        {"/run/x.0", R::Path, 0, 0, 0, 0},
        {"/run/x.1a", R::Path, 0, 0, 0, 0},
        {"/run/x.", R::Path, 0, 0, 0, 0},
        {"", R::Invalid, 0, 0, 0, 0},
        {":", R::Invalid, 0, 0, 0, 0},
        {"0", R::Invalid, 0, 0, 0, 0},
        {":0.", R::Invalid, 0, 0, 0, 0},
        {":x", R::Invalid, 0, 0, 0, 0},
        {":0.0.0", R::Invalid, 0, 0, 0, 0},
        {":0 ", R::Invalid, 0, 0, 0, 0},
        {":1234567890", R::Invalid, 0, 0, 0, 0},
        {"unix/", R::Invalid, 0, 0, 0, 0},
        {"decnet/host:0", R::Invalid, 0, 0, 0, 0},
        {"host/:0", R::Invalid, 0, 0, 0, 0},
        {"tcp/host:x", R::Invalid, 0, 0, 0, 0},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.value);
        const wire::DisplayName name = wire::parseDisplay(c.value);
        ASSERT_EQ(name.reach, c.reach);
        EXPECT_EQ(name.number, c.number);
        EXPECT_EQ(name.screen, c.screen);
        EXPECT_EQ(name.screenPathLength, c.screenPathLength);
        EXPECT_EQ(name.pathScreen, c.pathScreen);
    }
    EXPECT_EQ(wire::parseDisplay(nullptr).reach, R::Invalid);
}

std::string authorityBytes(const std::vector<Authority>& entries, const std::string& scheme = "MIT-MAGIC-COOKIE-1") {
    std::string bytes;
    auto big16 = [&](std::size_t n) {
        bytes += static_cast<char>(n >> 8 & 0xff);
        bytes += static_cast<char>(n & 0xff);
    };
    auto field = [&](const std::string& f) {
        big16(f.size());
        bytes += f;
    };
    for (const Authority& e : entries) {
        big16(e.family);
        field(e.address);
        field(e.number);
        field(scheme);
        field(e.cookie);
    }
    return bytes;
}

std::string cookieOf(const std::string& file, std::uint32_t display) {
    const wire::Cookie cookie =
        wire::findCookie(reinterpret_cast<const unsigned char*>(file.data()), file.size(), "here", display);
    return cookie.found ? std::string(reinterpret_cast<const char*>(cookie.data), 16) : "none";
}

TEST(XWireTest, TheCookieIsTheFirstOfThisHostAndDisplay) {
    const std::string a = "AAAAAAAAAAAAAAAA";
    const std::string b = "BBBBBBBBBBBBBBBB";
    EXPECT_EQ(cookieOf(authorityBytes({{kLocal, "there", "5", a}, {kLocal, "here", "5", b}}), 5), b);
    EXPECT_EQ(cookieOf(authorityBytes({{kLocal, "here", "50", a}, {kWild, "", "5", b}}), 5), b);
    EXPECT_EQ(cookieOf(authorityBytes({{kLocal, "here", "", a}, {kWild, "", "5", b}}), 5), a) << "no number: any";
    EXPECT_EQ(cookieOf(authorityBytes({{0, "here", "5", a}}), 5), "none") << "an Internet entry";
    EXPECT_EQ(cookieOf(authorityBytes({{kLocal, "here", "5", "short"}}), 5), "none");
    EXPECT_EQ(cookieOf(authorityBytes({{kLocal, "here", "5", a}}, "XDM-AUTHORIZATION-1"), 5), "none");
    // Cut anywhere, the file yields no cookie and is never read past its end.
    const std::string whole = authorityBytes({{kLocal, "here", "5", a}});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::string cut(whole.data(), size);
        EXPECT_EQ(cookieOf(cut, 5), "none") << size;
    }
    EXPECT_EQ(cookieOf(whole, 5), a);
}

TEST(XWireTest, TheSetupRequestNamesTheByteOrderAndCarriesTheCookie) {
    unsigned char out[wire::kSetupRequestMax];
    EXPECT_EQ(wire::setupRequest(wire::Cookie{}, out), 12u);
    const unsigned char plain[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, plain, 12), 0);
    wire::Cookie cookie;
    std::memcpy(cookie.data, "0123456789abcdef", 16);
    cookie.found = true;
    ASSERT_EQ(wire::setupRequest(cookie, out), 48u);
    const std::string expected = std::string("l\0\x0b\0\0\0\x12\0\x10\0\0\0", 12) + "MIT-MAGIC-COOKIE-1" +
                                 std::string(2, '\0') + "0123456789abcdef";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 48), expected);
}

void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// A setup reply: vendor "abcde" (padded to 8), two formats, screens whose
// depths carry visualCounts visuals each; roots 0x1000 + screen.
std::string setupReply(const std::vector<std::vector<std::uint16_t>>& screens) {
    std::string b(40, '\0');
    b[0] = 1;
    put16(b, 2, 11);
    put16(b, 24, 5);
    b[28] = static_cast<char>(screens.size());
    b[29] = 2;
    b += std::string("abcde\0\0\0", 8);
    b += std::string(16, '\x18');
    for (std::size_t s = 0; s < screens.size(); ++s) {
        std::string screen(40, '\0');
        put32(screen, 0, static_cast<std::uint32_t>(0x1000 + s));
        screen[39] = static_cast<char>(screens[s].size());
        b += screen;
        for (const std::uint16_t visuals : screens[s]) {
            std::string depth(8, '\0');
            put16(depth, 2, visuals);
            b += depth + std::string(24u * visuals, '\x21');
        }
    }
    put16(b, 6, static_cast<std::uint16_t>((b.size() - 8) / 4));
    return b;
}

wire::Setup setupOf(const std::string& b, std::uint32_t screen, std::uint32_t* root, std::size_t size) {
    std::size_t needed = 0;
    return wire::parseSetup(reinterpret_cast<const unsigned char*>(b.data()), size, screen, root, &needed);
}

TEST(XWireTest, TheSetupReplyGivesTheScreensRootWithinItsBounds) {
    const std::string reply = setupReply({{1, 2}, {0}, {3}});
    for (std::uint32_t screen = 0; screen < 3; ++screen) {
        std::uint32_t root = 0;
        EXPECT_EQ(setupOf(reply, screen, &root, reply.size()), wire::Setup::Success) << screen;
        EXPECT_EQ(root, 0x1000 + screen);
    }
    std::uint32_t root = 0;
    EXPECT_EQ(setupOf(reply, 3, &root, reply.size()), wire::Setup::NoScreen);
    // Until all the reply announces has come it is incomplete, and says what it needs.
    for (std::size_t size = 0; size < reply.size(); ++size) {
        std::size_t needed = 0;
        ASSERT_EQ(wire::parseSetup(reinterpret_cast<const unsigned char*>(reply.data()), size, 0, &root, &needed),
                  wire::Setup::Incomplete);
        EXPECT_EQ(needed, size < 8 ? 8 : reply.size());
    }
    // Counts that run past the announced length.
    std::string visuals = reply;
    visuals[40 + 8 + 16 + 40 + 2] = 100;  // the first depth's visuals
    EXPECT_EQ(setupOf(visuals, 1, &root, visuals.size()), wire::Setup::Malformed);
    std::string screens = reply;
    screens[28] = 9;
    EXPECT_EQ(setupOf(screens, 5, &root, screens.size()), wire::Setup::Malformed);
    std::string vendor = reply;
    put16(vendor, 24, 60000);
    EXPECT_EQ(setupOf(vendor, 0, &root, vendor.size()), wire::Setup::Malformed);

    std::string failed(8 + 12, '\0');
    failed[1] = 10;
    put16(failed, 6, 3);
    EXPECT_EQ(setupOf(failed, 0, &root, failed.size()), wire::Setup::Failed);
    failed[0] = 2;
    EXPECT_EQ(setupOf(failed, 0, &root, failed.size()), wire::Setup::Authenticate);
    failed[0] = 7;
    EXPECT_EQ(setupOf(failed, 0, &root, failed.size()), wire::Setup::Malformed);
}

TEST(XWireTest, MessagesAreFramedByKindAndLength) {
    std::string m(32, '\0');
    put16(m, 2, 0x1234);
    const auto frameOf = [](const std::string& b, std::size_t size) {
        return wire::frame(reinterpret_cast<const unsigned char*>(b.data()), size);
    };
    EXPECT_EQ(frameOf(m, 31).kind, wire::Kind::Incomplete);
    wire::Message error = frameOf(m, 32);
    EXPECT_EQ(error.kind, wire::Kind::Error);
    EXPECT_EQ(error.sequence, 0x1234);
    EXPECT_EQ(error.size, 32u);
    m[0] = 1;
    put32(m, 4, 0xffffffffu);
    EXPECT_EQ(frameOf(m, 32).kind, wire::Kind::Reply);
    EXPECT_EQ(frameOf(m, 32).size, 32u + 4u * 0xffffffffull) << "no wrap on 32-bit hosts";
    m[0] = static_cast<char>(35 | 0x80);  // a generic event, sent by a client
    put32(m, 4, 2);
    EXPECT_EQ(frameOf(m, 32).kind, wire::Kind::Event);
    EXPECT_EQ(frameOf(m, 32).size, 40u);
    m[0] = 6;
    EXPECT_EQ(frameOf(m, 32).size, 32u);

    std::string info(32, '\0');
    info[0] = 1;
    put32(info, 16, 98765);
    std::uint32_t idle = 0;
    ASSERT_TRUE(wire::idleMilliseconds(reinterpret_cast<const unsigned char*>(info.data()), 32, &idle));
    EXPECT_EQ(idle, 98765u);
    info[0] = 0;
    EXPECT_FALSE(wire::idleMilliseconds(reinterpret_cast<const unsigned char*>(info.data()), 32, &idle));
    std::string extension(32, '\0');
    extension[0] = 1;
    extension[9] = static_cast<char>(142);
    std::uint8_t opcode = 0;
    EXPECT_FALSE(wire::extensionOpcode(reinterpret_cast<const unsigned char*>(extension.data()), 32, &opcode));
    extension[8] = 1;
    ASSERT_TRUE(wire::extensionOpcode(reinterpret_cast<const unsigned char*>(extension.data()), 32, &opcode));
    EXPECT_EQ(opcode, 142);
}

// Messages as a server sends them: a reply, an error or an event, of a
// sequence, with extra four-byte units after the 32.
std::string message(int type, std::uint16_t sequence, std::uint32_t extraUnits = 0, std::uint32_t idle = 0) {
    std::string m(32, '\0');
    m[0] = static_cast<char>(type);
    put16(m, 2, sequence);
    if (type == 1 || type == 35) put32(m, 4, extraUnits);
    put32(m, 16, idle);
    return m + std::string(4u * extraUnits, '\x5a');
}

// Feeds bytes to a stream buffer as reads would, in pieces of at most its room.
void feed(platform::input::StreamBuffer& in, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint8_t* into = in.space();
        const std::size_t n = std::min(in.room(), bytes.size() - at);
        ASSERT_GT(n, 0u);
        std::memcpy(into, bytes.data() + at, n);
        in.received(n);
        at += n;
    }
}

// The scan after each piece that comes, until it finds more than "more".
struct ScanCase {
    const char* label;
    std::vector<std::string> pieces;
    std::uint64_t dropLimit;
    wire::Scan found;
    std::uint64_t passed;  // bytes passed over by then
    bool partial;          // a message left half-read then
};

TEST(XWireTest, TheScanPassesOverOtherMessagesAndStopsAtTheDropLimit) {
    const std::uint16_t ours = 5;
    const std::string answer = message(1, ours, 0, 1234);
    const std::string longHeader = message(1, 4, 1000).substr(0, 32);  // announces 4000 bytes more
    std::string events;
    for (int i = 0; i < 40; ++i) events += message(2, ours);
    const ScanCase cases[] = {
        {"the answer after events, another's reply and error",
         {message(2, ours) + message(35, ours, 2) + message(1, 4) + message(0, 4) + answer},
         1 << 20,
         wire::Scan::Answer,
         32 + 40 + 32 + 32,
         false},
        {"an answer cut in two",
         {message(1, 4) + answer.substr(0, 20), answer.substr(20)},
         1 << 20,
         wire::Scan::Answer,
         32,
         false},
        {"another's reply cut in two, then nothing",
         {message(1, 4, 3).substr(0, 40)},
         1 << 20,
         wire::Scan::More,
         40,
         true},
        {"the answer's own extra bytes still to come",
         {message(1, ours, 2).substr(0, 36)},
         1 << 20,
         wire::Scan::Answer,
         4,
         true},
        {"exactly the limit passed", {message(1, 4) + answer}, 32, wire::Scan::Answer, 32, false},
        {"past the limit in whole messages", {events + answer}, 1000, wire::Scan::Flood, 32 * 32, true},
        {"past the limit inside one message",
         {longHeader, std::string(500, '\0'), std::string(600, '\0'), std::string(600, '\0') + answer},
         1000,
         wire::Scan::Flood,
         32 + 500 + 600,
         true},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.label);
        platform::input::StreamBuffer in;
        unsigned char got[32] = {};
        wire::Kind kind = wire::Kind::Incomplete;
        wire::Scan found = wire::Scan::More;
        for (const std::string& piece : c.pieces) {
            feed(in, piece);
            found = wire::scan(in, ours, c.dropLimit, got, &kind);
            if (found != wire::Scan::More) break;
        }
        ASSERT_EQ(found, c.found);
        EXPECT_EQ(in.passed(), c.passed);
        EXPECT_EQ(in.partial(), c.partial);
        if (found != wire::Scan::Answer) continue;
        EXPECT_EQ(kind, wire::Kind::Reply);
        std::uint32_t idle = 0;
        EXPECT_TRUE(wire::idleMilliseconds(got, sizeof got, &idle));
        EXPECT_EQ(idle, c.label == std::string("the answer's own extra bytes still to come") ? 0u : 1234u);
    }

    // An error of the request answers it too; an event of its sequence does not.
    platform::input::StreamBuffer in;
    unsigned char got[32] = {};
    wire::Kind kind = wire::Kind::Incomplete;
    feed(in, message(2, ours));
    EXPECT_EQ(wire::scan(in, ours, 1 << 20, got, &kind), wire::Scan::More);
    feed(in, message(0, ours));
    EXPECT_EQ(wire::scan(in, ours, 1 << 20, got, &kind), wire::Scan::Answer);
    EXPECT_EQ(kind, wire::Kind::Error);
    EXPECT_FALSE(in.partial());
}

}  // namespace
}  // namespace korvat
