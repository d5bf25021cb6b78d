#include "tests/support/desktops.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "tests/support/spawn.h"
#include "tests/support/x_server.h"

namespace korvat::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How each desktop is found, started and given input. Its socket's name is
// chosen here where the compositor takes one (sway names its own).
struct Recipe {
    const char* program;
    const char* package;
    const char* input;  // korvat-wayland-input's protocol, "bus" for mutter's, "" for none
};

const Recipe& recipeOf(DesktopKind kind) {
    static const Recipe recipes[] = {
        {"mutter", "mutter", "bus"},
        {"kwin_wayland", "kwin-wayland", "fake-input"},
        {"sway", "sway", "virtual-pointer"},
        {"weston", "weston", ""},
    };
    return recipes[static_cast<int>(kind)];
}

constexpr const char* kSocket = "wayland-korvat";
// sway refuses to run as root: under root it runs as this user, which every
// Debian has.
constexpr const char* kUnprivilegedUser = "nobody";
// A compositor on a busy machine may take many seconds to come up.
constexpr auto kStartDeadline = std::chrono::seconds(30);
// A new client answered within this (a process started, connected and
// answered) finds the compositor settled; after kSettleDeadline it is taken as it is.
constexpr auto kPromptAnswer = std::chrono::milliseconds(50);
constexpr auto kSettleDeadline = std::chrono::seconds(5);

bool isSocket(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The protocols the Wayland input fixture was built with, as it lists them
// when given none.
std::string inputProtocols() {
    FixtureProcess fixture;
    if (!fixture.start({KORVAT_FIXTURES_DIR "/korvat-wayland-input"})) return "";
    return fixture.line();
}

}  // namespace

std::string Desktop::missing() const {
    const Recipe& recipe = recipeOf(kind_);
    if (programOnPath(recipe.program).empty())
        return std::string(recipe.program) + " is not installed (Debian package " + recipe.package + ")";
    if (kind_ == DesktopKind::KWin && inputProtocols().find("fake-input") == std::string::npos)
        return "the input fixture was built without KWin's fake input, whose XML it takes from the Debian package "
               "plasma-wayland-protocols: install it and build again";
    if (kind_ == DesktopKind::Sway && ::geteuid() == 0 && programOnPath("setpriv").empty())
        return "setpriv is not installed (Debian package util-linux)";
    if (kind_ == DesktopKind::Sway && ::geteuid() == 0 && !::getpwnam(kUnprivilegedUser))
        return std::string("sway runs as the user ") + kUnprivilegedUser + ", which this system lacks";
    return "";
}

bool Desktop::fail(const std::string& message) {
    error_ = message;
    const std::string tail = logTail();
    if (!tail.empty()) error_ += "; its last output:\n" + tail;
    stop();
    return false;
}

bool Desktop::start() {
    stop();
    error_.clear();
    work_ = std::make_unique<TemporaryFolder>();
    runtime_ = std::make_unique<TemporaryFolder>();
    if (work_->path().empty() || runtime_->path().empty()) return fail("no temporary folder");
    // The compositors write their settings and caches there, not in the user's home.
    std::error_code ignored;
    std::filesystem::create_directory(work_->path() + "/home", ignored);
    log_ = work_->path() + "/compositor.log";
    if (!bus_.start(work_->path())) return fail(bus_.error());
    if (!startCompositor()) return false;
    if (!waitForSocket(kind_ == DesktopKind::Sway ? "" : kSocket)) return false;
    return startInput();
}

bool Desktop::startCompositor() {
    const Recipe& recipe = recipeOf(kind_);
    const std::string& runtime = runtime_->path();
    std::string home = work_->path() + "/home";
    std::vector<std::string> variables = {"XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                          "GSETTINGS_BACKEND=memory"};
    std::vector<std::string> command;
    switch (kind_) {
        case DesktopKind::Mutter:
            command = {"mutter",   "--headless",        "--wayland", "--no-x11", "--virtual-monitor",
                       "1024x768", "--wayland-display", kSocket};
            break;
        case DesktopKind::KWin: {
            // Debian's binary carries a file capability (cap_sys_resource) that
            // a container may refuse to grant; a copy has none.
            const std::string copy = work_->path() + "/kwin_wayland";
            std::error_code failed;
            std::filesystem::copy_file(programOnPath(recipe.program), copy, failed);
            if (failed) return fail("kwin_wayland could not be copied: " + failed.message());
            variables.insert(variables.end(),
                             {"QT_QPA_PLATFORM=wayland-org.kde.kwin.qpa", "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"});
            command = {
                copy, "--virtual", "--socket", kSocket, "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"};
            break;
        }
        case DesktopKind::Sway: {
            const std::string config = runtime + "/sway.conf";
            std::ofstream(config) << "xwayland disable\n";
            home = runtime;
            variables.insert(variables.end(),
                             {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
            command = {"sway", "-c", config};
            if (::geteuid() != 0) break;
            // sway refuses to run as root: it runs as another user, whose own
            // runtime folder (mode 0700) holds its configuration.
            const passwd* user = ::getpwnam(kUnprivilegedUser);
            if (!user) return fail(std::string("no user ") + kUnprivilegedUser);
            if (::chown(runtime.c_str(), user->pw_uid, user->pw_gid) != 0 ||
                ::chown(config.c_str(), user->pw_uid, user->pw_gid) != 0)
                return fail("sway's runtime folder could not be given to " + std::string(kUnprivilegedUser));
            // A change of user clears the parent-death signal: setpriv sets it again.
            command.insert(command.begin(),
                           {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                            "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--pdeathsig=KILL"});
            break;
        }
        case DesktopKind::Weston:
            command = {"weston", "--backend=headless-backend.so", std::string("--socket=") + kSocket};
            break;
    }
    // Mesa finds its cache through the user's entry, not HOME: each of the
    // user's folders is named.
    variables.push_back("HOME=" + home);
    for (const auto& [name, folder] :
         {std::pair{"XDG_CACHE_HOME", "/.cache"}, std::pair{"XDG_CONFIG_HOME", "/.config"},
          std::pair{"XDG_DATA_HOME", "/.local/share"}, std::pair{"XDG_STATE_HOME", "/.local/state"}})
        variables.push_back(std::string(name) + "=" + home + folder);
    // Its output to a log of its own; no display of the test's.
    std::vector<std::string> arguments = {"sh",
                                          "-c",
                                          "log=$1; shift; exec \"$@\" >\"$log\" 2>&1",
                                          "sh",
                                          log_,
                                          "env",
                                          "-u",
                                          "DISPLAY",
                                          "-u",
                                          "WAYLAND_DISPLAY",
                                          "-u",
                                          "WAYLAND_SOCKET"};
    arguments.insert(arguments.end(), variables.begin(), variables.end());
    arguments.insert(arguments.end(), command.begin(), command.end());
    startedAt_ = Clock::now();
    if (!compositor_.start(arguments)) return fail(std::string(recipe.program) + " could not be started");
    return true;
}

// Waits until the compositor's socket is there (name "": the first
// wayland-N socket in the runtime folder).
bool Desktop::waitForSocket(const std::string& name) {
    const auto deadline = Clock::now() + kStartDeadline;
    while (Clock::now() < deadline) {
        if (!name.empty()) {
            if (isSocket(runtime_->path() + "/" + name)) {
                display_ = name;
                return true;
            }
        } else {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(runtime_->path(), ignored)) {
                const std::string file = entry.path().filename().string();
                if (file.rfind("wayland-", 0) == 0 && isSocket(entry.path().string())) {
                    display_ = file;
                    return true;
                }
            }
        }
        pause(50);
    }
    return fail(std::string(recipeOf(kind_).program) + " made no socket within 30 s");
}

// Starts the input fixture once the compositor answers it: mutter once its
// idle monitor answers and its remote desktop session has started; the
// others once they offer the protocol (weston: once it answers at all).
bool Desktop::startInput() {
    const Recipe& recipe = recipeOf(kind_);
    const auto deadline = Clock::now() + kStartDeadline;
    std::string last;
    if (kind_ == DesktopKind::Mutter) {
        if (!input_.start({KORVAT_FIXTURES_DIR "/korvat-mutter-input", bus_.address()}) || input_.line() != "ready")
            return fail("korvat-mutter-input did not connect to the bus");
        while (Clock::now() < deadline && monitorIdleMs() < 0) pause(50);
        while (Clock::now() < deadline && (last = input_.command("session")) != "ok") pause(50);
        if (last != "ok") return fail("mutter's idle monitor or remote desktop did not answer: " + last);
        return true;
    }
    // A compositor just started answers a new client slowly (KWin: 100 to
    // 200 ms for its first ones), which the plug-in's first call must not
    // meet: a client is connected afresh until one is answered at once, for
    // some seconds at most.
    const std::string protocol = *recipe.input ? recipe.input : "virtual-pointer";
    const auto settled = Clock::now() + kSettleDeadline;
    while (Clock::now() < deadline) {
        const auto started = Clock::now();
        if (!input_.start({KORVAT_FIXTURES_DIR "/korvat-wayland-input", protocol},
                          {"WAYLAND_DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + runtime_->path()}))
            return fail("korvat-wayland-input could not be started");
        last = input_.line();
        // weston offers no such protocol: its answer is all that is waited for.
        const bool answered = last == "ready" || (!*recipe.input && last.rfind("missing ", 0) == 0);
        if (answered && (Clock::now() - started < kPromptAnswer || Clock::now() > settled)) {
            if (!*recipe.input) input_.stop();
            return true;
        }
        input_.stop();
        pause(100);
    }
    return fail(std::string(recipe.program) + " did not take input through " + protocol + ": " + last);
}

void Desktop::stop() {
    input_.stop();
    compositor_.stop();
    bus_.stop();
    runtime_.reset();
    work_.reset();
    display_.clear();
}

bool Desktop::input() { return *recipeOf(kind_).input && input_.command("motion") == "ok"; }

long long Desktop::monitorIdleMs() {
    if (kind_ != DesktopKind::Mutter) return -1;
    const std::string answer = input_.command("idle");
    return answer.rfind("idle ", 0) == 0 ? std::atoll(answer.c_str() + 5) : -1;
}

std::string Desktop::logTail() const {
    std::ifstream file(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
        if (lines.size() > 8) lines.erase(lines.begin());
    }
    std::string tail;
    for (const std::string& line : lines) tail += line + "\n";
    return tail;
}

}  // namespace korvat::testing
