/*
 * Starts the helper processes of a test's session and talks to them in lines of text over pipes.
 * FixtureProcess does the process work; the bus, monitor, compositor and hostile classes each hold
 * one, take its first line of output as the sign that it is ready, then send a command and parse
 * the one line that answers it. The free functions choose time limits for native, valgrind and
 * emulated runs, reset the process's session variables and the plug-in's input sources, and list
 * open descriptors. A test calls enterTestSession() before it sets addresses such as
 * WAYLAND_DISPLAY, because that call clears them.
 */
#include "tests/support/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/control.h"
#include "platform/input_linux.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/spawn.h"
#include "tests/support/x_server.h"

extern char** environ;

namespace korvat::testing {

// Any earlier child is ended first, so the object can be started again, and after a failure it is
// left as stopped. Both pipes are close-on-exec: the child keeps only the ends put on its
// descriptors 0 and 1, and children started later do not hold these pipes open.
bool FixtureProcess::start(const std::vector<std::string>& arguments, const std::vector<std::string>& variables) {
    stop();
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    std::vector<std::string> environment;
    for (char** v = environ; *v; ++v) {
        const std::string entry = *v;
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& n) {
            // Compares up to and including the '=': for "HOME=/tmp" the first five characters, so
            // "HOME=/root" is replaced and "HOMEPAGE=x" is kept. A variable must contain '=':
            // without one the compared length is 0 and every inherited entry would match.
            return entry.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0;
        });
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    // The pointers lead into the strings of environment, so they are taken only after its last
    // insertion, which could have moved them.
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Our copies of the child's ends are closed right after this. While we held the write end of
    // its output, line() would never see end of file when the child ends.
    const pid_t pid =
        spawnTiedToUs(arguments, envp.data(), {{0, toChild[0]}, {1, fromChild[1]}, {2, ChildDescriptor::kNull}});
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    pid_ = pid;
    input_ = toChild[1];
    output_ = fromChild[0];
    buffered_.clear();
    return true;
}

// Reads until a newline is buffered. The 10 s limit holds for each wait, not for the whole line,
// and end of file or a read error also gives "". Text without its newline stays buffered for the
// next call.
std::string FixtureProcess::line() {
    for (;;) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string text = buffered_.substr(0, end);
            // One read may bring more than a line: of "ok\nca" this returns "ok" and keeps "ca".
            buffered_.erase(0, end + 1);
            return text;
        }
        pollfd ready{output_, POLLIN, 0};
        // A negative descriptor would make poll wait out the full 10 s, so a stopped process is
        // answered at once.
        if (output_ < 0 || ::poll(&ready, 1, 10000) <= 0) return "";
        char chunk[256];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) return "";
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string FixtureProcess::command(const std::string& text) {
    if (input_ < 0) return "";
    const std::string sent = text + "\n";
    // A fixture that has ended must not end the test with SIGPIPE.
    const sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    // A partial write counts as failure, and then no answer is awaited. The ignored SIGPIPE
    // applies to the whole process, so the old handler is put back straight after.
    const bool written = ::write(input_, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
    ::signal(SIGPIPE, old);
    return written ? line() : "";
}

void FixtureProcess::signal(int number) const {
    // With -1, the value after stop(), kill would signal every process we are allowed to signal.
    if (pid_ > 0) ::kill(pid_, number);
}

// May be called repeatedly: endChild() ignores a pid of -1. It sends SIGCONT before SIGTERM, so a
// child paused with SIGSTOP ends too, and it waits without a time limit.
void FixtureProcess::stop() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
    endChild(pid_);
    pid_ = -1;
}

TemporaryFolder::TemporaryFolder() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's. On failure path_ stays empty.
    char name[] = "/tmp/korvat-session-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool SessionBus::start(const std::string& folder) { return startWithServices(folder, ""); }

bool SessionBus::startWithServices(const std::string& folder, const std::string& serviceFolder) {
    error_.clear();
    const std::string config = folder + "/bus.conf";
    const std::string services = serviceFolder.empty() ? "" : "<servicedir>" + serviceFolder + "</servicedir>";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder << "/bus</listen>" << services
                          << "<auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the child whose pid we hold, so stop() and signal() reach it.
    // It prints its address on descriptor 1, the pipe that run() reads.
    return run({"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config});
}

bool SessionBus::startWithSystemConfig(const std::string& folder) {
    error_.clear();
    const char* config = "/usr/share/dbus-1/session.conf";
    if (::access(config, R_OK) != 0) {
        error_ = std::string(config) + " is missing (Debian package dbus-session-bus-common)";
        return false;
    }
    return run({"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", std::string("--config-file=") + config,
                "--address=unix:path=" + folder + "/bus"});
}

bool SessionBus::run(const std::vector<std::string>& arguments) {
    if (!daemon_.start(arguments)) {
        error_ = "dbus-daemon could not be started (Debian package dbus)";
        return false;
    }
    address_ = daemon_.line();
    // rfind with position 0 can match only at the start, so this is a prefix test, as in the
    // answers parsed below.
    if (address_.rfind("unix:", 0) != 0) {
        error_ = "dbus-daemon gave no address: \"" + address_ + "\"";
        daemon_.stop();
        return false;
    }
    return true;
}

bool IdleMonitor::start(const std::string& busAddress) {
    return service_.start({KORVAT_FIXTURES_DIR "/korvat-idle-monitor", busAddress}) && service_.line() == "ready";
}

bool IdleMonitor::set(const std::string& command) { return service_.command(command) == "ok"; }

int IdleMonitor::calls() {
    const std::string answer = service_.command("calls");
    // "calls 3" gives 3, read after the six characters of "calls "; any other answer, "" included,
    // gives -1.
    return answer.rfind("calls ", 0) == 0 ? std::atoi(answer.c_str() + 6) : -1;
}

namespace {

// The compositor fixture's flag for each protocol, given the version offered
// or 0 for none (tests/fixtures/idle_compositor.c): a protocol the tests
// offer is a row here.
struct ProtocolFlag {
    const char* name;
    const char* flag;
};
constexpr ProtocolFlag kProtocolFlags[] = {
    {kExtIdleNotifier, "--notifier"},
    {kKdeIdle, "--kde"},
};

}  // namespace

bool Compositor::start(const std::string& runtimeFolder, const std::vector<OfferedProtocol>& protocols, int seats) {
    std::vector<std::string> arguments = {KORVAT_FIXTURES_DIR "/korvat-idle-compositor"};
    // Runs parallel to kProtocolFlags, row for row. A protocol not asked for keeps 0, so the
    // default call passes "--notifier 2 --kde 0 --seats 1".
    std::vector<int> versions(std::size(kProtocolFlags), 0);
    for (const OfferedProtocol& offered : protocols) {
        const auto* row = std::find_if(std::begin(kProtocolFlags), std::end(kProtocolFlags),
                                       [&](const ProtocolFlag& p) { return std::strcmp(p.name, offered.name) == 0; });
        if (row == std::end(kProtocolFlags)) return false;
        versions[static_cast<std::size_t>(row - std::begin(kProtocolFlags))] = offered.version;
    }
    for (std::size_t i = 0; i < versions.size(); ++i)
        arguments.insert(arguments.end(), {kProtocolFlags[i].flag, std::to_string(versions[i])});
    arguments.insert(arguments.end(), {"--seats", std::to_string(seats)});
    if (!process_.start(arguments, {"XDG_RUNTIME_DIR=" + runtimeFolder})) return false;
    const std::string ready = process_.line();
    if (ready.rfind("ready ", 0) != 0) return false;
    name_ = ready.substr(6);
    return true;
}

bool Compositor::send(const std::string& command) { return process_.command(command) == "ok"; }

std::string Compositor::requests() {
    const std::string answer = process_.command("requests");
    return answer.rfind("requests", 0) == 0 ? answer.substr(answer.find_first_not_of(' ', 8)) : answer;
}

std::string Compositor::bound() {
    const std::string answer = process_.command("bound");
    // "bound ext:2 kde:1" gives "ext:2 kde:1". An empty result means either that nothing is bound
    // or that no valid answer came.
    return answer.rfind("bound", 0) == 0 && answer.size() > 6 ? answer.substr(6) : "";
}

int Compositor::connections() {
    const std::string answer = process_.command("connections");
    return answer.rfind("connections ", 0) == 0 ? std::atoi(answer.c_str() + 12) : -1;
}

std::string Compositor::seats() {
    const std::string answer = process_.command("seats");
    return answer.rfind("seats", 0) == 0 && answer.size() > 6 ? answer.substr(6) : "";
}

bool HostileCompositor::start(const std::string& runtimeFolder, const std::string& mode) {
    if (!process_.start({KORVAT_FIXTURES_DIR "/korvat-hostile-compositor", mode}, {"XDG_RUNTIME_DIR=" + runtimeFolder}))
        return false;
    const std::string ready = process_.line();
    if (ready.rfind("ready ", 0) != 0) return false;
    name_ = ready.substr(6);
    return true;
}

int HostileCompositor::accepted() {
    const std::string answer = process_.command("accepted");
    return answer.rfind("accepted ", 0) == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

bool HostilePeer::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{KORVAT_FIXTURES_DIR "/korvat-hostile-bus"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return process_.start(all) && process_.line() == "ready";
}

// Command and answer name are separate because a command may carry an argument: "calls Ping" is
// answered by "calls 2", which gives 2.
int HostilePeer::counted(const std::string& command, const std::string& name) {
    const std::string answer = process_.command(command);
    return answer.rfind(name + " ", 0) == 0 ? std::atoi(answer.c_str() + name.size() + 1) : -1;
}

BusSourceState busSourceState() {
    platform::InputSourceState states[platform::kMaxInputSources];
    platform::inputSourceStates(states);
    // The place of the bus source is fixed here as entry 1, so a change in the order of the input
    // sources must be followed here.
    return {states[1].outcome, states[1].step, states[1].cause};
}

std::string describe(const BusSourceState& state) {
    std::string text = state.outcome;
    // The step is written for "failed" only: failed, "name owner" and "timeout" give "failed at
    // name owner: timeout", while a waiting state shows just its cause.
    if (state.outcome == "failed" && !state.step.empty()) text += " at " + state.step;
    if (!state.cause.empty()) text += ": " + state.cause;
    return text;
}

// Valgrind loads its own vgpreload libraries into the program through LD_PRELOAD.
bool underValgrind() {
    const char* preloaded = std::getenv("LD_PRELOAD");
    return preloaded && std::strstr(preloaded, "vgpreload");
}

// Decided when the tests are built, not detected at run time.
bool underEmulator() {
#if KORVAT_UNDER_EMULATOR
    return true;
#else
    return false;
#endif
}

bool nativeBudget() { return !underValgrind() && !underEmulator(); }

// The product's own budget natively (150 ms); under an emulator sharing two
// busy cores the bus's first connection alone can take a second.
int callBudgetMs() { return underValgrind() ? 5000 : underEmulator() ? 3000 : 150; }

// Natively this passes 0 and not the 150 of callBudgetMs(), which is a copy for measuring and has
// to follow the product's value.
void useCallBudgetForThisRun() { platform::system::setInputCallBudget(nativeBudget() ? 0 : callBudgetMs()); }

// 250 ms natively, 4000 under an emulator, 6000 under valgrind.
double callBoundMs() { return callBudgetMs() + (nativeBudget() ? 100.0 : 1000.0); }

int pastRetryMs() { return static_cast<int>(platform::input::kRetryMs) + 500; }

namespace {
constexpr const char* kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                             "XDG_RUNTIME_DIR"};
}

void enterTestSession(const std::string& runtimeFolder) {
    KorvatSetPlatformControl(nullptr);
    useCallBudgetForThisRun();
    platform::system::resetInputSource();
    for (const char* name : kSessionVariables) unsetenv(name);
    // Must follow the loop, which removes this variable as well.
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
}

// The variables are not set back to their values from before enterTestSession().
void leaveTestSession() {
    platform::system::resetInputSource();
    for (const char* name : kSessionVariables) unsetenv(name);
}

std::vector<std::string> openSockets() {
    std::vector<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        if (!failed && target.rfind("socket:", 0) == 0) sockets.push_back(target);
    }
    // Sorted, so that two lists compare equal whatever descriptor numbers the sockets have.
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

// The count includes the descriptor the iterator itself holds on the folder, so compare two
// results rather than reading one as exact.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace korvat::testing
