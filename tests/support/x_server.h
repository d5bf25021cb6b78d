// An X server of the test's own: Xvfb on a free display number, started and
// stopped by the test, and X clients (xdotool) run against it; or the
// stand-in server of tests/fixtures, for the faults a real one does not
// show. Linux only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/session.h"

namespace korvat::testing {

class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // True when the program is on PATH.
    static bool installed(const std::string& program);

    // Starts Xvfb with these extra arguments and waits until it accepts
    // clients; false with error() set when it does not come up.
    bool start(const std::vector<std::string>& extraArguments = {});
    void stop();
    // Sends the server a signal (SIGSTOP, SIGKILL...); stop() still waits for it.
    void signal(int number) const;

    // ":N", valid while the server runs.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // Runs a program with DISPLAY naming this server; true when it exits with 0.
    bool run(const std::vector<std::string>& arguments) const;
    // Moves the pointer (xdotool) to a place it is not at, which counts as input.
    bool movePointer();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    int moves_ = 0;
};

// tests/fixtures/fake_x_server.c on a free display number of Linux's
// abstract sockets (no file, nothing left behind); or, with the fixture's
// {"--listen", "unix-dir"} or {"--socket", PATH}, on a file it removes.
class FakeXServer {
public:
    // mode as the fixture names it ("answer", "silent"...); extra arguments
    // such as {"--cookie", HEX}.
    bool start(const std::string& mode, const std::vector<std::string>& extraArguments = {});
    void stop() { process_.stop(); }
    void signal(int number) const { process_.signal(number); }
    // ":N" (or --socket's PATH), valid while it runs.
    const std::string& display() const { return display_; }
    // Sets the idle time it reports, in milliseconds.
    bool setIdle(std::uint32_t milliseconds);
    // Its ScreenSaverQueryInfo requests and accepted connections so far; -1 when it does not say.
    int requests() { return count("requests"); }
    int connections() { return count("connections"); }

private:
    int count(const std::string& what);
    FixtureProcess process_;
    std::string display_;
};

// The one Xvfb the tests of a suite share: start() from SetUpTestSuite,
// stop() from TearDownTestSuite, require() from SetUp.
class SuiteXServer {
public:
    void start();
    void stop() { server_.reset(); }
    // Skips the test when Xvfb is not installed, fails it when it did not start.
    void require() const;
    XServer& server() { return *server_; }

private:
    std::unique_ptr<XServer> server_;
    bool installed_ = false;
};

// True when any X library is mapped into the process: the plug-in speaks X itself.
bool xLibraryLoaded();

// What the X source's last try found, as the plug-in publishes it after a
// call (platform::inputSourceStates, the X server's entry): "answered", or
// "failed" or "waiting" with the step ("setup") and the cause.
struct XSourceState {
    std::string outcome;
    std::string step;
    std::string cause;
};
XSourceState xSourceState();
// "outcome at step: cause", as the Debugging log writes it.
std::string describe(const XSourceState& state);

// Entries of an authorization file (Xauthority: per entry a big-endian
// family, then address, display number, name and data, each a big-endian
// length and its bytes), an MIT-MAGIC-COOKIE-1 each.
struct XAuthorityEntry {
    std::uint16_t family;  // kXFamilyLocal (address: a host name) or kXFamilyWild
    std::string address;
    std::string number;  // the display's, as text; "" for any
    std::string cookie;  // 16 bytes
};
constexpr std::uint16_t kXFamilyLocal = 256;
constexpr std::uint16_t kXFamilyWild = 65535;
void writeXAuthority(std::ostream& out, const std::vector<XAuthorityEntry>& entries);
// This machine's host name, as a Local entry names it.
std::string hostName();
// A display number no server listens on, abstract or file. Test programs run
// side by side, each starting servers that take the lowest free numbers, so a
// number just given up may be taken again at once; one far above theirs, with
// no lock file, stays free.
std::string unusedDisplayNumber();

}  // namespace korvat::testing
