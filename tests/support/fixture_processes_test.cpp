// The fixtures' processes end with the test's process however it ends: a
// test process that started Xvfb and a session bus is killed (SIGKILL, no
// destructor runs), and neither outlives it. The bus is started from a thread
// that has ended by then, which must not end the bus before its time. A
// program is found on PATH, and the compositor refuses a protocol it does not
// offer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/packages.h"
#include "tests/support/session.h"
#include "tests/support/spawn.h"
#include "tests/support/x_server.h"

extern char** environ;

namespace korvat::testing {
namespace {

struct Process {
    pid_t pid;
    std::string name;
    std::string started;  // its start time, telling it apart from a later process of that pid
};

// Reads a process's name, parent, state and start time from /proc.
bool readStat(pid_t pid, std::string* name, pid_t* parent, char* state, std::string* started) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return false;
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    *name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    // After the name: state, parent, ... the start time is the 20th.
    if (rest.size() < 20) return false;
    *state = rest[0][0];
    *parent = static_cast<pid_t>(std::stol(rest[1]));
    *started = rest[19];
    return true;
}

std::vector<Process> childrenOf(pid_t parent) {
    std::vector<Process> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        Process p{static_cast<pid_t>(std::stol(name)), "", ""};
        pid_t itsParent = 0;
        char state = 0;
        if (readStat(p.pid, &p.name, &itsParent, &state, &p.started) && itsParent == parent && state != 'Z')
            children.push_back(p);
    }
    return children;
}

// Still running: there, not a zombie, and the same process.
bool running(const Process& p) {
    std::string name;
    std::string started;
    pid_t parent = 0;
    char state = 0;
    return readStat(p.pid, &name, &parent, &state, &started) && started == p.started && state != 'Z' && state != 'X';
}

// Waits until the process has gone, for up to ten seconds.
bool ends(const Process& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running(p)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The test process: Xvfb from its main thread, the bus from a thread that
// has ended (and is gone from the process) before it says "ready". Never
// returns.
[[noreturn]] void testProcess(int report, const std::string& folder) {
    XServer x;
    SessionBus bus;
    bool started = x.start();
    pid_t starterThread = 0;
    std::thread([&] {
        starterThread = ::gettid();
        started = bus.start(folder) && started;
    }).join();
    // The kernel ends a thread's children tied to it only after join has
    // returned; the thread's entry goes after that.
    const std::string entry = "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(starterThread);
    for (int i = 0; i < 500 && ::access(entry.c_str(), F_OK) == 0; ++i) ::usleep(20000);
    const char* answer = started ? "ready\n" : "failed\n";
    ssize_t ignored = ::write(report, answer, std::strlen(answer));
    (void)ignored;
    for (;;) ::pause();
}

TEST(FixtureProcessesTest, EndWithTheTestProcessWhenItIsKilled) {
    if (!XServer::installed("Xvfb")) KORVAT_MISSING_PACKAGE("Xvfb is not installed (Debian package xvfb)");
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(report[0]);
        testProcess(report[1], folder.path());
    }
    ::close(report[1]);
    std::string answer;
    pollfd ready{report[0], POLLIN, 0};
    char text[16] = {};
    if (::poll(&ready, 1, 60000) == 1) {
        const ssize_t got = ::read(report[0], text, sizeof text - 1);
        if (got > 0) answer.assign(text, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    std::vector<Process> fixtures = childrenOf(test);
    ::kill(test, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_EQ(answer, "ready\n");

    std::vector<std::string> names;
    for (const Process& p : fixtures) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Xvfb", "dbus-daemon"}));
    for (const Process& p : fixtures) {
        EXPECT_TRUE(ends(p)) << p.name << " (pid " << p.pid << ") outlived the test process";
        // Ended here when it did not end itself.
        if (running(p)) ::kill(p.pid, SIGKILL);
    }
}

TEST(FixtureProcessesTest, AProgramIsFoundOnPathAndAPathTakenAsItIs) {
    const std::string shell = programOnPath("sh");
    ASSERT_GT(shell.size(), 3u);
    EXPECT_EQ(shell.front(), '/');
    EXPECT_EQ(shell.substr(shell.size() - 3), "/sh");
    EXPECT_EQ(programOnPath(shell), shell);
    EXPECT_EQ(programOnPath("korvat-no-such-program"), "");
    EXPECT_EQ(programOnPath("/etc/hostname-korvat-none"), "");
    EXPECT_EQ(runToEnd({"sh", "-c", "exit 3"}, environ, {}), 3);
}

TEST(FixtureProcessesTest, TheCompositorStartsWithTheProtocolsItKnowsOnly) {
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    Compositor known;
    EXPECT_TRUE(known.start(folder.path(), {{kExtIdleNotifier, 1}, {kKdeIdle, 1}}));
    Compositor unknown;
    EXPECT_FALSE(unknown.start(folder.path(), {{kExtIdleNotifier, 2}, {"wp_korvat_unknown_v1", 1}}));
}

}  // namespace
}  // namespace korvat::testing
