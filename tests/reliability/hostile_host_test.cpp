// Hosts that lack entry points: for every entry point in turn, and for a host
// that knows nothing but its version, start-up runs for each host version and
// every registered member is then called once. Nothing may crash, the host
// must see no protocol fault and get back every reference, and every member
// answers as on a complete host or with its neutral value.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simhost/simhost.h"
#include "tests/reliability/member_sweep.h"
#include "tests/support/fixture.h"

namespace reliability {
namespace {

struct VersionCase {
    std::optional<double> version;
    const char* label;
};

// Printed by name: gtest would otherwise dump the bytes, padding included.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.label; }

const std::vector<VersionCase>& versions() {
    static const std::vector<VersionCase> cases = {
        {std::nullopt, "none"}, {2012.0, "v2012_0"}, {2013.0, "v2013_0"}, {2021.03, "v2021_03"}, {3000.0, "v3000_0"}};
    return cases;
}

HostSetup setupFor(std::optional<double> version) {
    HostSetup setup;
    setup.pluginPath = korvat::testing::pluginPath();
    setup.version = version;
    return setup;
}

// What a complete host of each version sees: the yardstick for the others.
const HostRun& completeHost(std::optional<double> version) {
    static std::map<std::optional<double>, HostRun> runs;
    auto found = runs.find(version);
    if (found == runs.end()) found = runs.emplace(version, runHost(setupFor(version))).first;
    return found->second;
}

bool isRegistrationEntry(const std::string& name) { return name.rfind("PluginRegister", 0) == 0; }

// Every registration of run appears in complete, in the same order.
bool isSubsequence(const std::vector<std::string>& run, const std::vector<std::string>& complete) {
    auto at = complete.begin();
    for (const std::string& r : run) {
        at = std::find(at, complete.end(), r);
        if (at == complete.end()) return false;
        ++at;
    }
    return true;
}

void expectSurvived(const HostRun& run, const HostRun& complete, const std::string& missing) {
    ASSERT_TRUE(run.loaded) << run.error;
    EXPECT_TRUE(run.faults.empty()) << ::testing::PrintToString(run.faults);
    EXPECT_EQ(run.balance, "");
    EXPECT_TRUE(run.sweep.problems.empty()) << ::testing::PrintToString(run.sweep.problems);
    if (missing.empty() || !isRegistrationEntry(missing)) {
        EXPECT_EQ(run.registrations, complete.registrations);
    } else {
        EXPECT_TRUE(isSubsequence(run.registrations, complete.registrations));
    }
    for (const auto& [member, result] : run.sweep.results) {
        auto expected = complete.sweep.results.find(member);
        if (expected == complete.sweep.results.end()) {
            ADD_FAILURE() << member << " is called only on the incomplete host";
            continue;
        }
        if (result != expected->second) {
            EXPECT_TRUE(neutralResult(result)) << member << " answered " << result << ", a complete host gets "
                                               << expected->second;
        }
    }
}

TEST(HostileHostTest, CompleteHostsAreTheYardstick) {
    for (const VersionCase& v : versions()) {
        SCOPED_TRACE(v.label);
        const HostRun& run = completeHost(v.version);
        expectSurvived(run, run, "");
        EXPECT_FALSE(run.registrations.empty());
        // Every member registered is reached: classes, extensions, methods, modules.
        EXPECT_GE(run.sweep.calls, 40);
        EXPECT_EQ(run.sweep.refusedInstances, 1);  // MemoryStatisticsZVK
        std::printf("[ figures  ] %s: %zu registrations, %d member calls\n", v.label, run.registrations.size(),
                    run.sweep.calls);
    }
}

struct MissingCase {
    VersionCase version;
    std::string entry;
};

std::vector<MissingCase> missingCases() {
    std::vector<MissingCase> cases;
    for (const VersionCase& v : versions())
        for (const std::string& name : simhost::entryPointNames()) cases.push_back({v, name});
    return cases;
}

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.version.label << " without " << c.entry; }

class MissingEntryTest : public ::testing::TestWithParam<MissingCase> {};

// A host that lacks one half of a reference pair cannot stay balanced, since
// a missing entry point does nothing: without the release entry the plug-in's
// references stay; without the taking entry its releases drop references it
// never took. Everything else about such a host must hold all the same.
bool onlyKeptReferences(const std::string& balance) {
    std::size_t start = 0;
    while (start < balance.size()) {
        std::size_t end = balance.find('\n', start);
        std::string line = balance.substr(start, end - start);
        if (line.find("still has") == std::string::npos || line.rfind("fault:", 0) == 0) return false;
        start = end == std::string::npos ? balance.size() : end + 1;
    }
    return true;
}

TEST_P(MissingEntryTest, StartUpAndEveryMemberSurvive) {
    const MissingCase& c = GetParam();
    HostSetup setup = setupFor(c.version.version);
    setup.missing = {c.entry};
    HostRun run = runHost(setup);
    // Without "REALGetRBVersion" any host is a host of no version.
    const HostRun& complete = completeHost(c.entry == "REALGetRBVersion" ? std::nullopt : c.version.version);
    if (c.entry == "REALUnlockString" || c.entry == "REALUnlockObject") {
        EXPECT_TRUE(run.faults.empty()) << ::testing::PrintToString(run.faults);
        EXPECT_TRUE(onlyKeptReferences(run.balance)) << run.balance;
        run.balance.clear();
    } else if (c.entry == "REALLockString" || c.entry == "REALLockObject") {
        for (const std::string& fault : run.faults)
            EXPECT_NE(fault.find("used after its release"), std::string::npos) << fault;
        run.faults.clear();
        run.balance.clear();
    }
    expectSurvived(run, complete, c.entry);
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, MissingEntryTest, ::testing::ValuesIn(missingCases()),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.version.label) + "_" + info.param.entry;
                         });

class VersionOnlyHostTest : public ::testing::TestWithParam<VersionCase> {};

// A resolver that answers null for everything but "REALGetRBVersion": the
// plug-in registers nothing (there is no way to), and must not crash trying.
TEST_P(VersionOnlyHostTest, RegistersNothingAndSurvives) {
    HostSetup setup = setupFor(GetParam().version);
    setup.onlyVersionEntry = true;
    HostRun run = runHost(setup);
    ASSERT_TRUE(run.loaded) << run.error;
    EXPECT_TRUE(run.registrations.empty());
    EXPECT_TRUE(run.faults.empty()) << ::testing::PrintToString(run.faults);
    EXPECT_EQ(run.balance, "");
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, VersionOnlyHostTest, ::testing::ValuesIn(versions()),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.label; });

}  // namespace
}  // namespace reliability
