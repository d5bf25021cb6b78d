// The exception bridge: raising host exceptions, the translation of standard
// exceptions caught in REALBuildUnicodeString, and the guard's catch-all.
#include <algorithm>
#include <any>
#include <functional>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "host/encodings.h"
#include "runtime/exception_bridge.h"
#include "runtime/host_strings.h"
#include "tests/unit/runtime_test_support.h"

namespace korvat::testing {
namespace {

// What the next call of the host's builder throws; everything else goes to the real builder.
std::function<void()> thrower;

// Has the host builder's signature, so that override() can put it in place of
// REALBuildStringWithEncoding. With thrower set it throws once; otherwise it forwards its
// arguments unchanged.
HostString throwingBuilder(const char* bytes, std::int32_t count, TextEncoding encoding) {
    if (thrower) {
        // The callable is moved out and thrower cleared before the call, because once() leaves by
        // exception and nothing after it would run. The bridge builds its message through this
        // same entry, so a thrower still set would throw a second time and lose the message.
        std::function<void()> once = std::move(thrower);
        thrower = nullptr;
        once();
    }
    using Build = HostString (*)(const char*, std::int32_t, TextEncoding);
    return hostEntry<Build>("REALBuildStringWithEncoding")(bytes, count, encoding);
}

class BridgeTest : public RuntimeTest {
protected:
    // thrower is a global that outlives the fixture, so it is cleared here as well as in TearDown;
    // a callable left by one test must not fire in the next.
    void SetUp() override {
        RuntimeTest::SetUp();
        thrower = nullptr;
        override("REALBuildStringWithEncoding", reinterpret_cast<void*>(&throwingBuilder));
    }
    void TearDown() override {
        thrower = nullptr;
        RuntimeTest::TearDown();
    }

    // Builds a string while the host's builder throws; the result must be null.
    void buildWhileThrowing(std::function<void()> f) {
        thrower = std::move(f);
        // The default host version takes the one-call path, so this build reaches throwingBuilder.
        // Hosts before 2012 use REALBuildString instead and need their own override.
        EXPECT_EQ(REALBuildUnicodeString("abc", 3, kREALTextEncodingUTF8), nullptr);
        // throwingBuilder empties thrower before it throws, so one that is still set means that no
        // exception was thrown and the null result came from elsewhere.
        EXPECT_FALSE(thrower) << "the builder was not reached";
    }

    // Expects exactly one raised exception, so a test that raises several must call clearRaised()
    // between them. A message of nullopt means that none was set, which differs from an empty one.
    void expectRaised(const std::string& className, const std::optional<std::string>& message) {
        ASSERT_EQ(host().raised.size(), 1u);
        const simhost::RaisedException& r = host().raised[0];
        EXPECT_EQ(r.className, className);
        EXPECT_EQ(r.message, message);
        // The flag is checked apart from the value, since an error number that was never set could
        // also read as 0.
        EXPECT_TRUE(r.errorNumberSet);
        EXPECT_EQ(r.errorNumber, 0);
    }
};

// Exceptions of our own making, for what() texts the library classes cannot give.
struct EmptyText : std::exception {
    const char* what() const noexcept override { return ""; }
};
struct NullText : std::exception {
    // A null what() must be tested before it is made into a string, as building a std::string from
    // null is undefined. The NullWhat row expects the same text as an empty what().
    const char* what() const noexcept override { return nullptr; }
};
// The row for this type expects the same class and prefix as std::out_of_range, so the translation
// has to match derived types too.
struct OwnOutOfRange : std::out_of_range {
    OwnOutOfRange() : std::out_of_range("own") {}
};
struct OwnBadAlloc : std::bad_alloc {
    const char* what() const noexcept override { return ""; }
};
// A long static text, so that the message cannot fit in a string's inline buffer.
struct LongText : std::out_of_range {
    // The base gets an empty text, since what() is overridden and the base's own text is never
    // read.
    LongText() : std::out_of_range("") {}
    const char* what() const noexcept override { return "index 123456 is past the end of the table"; }
};

struct TranslationCase {
    const char* name;
    std::function<void()> raise;
    const char* hostClass;
    // The expected message; empty means base text, ": " and the object's own what().
    std::string message;
    const char* base = "";
};

// E is deduced from the argument and captured by value, so the lambda throws the exact type given.
// Taking a std::exception here would slice off the derived part and send each row to the general
// case.
template <typename E>
std::function<void()> throwing(E e) {
    return [e] { throw e; };
}

// Several types here share a base: range_error derives from runtime_error and out_of_range from
// logic_error, yet both expect OutOfBoundsException while their bases give RuntimeException. The
// specific types must therefore be tried before the general ones. An empty or null what() ends the
// base text with a full stop instead of a colon and text.
const TranslationCase translationCases[] = {
    {"BadAlloc", throwing(std::bad_alloc()), "OutOfMemoryException", "", "Failed to allocate memory"},
    {"BadArrayNewLength", throwing(std::bad_array_new_length()), "OutOfMemoryException", "",
     "Failed to allocate memory"},
    {"BadAllocEmptyText", throwing(OwnBadAlloc()), "OutOfMemoryException", "Failed to allocate memory."},
    {"RangeError", throwing(std::range_error("r")), "OutOfBoundsException", "C++ reports range error: r"},
    {"OutOfRange", throwing(std::out_of_range("index")), "OutOfBoundsException", "C++ reports range error: index"},
    {"DerivedOutOfRange", throwing(OwnOutOfRange()), "OutOfBoundsException", "C++ reports range error: own"},
    {"OverflowError", throwing(std::overflow_error("o")), "OutOfBoundsException", "C++ reports overflow error: o"},
    {"UnderflowError", throwing(std::underflow_error("u")), "OutOfBoundsException", "C++ reports underflow error: u"},
    {"BadCast", throwing(std::bad_cast()), "IllegalCastException", "", "C++ Illegal Cast Exception"},
    {"BadAnyCast", throwing(std::bad_any_cast()), "IllegalCastException", "", "C++ Illegal Cast Exception"},
    {"LogicError", throwing(std::logic_error("x")), "RuntimeException", "C++ Exception: x"},
    {"RuntimeError", throwing(std::runtime_error("x")), "RuntimeException", "C++ Exception: x"},
    {"InvalidArgument", throwing(std::invalid_argument("arg")), "RuntimeException", "C++ Exception: arg"},
    {"EmptyWhat", throwing(EmptyText()), "RuntimeException", "C++ Exception."},
    {"NullWhat", throwing(NullText()), "RuntimeException", "C++ Exception."},
};

class TranslationTest : public BridgeTest, public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(TranslationTest, RaisesTheFittingHostException) {
    const TranslationCase& c = GetParam();
    std::string expected = c.message;
    // The what() of bad_alloc, bad_cast and their kin is worded by the standard library in use.
    // The row's exception is thrown once here to read that text, and again in the build below.
    if (expected.empty()) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            expected = std::string(c.base) + ": " + e.what();
        }
    }
    // Debug output is on so that the check for no lines at the end can fail; with it off, a stray
    // line might go unseen.
    setDebugging(1);
    buildWhileThrowing(c.raise);
    expectRaised(c.hostClass, expected);
    // A caught standard exception writes no line of the bridge's own.
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, TranslationTest, ::testing::ValuesIn(translationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An int is no std::exception, so only a catch-all can take it. The host exception is raised in
// both modes, and the debug line appears only while debugging.
TEST_F(BridgeTest, NonStandardExceptionIsUnnamed) {
    for (bool debugging : {false, true}) {
        SCOPED_TRACE(debugging);
        setDebugging(debugging ? 1 : 0);
        clearLines();
        buildWhileThrowing([] { throw 42; });
        expectRaised("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
        std::vector<std::string> expected;
        if (debugging) expected.push_back(debugLine("Unnamed C++ Exception."));
        EXPECT_EQ(lines(), expected);
        // expectRaised() wants exactly one entry, so the first round's exception must be gone
        // before the second.
        host().clearRaised();
    }
}

TEST_F(BridgeTest, ExceptionFromTheOldHostPathIsCaughtToo) {
    useVersion(2011.5);
    // The unary plus turns the captureless lambda into a plain function pointer, which
    // reinterpret_cast can convert to void*; a closure object cannot be converted that way.
    override("REALBuildString",
             reinterpret_cast<void*>(+[](const char*, std::int32_t) -> HostString { throw std::out_of_range("old"); }));
    EXPECT_EQ(REALBuildUnicodeString("abc", 3, kREALTextEncodingUTF8), nullptr);
    // The message itself cannot be built on this host (its builder throws again,
    // and that is caught in turn): the exception is raised without a message.
    expectRaised("OutOfBoundsException", std::nullopt);
}

// When the memory for the message runs out while it is built, the host program
// still gets the right class, with the base text as a fixed message.
struct MessageFailure {
    const char* name;
    bool failAll;
};

class MessageMemoryTest : public BridgeTest, public ::testing::WithParamInterface<MessageFailure> {};

TEST_P(MessageMemoryTest, FallsBackToTheBaseText) {
    if (GetParam().failAll) {
        // Here no block can be had at all, so the fallback itself must manage without memory.
        platform().failAll = true;
    } else {
        // The message is the first block taken after the throw.
        platform().failAt = platform().allocations + 1;
    }
    buildWhileThrowing([] { throw LongText(); });
    expectRaised("OutOfBoundsException", "C++ reports range error");
    // Guards against an empty pass: without a failed allocation the test would not have exercised
    // the fallback. With failAll there may be more than one, hence at least 1.
    EXPECT_GE(platform().failures, 1) << "the message's block was never asked for";
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageMemoryTest,
                         ::testing::Values(MessageFailure{"NextBlockFails", false}, MessageFailure{"AllFail", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of MessageMemoryTest: the same exception with memory available gives prefix and
// text in full, so the short message there is due to the failed block.
TEST_F(BridgeTest, LongMessageIsBuiltWhole) {
    buildWhileThrowing([] { throw LongText(); });
    expectRaised("OutOfBoundsException", "C++ reports range error: index 123456 is past the end of the table");
    EXPECT_EQ(platform().failures, 0);
}

// ---- raiseHostException ----

TEST_F(BridgeTest, RaisesNamedClassWithMessageAndZero) {
    raiseHostException("PlatformNotSupportedException", "Windows missing");
    expectRaised("PlatformNotSupportedException", "Windows missing");
}

TEST_F(BridgeTest, BuildsTheMessageFirstAndGivesItBackLast) {
    raiseHostException("RuntimeException", "m");
    std::vector<std::string> order;
    // Repeated names are dropped and only the first appearance of each is kept, so the list shows
    // the order in which the entries were first needed, not the number of lookups.
    for (const std::string& name : host().resolverLog)
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"REALBuildStringWithEncoding", "PluginNewInstance",
                                               "REALSetPropValueString", "REALSetPropValueInteger",
                                               "RuntimeRaiseException", "REALUnlockObject", "REALUnlockString"}));
}

TEST_F(BridgeTest, MissingClassFallsBackToRuntimeException) {
    host().classes.erase("PlatformNotSupportedException");
    raiseHostException("PlatformNotSupportedException", "Windows missing");
    expectRaised("RuntimeException", "Windows missing");
}

// The message is built before the instance is asked for, so the path that finds no class at all
// must still release that string.
TEST_F(BridgeTest, NothingRaisedWithoutRuntimeException) {
    host().classes.erase("PlatformNotSupportedException");
    host().classes.erase("RuntimeException");
    raiseHostException("PlatformNotSupportedException", "Windows missing");
    EXPECT_TRUE(host().raised.empty());
    EXPECT_EQ(host().liveStrings(), 0u) << "the message was given back";
}

TEST_F(BridgeTest, NullMessageIsRaisedWithoutOne) {
    // The cast gives both list elements the type const char*; a bare nullptr would make the list's
    // type impossible to deduce. Null and empty text both count as no message.
    for (const char* message : {static_cast<const char*>(nullptr), ""}) {
        raiseHostException("RuntimeException", message);
        expectRaised("RuntimeException", std::nullopt);
        host().clearRaised();
    }
}

TEST_F(BridgeTest, MessageOfAnOldHost) {
    // This version builds through REALBuildString, which the fixture leaves alone, so the message
    // arrives here.
    useVersion(2011.5);
    raiseHostException("OutOfMemoryException", "x");
    expectRaised("OutOfMemoryException", "x");
}

TEST_F(BridgeTest, OlderIntegerSetterName) {
    // expectRaised() also demands that the error number was set, so this shows that the older
    // setter did the work.
    host().missing = {"REALSetPropValueInteger"};
    raiseHostException("RuntimeException", "m");
    expectRaised("RuntimeException", "m");
    EXPECT_EQ(host().resolverAsks("REALSetPropValueInt"), 1);
}

TEST_F(BridgeTest, MissingSettersStillRaise) {
    // The older integer setter must be missing too, or the fallback would set the number.
    // expectRaised() is not used below because it requires that number.
    host().missing = {"REALSetPropValueString", "REALSetPropValueInteger", "REALSetPropValueInt"};
    raiseHostException("IllegalCastException", "m");
    ASSERT_EQ(host().raised.size(), 1u);
    EXPECT_EQ(host().raised[0].className, "IllegalCastException");
    EXPECT_EQ(host().raised[0].message, std::nullopt);
}

TEST_F(BridgeTest, NothingHappensWithoutARaiseEntry) {
    host().missing = {"RuntimeRaiseException"};
    raiseHostException("RuntimeException", "m");
    EXPECT_TRUE(host().raised.empty());
    // The instance is created before the raise entry is needed, so it must be released even when
    // nothing can be raised.
    EXPECT_EQ(host().liveObjects(), 0u);
}

}  // namespace
}  // namespace korvat::testing
