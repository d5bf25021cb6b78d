/*
 * Runs X servers for tests as child processes and reads back what they and the plug-in report.
 * XServer gives Xvfb a pipe, takes the display number from it and keeps pid and display until
 * stop(); clients run against that display in between. FakeXServer exchanges text lines with its
 * FixtureProcess instead, and SuiteXServer keeps one XServer for a whole suite. An empty display
 * marks a server that did not come up.
 */
#include "tests/support/x_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "platform/platform.h"
#include "tests/support/packages.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace korvat::testing {
namespace {

// A child's output sent to /dev/null and closeInChild closed in it (the rest
// inherited).
std::vector<ChildDescriptor> quiet(int closeInChild = -1) {
    std::vector<ChildDescriptor> descriptors = {{1, ChildDescriptor::kNull}, {2, ChildDescriptor::kNull}};
    if (closeInChild >= 0) descriptors.push_back({closeInChild, ChildDescriptor::kClosed});
    return descriptors;
}

}  // namespace

bool xLibraryLoaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libX11") != std::string::npos || line.find("libxcb") != std::string::npos ||
            line.find("libXss") != std::string::npos)
            return true;
    }
    return false;
}

XSourceState xSourceState() {
    platform::InputSourceState states[platform::kMaxInputSources];
    platform::inputSourceStates(states);
    return {states[0].outcome, states[0].step, states[0].cause};
}

// The step shows only for "failed": failed, setup, refused gives "failed at setup: refused", while
// waiting with the same step and cause gives "waiting: refused".
std::string describe(const XSourceState& state) {
    std::string text = state.outcome;
    if (state.outcome == "failed" && !state.step.empty()) text += " at " + state.step;
    if (!state.cause.empty()) text += ": " + state.cause;
    return text;
}

bool XServer::installed(const std::string& program) { return !programOnPath(program).empty(); }

bool XServer::start(const std::vector<std::string>& extraArguments) {
    stop();
    error_.clear();
    int ends[2];
    if (::pipe(ends) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The server writes its display number to the descriptor once it accepts clients.
    std::vector<std::string> arguments = {
        "Xvfb", "-displayfd", std::to_string(ends[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "320x240x24"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // The child keeps the write end and loses the read end. Our copy of the write end must go
    // right after, or the read below would not see end of file when Xvfb dies and would wait out
    // the timeout.
    pid_ = spawnTiedToUs(arguments, environ, quiet(ends[0]));
    ::close(ends[1]);
    if (pid_ < 0) {
        ::close(ends[0]);
        error_ = "Xvfb could not be started";
        return false;
    }
    std::string number;
    for (;;) {
        pollfd ready{ends[0], POLLIN, 0};
        // The 20 s apply to each byte, not to the whole number. A hang-up wakes poll too, and the
        // read then returns 0.
        if (::poll(&ready, 1, 20000) <= 0) {
            error_ = "Xvfb gave no display number within 20 s";
            break;
        }
        char c;
        if (::read(ends[0], &c, 1) != 1) {
            error_ = "Xvfb ended before it accepted clients";
            break;
        }
        if (c == '\n') break;
        number += c;
    }
    ::close(ends[0]);
    if (!error_.empty() || number.empty()) {
        if (error_.empty()) error_ = "Xvfb wrote no display number";
        // stop() clears the display but leaves error_ for the caller.
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XServer::stop() {
    endChild(pid_);
    // Forgetting the pid makes a second stop(), as from the destructor, do nothing, and keeps
    // signals from a process that later gets the same number.
    pid_ = -1;
    display_.clear();
}

void XServer::signal(int number) const {
    // Without the check, a pid of -1 would make kill signal every process we have permission for.
    if (pid_ > 0) ::kill(pid_, number);
}

bool XServer::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v)
        if (std::strncmp(*v, "DISPLAY=", 8) != 0) variables.push_back(*v);
    variables.push_back("DISPLAY=" + display_);
    std::vector<char*> environment;
    // Pointers into the strings, so they are taken only once variables has its final size; growing
    // it could move them.
    for (std::string& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);
    return runToEnd(arguments, environment.data(), quiet()) == 0;
}

bool XServer::movePointer() {
    ++moves_;
    // x alternates so that each call is a real move: 60 for the first (10 + 1 * 50), 10 for the
    // second, 60 again for the third.
    return run({"xdotool", "mousemove", std::to_string(10 + moves_ % 2 * 50), "20"});
}

bool FakeXServer::start(const std::string& mode, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments = {KORVAT_FIXTURES_DIR "/korvat-fake-x-server", "--mode", mode};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    display_.clear();
    if (!process_.start(arguments)) return false;
    const std::string first = process_.line();
    // "display " is 8 characters, so "display :5" gives ":5"; a line with nothing after the prefix
    // counts as a failed start.
    if (first.rfind("display ", 0) != 0 || first.size() <= 8) {
        process_.stop();
        return false;
    }
    display_ = first.substr(8);
    return true;
}

bool FakeXServer::setIdle(std::uint32_t milliseconds) {
    return process_.command("value " + std::to_string(milliseconds)) == "ok";
}

int FakeXServer::count(const std::string& what) {
    const std::string answer = process_.command(what);
    // For "requests" the answer "requests 3" gives 3; the size plus 1 skips the word and its
    // space.
    if (answer.rfind(what + " ", 0) != 0) return -1;
    return std::atoi(answer.c_str() + what.size() + 1);
}

void SuiteXServer::start() {
    installed_ = XServer::installed("Xvfb");
    if (!installed_) return;
    server_ = std::make_unique<XServer>();
    // The result is not looked at here: require() reports the server's error in each test.
    server_->start();
}

void SuiteXServer::require() const {
    if (!installed_) KORVAT_MISSING_PACKAGE("Xvfb is not installed (Debian package xvfb)");
    ASSERT_TRUE(server_ && !server_->display().empty()) << (server_ ? server_->error() : "no server");
}

void writeXAuthority(std::ostream& out, const std::vector<XAuthorityEntry>& entries) {
    // High byte first, whatever the machine's order: 256 becomes the bytes 1 and 0.
    auto big16 = [&](std::size_t n) {
        out.put(static_cast<char>(n >> 8 & 0xff));
        out.put(static_cast<char>(n & 0xff));
    };
    auto field = [&](const std::string& f) {
        big16(f.size());
        out << f;
    };
    for (const XAuthorityEntry& e : entries) {
        big16(e.family);
        field(e.address);
        field(e.number);
        field("MIT-MAGIC-COOKIE-1");
        field(e.cookie);
    }
}

std::string hostName() {
    // Zero-filled, with the last byte held back from gethostname, so a cut-off name still ends in
    // a null.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::string unusedDisplayNumber() {
    for (int n = 59999; n > 1000; --n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X" + number + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + number))
            return number;
    }
    return "59999";
}

}  // namespace korvat::testing
