// The members of the API as a host program calls them, on a fresh load of
// the built binary: inert answers, instance data kept by the classes, the
// byref members, the idle time and the refusing MemoryStatisticsZVK.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/scenario/api_scenario.h"

namespace korvat::apitest {
namespace {

using simhost::CallOutcome;
using simhost::Value;
using simhost::ValueType;
using simhost::word;

// One host the whole suite runs against. An absent version is passed to start() as it is; where a
// test compares versions it counts as 0.0, so it is older than any numbered host.
struct HostCase {
    std::optional<double> version;
    // Ends up in the test names through caseName, so it must be unique and hold only letters,
    // digits and underscores: hence "v2013_0" and not "2013.0".
    const char* label;
};

// Handed to INSTANTIATE_TEST_SUITE_P below, so a run is named after its host, as in
// "Hosts/MemberTest.InertGlobalMethodsAnswerTheirFixedValues/none", and not by its index.
std::string caseName(const ::testing::TestParamInfo<HostCase>& info) { return info.param.label; }
// Printed by name in a failure, not as its bytes.
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.label; }

// MemoryStatisticsZVK's refusal names the system the plug-in was built for.
#if defined(_WIN32)
constexpr const char* kMissingHere = "Windows missing";
#else
constexpr const char* kMissingHere = "Linux missing";
#endif

// The three shapes of registration: older layout and single methods, the
// module path, current layout and single methods.
const auto kHosts =
    ::testing::Values(HostCase{std::nullopt, "none"}, HostCase{2013.0, "v2013_0"}, HostCase{3000.0, "v3000_0"});

// Starts the plug-in under the host version of the current parameter and offers the tests checked
// shortcuts. The shortcuts use EXPECT and not ASSERT, so a failure in one is recorded and the test
// runs on with a neutral value.
class MemberTest : public LoadedApiTest, public ::testing::WithParamInterface<HostCase> {
protected:
    void SetUp() override { start(GetParam().version); }

    // The instance is registered through hold(). A test that releases it by hand must first take
    // it out of heldObjects, as the two destructor tests do.
    HostObject create(const std::string& className) {
        HostObject o = hold(api->newInstance(className));
        EXPECT_NE(o, nullptr) << className;
        return o;
    }

    // An unknown property answers 0 but also records a failure, so an expectation of 0 cannot pass
    // merely because the property was not found.
    std::int64_t integer(HostObject o, const std::string& className, const std::string& property) {
        std::optional<Value> v = api->getProperty(o, className, property);
        EXPECT_TRUE(v) << property;
        return v ? v->integer : 0;
    }

    // What the host recorded of one handle, in order: "lock" or "release" each.
    std::vector<std::string> referencesTo(korvat::HostWord handle) {
        std::vector<std::string> seen;
        // Events of other handles are skipped. The list is not cleared here, so the caller has to
        // empty it and switch recording on around the one call it wants to see.
        for (const simhost::SimHost::ReferenceEvent& e : simhost().referenceEvents)
            if (e.handle == reinterpret_cast<const void*>(handle)) seen.push_back(e.lock ? "lock" : "release");
        return seen;
    }

    // Writes straight into the instance's data, past any setter and without touching reference
    // counts. T decides how many bytes change, so name it explicitly, as in putWord<std::int32_t>.
    // The offset is in bytes and is not checked against the size of the data.
    template <typename T>
    void putWord(HostObject o, int offset, T value) {
        std::memcpy(simhost().instanceData(o) + offset, &value, sizeof value);
    }
    // The reading counterpart of putWord, for words that are checked without going through a
    // property. The copy by memcpy asks nothing of the alignment of the offset.
    template <typename T>
    T wordAt(HostObject o, int offset) {
        T value;
        std::memcpy(&value, simhost().instanceData(o) + offset, sizeof value);
        return value;
    }

    // Checks that the method was found and raised nothing, so callers need only look at the
    // result. The declaration is the lookup text and must be given in full, parameters and result
    // type included.
    CallOutcome global(const std::string& declaration, std::vector<korvat::HostWord> arguments = {}) {
        CallOutcome outcome = api->callGlobal(declaration, std::move(arguments));
        EXPECT_TRUE(outcome.found) << declaration;
        EXPECT_FALSE(outcome.exception) << declaration;
        return outcome;
    }
};

// The two clock readings are in milliseconds and the expected answer is in seconds: 10000 and 4000
// give 6000 ms, that is 6.0.
struct IdleCase {
    std::uint32_t tick;
    // Empty stands for a system that cannot tell the last input; the expected answer is then 0.0,
    // whatever the tick.
    std::optional<std::uint32_t> lastInput;
    double seconds;
};

TEST_P(MemberTest, GlobalIdleTimeIsRightAcrossTheWrapOfTheTickCounter) {
    // The difference is taken modulo 2^32. Tick 5 with the last input at 4294967280 is 16 ticks up
    // to the wrap plus 5 after it, so 21 ms or 0.021. The pair 2147483648 and 0 would come out
    // negative in signed 32-bit arithmetic, and 0 and 1 give the largest possible difference,
    // 4294967295 ms.
    const std::vector<IdleCase> cases = {
        {10000, 4000u, 6.0}, {5, 4294967280u, 0.021},   {2147483648u, 0u, 2147483.648}, {0, 1u, 4294967.295},
        {1234, 1234u, 0.0},  {1234, std::nullopt, 0.0},  // the system cannot tell the last input
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.tick);
        scenario->platform.tick = c.tick;
        scenario->platform.lastInput = c.lastInput;
        CallOutcome outcome = global("GlobalIdleTimeZVK as double");
        // The type is checked before the value, since the number is read from the real member of
        // the result.
        EXPECT_EQ(outcome.result.type, ValueType::Double);
        EXPECT_DOUBLE_EQ(outcome.result.real, c.seconds);
        // The Macintosh variant stays inert whatever the idle time.
        EXPECT_EQ(global("MacGlobalIdleTimeZVK as UInt64").result.integer, 0);
    }
}

// Pins the order of the two readings: the last input first, the clock after it. Taken the other
// way round, 1000 - 1001 would wrap to 4294967295 ms.
TEST_P(MemberTest, AnInputArrivingWhileTheIdleTimeIsMeasuredGivesZeroNotTheTopOfTheClock) {
    // The mouse moves at tick 1001, after a clock reading of 1000 would have
    // been taken: the idle time is 0.0, not 4294967.295 seconds.
    scenario->platform.tick = 1000;
    scenario->platform.lastInput = 1001u;
    // What the clock shows once the last input has been read. Here it equals the input's own tick,
    // so the difference is 0.
    scenario->platform.tickAfterLastInput = 1001u;
    CallOutcome outcome = global("GlobalIdleTimeZVK as double");
    EXPECT_DOUBLE_EQ(outcome.result.real, 0.0);
    // Time spent in the call counts once the input is known.
    scenario->platform.lastInput = 400u;
    // 1600 - 400 is 1200 ms, hence 1.2. A clock reading taken before the input was asked for would
    // give 1000 - 400, or 0.6.
    scenario->platform.tickAfterLastInput = 1600u;
    EXPECT_DOUBLE_EQ(global("GlobalIdleTimeZVK as double").result.real, 1.2);
}

TEST_P(MemberTest, InertGlobalMethodsAnswerTheirFixedValues) {
    HostString name = text("Sharing");
    // One call and the integer it must answer. For procedures, and for methods that return a
    // string or an object, the expected integer is 0.
    struct Inert {
        const char* declaration;
        std::vector<korvat::HostWord> arguments;
        std::int64_t integer;
    };
    // Covers integer, boolean, string, object and no result at all. Among these, only the
    // preferences pane and the two system UI mode queries answer -1; the rest answer 0.
    const std::vector<Inert> cases = {
        {"OpenKorvatPreferencesPaneZVK(name as string) as integer", {word(name)}, -1},
        {"GetSystemUIModeZVK as integer", {}, -1},
        {"GetSystemUIModeOptionsZVK as integer", {}, -1},
        {"GetHelpTagDelayZVK as integer", {}, 0},
        {"RunningOnCarbonXZVK as boolean", {}, 0},
        {"GetHelpTagDisplayedZVK as boolean", {}, 0},
        {"PathToFolderItemZVK(path as string) as folderitem", {word(name)}, 0},
        {"FolderItemToPathZVK(file as folderitem) as string", {word(static_cast<HostObject>(nullptr))}, 0},
        {"CurrentAppearanceThemeZVK as String", {}, 0},
        {"CGSessionZVK as CGSessionZVK", {}, 0},
        {"EnableScreenUpdatesZVK", {}, 0},
        {"DisableScreenUpdatesZVK", {}, 0},
        {"ShowCharacterPaletteZVK", {}, 0},
        {"StartDictationZVK", {}, 0},
        {"SetSystemUIModeZVK(mode as integer, Options as integer)", {word(3), word(4)}, 0},
        {"SetHelpTagDelayZVK(value as integer)", {word(500)}, 0},
        {"SetHelpTagDisplayedZVK(value as boolean)", {word(true)}, 0},
    };
    for (const Inert& c : cases) {
        SCOPED_TRACE(c.declaration);
        CallOutcome outcome = global(c.declaration, c.arguments);
        EXPECT_EQ(outcome.result.integer, c.integer);
        EXPECT_EQ(outcome.result.handle, 0u);  // nil, the empty string
        // Checked after each case, also those that do not take the string: a reference kept by an
        // earlier call would show in all the later ones.
        EXPECT_EQ(simhost().refsOf(name), 1);
    }
}

// The procedures (no result) do nothing on this system, and that is what is
// checked of each call: no fault recorded, every reference taken inside it
// given back inside it, nothing made or left pending, and the instance it is
// called on left with its data as it was, to the byte.
TEST_P(MemberTest, ProceduresLeaveTheHostAsTheyFoundIt) {
    // Says which of the three entry points of api makes the call, and so whether the owner is
    // unused, an extended class or a plug-in class.
    enum class Via { Global, Extension, Shared };
    struct Procedure {
        Via via;
        const char* owner;  // the extended class or the plug-in class
        const char* declaration;
        std::vector<korvat::HostWord> arguments;
    };
    std::vector<Procedure> cases = {
        {Via::Global, "", "EnableScreenUpdatesZVK", {}},
        {Via::Global, "", "DisableScreenUpdatesZVK", {}},
        {Via::Global, "", "ShowCharacterPaletteZVK", {}},
        {Via::Global, "", "StartDictationZVK", {}},
        {Via::Global, "", "SetSystemUIModeZVK(mode as integer, Options as integer)", {word(3), word(4)}},
        {Via::Global, "", "SetHelpTagDelayZVK(value as integer)", {word(500)}},
        {Via::Global, "", "SetHelpTagDisplayedZVK(value as boolean)", {word(true)}},
        {Via::Shared, "MemoryStatisticsZVK", "Compact", {}},
    };
    std::vector<const char*> windows = {"Window"};
    // The DesktopWindow cases apply from 2021.03 on. Of the three hosts only 3000.0 gets them; the
    // host without a version counts as 0.0 and tests Window alone.
    if (GetParam().version.value_or(0.0) >= 2021.03) windows.push_back("DesktopWindow");
    for (const char* window : windows) {
        cases.push_back({Via::Extension, window, "UpdateNowZVK", {}});
        cases.push_back({Via::Extension,
                         window,
                         "UpdateNowRectZVK(left as integer, top as integer, width as integer, height as integer)",
                         {word(1), word(2), word(3), word(4)}});
        cases.push_back({Via::Extension, window, "InvalidateShadowZVK", {}});
    }
    constexpr int kWindowData = 32;
    // Has to come before newObject() in the loop below: the test fills and compares 32 bytes of
    // each instance, and they must belong to it.
    for (const char* window : windows) simhost().classes[window].dataSize = kWindowData;

    for (const Procedure& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + c.declaration);
        // Only extension methods have an instance to be called on. The null target of the other
        // two kinds also switches off the instance checks at the end.
        HostObject target = c.via == Via::Extension ? hold(simhost().newObject(c.owner)) : nullptr;
        std::vector<unsigned char> data(kWindowData);
        // The bytes run from 0xA0 to 0xBF, all different and none zero, so a byte that was
        // cleared, overwritten or moved shows in the comparison.
        for (int i = 0; i < kWindowData; ++i) data[i] = static_cast<unsigned char>(0xA0 + i);
        if (target) std::memcpy(simhost().instanceData(target), data.data(), data.size());
        // Levels before the call. The checks below compare against these and not against zero, so
        // what start() or an earlier case left in the lists does not count.
        const std::size_t faults = simhost().faults.size(), raised = simhost().raised.size();
        // Taken after the target is made, so the target itself is part of the level that must be
        // found again.
        const std::size_t strings = simhost().liveStrings(), objects = simhost().liveObjects();

        simhost().referenceEvents.clear();
        simhost().recordReferences = true;
        CallOutcome outcome;
        // Exactly one of these three conditions holds for a case. If none did, the outcome would
        // keep its default state and no call would have been tested.
        if (c.via == Via::Global) outcome = api->callGlobal(c.declaration, c.arguments);
        if (c.via == Via::Shared) outcome = api->callShared(c.owner, c.declaration, c.arguments);
        if (c.via == Via::Extension) outcome = api->callExtension(c.owner, target, c.declaration, c.arguments);
        simhost().recordReferences = false;

        EXPECT_TRUE(outcome.found);
        EXPECT_FALSE(outcome.exception);
        EXPECT_EQ(simhost().raised.size(), raised) << "an exception left pending";
        // Compares the new faults themselves and not just their number, so a failure prints the
        // text of each one.
        EXPECT_EQ(std::vector<std::string>(simhost().faults.begin() + static_cast<std::ptrdiff_t>(faults),
                                           simhost().faults.end()),
                  std::vector<std::string>{});
        std::map<const void*, int> held;
        // A lock counts +1 and a release -1, so a handle that was locked twice and released once
        // is left at 1 and reported below.
        for (const simhost::SimHost::ReferenceEvent& e : simhost().referenceEvents) held[e.handle] += e.lock ? 1 : -1;
        for (const auto& [handle, count] : held) EXPECT_EQ(count, 0) << "references kept of " << handle;
        EXPECT_EQ(simhost().liveStrings(), strings);
        EXPECT_EQ(simhost().liveObjects(), objects);
        if (target) {
            EXPECT_EQ(simhost().refsOf(target), 1);
            EXPECT_EQ(std::memcmp(simhost().instanceData(target), data.data(), data.size()), 0)
                << "the instance data changed";
        }
    }
}

// Runs the extension methods on a plain Window and a FolderItem. The procedures must merely be
// found and raise nothing; the two FolderItem methods must answer -1 and nil.
TEST_P(MemberTest, WindowAndFolderItemExtensionsAnswerInertly) {
    HostObject window = hold(simhost().newObject("Window"));
    for (const char* declaration :
         {"UpdateNowZVK", "UpdateNowRectZVK(left as integer, top as integer, width as integer, height as integer)",
          "InvalidateShadowZVK"}) {
        // The same four words go with each declaration, though only UpdateNowRectZVK declares
        // parameters.
        CallOutcome outcome = api->callExtension("Window", window, declaration, {word(1), word(2), word(3), word(4)});
        EXPECT_TRUE(outcome.found) << declaration;
        EXPECT_FALSE(outcome.exception);
    }
    HostObject item = hold(folderItems->makeItem("C:\\Data"));
    EXPECT_EQ(api->callExtension("FolderItem", item, "VolumeSupportsHugeFilesZVK as Integer").result.integer, -1);
    CallOutcome permissions =
        api->callExtension("FolderItem", item, "PermissionsZVK(OldWay as boolean) as PermissionsZVK", {word(true)});
    EXPECT_TRUE(permissions.found);
    EXPECT_EQ(permissions.result.handle, 0u);
    // Both calls on the item are over by now, so a reference kept by either of them would make
    // this 2.
    EXPECT_EQ(simhost().refsOf(item), 1);
    EXPECT_EQ(simhost().refsOf(window), 1);
}

TEST_P(MemberTest, NewCopyFileKeepsItsInstanceData) {
    HostObject copy = create("CopyFileZVK");
    EXPECT_EQ(integer(copy, "CopyFileZVK", "YieldTicks"), 30);
    // Read from the raw data, at an offset that depends on the word width of the build; hence
    // byWidth.
    EXPECT_EQ(wordAt<std::int32_t>(copy, byWidth(8, 16)), 0);
    EXPECT_EQ(integer(copy, "CopyFileZVK", "BytesCopied"), -1);
    EXPECT_EQ(integer(copy, "CopyFileZVK", "WasCloned"), 0);
    std::optional<Value> attributeName = api->getProperty(copy, "CopyFileZVK", "XAttrName");
    ASSERT_TRUE(attributeName);
    EXPECT_EQ(attributeName->handle, 0u);

    // The host keeps the value it assigns.
    ASSERT_TRUE(api->setProperty(copy, "CopyFileZVK", "YieldTicks", word(5)));
    EXPECT_EQ(integer(copy, "CopyFileZVK", "YieldTicks"), 5);
    // BytesCopied can be read but not assigned: the refusal is the false returned by setProperty.
    EXPECT_FALSE(api->setProperty(copy, "CopyFileZVK", "BytesCopied", word(1)));

    CallOutcome message = api->callShared("CopyFileZVK", "ErrorMessage(error as Integer) as String", {word(-36)});
    EXPECT_TRUE(message.found);
    // No text is offered for an error number: the answer is the empty string, which the host
    // represents as a null handle.
    EXPECT_EQ(message.result.handle, 0u);
}

// Goes through both overloads of CopyFile, with strings and with folder items, and also with null
// arguments. Each call must answer -1, set the first word of the instance to 0 and keep no
// reference.
TEST_P(MemberTest, CopyFileFailsClearsItsStateWordAndGivesBackItsArguments) {
    HostObject copy = create("CopyFileZVK");
    HostString from = text("C:\\a.txt");
    HostString dest = text("C:\\b.txt");
    HostObject fromItem = hold(folderItems->makeItem("C:\\a.txt"));
    HostObject destItem = hold(folderItems->makeItem("C:\\b.txt"));
    struct Case {
        const char* declaration;
        korvat::HostWord from, dest;
    };
    const std::vector<Case> cases = {
        {"CopyFile(From as String, Dest as String, flags as Integer) as Integer", word(from), word(dest)},
        {"CopyFile(From as String, Dest as String, flags as Integer) as Integer", 0, 0},
        {"CopyFile(From as FolderItem, Dest as FolderItem, flags as Integer) as Integer", word(fromItem),
         word(destItem)},
        {"CopyFile(From as FolderItem, Dest as FolderItem, flags as Integer) as Integer", word(fromItem), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        // Any value but 0 would do. Without it the check for 0 after the call would pass even if
        // CopyFile never wrote the word.
        putWord<std::int32_t>(copy, 0, 77);
        // Recorded only for the length of the call: what is seen happened inside it.
        simhost().referenceEvents.clear();
        simhost().recordReferences = true;
        CallOutcome outcome = api->callMethod(copy, "CopyFileZVK", c.declaration, {c.from, c.dest, word(0xF)});
        simhost().recordReferences = false;
        // Each argument held: locked, then unlocked, once each.
        for (korvat::HostWord argument : {c.from, c.dest}) {
            // A null argument has no handle to look for among the events, so only real ones are
            // checked.
            if (argument) {
                EXPECT_EQ(referencesTo(argument), (std::vector<std::string>{"lock", "release"}));
            }
        }
        EXPECT_TRUE(outcome.found);
        EXPECT_EQ(outcome.result.integer, -1);
        EXPECT_EQ(wordAt<std::int32_t>(copy, 0), 0);
        // Still the initial 30: clearing the state word must not spill over into the neighbouring
        // fields.
        EXPECT_EQ(integer(copy, "CopyFileZVK", "YieldTicks"), 30);
        // The holders gave back what they took before the call returned.
        EXPECT_EQ(simhost().refsOf(from), 1);
        EXPECT_EQ(simhost().refsOf(dest), 1);
        EXPECT_EQ(simhost().refsOf(fromItem), 1);
        EXPECT_EQ(simhost().refsOf(destItem), 1);
    }
    // The holders really reached the host.
    EXPECT_GE(simhost().resolverAsks("REALLockString"), 1);
    EXPECT_GE(simhost().resolverAsks("REALLockObject"), 1);
}

TEST_P(MemberTest, FolderNotificationMethodsReportFailureThroughLasterror) {
    const std::string cls = "FolderChangedNotificationZVK";
    HostObject notification = create(cls);
    EXPECT_EQ(integer(notification, cls, "Lasterror"), 0);
    EXPECT_EQ(integer(notification, cls, "Handle"), 0);
    HostObject dir = hold(folderItems->makeItem("C:\\Watched"));
    HostString path = text("C:\\Watched");
    struct Case {
        const char* declaration;
        std::vector<korvat::HostWord> arguments;
    };
    // Unsubscribe comes first, with no subscription made, and must fail like the others. The list
    // holds both overloads of each subscribe method.
    const std::vector<Case> cases = {
        {"Unsubscribe", {}},
        {"SubscribeByPath(path as string)", {word(path)}},
        {"Subscribe(dir as folderitem)", {word(dir)}},
        {"SubscribeByPath(path as string, flags as integer)", {word(path), word(1)}},
        {"Subscribe(dir as folderitem, flags as integer)", {word(dir), word(1)}},
        {"Notify(dir as folderitem)", {word(dir)}},
        {"NotifyByPath(path as string)", {word(path)}},
        {"NotifyAll", {}},
        {"Directory as folderitem", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        // Put back to 0 before each call, so that the -1 found afterwards comes from this call and
        // not from the one before.
        ASSERT_TRUE(api->setProperty(notification, cls, "Lasterror", word(0)));
        CallOutcome outcome = api->callMethod(notification, cls, c.declaration, c.arguments);
        EXPECT_TRUE(outcome.found);
        EXPECT_EQ(outcome.result.handle, 0u);
        EXPECT_EQ(integer(notification, cls, "Lasterror"), -1);
        EXPECT_EQ(integer(notification, cls, "Handle"), 0);
        EXPECT_EQ(simhost().refsOf(dir), 1);
        EXPECT_EQ(simhost().refsOf(path), 1);
    }
    // Handle is an ordinary assignable field, and assigning it leaves Lasterror at the -1 of the
    // last case.
    ASSERT_TRUE(api->setProperty(notification, cls, "Handle", word(12)));
    EXPECT_EQ(integer(notification, cls, "Handle"), 12);
    EXPECT_EQ(integer(notification, cls, "Lasterror"), -1);
}

TEST_P(MemberTest, MemoryStatisticsRefusesEveryInstance) {
    CallOutcome outcome;
    // Construction fails by raising: the caller gets no instance, and the exception is handed over
    // through the outcome.
    EXPECT_EQ(api->newInstance("MemoryStatisticsZVK", &outcome), nullptr);
    ASSERT_TRUE(outcome.exception);
    EXPECT_EQ(outcome.exception->className, "PlatformNotSupportedException");
    EXPECT_EQ(outcome.exception->message, kMissingHere);
    // The error number is assigned explicitly, although it is 0. The flag is what tells this apart
    // from a number that was never set.
    EXPECT_TRUE(outcome.exception->errorNumberSet);
    EXPECT_EQ(outcome.exception->errorNumber, 0);

    CallOutcome shared = api->callShared("MemoryStatisticsZVK", "MemoryStatistics as MemoryStatisticsZVK");
    EXPECT_TRUE(shared.found);
    EXPECT_EQ(shared.result.handle, 0u);
    EXPECT_TRUE(api->callShared("MemoryStatisticsZVK", "Compact").found);
    // The one exception is that of newInstance above; the two shared calls answer without raising
    // anything.
    EXPECT_EQ(simhost().raised.size(), 1u);
}

TEST_P(MemberTest, MemoryStatisticsRaisesARuntimeExceptionOnAHostWithoutThatClass) {
    // Must come before newInstance, so that the plug-in finds the class gone when it raises. It
    // then falls back to RuntimeException with the same message.
    simhost().classes.erase("PlatformNotSupportedException");
    CallOutcome outcome;
    EXPECT_EQ(api->newInstance("MemoryStatisticsZVK", &outcome), nullptr);
    ASSERT_TRUE(outcome.exception);
    EXPECT_EQ(outcome.exception->className, "RuntimeException");
    EXPECT_EQ(outcome.exception->message, kMissingHere);
    EXPECT_EQ(outcome.exception->errorNumber, 0);
}

TEST_P(MemberTest, PermissionsKeepsAssignedFieldsAndItsDestructorGivesBackItsObject) {
    const std::string cls = "PermissionsZVK";
    HostObject permissions = create(cls);
    for (const char* field : {"UserID", "GroupID", "Access", "Mode"}) EXPECT_EQ(integer(permissions, cls, field), 0);
    ASSERT_TRUE(api->setProperty(permissions, cls, "GroupID", word(20)));
    // Octal, as file modes are written: 0755 is 493.
    ASSERT_TRUE(api->setProperty(permissions, cls, "Mode", word(0755)));
    EXPECT_EQ(integer(permissions, cls, "GroupID"), 20);
    EXPECT_EQ(integer(permissions, cls, "Mode"), 0755);
    EXPECT_EQ(
        api->callMethod(permissions, cls, "SetPermissions(OldWay as boolean) as integer", {word(false)}).result.integer,
        -1);

    // An instance holding an object (as the plug-in on another system keeps
    // one) gives it back when it dies; the handle word is the instance's.
    HostObject other = create(cls);
    // Not passed through hold(): putWord stores the bare handle without locking it, so the single
    // reference made here becomes the one that the instance has to give back.
    HostObject held = simhost().newObject("FolderItem");
    putWord<HostObject>(other, 0, held);
    // Assigned fields never reach into the handle word, on any build.
    ASSERT_TRUE(api->setProperty(other, cls, "UserID", word(501)));
    EXPECT_EQ(integer(other, cls, "UserID"), 501);
    // The instance made last is the last entry, so this removes exactly that one. Left in the
    // list, it would be released a second time when the fixture lets go of its objects.
    heldObjects.pop_back();
    // Drops the last reference, which makes the host run the destructor.
    simhost().release(other);
    EXPECT_EQ(simhost().refsOf(held), 0);
}

TEST_P(MemberTest, CGSessionDestructorGivesBackTheUserName) {
    const std::string cls = "CGSessionZVK";
    HostObject empty = create(cls);
    EXPECT_EQ(integer(empty, cls, "UserID"), 0);
    EXPECT_EQ(integer(empty, cls, "OnConsole"), 0);
    // The session's UserID is read-only, unlike the field of the same name in PermissionsZVK.
    EXPECT_FALSE(api->setProperty(empty, cls, "UserID", word(1)));

    HostObject session = create(cls);
    // Made with makeString and not with text(), so the test keeps no claim of its own and the
    // session's destructor has to give back the only reference.
    HostString name = simhost().makeString("guest", 0x08000100u);
    putWord<HostString>(session, byWidth(8, 16), name);
    std::optional<Value> userName = api->getProperty(session, cls, "UserName");
    ASSERT_TRUE(userName);
    // The getter hands out the stored handle itself and not a copy of the text. If reading left a
    // reference behind, the count at the end could not reach 0.
    EXPECT_EQ(userName->string(), name);
    heldObjects.pop_back();
    simhost().release(session);
    EXPECT_EQ(simhost().refsOf(name), 0);
}

TEST_P(MemberTest, MountServerVolumeGivesBackTheDiskVariable) {
    const char* mount =
        "MacMountServerVolumeZVK(URL as string, MountDir as String, User as String, Password as String, byref Disk as "
        "FolderItem, flags as Integer) as Integer";
    HostString url = text("smb://server/share");
    // Deliberately not held: the call is expected to give back the object it finds in the
    // variable, and a hold() would release it once more.
    HostObject disk = folderItems->makeItem("Z:\\");
    // The call overwrites the variable, so the old handle is kept here to look up its count
    // afterwards.
    HostObject before = disk;
    CallOutcome outcome = global(mount, {word(url), word(url), word(url), word(url), simhost::byRef(&disk), word(0)});
    EXPECT_EQ(outcome.result.integer, -1);
    EXPECT_EQ(disk, nullptr);
    EXPECT_EQ(simhost().refsOf(before), 0);

    // A variable that is already nil, together with null strings, must be accepted and stay nil.
    HostObject none = nullptr;
    EXPECT_EQ(global(mount, {0, 0, 0, 0, simhost::byRef(&none), word(0)}).result.integer, -1);
    EXPECT_EQ(none, nullptr);
    // The string was passed four times in the first call, so up to four kept references would show
    // here.
    EXPECT_EQ(simhost().refsOf(url), 1);
}

TEST_P(MemberTest, UnmountVolumeClearsTheDissenterVariable) {
    HostObject volume = hold(folderItems->makeItem("Z:\\"));
    // A host Integer variable: every bit set, so a store of less than its width shows.
    simhost::Integer dissenter = -1;
    CallOutcome outcome =
        global("MacUnmountVolumeZVK(volume as folderItem, Force as Boolean, byref dissenter as Integer) as Integer",
               {word(volume), word(true), simhost::byRef(&dissenter)});
    EXPECT_EQ(outcome.result.integer, -1);
    // Where a host Integer has 64 bits, a store of only 32 would clear half of it and leave
    // -4294967296 on a little-endian machine.
    EXPECT_EQ(dissenter, 0);
    EXPECT_EQ(simhost().refsOf(volume), 1);
}

// Runs each MemberTest test once per host, three times in all.
INSTANTIATE_TEST_SUITE_P(Hosts, MemberTest, kHosts, caseName);

}  // namespace
}  // namespace korvat::apitest
