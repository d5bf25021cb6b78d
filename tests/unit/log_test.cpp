// The diagnostics log: exact shapes, the 4095-byte bound, and the switch; and
// the bounded formatting it writes with.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/log.h"
#include "tests/support/fixture.h"
#include "tests/support/text_helpers.h"

namespace korvat {
namespace {

using testing::InProcessTest;
using testing::pointerText;

// Checks the debug log by writing through debugMessage and debugLog and comparing lines() with the
// whole expected list, so a missing, extra or reordered line fails just as a wrong character does.
// debugMessage puts its prefix before the text, while debugLog writes the formatted text alone.
// The FormatTest cases need no fixture: they call formatBounded on local buffers and check both
// the text left there and the result, which is the length written or -1 when the text does not
// fit.
class LogTest : public InProcessTest {};

TEST_F(LogTest, EveryMessageShapeWritesExactlyItsLine) {
    const void* p = reinterpret_cast<const void*>(std::uintptr_t{0xABC12});
    debugMessage("text only");
    debugMessage("label", "and text");
    // The smallest value is written as a difference because 2147483648 does not fit a 32-bit int,
    // and the minus sign applies only after that literal has its type.
    debugMessage("signed", std::int32_t{-2147483647 - 1});
    debugMessage("unsigned", std::uint32_t{4294967295u});
    debugMessage("pointer", p);
    debugMessage("pointers", p, static_cast<const void*>(nullptr));
    // Empty text still produces a line, which is the prefix with its trailing space.
    debugMessage("");
    debugLog("Error: %s called with wrong parameters: %p %d", "FixMethods", static_cast<const void*>(nullptr), 3);
    std::vector<std::string> expected = {
        "ZVK Debug: text only",
        "ZVK Debug: label and text",
        "ZVK Debug: signed -2147483648",
        "ZVK Debug: unsigned 4294967295",
        "ZVK Debug: pointer " + pointerText(p),
        "ZVK Debug: pointers " + pointerText(p) + ", " + pointerText(nullptr),
        "ZVK Debug: ",
        "Error: FixMethods called with wrong parameters: " + pointerText(nullptr) + " 3",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(LogTest, LongLineIsCutToItsFirst4095Bytes) {
    std::string text(5000, 'x');
    // A repeating alphabet makes a shifted or misplaced cut visible: the last byte kept, at index
    // 4094, is 'm' because 4094 % 26 is 12.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    debugLog("%s", text.c_str());
    debugMessage(text.c_str());
    auto seen = lines();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], text.substr(0, 4095));
    // The prefix counts towards the bound: its 11 bytes leave room for 4084 bytes of the text.
    EXPECT_EQ(seen[1], ("ZVK Debug: " + text).substr(0, 4095));
}

TEST_F(LogTest, LineOfExactly4095BytesIsKeptWhole) {
    std::string text(4095, 'q');
    debugLog("%s", text.c_str());
    EXPECT_EQ(lines(), std::vector<std::string>{text});
}

TEST_F(LogTest, SwitchStartsOffAndTakesAnyNonZeroByteAsOn) {
    EXPECT_EQ(getDebugging(), 0);
    EXPECT_FALSE(debugEnabled());
    struct Case {
        HostBoolean set;
        HostBoolean read;
    };
    // The zeros after 2 and after 255 show that the switch can be turned off again, and 2 reads
    // back as 1 rather than as the value stored.
    for (Case c : {Case{2, 1}, Case{0, 0}, Case{1, 1}, Case{255, 1}, Case{0, 0}}) {
        setDebugging(c.set);
        // The cast prints the value as a number even where HostBoolean is a character type.
        EXPECT_EQ(getDebugging(), c.read) << "after setting " << int(c.set);
        EXPECT_EQ(debugEnabled(), c.read == 1);
    }
}

TEST_F(LogTest, WritingRoutinesDoNotTestTheSwitch) {
    setDebugging(0);
    // The line appears with the switch at 0, so a caller that wants silence has to ask
    // debugEnabled first.
    debugMessage("always");
    EXPECT_EQ(lines(), std::vector<std::string>{"ZVK Debug: always"});
}

TEST(FormatTest, ConversionsAreTheSameOnEveryBuild) {
    char buffer[64];
    struct Case {
        // Lambdas without captures convert to this plain pointer, which lets calls with different
        // argument lists share one table.
        int (*format)(char*, std::size_t);
        const char* expected;
    };
    // A null string prints as (null), %% gives one percent sign, and both the unhandled %x and a
    // lone % at the end are copied through as they stand.
    Case cases[] = {
        {[](char* b, std::size_t n) { return formatBounded(b, n, "%d|%d|%d", 0, -1, INT_MAX); }, "0|-1|2147483647"},
        {[](char* b, std::size_t n) { return formatBounded(b, n, "%u", 0u); }, "0"},
        {[](char* b, std::size_t n) { return formatBounded(b, n, "%s|%s", "", static_cast<const char*>(nullptr)); },
         "|(null)"},
        {[](char* b, std::size_t n) { return formatBounded(b, n, "100%% %x"); }, "100% %x"},
        {[](char* b, std::size_t n) { return formatBounded(b, n, "trailing %"); }, "trailing %"},
    };
    for (const Case& c : cases) {
        int n = c.format(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected);
        // The result leaves out the NUL: "100% %x" gives 7.
        EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
    }
}

TEST(FormatTest, BoundedFormattingAtTheEdgeOfTheBuffer) {
    struct Case {
        std::size_t textLength;
        int result;
    };
    // A buffer of 10 holds 9 characters and the NUL.
    for (Case c : {Case{8, 8}, Case{9, 9}, Case{10, -1}, Case{0, 0}}) {
        char buffer[10];
        std::string text(c.textLength, 'k');
        // The filler proves that the empty string after a failure, or for length 0, was written by
        // the call and was not there before.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(formatBounded(buffer, sizeof buffer, "%s", text.c_str()), c.result) << c.textLength;
        EXPECT_STREQ(buffer, c.result < 0 ? "" : text.c_str());
    }
}

TEST(FormatTest, FitsExactlyOrLeavesEmpty) {
    for (std::size_t size : {1u, 8u, 100u}) {
        SCOPED_TRACE(size);
        // Only size - 1 fits, because the NUL takes one byte: with size 8, a length of 7 succeeds
        // while 8 and 9 give -1.
        for (std::size_t length : {size - 1, size, size + 1}) {
            // With size 1 the NUL is all that fits, so the empty text succeeds and the next byte
            // must stay untouched.
            if (length == 0 && size == 1) {
                char buffer[4] = {'x', '#', '#', '#'};
                EXPECT_EQ(formatBounded(buffer, size, "%s", ""), 0);
                EXPECT_EQ(buffer[0], '\0');
                EXPECT_EQ(buffer[1], '#');
                continue;
            }
            // The eight extra bytes are guards beyond the size that formatBounded is told, checked
            // below whether the text fitted or not.
            std::vector<char> buffer(size + 8, '#');
            std::string text(length, 'z');
            int result = formatBounded(buffer.data(), size, "%s", text.c_str());
            if (length < size) {
                EXPECT_EQ(result, static_cast<int>(length));
                EXPECT_EQ(std::string(buffer.data()), text);
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(buffer[0], '\0');
            }
            for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "written at " << i;
        }
    }
}

}  // namespace
}  // namespace korvat
