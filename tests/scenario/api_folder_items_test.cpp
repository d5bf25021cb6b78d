// Folder items made from paths and paths read from folder items, through the
// host's own FolderItem class, on a fresh load of the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/scenario/api_scenario.h"

namespace korvat::apitest {
namespace {

using simhost::Availability;
using simhost::CallOutcome;
using simhost::FolderItemHost;
using simhost::word;
using testing::withoutAccessorTrace;

// The full declaration, parameter and return type included, is what callGlobal is given to find
// the method, so it has to match the text the plug-in registers.
constexpr const char* kNewFolderItem = "NewFolderItemFromAbsolutePathZVK(AbsolutePath as string) as FolderItem";

// Counts the exact declaration in the host's lookup list. The tests here don't clear that list, so
// the number covers everything since the load and an expected 1 after several calls means that
// later calls didn't ask again.
int lookupsOfGetTrueFolderItem(simhost::SimHost& host) {
    return static_cast<int>(std::count(host.globalMethodLookups.begin(), host.globalMethodLookups.end(),
                                       std::string(testing::kGetTrueFolderItemDeclaration)));
}

// One host setup and what a single creation call must do on it. The fields after the member name
// are compared only if a member is expected at all; in a row with "" they are fillers.
struct CreationCase {
    const char* label;
    double version;
    Availability getTrueFolderItem, aliasConstructor, plainConstructor;
    bool made;              // a FolderItem comes back
    const char* member;     // the host member that was called last, "" for none
    std::int32_t pathMode;  // as that member received it
    // Empty for members that record no such argument. An empty optional differs from one holding
    // false, so a row also tells whether the argument was passed.
    std::optional<bool> followAlias;
};

// The label becomes the last part of the test's name, so labels must be unique and made of
// letters, digits or underscores.
std::string caseName(const ::testing::TestParamInfo<CreationCase>& info) { return info.param.label; }

const CreationCase kCreationCases[] = {
    {"GetTrueFolderItemBefore2013", 2012.0, Availability::Present, Availability::Present, Availability::Present, true,
     "GetTrueFolderItem", 0, std::nullopt},
    {"GetTrueFolderItemFrom2013", 2013.0, Availability::Present, Availability::Present, Availability::Present, true,
     "GetTrueFolderItem", 3, std::nullopt},
    {"AliasConstructor", 2013.0, Availability::Absent, Availability::Present, Availability::Present, true,
     "alias constructor", 3, false},
    // rbGetTrueFolderItem turns 3 into 0 for this host, NewFolderItem 0 back into 3.
    {"AliasConstructorBefore2013", 2012.0, Availability::Absent, Availability::Present, Availability::Present, true,
     "alias constructor", 3, false},
    {"OnlyPlainConstructor", 2021.03, Availability::Absent, Availability::Absent, Availability::Present, true,
     "plain constructor", 3, std::nullopt},
    {"NoConstructor", 2021.03, Availability::Absent, Availability::Absent, Availability::Absent, false, "", 0,
     std::nullopt},
    {"RaisingConstructor", 2021.03, Availability::Absent, Availability::Raising, Availability::Present, false,
     "alias constructor", 3, false},
    {"RaisingPlainConstructor", 2021.03, Availability::Absent, Availability::Absent, Availability::Raising, false,
     "plain constructor", 3, std::nullopt},
};

class FolderItemCreationTest : public LoadedApiTest, public ::testing::WithParamInterface<CreationCase> {
protected:
    void SetUp() override {
        start(GetParam().version);
        // Set before the test makes its first call, because the plug-in remembers the outcome of
        // its GetTrueFolderItem lookup.
        folderItems->configure(GetParam().getTrueFolderItem, GetParam().aliasConstructor, GetParam().plainConstructor);
    }
};

TEST_P(FolderItemCreationTest, MakesTheItemThroughTheBestMemberTheHostHas) {
    const CreationCase& c = GetParam();
    HostString path = text("C:\\Users\\Public\\Report.txt");
    CallOutcome outcome = api->callGlobal(kNewFolderItem, {word(path)});
    // Fatal, because a method that wasn't found would also give a null result and the rows
    // expecting no item would pass for the wrong reason.
    ASSERT_TRUE(outcome.found);
    // Whatever happened inside, the host program sees no exception.
    EXPECT_FALSE(outcome.exception);
    // Holds for the raising rows too: the host's handler entry is present here, so the exception
    // is caught inside the call.
    EXPECT_TRUE(simhost().raised.empty());
    // The call must neither keep a reference to the path nor give one up, whether or not an item
    // was made.
    EXPECT_EQ(simhost().refsOf(path), 1);

    if (c.made) {
        ASSERT_NE(outcome.result.object(), nullptr);
        EXPECT_EQ(folderItems->pathOf(outcome.result.object()), "C:\\Users\\Public\\Report.txt");
        // The host holds the one reference of the result (given back by the PluginApi).
        EXPECT_EQ(simhost().refsOf(outcome.result.object()), 1);
    } else {
        EXPECT_EQ(outcome.result.object(), nullptr);
    }
    // The member is a C string, so the test looks at its first character. Returning here also
    // keeps the code below from reading the last element of an empty list.
    if (*c.member == '\0') {
        EXPECT_TRUE(folderItems->calls.empty());
        return;
    }
    ASSERT_FALSE(folderItems->calls.empty());
    const FolderItemHost::Call& last = folderItems->calls.back();
    EXPECT_EQ(last.member, c.member);
    EXPECT_EQ(last.path, "C:\\Users\\Public\\Report.txt");
    EXPECT_EQ(last.pathMode, c.pathMode);
    EXPECT_EQ(last.followAlias, c.followAlias);
    // A constructor that returned made the result; one that raised left nothing behind.
    if (last.instance) {
        // With a raising constructor the result is null and the instance isn't, so both sides are
        // false; with one that returned, both are true. Without the check for an instance, a null
        // instance and a null result would count as equal and contradict a row that expects no
        // item.
        EXPECT_EQ(c.made, last.instance == outcome.result.object());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FolderItemCreationTest, ::testing::ValuesIn(kCreationCases), caseName);

// Has no SetUp of its own, so each test picks its version by calling start and can prepare the
// host before that.
class FolderItemTest : public LoadedApiTest {};

// A failed lookup must be remembered just like a successful one. The lookup list runs on over both
// calls, so its count stays 1, while the log is cleared for each call, so the message counts 1 and
// then 0.
TEST_F(FolderItemTest, TheMissingMethodIsLookedUpOnceAndReportedOnce) {
    start(2021.03);
    folderItems->configure(Availability::Absent, Availability::Present, Availability::Present);
    setDebugging(true);
    HostString path = text("C:\\one");
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        scenario->log.clear();
        CallOutcome outcome = api->callGlobal(kNewFolderItem, {word(path)});
        ASSERT_NE(outcome.result.object(), nullptr);
        EXPECT_EQ(folderItems->calls.back().member, "alias constructor");
        EXPECT_EQ(lookupsOfGetTrueFolderItem(simhost()), 1);
        std::vector<std::string> lines = scenario->lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "ZVK Debug: GetTrueFolderItem missing"), call == 1 ? 1 : 0);
    }
    EXPECT_EQ(folderItems->calls.size(), 2u);
}

// Only the lookup is saved, not the result: three calls give one lookup but three recorded calls
// of the member.
TEST_F(FolderItemTest, AFoundMethodIsLookedUpOnceAndCalledEveryTime) {
    start(2013.0);
    HostString path = text("C:\\two");
    for (int call = 0; call < 3; ++call)
        EXPECT_NE(api->callGlobal(kNewFolderItem, {word(path)}).result.object(), nullptr);
    EXPECT_EQ(lookupsOfGetTrueFolderItem(simhost()), 1);
    ASSERT_EQ(folderItems->calls.size(), 3u);
    for (const auto& c : folderItems->calls) EXPECT_EQ(c.member, "GetTrueFolderItem");
}

// The empty path is a null string. Creation with a real path starts by logging a line, so an empty
// log with debugging on shows that the null check comes before that line as well as before the
// lookup.
TEST_F(FolderItemTest, TheEmptyPathGivesNilWithoutAskingTheHostOrLogging) {
    start(2021.03);
    setDebugging(true);
    // Cleared after debugging is switched on, so that only lines written by the call itself are
    // compared.
    scenario->log.clear();
    // The cast gives the bare null the type of a string argument.
    CallOutcome outcome = api->callGlobal(kNewFolderItem, {word(static_cast<HostString>(nullptr))});
    ASSERT_TRUE(outcome.found);
    EXPECT_EQ(outcome.result.object(), nullptr);
    EXPECT_EQ(scenario->lines(), std::vector<std::string>{});
    EXPECT_EQ(lookupsOfGetTrueFolderItem(simhost()), 0);
    EXPECT_TRUE(folderItems->calls.empty());
}

TEST_F(FolderItemTest, AFallbackCreationWritesItsLinesInOrder) {
    start(2021.03);
    folderItems->configure(Availability::Absent, Availability::Present, Availability::Present);
    setDebugging(true);
    HostString path = text("C:\\Temp\\x.txt");
    // A path is logged as its pointer, a colon and its text; the expected lines are built from the
    // live pointer because it changes from run to run.
    const std::string p = pointerText(path) + ": C:\\Temp\\x.txt";
    const std::string zero = pointerText(nullptr);
    // One list per call, in order. The second lacks only the line about the missing method, which
    // is written once per load. The exception line ends both, with a null pointer when nothing was
    // raised.
    const std::vector<std::vector<std::string>> expected = {
        {"ZVK Debug: rbGetTrueFolderItem " + p, "ZVK Debug: pathmode 3", "ZVK Debug: GetTrueFolderItem missing",
         "ZVK Debug: NewFolderItem " + p, "ZVK Debug: NewFolderItemFunc " + p, "ZVK Debug: exception " + zero},
        {"ZVK Debug: rbGetTrueFolderItem " + p, "ZVK Debug: pathmode 3", "ZVK Debug: NewFolderItem " + p,
         "ZVK Debug: NewFolderItemFunc " + p, "ZVK Debug: exception " + zero},
    };
    for (const auto& lines : expected) {
        scenario->log.clear();
        EXPECT_NE(api->callGlobal(kNewFolderItem, {word(path)}).result.object(), nullptr);
        EXPECT_EQ(withoutAccessorTrace(scenario->lines()), lines);
    }
}

// Covers two separate failures, no constructor to call and no object to construct. Each message is
// searched for among the lines, so others may surround it.
TEST_F(FolderItemTest, FailuresWriteTheirLinesWhileDebugging) {
    start(2021.03);
    folderItems->configure(Availability::Absent, Availability::Absent, Availability::Absent);
    setDebugging(true);
    HostString path = text("C:\\gone");
    scenario->log.clear();
    EXPECT_EQ(api->callGlobal(kNewFolderItem, {word(path)}).result.object(), nullptr);
    std::vector<std::string> lines = withoutAccessorTrace(scenario->lines());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ZVK Debug: FolderItem constructor not found!?"), lines.end());

    // The constructors are still absent, so the creation message can appear only if making the
    // object doesn't wait for a constructor to be found.
    folderItems->setCreatable(false);
    scenario->log.clear();
    EXPECT_EQ(api->callGlobal(kNewFolderItem, {word(path)}).result.object(), nullptr);
    lines = withoutAccessorTrace(scenario->lines());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ZVK Debug: failed to create FolderItem."), lines.end());
    // Neither failure got as far as a constructor.
    EXPECT_TRUE(folderItems->calls.empty());
}

TEST_F(FolderItemTest, ARaisingConstructorIsReportedOnlyInTheLog) {
    start(2021.03);
    folderItems->configure(Availability::Absent, Availability::Raising, Availability::Present);
    setDebugging(true);
    HostString path = text("C:\\locked");
    scenario->log.clear();
    CallOutcome outcome = api->callGlobal(kNewFolderItem, {word(path)});
    EXPECT_EQ(outcome.result.object(), nullptr);
    EXPECT_FALSE(outcome.exception);
    std::vector<std::string> lines = withoutAccessorTrace(scenario->lines());
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The next check rules out the null pointer that a call without an exception logs.
    EXPECT_EQ(last.rfind("ZVK Debug: exception ", 0), 0u) << last;
    EXPECT_NE(last, "ZVK Debug: exception " + pointerText(nullptr));
    // Neither the exception nor the half-made FolderItem stays alive.
    ASSERT_EQ(folderItems->calls.size(), 1u);
    // The recorded instance serves only to ask for its count; 0 means that the failed call gave up
    // its reference.
    EXPECT_EQ(simhost().refsOf(folderItems->calls[0].instance), 0);
}

// The counterpart of the test above: with no handler to call through, the plug-in can't catch the
// exception, so the host program sees it and still gets the item.
TEST_F(FolderItemTest, WithoutTheHostsHandlerTheConstructorsExceptionTakesItsCourse) {
    // Has to be assigned before start, so that the entry is already missing when the plug-in is
    // loaded.
    beforeStartUp = [](simhost::SimHost& host) { host.missing.insert("PluginCallFunctionWithExceptionHandler"); };
    start(2021.03);
    folderItems->configure(Availability::Absent, Availability::Raising, Availability::Present);
    HostString path = text("C:\\locked");
    CallOutcome outcome = api->callGlobal(kNewFolderItem, {word(path)});
    // Fatal, because the next line reads through the optional exception.
    ASSERT_TRUE(outcome.exception);
    EXPECT_EQ(outcome.exception->className, FolderItemHost::kExceptionClass);
    // The constructor returned (the exception is pending), so the item is the result.
    ASSERT_NE(outcome.result.object(), nullptr);
    EXPECT_EQ(outcome.result.object(), folderItems->calls.back().instance);
}

// Four declarations lead to the same text. Each string comes back with a single reference, and
// after all four calls the item's own count is still 1, so reading a path leaves no reference on
// the item.
TEST_F(FolderItemTest, PathMembersReturnTheSameTextForTheSameItem) {
    start(3000.0);
    HostObject item = hold(folderItems->makeItem("D:\\Projects\\Korvat"));
    for (const char* declaration :
         {"UnixpathZVK as string", "NativePath as string", "AbsolutePathZVK as string", "AbsolutePath as string"}) {
        SCOPED_TRACE(declaration);
        CallOutcome outcome = api->callExtension("FolderItem", item, declaration);
        ASSERT_TRUE(outcome.found);
        ASSERT_NE(outcome.result.string(), nullptr);
        EXPECT_EQ(simhost().textOf(outcome.result.string()), "D:\\Projects\\Korvat");
        EXPECT_EQ(simhost().refsOf(outcome.result.string()), 1);
    }
    EXPECT_EQ(simhost().refsOf(item), 1);
}

TEST_F(FolderItemTest, PathMembersLogTheirOwnLabelAndGiveEmptyForNoPath) {
    start(2021.03);
    setDebugging(true);
    HostObject item = hold(folderItems->makeItem("E:\\"));
    // Created directly rather than through makeItem, so it is a FolderItem with no path behind it.
    HostObject pathless = hold(simhost().newObject("FolderItem"));
    struct Case {
        const char* declaration;
        const char* label;
    };
    // AbsolutePath expects the label AbsolutePathZVK, since both declarations log under one name.
    // Comparing the whole list also shows that each call writes exactly one line.
    for (const Case& c :
         {Case{"UnixpathZVK as string", "UnixpathZVK"}, Case{"AbsolutePathZVK as string", "AbsolutePathZVK"},
          Case{"AbsolutePath as string", "AbsolutePathZVK"}}) {
        SCOPED_TRACE(c.declaration);
        scenario->log.clear();
        CallOutcome outcome = api->callExtension("FolderItem", item, c.declaration);
        ASSERT_NE(outcome.result.string(), nullptr);
        EXPECT_EQ(simhost().textOf(outcome.result.string()), "E:\\");
        EXPECT_EQ(scenario->lines(),
                  std::vector<std::string>{std::string("ZVK Debug: ") + c.label + " " + pointerText(item)});

        scenario->log.clear();
        // A null item still gets its line, with a null pointer, so the label is logged before the
        // item is checked.
        EXPECT_EQ(api->callExtension("FolderItem", nullptr, c.declaration).result.string(), nullptr);
        EXPECT_EQ(scenario->lines(),
                  std::vector<std::string>{std::string("ZVK Debug: ") + c.label + " " + pointerText(nullptr)});
        // An item without a path gives the same null string as no item; its log lines aren't
        // compared.
        EXPECT_EQ(api->callExtension("FolderItem", pathless, c.declaration).result.string(), nullptr);
    }
}

}  // namespace
}  // namespace korvat::apitest
