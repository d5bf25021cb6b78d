// Start-up in-process: the version thresholds, partName, the null resolver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/startup.h"
#include "plugin/entry.h"
#include "tests/support/fixture.h"

namespace korvat {
namespace {

using testing::InProcessTest;

TEST(DefinitionVersionTest, ThresholdsPickTheFirstRowThatApplies) {
    struct Case {
        double version;
        std::int32_t expected;
    };
    const double below2012 = std::nextafter(2012.0, 0.0);
    for (Case c : {Case{0.0, 9}, Case{2011.99, 9}, Case{below2012, 9}, Case{2012.0, 10}, Case{2012.99, 10},
                   Case{2013.0, 11}, Case{2013.02, 11}, Case{2013.03, 12}, Case{2013.04, 13}, Case{2021.03, 13},
                   Case{3000.0, 13}, Case{-1.0, 9}, Case{std::numeric_limits<double>::quiet_NaN(), 9}}) {
        EXPECT_EQ(definitionVersionFor(c.version), c.expected) << c.version;
    }
}

class StartUpTest : public InProcessTest {};

// The only full start-up in this program: registration edits the static
// catalogue in place, so further start-ups belong in fresh loads (scenario tests).
TEST_F(StartUpTest, HostWithoutVersionGetsTheOldestBehaviourAndThePartName) {
    useHost(std::nullopt);
    startUp();
    EXPECT_EQ(hostVersion, 0.0);
    EXPECT_EQ(definitionVersion, 9);
    EXPECT_STREQ(partName, "Korvat");
    EXPECT_EQ(host().reportedDefinitionVersion, 9);
}

TEST_F(StartUpTest, NullResolverRegistersNothing) {
    hostVersion = 0.0;
    REALPluginMain(nullptr);
    EXPECT_EQ(definitionVersion, 9);
    EXPECT_EQ(partName, nullptr);
    EXPECT_TRUE(host().resolverLog.empty());
    EXPECT_TRUE(host().registrations.empty());
}

// Where it lies in the built binary is the version_marker test's.
TEST(VersionMarkerTest, IsTheMarkerText) { EXPECT_STREQ(versionMarker, testing::kInterfaceMarker); }

}  // namespace
}  // namespace korvat
