// Hosts that lack entry points: for every entry point in turn, and for a host
// that knows nothing but its version, start-up runs for each host version and
// every registered member is then called once, with Debugging on and, where
// the host has the property, off. Hosts that misbehave as a host can (a
// builder that hands back the string it was given the bytes of, string data
// without bytes, byref variables at a null address) are swept the same way.
// Nothing may crash, the host must see no protocol fault and get back every
// reference, and every member answers as on a complete host or with its
// neutral value.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/catalogue.h"
#include "host/encodings.h"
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

HostSetup setupFor(std::optional<double> version, bool debugging = true) {
    HostSetup setup;
    setup.pluginPath = korvat::testing::pluginPath();
    setup.version = version;
    setup.sweepOptions.debugging = debugging;
    return setup;
}

// Hosts from 2013.0 up to below 3000.0 register the Debugging property: only
// there does the sweep switch the log off as well as on.
bool hasDebugging(std::optional<double> version) { return version && *version >= 2013.0 && *version < 3000.0; }

// What a complete host of each version sees: the yardstick for the others.
const HostRun& completeHost(std::optional<double> version, bool debugging = true) {
    static std::map<std::pair<std::optional<double>, bool>, HostRun> runs;
    auto found = runs.find({version, debugging});
    if (found == runs.end())
        found = runs.emplace(std::make_pair(version, debugging), runHost(setupFor(version, debugging))).first;
    return found->second;
}

// The kind of registration each registration entry carries.
const std::map<std::string, simhost::RegistrationKind>& registrationEntries() {
    using simhost::RegistrationKind;
    static const std::map<std::string, RegistrationKind> entries = {
        {"PluginRegisterClass", RegistrationKind::Class},
        {"PluginRegisterClassExtension", RegistrationKind::ClassExtension},
        {"PluginRegisterMethod", RegistrationKind::Method},
        {"PluginRegisterModule", RegistrationKind::Module},
    };
    return entries;
}

// A run's registration ("<kind> <name>") is of this kind. Kind names are
// prefixes of one another ("class", "class extension"): the longer one wins.
bool isOfKind(const std::string& registration, simhost::RegistrationKind kind) {
    std::string longest;
    for (const auto& [entry, k] : registrationEntries()) {
        std::string prefix = std::string(simhost::kindName(k)) + " ";
        if (registration.rfind(prefix, 0) == 0 && prefix.size() > longest.size()) longest = prefix;
    }
    return longest == std::string(simhost::kindName(kind)) + " ";
}

// What a host without the entry missing receives: the complete host's
// registrations less those that entry carries, in the same order.
std::vector<std::string> registrationsWithout(const std::vector<std::string>& complete, const std::string& missing) {
    auto entry = registrationEntries().find(missing);
    if (entry == registrationEntries().end()) return complete;
    std::vector<std::string> left;
    for (const std::string& r : complete)
        if (!isOfKind(r, entry->second)) left.push_back(r);
    return left;
}

void expectSurvived(const HostRun& run, const HostRun& complete, const std::string& missing) {
    ASSERT_TRUE(run.loaded) << run.error;
    EXPECT_TRUE(run.faults.empty()) << ::testing::PrintToString(run.faults);
    EXPECT_EQ(run.balance, "");
    EXPECT_TRUE(run.sweep.problems.empty()) << ::testing::PrintToString(run.sweep.problems);
    EXPECT_EQ(run.registrations, registrationsWithout(complete.registrations, missing));
    for (const auto& [member, result] : run.sweep.results) {
        auto expected = complete.sweep.results.find(member);
        if (expected == complete.sweep.results.end()) {
            ADD_FAILURE() << member << " is called only on the incomplete host";
            continue;
        }
        if (result != expected->second) {
            EXPECT_TRUE(neutralResult(result))
                << member << " answered " << result << ", a complete host gets " << expected->second;
        }
    }
}

// A sweep result's member without its extends parameter, as "<owner> <declaration>":
// the owner is the class, extended class or module the sweep reached it through.
std::string reachedMember(const std::string& key) {
    std::size_t quote = key.find(" \"");
    std::string owner = key.substr(0, quote);
    std::string declaration = key.substr(quote + 2, key.size() - quote - 3);
    std::size_t extends = declaration.find("(extends ref as ");
    if (extends != std::string::npos) {
        std::size_t end = declaration.find_first_of(",)", extends);
        if (declaration[end] == ',')
            declaration.erase(extends + 1, end + 2 - (extends + 1));
        else
            declaration.erase(extends, end + 1 - extends);
    }
    return owner + " " + declaration;
}

// Every member a host of this version must be able to call, from the
// catalogue's own tables (read before any start-up edits them; the runs load
// copies of the built binary) and the version table of the registered API.
std::set<std::string> catalogueMembers(std::optional<double> version) {
    using namespace korvat;
    const double v = version.value_or(0.0);
    const bool modules = v >= 2013.0 && v < 3000.0;
    std::set<std::string> members;
    for (const ClassDefinition* c : {&copyFileClass, &cgSessionClass, &permissionsClass,
                                     &folderChangedNotificationClass, &memoryStatisticsClass}) {
        for (int i = 0; i < c->methodCount; ++i)
            if (std::string(c->methods[i].declaration) != "Constructor")
                members.insert("class " + std::string(c->name) + " " + c->methods[i].declaration);
        for (int i = 0; i < c->sharedMethodCount; ++i)
            members.insert("shared " + std::string(c->name) + " " + c->sharedMethods[i].declaration);
    }
    auto extension = [&](const char* className, const char* module, const MethodDefinition* table,
                         std::initializer_list<int> entries) {
        for (int i : entries)
            members.insert((modules ? "module " + std::string(module) : "extension " + std::string(className)) + " " +
                           table[i].declaration);
    };
    extension("Window", "WindowKorvatExtensionZVK", windowExtensionMethods, {0, 1, 2});
    if (v >= 2021.03) extension("DesktopWindow", "DesktopWindowKorvatExtensionZVK", windowExtensionMethods, {0, 1, 2});
    // FolderItem: 0 to 3 always; entry 5 is "AbsolutePath as string", entry 4 "NativePath as string".
    std::vector<std::string> folderItemDeclarations;
    for (int i = 0; i < 4; ++i) folderItemDeclarations.push_back(folderItemExtensionMethods[i].declaration);
    if (v < 2013.0 || v >= 3000.0) folderItemDeclarations.push_back("NativePath as string");
    if (v >= 2019.02) folderItemDeclarations.push_back("AbsolutePath as string");
    for (const std::string& d : folderItemDeclarations)
        members.insert(
            (modules ? std::string("module FolderItemKorvatExtensionZVK") : std::string("extension FolderItem")) + " " +
            d);
    for (const MethodDefinition& m : globalMethods)
        members.insert((modules ? std::string("module KorvatGlobalsZVK") : std::string("method")) + " " +
                       m.declaration);
    return members;
}

TEST(HostileHostTest, CompleteHostsAreTheYardstick) {
    std::set<std::string> carried;  // registration entries some version's registrations go through
    for (const VersionCase& v : versions()) {
        SCOPED_TRACE(v.label);
        const HostRun& run = completeHost(v.version);
        expectSurvived(run, run, "");
        EXPECT_FALSE(run.registrations.empty());
        for (const auto& [entry, kind] : registrationEntries())
            if (registrationsWithout(run.registrations, entry).size() < run.registrations.size()) carried.insert(entry);
        // Every member registered is reached: classes, extensions, methods, modules.
        std::set<std::string> reached;
        for (const auto& [key, result] : run.sweep.results) reached.insert(reachedMember(key));
        EXPECT_EQ(reached, catalogueMembers(v.version));
        EXPECT_EQ(run.sweep.refusedInstances, 1);  // MemoryStatisticsZVK
        std::printf("[ figures  ] %s: %zu registrations, %d member calls\n", v.label, run.registrations.size(),
                    run.sweep.calls);
    }
    // Each registration entry carries something on some host, so a host without it must see less.
    EXPECT_EQ(carried.size(), registrationEntries().size()) << ::testing::PrintToString(carried);
}

struct MissingCase {
    VersionCase version;
    std::string entry;
    bool debugging = true;
};

std::vector<MissingCase> missingCases() {
    std::vector<MissingCase> cases;
    for (const VersionCase& v : versions())
        for (const std::string& name : simhost::entryPointNames()) {
            cases.push_back({v, name, true});
            if (hasDebugging(v.version)) cases.push_back({v, name, false});
        }
    return cases;
}

void PrintTo(const MissingCase& c, std::ostream* out) {
    *out << c.version.label << " without " << c.entry << (c.debugging ? "" : ", quiet");
}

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
    HostSetup setup = setupFor(c.version.version, c.debugging);
    setup.missing = {c.entry};
    HostRun run = runHost(setup);
    // Without "REALGetRBVersion" any host is a host of no version.
    const HostRun& complete =
        completeHost(c.entry == "REALGetRBVersion" ? std::nullopt : c.version.version, c.debugging);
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
    // Switched off, the log stays silent whatever the host lacks.
    if (!c.debugging) {
        EXPECT_TRUE(run.lines.empty()) << ::testing::PrintToString(run.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, MissingEntryTest, ::testing::ValuesIn(missingCases()),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.version.label) + "_" + info.param.entry +
                                    (info.param.debugging ? "" : "_Quiet");
                         });

// ---- hosts that misbehave ----

struct Misbehaviour {
    const char* name;
    std::function<void(simhost::SimHost&)> host;
    SweepOptions sweep;
    // The member logs a path through the text accessor: the log shows it reached.
    bool logsText;
};

// Text the accessor must convert (a byte of 0x80 or more), so that it asks
// the host for string data or, untagged, rebuilds the string.
const std::string kEightBitPath = "/tmp/korvat sweep/f\xC3\xAFle.txt";

const std::vector<Misbehaviour>& misbehaviours() {
    static const std::vector<Misbehaviour> rows = {
        {"BuilderHandsBackTheStringOfItsBytes",
         [](simhost::SimHost& h) { h.builderHandsBackSource = true; },
         {true, kEightBitPath, korvat::kREALTextEncodingUnknown, false},
         true},
        {"StringDataWithoutBytes",
         [](simhost::SimHost& h) { h.stringDataWithoutBytes = true; },
         {true, kEightBitPath, korvat::kREALTextEncodingUTF8, false},
         true},
        {"NullByRefAddresses", nullptr, {true, SweepOptions{}.path, korvat::kREALTextEncodingUTF8, true}, false},
    };
    return rows;
}

struct MisbehaviourCase {
    const Misbehaviour* misbehaviour;
    VersionCase version;
};

void PrintTo(const MisbehaviourCase& c, std::ostream* out) { *out << c.misbehaviour->name << " " << c.version.label; }

std::vector<MisbehaviourCase> misbehaviourCases() {
    std::vector<MisbehaviourCase> cases;
    for (const Misbehaviour& m : misbehaviours())
        for (const VersionCase& v : versions()) cases.push_back({&m, v});
    return cases;
}

class MisbehavingHostTest : public ::testing::TestWithParam<MisbehaviourCase> {};

TEST_P(MisbehavingHostTest, StartUpAndEveryMemberSurvive) {
    const Misbehaviour& m = *GetParam().misbehaviour;
    HostSetup setup = setupFor(GetParam().version.version);
    setup.sweepOptions = m.sweep;
    // The yardstick: a complete host swept with the same arguments.
    const HostRun complete = runHost(setup);
    setup.misbehave = m.host;
    const HostRun run = runHost(setup);
    expectSurvived(run, complete, "");
    if (m.logsText && hasDebugging(GetParam().version.version)) {
        bool reached = false;
        for (const std::string& line : run.lines) reached |= line.rfind("ZVK Debug: rbGetTrueFolderItem ", 0) == 0;
        EXPECT_TRUE(reached) << "no member read a path through the text accessor";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMisbehaviour, MisbehavingHostTest, ::testing::ValuesIn(misbehaviourCases()),
                         [](const ::testing::TestParamInfo<MisbehaviourCase>& info) {
                             return std::string(info.param.misbehaviour->name) + "_" + info.param.version.label;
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
