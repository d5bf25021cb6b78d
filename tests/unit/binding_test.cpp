// Lazy binding of host entry points, seen through the simulated host's resolver log.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "host/binding.h"
#include "host/encodings.h"
#include "tests/support/fixture.h"

namespace korvat {
namespace {

using testing::InProcessTest;

class BindingTest : public InProcessTest {};

TEST_F(BindingTest, NullThenFoundAsksAgainThenNeverAgain) {
    host().nullForFirstAsks["REALBuildString"] = 1;
    EXPECT_EQ(host::REALBuildString("abc", 3), nullptr);
    EXPECT_EQ(host().resolverAsks("REALBuildString"), 1);
    HostString s = host::REALBuildString("abc", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(host().resolverAsks("REALBuildString"), 2);
    HostString t = host::REALBuildString("de", 2);
    EXPECT_EQ(host().resolverAsks("REALBuildString"), 2);
    EXPECT_EQ(host().textOf(t), "de");
    host().release(s);
    host().release(t);
}

TEST_F(BindingTest, IntegerSetterFallsBackToOlderNameInTheSameSlot) {
    host().missing.insert("REALSetPropValueInteger");
    HostObject e = host().newObject("RuntimeException");
    EXPECT_TRUE(host::REALSetPropValueInteger(e, "ErrorNumber", 7));
    std::vector<std::string> expected = {"REALSetPropValueInteger", "REALSetPropValueInt"};
    EXPECT_EQ(host().resolverLog, expected);
    EXPECT_TRUE(host::REALSetPropValueInteger(e, "ErrorNumber", 8));
    EXPECT_EQ(host().resolverLog, expected);
    EXPECT_EQ(host().property(e, "ErrorNumber")->integer, 8);
    host().release(e);
}

TEST_F(BindingTest, IntegerSetterWithNeitherNameAsksForBothEveryTime) {
    host().missing = {"REALSetPropValueInteger", "REALSetPropValueInt"};
    for (int call = 1; call <= 3; ++call) {
        EXPECT_FALSE(host::REALSetPropValueInteger(nullptr, "ErrorNumber", 0));
        EXPECT_EQ(host().resolverAsks("REALSetPropValueInteger"), call);
        EXPECT_EQ(host().resolverAsks("REALSetPropValueInt"), call);
    }
}

int callbackRuns = 0;
HostWord callbackArgument = 0;
extern "C" void recordCallback(HostWord argument) {
    ++callbackRuns;
    callbackArgument = argument;
}

TEST_F(BindingTest, MissingExceptionHandlerRunsTheFunctionItself) {
    host().missing.insert("PluginCallFunctionWithExceptionHandler");
    callbackRuns = 0;
    EXPECT_EQ(host::PluginCallFunctionWithExceptionHandler(&recordCallback, 0x1234), nullptr);
    EXPECT_EQ(callbackRuns, 1);
    EXPECT_EQ(callbackArgument, HostWord{0x1234});
}

TEST_F(BindingTest, ExceptionHandlerForwardsToTheHost) {
    callbackRuns = 0;
    EXPECT_EQ(host::PluginCallFunctionWithExceptionHandler(&recordCallback, 99), nullptr);
    EXPECT_EQ(callbackRuns, 1);
    EXPECT_EQ(host().resolverAsks("PluginCallFunctionWithExceptionHandler"), 1);
}

TEST_F(BindingTest, CStringWrapperWithNullStringTouchesNothing) {
    HostInteger length = 77;
    EXPECT_EQ(host::StringGetCString(nullptr, &length), nullptr);
    EXPECT_EQ(length, 77);
    EXPECT_TRUE(host().resolverLog.empty());
}

TEST_F(BindingTest, CStringWrapperTakesTheLengthFromLenBBeforeTheBytes) {
    HostString s = host().makeString("hello", kREALTextEncodingUTF8);
    HostInteger length = 0;
    const char* bytes = host::StringGetCString(s, &length);
    EXPECT_STREQ(bytes, "hello");
    EXPECT_EQ(length, 5);
    std::vector<std::string> expected = {"StringGetCString", "REALLoadGlobalMethod"};
    EXPECT_EQ(host().resolverLog, expected);
    EXPECT_EQ(host().globalMethodLookups, std::vector<std::string>{"LenB( s as string ) as integer"});
    // LenB is loaded once for the life of the process.
    host::StringGetCString(s, &length);
    EXPECT_EQ(host().globalMethodLookups.size(), 1u);
    host().release(s);
}

// LenB is loaded until found: a host that lacks it at the first use is asked
// again at the next, and the length comes from it from then on.
TEST_F(BindingTest, LenBMissingAtTheFirstUseIsFoundAtTheNext) {
    const std::string declaration = host::declarationOfLenB;
    void* lenB = host().globalMethods.at(declaration);
    host().globalMethods.erase(declaration);
    HostString s = host().makeString("hello", kREALTextEncodingUTF8);
    HostInteger length = -5;
    EXPECT_STREQ(host::StringGetCString(s, &length), "hello");
    EXPECT_EQ(length, -5);
    host().globalMethods[declaration] = lenB;
    EXPECT_STREQ(host::StringGetCString(s, &length), "hello");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(host().globalMethodLookups, (std::vector<std::string>{declaration, declaration}));
    // Found, it is kept.
    host::StringGetCString(s, &length);
    EXPECT_EQ(host().globalMethodLookups.size(), 2u);
    host().release(s);
}

TEST_F(BindingTest, CStringWrapperWithoutGlobalMethodLoaderLeavesTheLength) {
    host().missing.insert("REALLoadGlobalMethod");
    HostString s = host().makeString("abc", kREALTextEncodingUTF8);
    HostInteger length = -5;
    EXPECT_STREQ(host::StringGetCString(s, &length), "abc");
    EXPECT_EQ(length, -5);
    host().release(s);
}

TEST_F(BindingTest, CStringWrapperWithoutLengthPointerStillLoadsLenB) {
    HostString s = host().makeString("abc", kREALTextEncodingUTF8);
    EXPECT_STREQ(host::StringGetCString(s, nullptr), "abc");
    EXPECT_EQ(host().globalMethodLookups.size(), 1u);
    HostInteger length = 0;
    host::StringGetCString(s, &length);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(host().globalMethodLookups.size(), 1u);
    host().release(s);
}

TEST_F(BindingTest, FolderItemGuardMakesNoLookupForNull) {
    EXPECT_EQ(host::REALpathFromFolderItem(nullptr), nullptr);
    EXPECT_TRUE(host().resolverLog.empty());
}

// ---- every entry point of the table, while the host lacks it ----

// One entry point: a call of it on a host that lacks it, what the call must
// give, and the names that one call asks the resolver for, in order.
struct EntryCase {
    std::string name;
    std::vector<std::string> asks;
    std::function<::testing::AssertionResult()> call;
};

// What each forwarded entry with a result gives while the host lacks it,
// stated here apart from the table of entry points (a wrong value there would
// match its own column): the result as a number, an address, flag or encoding.
// REALGetStringEncoding gives 0, no encoding at all, not kREALTextEncodingUnknown
// (RbTextTest.HostWithoutTheEncodingEntryReadsEncodingZeroAndRebuildsNothing).
const std::map<std::string, std::uint64_t>& neutralValues() {
    static const std::map<std::string, std::uint64_t> values = {
        {"REALBuildString", 0},       {"REALBuildStringWithEncoding", 0}, {"REALConvertString", 0},
        {"REALGetStringEncoding", 0}, {"PluginGetStringData", 0},         {"PluginNewInstance", 0},
        {"REALLoadObjectMethod", 0},  {"REALSetPropValueInteger", 0},     {"REALSetPropValueString", 0},
    };
    return values;
}

template <typename T>
std::uint64_t asNumber(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<std::uintptr_t>(value);
    else
        return static_cast<std::uint64_t>(value);
}

// Calls a forwarder with value-initialised arguments: it gives the neutral
// value stated above, or, without a result, only returns.
template <typename Result, typename... Parameters>
::testing::AssertionResult givesNeutral(Result (*function)(Parameters...), const std::string& name) {
    auto row = neutralValues().find(name);
    if constexpr (std::is_void_v<Result>) {
        function(Parameters{}...);
        if (row != neutralValues().end()) return ::testing::AssertionFailure() << "a value stated for no result";
        return ::testing::AssertionSuccess();
    } else {
        if (row == neutralValues().end()) return ::testing::AssertionFailure() << "no neutral value stated here";
        const std::uint64_t given = asNumber(function(Parameters{}...));
        if (given == row->second) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "gives " << given << ", not " << row->second;
    }
}

::testing::AssertionResult check(bool held, const char* what) {
    return held ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << what;
}

// The wrapped entries add to the call, so each has its own case; a wrapped
// entry declared without one here fails the test below.
std::map<std::string, EntryCase> wrappedCases() {
    std::map<std::string, EntryCase> cases;
    auto add = [&](EntryCase c) { cases[c.name] = std::move(c); };
    add({"StringGetCString",
         {"StringGetCString", "REALLoadGlobalMethod"},  // the bytes, then the loader of LenB
         [] {
             HostInteger length = 77;
             const char* bytes = host::StringGetCString(reinterpret_cast<HostString>(1), &length);
             return check(bytes == nullptr && length == 77, "bytes or a length without the host");
         }});
    add({"REALLoadGlobalMethod", {"REALLoadGlobalMethod"}, [] {
             return check(host::REALLoadGlobalMethod("x") == nullptr, "a method without the host");
         }});
    add({"PluginCallFunctionWithExceptionHandler", {"PluginCallFunctionWithExceptionHandler"}, [] {
             callbackRuns = 0;
             callbackArgument = 0;
             HostObject exception = host::PluginCallFunctionWithExceptionHandler(&recordCallback, 0x55);
             return check(exception == nullptr && callbackRuns == 1 && callbackArgument == HostWord{0x55},
                          "the function not run once with its argument, or an exception");
         }});
    add({"REALpathFromFolderItem", {"REALpathFromFolderItem"}, [] {
             return check(host::REALpathFromFolderItem(reinterpret_cast<HostObject>(1)) == nullptr,
                          "a path without the host");
         }});
    return cases;
}

std::vector<EntryCase> entryCases() {
    std::map<std::string, EntryCase> wrapped = wrappedCases();
    std::vector<EntryCase> cases;
    auto wrappedCase = [&](const char* name) {
        auto found = wrapped.find(name);
        if (found != wrapped.end()) return found->second;
        return EntryCase{name, {}, [] { return ::testing::AssertionFailure() << "a wrapped entry without a case"; }};
    };
#define KORVAT_CASE_startUp(name, result, missing)
#define KORVAT_CASE_forward(name, result, missing) \
    cases.push_back({#name, {#name}, [] { return givesNeutral(&host::name, #name); }});
#define KORVAT_CASE_withOlderName(name, result, missing) \
    cases.push_back(                                     \
        {#name, {#name, host::detail::olderNameOf_##name}, [] { return givesNeutral(&host::name, #name); }});
#define KORVAT_CASE_wrapped(name, result, missing) cases.push_back(wrappedCase(#name));
#define KORVAT_CASE(kind, name, result, params, args, missing) KORVAT_CASE_##kind(name, result, missing)
    KORVAT_HOST_ENTRY_POINTS(KORVAT_CASE)
#undef KORVAT_CASE
#undef KORVAT_CASE_startUp
#undef KORVAT_CASE_forward
#undef KORVAT_CASE_withOlderName
#undef KORVAT_CASE_wrapped
    return cases;
}

// Every entry point with a slot, from the table: while the host lacks it, a
// call asks for its own names only, every time, gives the neutral value, and
// reaches nothing else of the host (no record, lookup, reference or fault).
TEST_F(BindingTest, EachEntryPointHasItsOwnSlotAndNeutralValue) {
    const std::vector<EntryCase> cases = entryCases();
    for (const std::string& name : simhost::entryPointNames()) host().missing.insert(name);
    host().recordReferences = true;
    std::set<std::string> covered;
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        covered.insert(c.name);
        for (int call = 1; call <= 2; ++call) {
            host().resolverLog.clear();
            EXPECT_TRUE(c.call());
            EXPECT_EQ(host().resolverLog, c.asks);
            EXPECT_TRUE(host().registrations.empty());
            EXPECT_FALSE(host().reportedDefinitionVersion);
            EXPECT_TRUE(host().globalMethodLookups.empty());
            EXPECT_TRUE(host().objectMethodLookups.empty());
            EXPECT_TRUE(host().referenceEvents.empty());
            EXPECT_TRUE(host().raised.empty());
            EXPECT_TRUE(host().faults.empty()) << ::testing::PrintToString(host().faults);
            EXPECT_EQ(host().liveStrings() + host().liveObjects(), 0u);
        }
    }
    for (const auto& [name, c] : wrappedCases()) EXPECT_EQ(covered.count(name), 1u) << name << " is no wrapped entry";
    // Two start-up entries have no slot; every other name of the host's table,
    // older names included, is asked by some case.
    std::set<std::string> asked;
    for (const EntryCase& c : cases) asked.insert(c.asks.begin(), c.asks.end());
    EXPECT_EQ(asked.size() + 2, simhost::entryPointNames().size());
}

TEST_F(BindingTest, WithoutResolverEveryLookupFails) {
    host::setResolver(nullptr);
    EXPECT_EQ(host::REALBuildString("a", 1), nullptr);
    EXPECT_TRUE(host().resolverLog.empty());
}

}  // namespace
}  // namespace korvat
