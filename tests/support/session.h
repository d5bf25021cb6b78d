// A desktop session of the test's own, for the idle time on Linux: a session
// bus (Debian's dbus-daemon on a private address), a service owning GNOME's
// idle monitor on it, and a Wayland compositor offering the idle
// notifications (both built in tests/fixtures). Each is a native process on a
// Unix socket, taking commands on its standard input, so programs under qemu
// use them too. Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvat::testing {

// A child process with its standard input and output on pipes of ours.
class FixtureProcess {
public:
    FixtureProcess() = default;
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;
    ~FixtureProcess() { stop(); }

    // Starts arguments[0] with extra variables ("NAME=value") added to ours.
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& variables = {});
    // Its next line of output, "" when none comes within 10 s.
    std::string line();
    // Sends a command and returns its answer.
    std::string command(const std::string& text);
    // Sends a signal (SIGSTOP, SIGCONT, SIGKILL...).
    void signal(int number) const;
    // Ends it (its input closed, then SIGTERM) and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

// A folder of the test's own under /tmp, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// dbus-daemon with a configuration of its own, listening in folder.
class SessionBus {
public:
    bool start(const std::string& folder);
    // ... with the system's own session configuration instead, as a desktop
    // starts it (/usr/share/dbus-1/session.conf), listening in folder.
    bool startWithSystemConfig(const std::string& folder);
    // ... with a folder of service files (servicedir) as well, whose programs
    // it starts for a name when a message asks it to.
    bool startWithServices(const std::string& folder, const std::string& serviceFolder);
    void stop() { daemon_.stop(); }
    void signal(int number) const { daemon_.signal(number); }
    // Its address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    bool run(const std::vector<std::string>& arguments);

    FixtureProcess daemon_;
    std::string address_;
    std::string error_;
};

// The stand-in for GNOME's idle monitor on a bus.
class IdleMonitor {
public:
    bool start(const std::string& busAddress);
    void stop() { service_.stop(); }
    // "value N", "error", "silent", "release", "own": true when acknowledged.
    bool set(const std::string& command);
    // How many times it has been asked.
    int calls();

private:
    FixtureProcess service_;
};

// A protocol the test compositor offers: its global's interface, at a version.
struct OfferedProtocol {
    const char* name;
    int version;
};
// The idle protocols it knows.
constexpr const char* kExtIdleNotifier = "ext_idle_notifier_v1";
constexpr const char* kKdeIdle = "org_kde_kwin_idle";

// The test compositor with its socket in runtimeFolder, offering these
// protocols (any other it knows not at all) and seats wl_seat globals. It
// fails for a protocol it does not know.
class Compositor {
public:
    bool start(const std::string& runtimeFolder,
               const std::vector<OfferedProtocol>& protocols = {{kExtIdleNotifier, 2}}, int seats = 1);
    void stop() { process_.stop(); }
    // SIGSTOP, SIGCONT...
    void signal(int number) const { process_.signal(number); }
    // Its socket's name, for WAYLAND_DISPLAY.
    const std::string& name() const { return name_; }
    // "idled", "resumed", "drop", "error notification", "error seat",
    // "refuse", "withdraw ext" (kde, seat N), "withdraw-early ext"
    // (tests/fixtures/idle_compositor.c): true when acknowledged.
    bool send(const std::string& command);
    // The notifications asked for ("idle:1000 input-idle:1000 kde-idle:1000")
    // and the number of clients connected.
    std::string requests();
    // The idle globals bound ("ext:2 kde:1").
    std::string bound();
    // Every client that ever connected.
    int connections();
    // The seat each notification was asked on, by its place among the seats
    // offered ("seat:1 seat:1").
    std::string seats();

private:
    FixtureProcess process_;
    std::string name_;
};

// A compositor's socket that misbehaves (tests/fixtures/hostile_compositor.c):
// "full" (a backlog never accepted and full), "one-free" (one place left),
// "silent" (accepts, never writes), "half" (writes half a message), "deaf"
// (accepts, never reads or writes).
class HostileCompositor {
public:
    bool start(const std::string& runtimeFolder, const std::string& mode);
    void stop() { process_.stop(); }
    const std::string& name() const { return name_; }
    // Clients it accepted.
    int accepted();

private:
    FixtureProcess process_;
    std::string name_;
};

// A peer that a session bus client must survive (tests/fixtures/hostile_bus.c),
// one mode per process, given to start() with its arguments: "backlog PATH"
// (a backlog never accepted and full), "silent PATH" (accepts, never writes),
// "half PATH" (authenticates, then answers BEGIN with half a message),
// "half-large PATH" (... with the first bytes of one of 128 MiB), "endless
// PATH" (... with one of 128 MiB that never pauses), "script PATH" (a bus
// answering each call as command("on MEMBER ...") wrote it), "relay NAME
// PATH" (the abstract name NAME relayed to PATH), "flood ADDRESS" and "spoof
// ADDRESS" (a client of the bus sending the others signals, or replies nobody
// asked for, on command("flood N SIZE") or command("spoof FROM TO")).
class HostilePeer {
public:
    // Starts it and waits until it listens (or has connected).
    bool start(const std::vector<std::string>& arguments);
    // Sends a command and returns its answer.
    std::string command(const std::string& text) { return process_.command(text); }
    void stop() { process_.stop(); }
    // What a listening peer accepted.
    int accepted() { return counted("accepted", "accepted"); }
    // What a relay's clients called; with a member, the script's calls of it.
    int calls(const std::string& member = "") { return counted(member.empty() ? "calls" : "calls " + member, "calls"); }

private:
    // The number of an answer "name N" to the command, -1 for any other.
    int counted(const std::string& command, const std::string& name);

    FixtureProcess process_;
};

// True under valgrind, whose programs run many times slower: the idle time's
// bound on a call is then lengthened (setInputCallBudget) and not measured.
bool underValgrind();
// True when the test program runs under an emulator (qemu-user), many times
// slower on a busy machine: the budget is lengthened there too.
bool underEmulator();
// The call budget of this run in milliseconds: the product's own natively,
// longer under an emulator or valgrind. A test of a bound measures against
// this, so the expectation stays and only the bound lengthens.
int callBudgetMs();
// True where the product's own budget is in force (native, no valgrind).
bool nativeBudget();
// Sets that budget for this process.
void useCallBudgetForThisRun();
// The bound of one call in this run: its budget and room for the work around
// the call's waits (more under an emulator or valgrind).
double callBoundMs();

// Milliseconds that take a test past the product's retry interval
// (platform::input::kRetryMs) after a failed call, so that its next call asks
// the failed source again. The failure is noted inside that call, as late as
// its end: the margin (500 ms) is for the call's own work, which calls spaced
// from start to start (the inspector's interval) count in, and which a busy
// emulator stretches. A test of the interval itself states its own number.
int pastRetryMs();

// Sleeps the calling thread.
inline void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The milliseconds f takes.
template <typename F>
double millisecondsOf(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The seconds from one reading of the steady clock to another.
inline double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What GNOME's monitor's last try found, as the plug-in publishes it after
// a call (platform::inputSourceStates, its entry): "answered", or "failed"
// or "waiting" with the step ("name owner") and the cause.
struct BusSourceState {
    std::string outcome;
    std::string step;
    std::string cause;
};
BusSourceState busSourceState();
// "outcome at step: cause", as the Debugging log writes it.
std::string describe(const BusSourceState& state);

// A test's session from a clean start: the plug-in's platform control and
// input sources reset, the call budget of this run, no DISPLAY,
// WAYLAND_DISPLAY or DBUS_SESSION_BUS_ADDRESS, and XDG_RUNTIME_DIR at
// runtimeFolder.
void enterTestSession(const std::string& runtimeFolder);
// The plug-in lets go of its connections before their servers go, then every
// session variable goes.
void leaveTestSession();

// The socket inodes the process holds ("socket:[N]"), for telling connections apart.
std::vector<std::string> openSockets();
// The process's open descriptors.
std::size_t openDescriptors();

}  // namespace korvat::testing
