// The real desktops, as Debian 12 packages them: mutter, KWin, sway and
// weston, each started headless in a session of its own (a runtime folder, a
// home folder and a session bus), with a native program that gives it input
// (tests/fixtures). Every process is a FixtureProcess, ended with the Desktop.
// Linux only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/session.h"

namespace korvat::testing {

enum class DesktopKind { Mutter, KWin, Sway, Weston };

class Desktop {
public:
    explicit Desktop(DesktopKind kind) : kind_(kind) {}
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop() { stop(); }

    // Why this desktop cannot run here (its program or a fixture missing,
    // naming the Debian package), or "" when it can.
    std::string missing() const;
    // Starts the bus, the compositor and its input, and waits until the
    // compositor answers; false with error() set when it does not.
    bool start();
    void stop();
    const std::string& error() const { return error_; }

    // For XDG_RUNTIME_DIR, WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS.
    const std::string& runtimeFolder() const { return runtime_->path(); }
    const std::string& waylandDisplay() const { return display_; }
    const std::string& busAddress() const { return bus_.address(); }
    // When the compositor was started.
    std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }

    // Moves the pointer through the desktop's own input protocol; true once
    // the compositor has taken it. Not for weston, which has no seat.
    bool input();
    // GNOME's idle monitor's own answer in milliseconds, -1 when none (mutter only).
    long long monitorIdleMs();
    // Sends the compositor a signal (SIGSTOP, SIGCONT).
    void signal(int number) const { compositor_.signal(number); }
    // The last lines the compositor wrote, for a failure's message.
    std::string logTail() const;

private:
    bool fail(const std::string& message);
    bool startCompositor();
    bool waitForSocket(const std::string& name);
    bool startInput();

    DesktopKind kind_;
    std::unique_ptr<TemporaryFolder> work_;
    std::unique_ptr<TemporaryFolder> runtime_;
    SessionBus bus_;
    FixtureProcess compositor_;
    FixtureProcess input_;
    std::string display_;
    std::string log_;
    std::string error_;
    std::chrono::steady_clock::time_point startedAt_{};
};

}  // namespace korvat::testing
