// An X server of the test's own: Xvfb on a free display number, started and
// stopped by the test, and X clients (xdotool) run against it. Linux only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

    // ":N", valid while the server runs.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // Runs a program with DISPLAY naming this server; true when it exits with 0.
    bool run(const std::vector<std::string>& arguments) const;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace korvat::testing
