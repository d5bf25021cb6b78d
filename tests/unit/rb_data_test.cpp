// The byte accessor and the argument holder: what they take from the host,
// what they give back, and the lines they trace while debugging.
#include <limits>
#include <optional>

#include "host/encodings.h"
#include "host/widths.h"
#include "runtime/rb_data.h"
#include "runtime/rb_text.h"
#include "tests/unit/runtime_test_support.h"

namespace korvat::testing {
namespace {

// Tests two holders against the simulated host reached through host(), which shows reference
// counts, lookups of host functions and the bytes of its strings. rbData takes a reference on a
// string and exposes its bytes and length until clear or the destructor gives the reference back;
// rbArgument keeps one reference on a string or an object for its whole life. The holders mostly
// live in inner blocks, so that the checks after the block see what their destructors did. Trace
// lines are written only while debugging is on, so tests of the trace switch it on first.
class RbDataTest : public RuntimeTest {};

// Builds the line that clear writes. It names the pointers held on entry, so a first clear shows
// the string and any later one shows nulls.
std::string clearLine(const void* string, const void* object) {
    return debugLine("rbData::clear " + pointerText(string) + ", " + pointerText(object));
}

TEST_F(RbDataTest, OverNullAsksNothing) {
    setDebugging(1);
    {
        rbData d(nullptr);
        EXPECT_EQ(d.data, nullptr);
        EXPECT_EQ(d.size, 0u);
        EXPECT_EQ(d.string, nullptr);
        EXPECT_EQ(d.object, nullptr);
    }
    // Over null, no host function is even looked up, though the trace is still written in full.
    EXPECT_TRUE(host().resolverLog.empty());
    // The last line comes from the destructor, which runs clear even when nothing is held.
    EXPECT_EQ(lines(), (std::vector<std::string>{debugLine("rbData::rbData"), debugLine("data " + pointerText(nullptr)),
                                                 debugLine("size 0"), clearLine(nullptr, nullptr)}));
}

TEST_F(RbDataTest, GivesTheHostsOwnBytes) {
    HostString s = make("abc", kREALTextEncodingWindowsLatin1);
    // Comparing addresses proves that rbData exposes the host's storage and makes no copy.
    const char* own = host().find(s, "test")->storage.data();
    setDebugging(1);
    {
        rbData d(s);
        EXPECT_EQ(d.data, own);
        EXPECT_EQ(d.size, 3u);
        EXPECT_EQ(d.string, s);
        // One reference belongs to the test and one to the holder.
        EXPECT_EQ(host().refsOf(s), 2);
        d.clear();
        EXPECT_EQ(host().refsOf(s), 1);
        EXPECT_EQ(d.data, nullptr);
        EXPECT_EQ(d.size, 0u);
        EXPECT_EQ(d.string, nullptr);
        // Drops the lines of the constructor and the first clear, so the final list holds just the
        // second clear and the destructor's.
        clearLines();
        d.clear();  // and once more by the destructor
        // A repeated clear must not unlock again, or it would take the reference that the test
        // itself holds.
        EXPECT_EQ(host().refsOf(s), 1);
    }
    EXPECT_EQ(host().refsOf(s), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{clearLine(nullptr, nullptr), clearLine(nullptr, nullptr)}));
}

TEST_F(RbDataTest, TracesItsWork) {
    HostString s = make("abc", kREALTextEncodingUTF8);
    setDebugging(1);
    const char* own = host().find(s, "test")->storage.data();
    { rbData d(s); }
    EXPECT_EQ(lines(), (std::vector<std::string>{debugLine("rbData::rbData"), debugLine("data " + pointerText(own)),
                                                 debugLine("size 3"), clearLine(s, nullptr)}));
}

TEST_F(RbDataTest, QuietWhileDebuggingIsOff) {
    HostString s = make("abc", kREALTextEncodingUTF8);
    { rbData d(s); }
    // Without this function the constructor takes the path that corrects the size, which must be
    // just as silent.
    host().missing = {"StringGetCString"};
    { rbData d(s); }
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(RbDataTest, NoBytesButALengthFixesTheSize) {
    HostString s = make("abcde", kREALTextEncodingUTF8);
    // The bytes are unavailable while LenB still answers 5, so the two disagree.
    host().missing = {"StringGetCString"};
    setDebugging(1);
    {
        rbData d(s);
        EXPECT_EQ(d.data, nullptr);
        // The size must not stay at 5, or a reader would walk five bytes from a null pointer.
        EXPECT_EQ(d.size, 0u);
    }
    // The trace shows the host's length of 5 before the line that reports the correction.
    EXPECT_EQ(lines(), (std::vector<std::string>{debugLine("rbData::rbData"), debugLine("data " + pointerText(nullptr)),
                                                 debugLine("size 5"), debugLine("data is NULL, so size fixed to zero."),
                                                 clearLine(s, nullptr)}));
}

TEST_F(RbDataTest, UnknownLengthLeavesTheBytesWithSizeZero) {
    HostString s = make("abc", kREALTextEncodingUTF8);
    host().globalMethods.clear();  // no LenB
    rbData d(s);
    // Data that is not null with size 0 is therefore a possible state: a reader must go by the
    // size and cannot take the pointer as a sign of content.
    EXPECT_EQ(d.data, host().find(s, "test")->storage.data());
    EXPECT_EQ(d.size, 0u);
}

// A host Integer, as LenB gives it: -1 in all its bits at both widths.
extern "C" HostInteger negativeLenB(HostString) { return -1; }

// A length no string can have would make every reader walk far past the bytes.
TEST_F(RbDataTest, NegativeLengthFromTheHostCountsAsUnknown) {
    HostString s = make("abc", kREALTextEncodingUTF8);
    // The table is keyed by the method's full declaration, so this replaces the host's own LenB
    // for this test.
    host().globalMethods["LenB( s as string ) as integer"] = reinterpret_cast<void*>(&negativeLenB);
    rbData d(s);
    EXPECT_EQ(d.data, host().find(s, "test")->storage.data());
    EXPECT_EQ(d.size, 0u);
}

// Lengths a host program's LenB may answer that no byte count can be: each is
// no length, in the byte accessor and in the text accessor that reads its
// bytes through it. A length kept in fewer bits than a host Integer would turn
// 2^32 + 5 into 5. A 32-bit build runs the lengths its Integer holds.
TEST_F(RbDataTest, HostLengthsBeyondAByteCountAreNoLength) {
    // The first is one above the 32-bit signed maximum and the last is the 32-bit minimum.
    const std::int64_t lengths[] = {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 5, -1, -(std::int64_t{1} << 31)};
    int ran = 0;
    for (std::int64_t length : lengths) {
        // Lengths that the host's Integer cannot hold are skipped, because the cast below would
        // turn them into other values.
        if (length < std::numeric_limits<simhost::Integer>::min() ||
            length > std::numeric_limits<simhost::Integer>::max())
            continue;
        SCOPED_TRACE(length);
        ++ran;
        // Eight bytes make a narrowed length believable: 5 would lie inside the real string, so
        // only the check for 0 exposes it.
        HostString s = make("abcdefgh", kREALTextEncodingUTF8);
        const char* own = host().find(s, "test")->storage.data();
        host().lenBAnswer = static_cast<simhost::Integer>(length);
        {
            rbData d(s);
            EXPECT_EQ(d.data, own);
            EXPECT_EQ(d.size, 0u);
        }
        {
            // The string is already UTF-8, so the text accessor returns the host's own pointer,
            // and its stored length must be 0 as well.
            rbText t(s);
            EXPECT_EQ(t.getUTF8(), own);
            EXPECT_EQ(t.formLengths[rbText::formUTF8], 0);
        }
        // Withdrawing the forced answer lets LenB report the true 8 again, which shows that only
        // the impossible lengths were rejected.
        host().lenBAnswer.reset();
        rbData whole(s);
        EXPECT_EQ(whole.size, 8u) << "the host's own length is kept";
    }
    // -1 and -2^31 fit 32 bits, so two cases run there and four at 64 bits. The count fails if the
    // skip above drops too many.
    EXPECT_EQ(ran, kWidth64 ? 4 : 2);
}

TEST_F(RbDataTest, ClearGivesBackAnObject) {
    HostString s = make("A\xE9", kREALTextEncodingWindowsLatin1);
    HostObject o = host().newObject("FolderItem");
    setDebugging(1);
    {
        rbData d(s);
        // The only constructor leaves it null; a user of the object sets it.
        host().lock(o);
        // The extra lock is the reference that clear spends: the count goes from 1 to 2 and back
        // to 1, leaving the test's own.
        d.object = o;
        clearLines();
        d.clear();
        EXPECT_EQ(host().refsOf(o), 1);
        EXPECT_EQ(d.object, nullptr);
        // One line reports both the string and the object, each by the pointer held before clear
        // set it to null.
        EXPECT_EQ(lines(), std::vector<std::string>{clearLine(s, o)});
    }
    host().release(o);
}

// ---- rbArgument ----

struct ArgumentCase {
    // Becomes the last part of the test's name, so it must be unique and hold only characters
    // allowed there.
    const char* name;
    bool isObject;
    // The holder is then built over a null of the kind that isObject selects.
    bool isNull;
};

class RbArgumentTest : public RuntimeTest, public ::testing::WithParamInterface<ArgumentCase> {};
class RbArgumentScopeTest : public RuntimeTest {};

TEST_P(RbArgumentTest, HoldsOneReferenceForItsLife) {
    const ArgumentCase& c = GetParam();
    // At most one of s and o is set, and neither in the null cases.
    HostString s = c.isObject || c.isNull ? nullptr : make("From", kREALTextEncodingUTF8);
    HostObject o = c.isObject && !c.isNull ? host().newObject("FolderItem") : nullptr;
    setDebugging(1);
    {
        // The optional lets the constructor be chosen at run time while both choices share one
        // lifetime, which ends with this block.
        std::optional<rbArgument> holder;
        // The static type of the argument picks the constructor, so a null object and a null
        // string still take different ones.
        if (c.isObject)
            holder.emplace(o);
        else
            holder.emplace(s);
        EXPECT_EQ(holder->object, o);
        EXPECT_EQ(holder->string, s);
        if (o) {
            EXPECT_EQ(host().refsOf(o), 2);
        }
        if (s) {
            EXPECT_EQ(host().refsOf(s), 2);
        }
    }
    if (o) {
        EXPECT_EQ(host().refsOf(o), 1);
    }
    if (s) {
        EXPECT_EQ(host().refsOf(s), 1);
    }
    const char* lock = c.isObject ? "REALLockObject" : "REALLockString";
    const char* unlock = c.isObject ? "REALUnlockObject" : "REALUnlockString";
    // Asked after the block, when the destructor has made its lookup too. A null argument must
    // cause neither the lock nor the unlock to be looked up.
    EXPECT_EQ(host().resolverAsks(lock), c.isNull ? 0 : 1);
    EXPECT_EQ(host().resolverAsks(unlock), c.isNull ? 0 : 1);
    if (c.isNull) {
        EXPECT_TRUE(host().resolverLog.empty());
    }
    EXPECT_EQ(lines(), std::vector<std::string>{}) << "the holder writes no lines";
    // newObject left the test with one reference, which is given back here.
    if (o) host().release(o);
}

INSTANTIATE_TEST_SUITE_P(Cases, RbArgumentTest,
                         ::testing::Values(ArgumentCase{"String", false, false}, ArgumentCase{"Object", true, false},
                                           ArgumentCase{"NullString", false, true},
                                           ArgumentCase{"NullObject", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RbArgumentScopeTest, HoldersOfACallAreGivenBackWhenAnExceptionPasses) {
    HostString from = make("From", kREALTextEncodingUTF8);
    HostString dest = make("Dest", kREALTextEncodingUTF8);
    try {
        rbArgument fromHolder(from);
        rbArgument destHolder(dest);
        EXPECT_EQ(host().refsOf(from), 2);
        EXPECT_EQ(host().refsOf(dest), 2);
        // Unwinding destroys both holders before the handler runs, so the counts below are back to
        // the test's own references.
        throw 1;
    } catch (int) {}
    EXPECT_EQ(host().refsOf(from), 1);
    EXPECT_EQ(host().refsOf(dest), 1);
}

}  // namespace
}  // namespace korvat::testing
