// One inspection: a simulated host of a chosen version, a fresh load of a
// built plug-in binary into it, and what the host saw during start-up. The
// session stays alive after start-up so that registered members can be
// called later on the same host.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "simhost/log_capture.h"
#include "simhost/platform_control.h"
#include "simhost/plugin_library.h"
#include "simhost/simhost.h"

namespace inspect {

class Session {
public:
    // hostVersion: what the host reports through "REALGetRBVersion"; nullopt
    // for a host that has no such entry point.
    Session(std::string pluginPath, std::optional<double> hostVersion);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the binary and hands it the simulated platform; false with error() set.
    bool load();
    // Calls REALPluginMain with the host's resolver.
    void startUp();

    const std::string& pluginPath() const { return pluginPath_; }
    const std::string& error() const { return error_; }

    simhost::SimHost host;
    simhost::PlatformControl platform;
    simhost::LogCapture log;
    std::unique_ptr<simhost::PluginLibrary> library;

private:
    std::string pluginPath_;
    std::string error_;
};

}  // namespace inspect
