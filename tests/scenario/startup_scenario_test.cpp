// Start-up of the built binary, one fresh load per scenario.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/fixture.h"

namespace korvat {
namespace {

using testing::HostScenario;
using testing::LoadedPlugin;

// Loads the built plug-in into a fresh simulated host for each scenario and checks what start-up
// asked for, reported and registered. A scenario owns the host and must outlive the plug-in loaded
// into it; where the reference balance is checked, an inner block unloads the plug-in first. The
// last test starts nothing and searches the binary's bytes for a marker.
struct VersionCase {
    std::optional<double> version;
    int expected;
};

class LoadedStartUpTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(LoadedStartUpTest, ReportsTheDefinitionVersionForTheHostVersion) {
    HostScenario scenario(GetParam().version);
    {
        LoadedPlugin plugin(scenario);
        ASSERT_TRUE(plugin.loaded()) << plugin.library.error();
        plugin.startUp();
        EXPECT_EQ(scenario.host.reportedDefinitionVersion, GetParam().expected);
        // Fatal because the next two lines index the log. The host's version has to be asked for
        // first, as the definition version to report depends on it.
        ASSERT_GE(scenario.host.resolverLog.size(), 2u);
        EXPECT_EQ(scenario.host.resolverLog[0], "REALGetRBVersion");
        EXPECT_EQ(scenario.host.resolverLog[1], "RegisterPluginVersion");
    }
    EXPECT_EQ(scenario.balanceReport(), "");
}

// Values sit at the thresholds: 2011.99 still gives 9 and 2012.0 gives 10, while 2013.03 and
// 2013.04 separate 12 from 13.
INSTANTIATE_TEST_SUITE_P(HostVersions, LoadedStartUpTest,
                         ::testing::Values(VersionCase{std::nullopt, 9}, VersionCase{2011.99, 9},
                                           VersionCase{2012.0, 10}, VersionCase{2013.0, 11}, VersionCase{2013.03, 12},
                                           VersionCase{2013.04, 13}, VersionCase{2021.03, 13}));

TEST(LoadedStartUp, NullResolverAsksNothingAndRegistersNothing) {
    HostScenario scenario(2021.03);
    LoadedPlugin plugin(scenario);
    ASSERT_TRUE(plugin.loaded()) << plugin.library.error();
    // Passing false starts the plug-in without a resolver, so it has no means of reaching the host
    // at all.
    plugin.startUp(false);
    EXPECT_TRUE(scenario.host.resolverLog.empty());
    EXPECT_TRUE(scenario.host.registrations.empty());
    EXPECT_FALSE(scenario.host.reportedDefinitionVersion);
}

TEST(LoadedStartUp, EachLoadStartsFromFreshState) {
    HostScenario first(2013.0);
    {
        LoadedPlugin plugin(first);
        plugin.startUp();
        EXPECT_EQ(first.host.reportedDefinitionVersion, 11);
    }
    first.host.reportedDefinitionVersion.reset();
    HostScenario second(std::nullopt);
    LoadedPlugin plugin(second);
    plugin.startUp();
    // A stale hostVersion from the first load would give 11 again.
    EXPECT_EQ(second.host.reportedDefinitionVersion, 9);
}

TEST(LoadedStartUp, MissingRegisterPluginVersionStillRegistersEverything) {
    HostScenario scenario(2021.03);
    // Has to be set before startUp(), which is when the plug-in looks up the host's functions.
    scenario.host.missing.insert("RegisterPluginVersion");
    {
        LoadedPlugin plugin(scenario);
        ASSERT_TRUE(plugin.loaded()) << plugin.library.error();
        plugin.startUp();
    }
    EXPECT_FALSE(scenario.host.reportedDefinitionVersion);
    EXPECT_FALSE(scenario.host.registrations.empty());
    // The globals module is named after the part.
    EXPECT_NE(scenario.host.findRegistration(simhost::RegistrationKind::Module, "KorvatGlobalsZVK"), nullptr);
    EXPECT_EQ(scenario.balanceReport(), "");
}

TEST(LoadedBinary, CarriesTheVersionMarker) {
    // Binary mode keeps Windows from translating line ends or stopping at a 0x1A byte before the
    // marker is reached.
    std::ifstream in(testing::pluginPath(), std::ios::binary);
    ASSERT_TRUE(in) << testing::pluginPath();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find(testing::kInterfaceMarker), std::string::npos);
}

}  // namespace
}  // namespace korvat
