// Failing memory everywhere: for each host version, allocation number N fails
// for every N from 1 to the number of allocations that start-up and one call
// of every member make. Nothing may crash; the host (which validates every
// record it is handed) sees no fault and gets every reference back; start-up
// loses at most the one definition it was building and goes on with the
// next; the members answer as usual or with their neutral value; and the only
// new log lines are the ones written for a failed allocation. Where the host
// has the Debugging property the whole run is made with it on and with it
// off: switched off, a failure at run time writes no line at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/member_sweep.h"
#include "tests/support/fixture.h"

namespace reliability {
namespace {

const std::string kModuleWarning = "ZVK Debug: Warning: Failed to allocate memory for module definition.";
const std::string kMethodsWarning = "ZVK Debug: Warning: Failed to allocate memory for method definitions.";

// Lines a failed allocation may add at run time (the sweep runs with
// Debugging on where the host has the property).
const std::set<std::string>& runtimeFailureLines() {
    static const std::set<std::string> lines = {
        "ZVK Debug: Out of memory in REALBuildUnicodeStringUTF32.",
        "ZVK Debug: Out of Memory.",
        "ZVK Debug: Out of memory",
        "ZVK Debug: REALBuildUnicodeString failed",
    };
    return lines;
}

// A line with its handles and pointers (runs of 8 or 16 hex digits) masked,
// since those differ from load to load.
std::string masked(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t j = i;
        while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j])) &&
               !std::islower(static_cast<unsigned char>(line[j])))
            ++j;
        if (j - i == 8 || j - i == 16) {
            out += "<pointer>";
            i = j;
        } else if (j > i) {
            out.append(line, i, j - i);
            i = j;
        } else {
            out += line[i++];
        }
    }
    return out;
}

struct VersionCase {
    std::optional<double> version;
    const char* label;
    bool debugging = true;  // what the sweep writes to Debugging (only hosts with the property have it)
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.label << (c.debugging ? "" : " quiet"); }

class AllocationFailureTest : public ::testing::TestWithParam<VersionCase> {
protected:
    HostRun run(std::int64_t failAt) {
        HostSetup setup;
        setup.pluginPath = korvat::testing::pluginPath();
        setup.version = GetParam().version;
        setup.failAllocation = failAt;
        setup.sweepOptions.debugging = GetParam().debugging;
        return runHost(setup);
    }
};

// How many of complete's registrations are missing from run (run must keep their order).
std::ptrdiff_t missingRegistrations(const std::vector<std::string>& run, const std::vector<std::string>& complete,
                                    std::vector<std::string>* missing) {
    auto at = complete.begin();
    for (const std::string& r : run) {
        auto found = std::find(at, complete.end(), r);
        if (found == complete.end()) return -1;
        missing->insert(missing->end(), at, found);
        at = found + 1;
    }
    missing->insert(missing->end(), at, complete.end());
    return static_cast<std::ptrdiff_t>(missing->size());
}

TEST_P(AllocationFailureTest, EveryAllocationOfStartUpAndEveryMemberMayFail) {
    const HostRun complete = run(0);
    ASSERT_TRUE(complete.loaded) << complete.error;
    ASSERT_EQ(complete.balance, "");
    ASSERT_TRUE(complete.faults.empty());
    if (!GetParam().debugging) {
        EXPECT_TRUE(complete.lines.empty()) << ::testing::PrintToString(complete.lines);
    }
    std::set<std::string> completeLines;
    for (const std::string& line : complete.lines) completeLines.insert(masked(line));
    int registrationLosses = 0;

    for (std::int64_t n = 1; n <= complete.allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(complete.allocations));
        const HostRun failed = run(n);
        ASSERT_TRUE(failed.loaded) << failed.error;
        EXPECT_EQ(failed.failures, 1);
        EXPECT_TRUE(failed.faults.empty()) << ::testing::PrintToString(failed.faults);
        EXPECT_EQ(failed.balance, "");
        EXPECT_TRUE(failed.sweep.problems.empty()) << ::testing::PrintToString(failed.sweep.problems);

        std::vector<std::string> lost;
        std::ptrdiff_t losses = missingRegistrations(failed.registrations, complete.registrations, &lost);
        if (n > complete.allocationsAtStartUp) {
            EXPECT_EQ(losses, 0) << "a failure after start-up changed what was registered";
        } else {
            // The definition being built is dropped; start-up goes on with the next.
            EXPECT_GE(losses, 0) << "registrations out of order or unknown";
            EXPECT_LE(losses, 1) << ::testing::PrintToString(lost);
            registrationLosses += losses > 0;
            // A synthesized module lost to memory says so (an older-layout copy does not).
            if (losses == 1 && lost.front().rfind("Module ", 0) == 0) {
                bool warned = std::count(failed.lines.begin(), failed.lines.end(), kModuleWarning) +
                                  std::count(failed.lines.begin(), failed.lines.end(), kMethodsWarning) >
                              0;
                EXPECT_TRUE(warned) << lost.front() << " lost without a warning";
            }
        }
        for (const std::string& line : failed.lines) {
            if (completeLines.count(masked(line))) continue;
            // Start-up's warnings are written whatever the switch says; run-time lines only while it is on.
            bool allowed = line == kModuleWarning || line == kMethodsWarning ||
                           (GetParam().debugging && runtimeFailureLines().count(line));
            EXPECT_TRUE(allowed) << "unexpected line: " << line;
        }
        for (const auto& [member, result] : failed.sweep.results) {
            auto expected = complete.sweep.results.find(member);
            if (expected == complete.sweep.results.end()) continue;  // its definition was lost
            if (result != expected->second) {
                EXPECT_TRUE(neutralResult(result)) << member << " answered " << result;
            }
        }
        if (HasFailure()) break;  // one allocation index's report is enough
    }
    // Where start-up allocates, the failures reached registration.
    if (complete.allocationsAtStartUp > 0) {
        EXPECT_GT(registrationLosses, 0);
    }
    RecordProperty("allocations", static_cast<int>(complete.allocations));
    std::printf("[ figures  ] %s: %lld allocations failed one at a time (%lld at start-up)\n", GetParam().label,
                static_cast<long long>(complete.allocations), static_cast<long long>(complete.allocationsAtStartUp));
}

INSTANTIATE_TEST_SUITE_P(EveryVersion, AllocationFailureTest,
                         ::testing::Values(VersionCase{std::nullopt, "none"}, VersionCase{2012.0, "v2012_0"},
                                           VersionCase{2013.0, "v2013_0"}, VersionCase{2013.0, "v2013_0", false},
                                           VersionCase{2021.03, "v2021_03"}, VersionCase{2021.03, "v2021_03", false},
                                           VersionCase{3000.0, "v3000_0"}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return std::string(info.param.label) + (info.param.debugging ? "" : "_Quiet");
                         });

}  // namespace
}  // namespace reliability
