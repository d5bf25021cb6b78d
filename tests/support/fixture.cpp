/*
 * Runs each in-process test inside one scenario: the plug-in's process-wide state is reset, a
 * simulated host and platform control are installed, and both are taken out again before the
 * scenario that owns them is destroyed. useHost and TearDown both go through finishScenario, so a
 * test that switches hosts has the earlier one checked too. LoadedPlugin hands the same kind of
 * control to a separately loaded binary through its exported entry.
 */
#include "tests/support/fixture.h"

#include "host/binding.h"
#include "host/startup.h"
#include "plugin/entry.h"
#include "runtime/log.h"

namespace korvat::testing {

std::string pluginPath() { return KORVAT_PLUGIN_PATH; }

// A function-local static exists from its first use, so RegisterReset objects in other source
// files can add to it during static initialization, in whatever order they run.
std::vector<ResetFunction>& extraResets() {
    static std::vector<ResetFunction> resets;
    return resets;
}

void resetProcessState() {
    host::resetBinding();
    hostVersion = 0.0;
    definitionVersion = 15;
    partName = nullptr;
    setDebugging(0);
    KorvatSetPlatformControl(nullptr);
    for (auto* reset : extraResets()) reset();
}

HostScenario::HostScenario(std::optional<double> version) : host(version) {}

HostScenario::~HostScenario() = default;

std::string HostScenario::balanceReport() {
    host.clearRaised();
    return host.balanceReport();
}

void InProcessTest::SetUp() {
    resetProcessState();
    useHost(2021.03);
}

void InProcessTest::useHost(std::optional<double> version) {
    finishScenario();
    resetProcessState();
    scenario = std::make_unique<HostScenario>(version);
    KorvatPlatformControl table = scenario->platform.table();
    KorvatSetPlatformControl(&table);
    host::setResolver(scenario->host.resolver());
}

void InProcessTest::startUp() { REALPluginMain(scenario->host.resolver()); }

// Does nothing without a scenario, so the first useHost of a test and a repeated call pass
// through.
void InProcessTest::finishScenario() {
    if (!scenario) return;
    if (checkBalance) {
        std::string report = scenario->balanceReport();
        EXPECT_EQ(report, "") << "the host is not balanced";
    }
    // Blocks handed to the host at registration stay with it; the control goes
    // before the scenario so that nothing is freed through a dead table.
    KorvatSetPlatformControl(nullptr);
    host::resetBinding();
    scenario.reset();
}

void InProcessTest::TearDown() {
    finishScenario();
    resetProcessState();
}

LoadedPlugin::LoadedPlugin(HostScenario& s, const std::string& path) : library(path), scenario(s) {
    if (library.loaded() && library.entries().setPlatformControl) {
        KorvatPlatformControl table = scenario.platform.table();
        library.entries().setPlatformControl(&table);
    }
}

void LoadedPlugin::startUp(bool withResolver) {
    library.entries().main(withResolver ? scenario.host.resolver() : nullptr);
}

}  // namespace korvat::testing
