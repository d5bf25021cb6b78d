// The X idle source against the stand-in server of tests/fixtures (a native
// process on a socket, so builds under qemu run these too): what each call
// reads, how long it takes and the reason the source keeps, for every way
// the server can close, err or answer wrongly at each step; the display
// names libxcb reads; the authorization file read to its end, from the home
// folder, and never waited on when it is a pipe; and what the source's
// socket is (close-on-exec) and when it is let go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "platform/system.h"
#include "runtime/log.h"
#include "simhost/log_capture.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat {
namespace {

using testing::hostName;

using testing::FakeXServer;
using testing::pause;
using testing::XSourceState;

// The fake's idle time (4.321 s; screen 1's root 1000 ms more).
constexpr double kIdle = 4.321;
constexpr double kIdleScreen1 = 5.321;

std::string noReply() { return "no reply within " + std::to_string(testing::callBudgetMs()) + " ms"; }

double timedIdleTime(double* elapsedMs) {
    double idle = -1.0;
    *elapsedMs = testing::millisecondsOf([&] { idle = globalIdleTime(); });
    return idle;
}

// An Xauthority file's bytes: per entry a big-endian family and counted fields.
using Entry = testing::XAuthorityEntry;
constexpr std::uint16_t kLocal = testing::kXFamilyLocal;
constexpr std::uint16_t kWild = testing::kXFamilyWild;
const std::string kCookie = "0123456789abcdef";
const std::string kCookieHex = "30313233343536373839616263646566";

void writeEntries(std::ofstream& out, const std::vector<Entry>& entries) { testing::writeXAuthority(out, entries); }

std::string displayWithoutServer() { return testing::unusedDisplayNumber(); }

class XPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::enterTestSession(folder.path());
        // A cookie of the test's own only: none from the user's home.
        setenv("XAUTHORITY", (folder.path() + "/no-such-file").c_str(), 1);
    }
    void TearDown() override {
        testing::leaveTestSession();
        unsetenv("XAUTHORITY");
    }

    // Each call: the answer and the bound; then the reason kept.
    static void expectCall(double idle, const std::string& outcome, const std::string& step, const std::string& cause) {
        double elapsed = 0;
        const double read = timedIdleTime(&elapsed);
        if (idle == 0.0) {
            EXPECT_EQ(read, 0.0);
        } else {
            EXPECT_GE(read, idle);
            EXPECT_LT(read, idle + 0.2);
        }
        EXPECT_LT(elapsed, testing::callBoundMs());
        const XSourceState state = testing::xSourceState();
        EXPECT_EQ(state.outcome, outcome) << testing::describe(state);
        EXPECT_EQ(state.step, step) << testing::describe(state);
        EXPECT_EQ(state.cause, cause);
    }

    testing::TemporaryFolder folder;
};

// What one call is expected to read and keep.
struct Expect {
    double idle;
    std::string outcome;
    std::string step;
    std::string cause;
};
Expect answered(double idle = kIdle) { return {idle, "answered", "", ""}; }
Expect failedAt(const std::string& step, const std::string& cause) { return {0.0, "failed", step, cause}; }
Expect waiting(const std::string& cause) { return {0.0, "waiting", "retry wait", cause}; }

// One way of the server's, two calls in a row, and what is left: the
// connections it accepted and whether the source still holds one.
struct PeerCase {
    std::string label;
    std::string mode;
    std::vector<std::string> arguments;
    std::string screen;  // DISPLAY's ".S", or ""
    std::vector<Expect> calls;
    int connections;
    bool held;
};
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.label; }

std::vector<PeerCase> peerCases() {
    const std::string late = std::to_string(testing::callBudgetMs() + 300);
    return {
        {"Answers", "answer", {}, "", {answered(), answered()}, 1, true},
        {"AnswersScreen1", "answer", {}, ".1", {answered(kIdleScreen1)}, 1, true},
        {"OutOfOrder", "out-of-order", {}, "", {answered(), answered()}, 1, true},
        // The setup: refused in the server's words, then not asked again before the retry.
        {"Refused",
         "refuse",
         {},
         "",
         {failedAt("setup", "refused by the test"), waiting("after setup: refused by the test")},
         1,
         false},
        {"NoCookie", "answer", {"--cookie", kCookieHex}, "", {failedAt("setup", "no valid cookie")}, 1, false},
        {"Authenticate", "authenticate", {}, "", {failedAt("setup", "authorization required")}, 1, false},
        {"ShortSetup", "short-setup", {}, "", {failedAt("setup", "malformed setup reply")}, 1, false},
        {"DepthPastTheEnd", "depth-past-end", {}, ".1", {failedAt("setup", "malformed setup reply")}, 1, false},
        // Screen 0's root comes before the depth that runs past the end.
        {"DepthPastTheEndScreen0", "depth-past-end", {}, "", {answered()}, 1, true},
        {"NoSuchScreen", "answer", {}, ".2", {failedAt("setup", "the server has no screen 2")}, 1, false},
        {"HalfSetup", "half-setup", {}, "", {failedAt("setup", noReply())}, 1, false},
        {"Silent", "silent", {}, "", {failedAt("setup", noReply()), waiting("after setup: " + noReply())}, 1, false},
        {"ClosedAtSetup", "close-at-setup", {}, "", {failedAt("setup", "the server closed the connection")}, 1, false},
        // The extension: a server without it is let go, not kept.
        {"NoExtension",
         "no-extension",
         {},
         "",
         {failedAt("extension", "the server lacks MIT-SCREEN-SAVER"),
          waiting("after extension: the server lacks MIT-SCREEN-SAVER")},
         1,
         false},
        {"ExtensionError", "extension-error", {}, "", {failedAt("extension", "X error 11 (BadAlloc)")}, 1, false},
        {"ClosedAtExtension",
         "close-at-extension",
         {},
         "",
         {failedAt("extension", "the server closed the connection")},
         1,
         false},
        // The call: an error keeps the connection; a close loses it, and the
        // next call connects again at once.
        {"InfoError",
         "info-error",
         {},
         "",
         {failedAt("call", "X error 3 (BadWindow)"), failedAt("call", "X error 3 (BadWindow)")},
         1,
         true},
        {"ClosedAtInfo",
         "close-at-info",
         {},
         "",
         {failedAt("call", "the server closed the connection"), failedAt("call", "the server closed the connection")},
         2,
         false},
        {"HalfReply",
         "half-reply",
         {},
         "",
         {failedAt("call", "a message was left half-read: the connection is made afresh"),
          waiting("after call: a message was left half-read: the connection is made afresh")},
         1,
         false},
        {"Late",
         "late",
         {"--late", late},
         "",
         {failedAt("call", noReply()), waiting("after call: " + noReply())},
         1,
         true},
        // What a call passes over is bounded at 1 MiB, within one message too.
        {"LongMessageUnderTheLimit", "long-message", {"--long", std::to_string(960 * 1024)}, "", {answered()}, 1, true},
        {"LongMessageOverTheLimit",
         "long-message",
         {"--long", std::to_string(1088 * 1024)},
         "",
         {failedAt("call", "over 1 MiB of other messages"), waiting("after call: over 1 MiB of other messages")},
         1,
         false},
        {"NeverPauses", "never-pauses", {}, "", {failedAt("call", "over 1 MiB of other messages")}, 1, false},
    };
}

class XPeerCaseTest : public XPeerTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(XPeerCaseTest, EachCallAnswersWithinTheBoundAndKeepsItsReason) {
    const PeerCase& c = GetParam();
    FakeXServer fake;
    ASSERT_TRUE(fake.start(c.mode, c.arguments));
    setenv("DISPLAY", (fake.display() + c.screen).c_str(), 1);
    const std::size_t before = testing::openDescriptors();
    for (std::size_t call = 0; call < c.calls.size(); ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        const Expect& e = c.calls[call];
        expectCall(e.idle, e.outcome, e.step, e.cause);
    }
    EXPECT_EQ(fake.connections(), c.connections);
    EXPECT_EQ(testing::openDescriptors(), before + (c.held ? 1 : 0)) << "the connection held or let go";
}

INSTANTIATE_TEST_SUITE_P(Servers, XPeerCaseTest, ::testing::ValuesIn(peerCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.label; });

// Display names that reach no server: each its reason, and the retry's.
TEST_F(XPeerTest, ADisplayThatReachesNoServerSaysWhy) {
    const std::string number = displayWithoutServer();
    const std::string file = folder.path() + "/not-a-socket";
    std::ofstream(file) << "x";
    // A file there, but its path longer than a socket address holds (108 bytes).
    const std::string longPath = folder.path() + "/" + std::string(110 - folder.path().size() - 1, 'l');
    std::ofstream(longPath) << "x";
    const std::string overlong(300, 'd');  // longer than any display name kept
    struct Case {
        std::string display;
        std::string step;
        std::string cause;
    };
    const Case cases[] = {
        // No abstract socket, then no file: the file's answer.
        {":" + number, "connect", "/tmp/.X11-unix/X" + number + ": ENOENT"},
        {"unix/:" + number + ".1", "connect", "/tmp/.X11-unix/X" + number + ": ENOENT"},
        {"elsewhere:0", "connect", "a TCP display is not reached: elsewhere:0"},
        {"tcp/elsewhere:0", "connect", "a TCP display is not reached: tcp/elsewhere:0"},
        {"nonsense", "connect", "not a display name: nonsense"},
        {":0.", "connect", "not a display name: :0."},
        {file, "connect", file + ": ECONNREFUSED"},
        {folder.path() + "/missing", "connect", folder.path() + "/missing: ENOENT"},
        {folder.path() + "/missing.1", "connect", folder.path() + "/missing.1: ENOENT"},
        {file + "/below", "connect", file + "/below: ENOTDIR"},
        {longPath, "connect", longPath + ": ENAMETOOLONG"},
        {overlong, "connect", "not a display name: " + overlong.substr(0, 127)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        platform::system::resetInputSource();
        setenv("DISPLAY", c.display.c_str(), 1);
        expectCall(0.0, "failed", c.step, c.cause);
        // (A reason is kept to its first 159 bytes.)
        expectCall(0.0, "waiting", "retry wait", ("after " + c.step + ": " + c.cause).substr(0, 159));
    }
    unsetenv("DISPLAY");
    expectCall(0.0, "failed", "no variable", "DISPLAY is unset");
}

// While Debugging is on, the reason reaches the log as the source keeps it.
TEST_F(XPeerTest, TheReasonIsWrittenToTheLogWhileDebugging) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("refuse"));
    setenv("DISPLAY", fake.display().c_str(), 1);
    // An outcome of its own first, so the refusal is a change whatever came before.
    unsetenv("DISPLAY");
    (void)globalIdleTime();
    setenv("DISPLAY", fake.display().c_str(), 1);
    simhost::LogCapture log;
    setDebugging(1);
    (void)globalIdleTime();
    (void)globalIdleTime();
    setDebugging(0);
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> expected = {
        "ZVK Debug: idle time: X server: failed at setup: refused by the test",
        "ZVK Debug: idle time: X server: waiting: after setup: refused by the test"};
    EXPECT_EQ(lines, expected);
}

// A server that answers every request, but each after the call gave up:
// after eight unanswered in a row the connection is given up, and the next
// call makes a new one at once (it is no failure of the display's).
TEST_F(XPeerTest, EightRequestsUnansweredInARowLoseTheConnection) {
    const int late = testing::callBudgetMs() + 100;
    FakeXServer fake;
    ASSERT_TRUE(fake.start("always-late", {"--late", std::to_string(late)}));
    setenv("DISPLAY", fake.display().c_str(), 1);
    const std::size_t before = testing::openDescriptors();
    for (int call = 1; call <= 8; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        expectCall(0.0, "failed", "call", call < 8 ? noReply() : "8 requests unanswered");
        // The late answer comes before the next call, which then asks again.
        pause(late - testing::callBudgetMs() + 200);
    }
    EXPECT_EQ(fake.requests(), 8);
    EXPECT_EQ(fake.connections(), 1);
    EXPECT_EQ(testing::openDescriptors(), before);
    expectCall(0.0, "failed", "call", noReply());
    EXPECT_EQ(fake.connections(), 2);
    EXPECT_EQ(fake.requests(), 9);
}

// DISPLAY in the forms libxcb reads, each reaching its server.
TEST_F(XPeerTest, EveryLocalFormOfTheDisplayNameReachesItsServer) {
    struct Case {
        const char* label;
        std::vector<std::string> listen;  // the fake's arguments: where it listens
        std::string display;              // "@" stands for the fake's ":N"
        double idle;
    };
    const std::string socket = folder.path() + "/sock";
    const std::string launchd = folder.path() + "/org.xquartz:0";
    const Case cases[] = {
        {"unix/:N", {}, "unix/@", kIdle},
        {"unix/:N.1", {}, "unix/@.1", kIdleScreen1},
        {"unix/host:N", {}, "unix/elsewhere@", kIdle},
        {"unix:N", {}, "unix@", kIdle},
        // No abstract socket: the file in /tmp/.X11-unix.
        {"file only, :N", {"--listen", "unix-dir"}, "@", kIdle},
        {"file only, :N.1", {"--listen", "unix-dir"}, "@.1", kIdleScreen1},
        {"a socket's path", {"--socket", socket}, socket, kIdle},
        {"a socket's path and a screen", {"--socket", socket}, socket + ".1", kIdleScreen1},
        {"launchd's path", {"--socket", launchd}, launchd, kIdle},
        {"launchd's path and a screen", {"--socket", launchd}, launchd + ".1", kIdleScreen1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::system::resetInputSource();
        FakeXServer fake;
        ASSERT_TRUE(fake.start("answer", c.listen));
        std::string display = c.display;
        const std::size_t at = display.find('@');
        if (at != std::string::npos) display.replace(at, 1, fake.display());
        setenv("DISPLAY", display.c_str(), 1);
        expectCall(c.idle, "answered", "", "");
        platform::system::resetInputSource();
        std::string file;
        if (!c.listen.empty())
            file = c.listen[0] == "--socket" ? c.listen[1] : "/tmp/.X11-unix/X" + fake.display().substr(1);
        fake.stop();
        if (!file.empty()) {
            EXPECT_FALSE(std::filesystem::exists(file)) << "the fake left its socket file";
        }
    }
}

// As libxcb: the file is tried only when no abstract socket is there or it
// refuses; one that is there and busy (its backlog full) is the answer.
TEST_F(XPeerTest, TheFileIsTriedOnlyWhenNoAbstractSocketIsThereOrItRefuses) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer", {"--listen", "full-abstract"}));
    setenv("DISPLAY", fake.display().c_str(), 1);
    expectCall(0.0, "failed", "connect", "@/tmp/.X11-unix/X" + fake.display().substr(1) + ": EAGAIN");
    EXPECT_EQ(fake.connections(), 0);
}

// An authorization file read to its end: a cookie after entries longer than
// any setup reply is found, up to 16 MiB into the file, and none past that.
TEST_F(XPeerTest, TheAuthorizationFileIsReadToItsEndUpTo16MiB) {
    constexpr std::size_t kMiB = 1 << 20;
    struct Case {
        const char* label;
        std::size_t before;  // bytes of other entries ahead of the display's
        bool found;
    };
    const Case cases[] = {
        {"first", 0, true},
        {"after 300 KiB", 300 * 1024, true},
        {"after 15 MiB", 15 * kMiB, true},
        {"after 17 MiB", 17 * kMiB, false},
    };
    const std::string file = folder.path() + "/long-authority";
    setenv("XAUTHORITY", file.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::system::resetInputSource();
        FakeXServer fake;
        ASSERT_TRUE(fake.start("answer", {"--cookie", kCookieHex}));
        const std::string number = fake.display().substr(1);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            // Another host's entries, each as long as an entry can be.
            std::size_t written = 0;
            const std::string longAddress(65535, 'h');
            while (written < c.before) {
                writeEntries(out, {{kLocal, longAddress, number, "fedcba9876543210"}});
                written += 2 + 2 + 65535 + 2 + number.size() + 2 + 18 + 2 + 16;
            }
            writeEntries(out, {{kLocal, hostName(), number, kCookie}});
        }
        setenv("DISPLAY", fake.display().c_str(), 1);
        const double idle = globalIdleTime();
        if (c.found) {
            EXPECT_GE(idle, kIdle);
        } else {
            EXPECT_EQ(idle, 0.0);
            EXPECT_EQ(testing::xSourceState().cause, "no valid cookie");
        }
    }
    std::filesystem::remove(file);
}

// Without XAUTHORITY the cookie comes from ~/.Xauthority.
TEST_F(XPeerTest, WithoutXauthorityTheHomeFoldersFileIsRead) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer", {"--cookie", kCookieHex}));
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    {
        std::ofstream out(folder.path() + "/.Xauthority", std::ios::binary);
        writeEntries(out, {{kWild, "", fake.display().substr(1), kCookie}});
    }
    unsetenv("XAUTHORITY");
    setenv("HOME", folder.path().c_str(), 1);
    setenv("DISPLAY", fake.display().c_str(), 1);
    const double idle = globalIdleTime();
    if (savedHome) {
        setenv("HOME", home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_GE(idle, kIdle) << testing::describe(testing::xSourceState());
}

// A pipe named by XAUTHORITY, with no writer or one that writes nothing,
// never holds the call: the server, which wants no cookie, answers within
// the bound. (A source that waited on it is let go after that, by the
// test's own writer, so that it fails rather than hangs.)
TEST_F(XPeerTest, APipeNamedByXauthorityNeverHoldsTheCall) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer"));
    setenv("DISPLAY", fake.display().c_str(), 1);
    const std::string pipe = folder.path() + "/authority-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    setenv("XAUTHORITY", pipe.c_str(), 1);
    for (const bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "a writer that writes nothing" : "no writer");
        platform::system::resetInputSource();
        const int held = writer ? ::open(pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
        ASSERT_EQ(writer, held >= 0);
        std::thread release([&pipe, held] {
            pause(static_cast<int>(testing::callBoundMs()) + 500);
            // A reader blocked in open goes on once a writer comes; one in read once the writers go.
            const int other = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (other >= 0) ::close(other);
            if (held >= 0) ::close(held);
        });
        double elapsed = 0;
        const double idle = timedIdleTime(&elapsed);
        release.join();
        EXPECT_GE(idle, kIdle);
        EXPECT_LT(elapsed, testing::callBoundMs());
    }
}

// The source's socket is close-on-exec: a program the host starts holds none of it.
TEST_F(XPeerTest, TheSocketIsClosedOnExec) {
    FakeXServer fake;
    ASSERT_TRUE(fake.start("answer"));
    setenv("DISPLAY", fake.display().c_str(), 1);
    const std::vector<std::string> before = testing::openSockets();
    ASSERT_GE(globalIdleTime(), kIdle);
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        if (failed || target.rfind("socket:", 0) != 0) continue;
        if (std::find(before.begin(), before.end(), target) != before.end()) continue;
        const int descriptor = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(descriptor, F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << target;
        ++checked;
    }
    EXPECT_EQ(checked, 1) << "the source's one new socket";
}

}  // namespace
}  // namespace korvat
