// Lazy binding of host entry points, seen through the simulated host's resolver log.
#include <gtest/gtest.h>

#include <functional>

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

// Every forwarding function asks for its own name only, every time while the
// host lacks it, and its neutral value comes back.
struct MissingCase {
    const char* name;
    std::function<bool()> callIsNeutral;
};

TEST_F(BindingTest, EachEntryPointHasItsOwnSlotAndNeutralValue) {
    std::vector<MissingCase> cases = {
        {"PluginRegisterClass",
         [] {
             host::PluginRegisterClass(nullptr);
             return true;
         }},
        {"PluginRegisterClassExtension",
         [] {
             host::PluginRegisterClassExtension(nullptr);
             return true;
         }},
        {"PluginRegisterMethod",
         [] {
             host::PluginRegisterMethod(nullptr);
             return true;
         }},
        {"PluginRegisterModule",
         [] {
             host::PluginRegisterModule(nullptr);
             return true;
         }},
        {"REALBuildString", [] { return host::REALBuildString("a", 1) == nullptr; }},
        {"REALBuildStringWithEncoding", [] { return host::REALBuildStringWithEncoding("a", 1, 0) == nullptr; }},
        {"REALSetStringEncoding",
         [] {
             host::REALSetStringEncoding(nullptr, 0);
             return true;
         }},
        {"REALConvertString", [] { return host::REALConvertString(nullptr, 0) == nullptr; }},
        {"REALGetStringEncoding", [] { return host::REALGetStringEncoding(nullptr) == 0; }},
        {"PluginGetStringData", [] { return !host::PluginGetStringData(nullptr, 0, nullptr); }},
        {"PluginDisposeStringData",
         [] {
             host::PluginDisposeStringData(nullptr);
             return true;
         }},
        {"REALLockString",
         [] {
             host::REALLockString(nullptr);
             return true;
         }},
        {"REALUnlockString",
         [] {
             host::REALUnlockString(nullptr);
             return true;
         }},
        {"REALLockObject",
         [] {
             host::REALLockObject(nullptr);
             return true;
         }},
        {"REALUnlockObject",
         [] {
             host::REALUnlockObject(nullptr);
             return true;
         }},
        {"PluginNewInstance", [] { return host::PluginNewInstance("RuntimeException") == nullptr; }},
        {"REALLoadObjectMethod", [] { return host::REALLoadObjectMethod(nullptr, "x") == nullptr; }},
        {"REALLoadGlobalMethod", [] { return host::REALLoadGlobalMethod("x") == nullptr; }},
        {"REALSetPropValueString", [] { return !host::REALSetPropValueString(nullptr, "Message", nullptr); }},
        {"RuntimeRaiseException",
         [] {
             host::RuntimeRaiseException(nullptr);
             return true;
         }},
        {"StringGetCString",
         [] {
             // The wrapper binds StringGetCString, then the LenB loader.
             return host::StringGetCString(reinterpret_cast<HostString>(1), nullptr) == nullptr;
         }},
        {"REALpathFromFolderItem",
         [] { return host::REALpathFromFolderItem(reinterpret_cast<HostObject>(1)) == nullptr; }},
    };
    for (const std::string& name : simhost::entryPointNames()) host().missing.insert(name);
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int call = 1; call <= 2; ++call) {
            host().resolverLog.clear();
            EXPECT_TRUE(c.callIsNeutral());
            ASSERT_FALSE(host().resolverLog.empty());
            EXPECT_EQ(host().resolverLog.front(), c.name);
            EXPECT_EQ(host().resolverAsks(c.name), 1);
        }
    }
}

TEST_F(BindingTest, WithoutResolverEveryLookupFails) {
    host::setResolver(nullptr);
    EXPECT_EQ(host::REALBuildString("a", 1), nullptr);
    EXPECT_TRUE(host().resolverLog.empty());
}

}  // namespace
}  // namespace korvat
