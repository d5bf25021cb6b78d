// Test fixtures: a simulated host with its log capture and platform control,
// around either the plug-in linked into the test (in-process) or a fresh load
// of the built binary. Every test ends by checking the host's balance: no
// protocol fault, no reference left with the plug-in, no record undisposed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simhost/log_capture.h"
#include "simhost/platform_control.h"
#include "simhost/plugin_library.h"
#include "simhost/simhost.h"

namespace korvat::testing {

// The interface marker the host looks for, stated here apart from the
// product's (host/interface_marker.h), so that a change there is caught.
inline constexpr const char* kInterfaceMarker = "$$ Plugin version: 22.4 (2022) $$";

// The declaration of the host's GetTrueFolderItem, as the host language has
// it, apart from the one the plug-in loads it by and the simulated host serves.
inline constexpr const char* kGetTrueFolderItemDeclaration =
    "GetTrueFolderItem(path As String, pathMode As Integer) As FolderItem";

// The built plug-in binary (the DLL, the .so), by its absolute path.
std::string pluginPath();

// Puts the linked-in plug-in's process-wide state back as at load.
void resetProcessState();

// Layers with process-wide state of their own add its reset here, through a
// static RegisterReset in their test support.
using ResetFunction = void (*)();
std::vector<ResetFunction>& extraResets();
struct RegisterReset {
    explicit RegisterReset(ResetFunction f) { extraResets().push_back(f); }
};

// A host and what it observes; one scenario at a time.
class HostScenario {
public:
    explicit HostScenario(std::optional<double> version = 2021.03);
    ~HostScenario();

    simhost::SimHost host;
    simhost::PlatformControl platform;
    simhost::LogCapture log;

    std::vector<std::string> lines() { return log.lines(); }
    // Releases what the host side still holds (raised exceptions), then reports.
    std::string balanceReport();
};

// For tests of single plug-in functions linked into the test binary.
class InProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new scenario (the previous one is checked and dropped) with the resolver
    // handed to the binding and the platform control installed.
    void useHost(std::optional<double> version);
    // Runs the linked-in REALPluginMain against the current scenario.
    void startUp();

    simhost::SimHost& host() { return scenario->host; }
    simhost::PlatformControl& platform() { return scenario->platform; }
    std::vector<std::string> lines() { return scenario->lines(); }
    void clearLines() { scenario->log.clear(); }
    // Set to false in a test that leaves references behind on purpose.
    bool checkBalance = true;

    std::unique_ptr<HostScenario> scenario;

private:
    void finishScenario();
};

// A fresh load of the built plug-in, started up against a scenario.
class LoadedPlugin {
public:
    // Loads the binary and installs the scenario's platform control in it.
    LoadedPlugin(HostScenario& scenario, const std::string& path = pluginPath());
    bool loaded() const { return library.loaded(); }
    // Calls the exported REALPluginMain with the host's resolver (or null).
    void startUp(bool withResolver = true);

    simhost::PluginLibrary library;
    HostScenario& scenario;
};

}  // namespace korvat::testing
