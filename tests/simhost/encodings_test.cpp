// The simulated host's conversions: the plug-in's tests trust them to behave
// as the host's do, so wrong text or invented text would hide real faults.
#include "simhost/encodings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/encodings.h"

namespace {

using namespace korvat;
using simhost::convertText;

// Checks the simulated host's text conversion with a table of single cases and with sweeps over
// the Windows-1252 range, then its encoding names and unit sizes. A conversion yields either bytes
// or nothing, and hex() renders both as text, so one comparison covers success, refusal and an
// empty result. The sweeps compare against the input or against codePoints(), a decoder kept
// separate from the conversion under test.
std::string hex(const std::optional<std::string>& bytes) {
    if (!bytes) return "(null)";
    std::string out;
    const char* digits = "0123456789ABCDEF";
    // Must be unsigned: where char is signed, a byte such as 0xE9 would be negative and index
    // outside the digits.
    for (unsigned char c : *bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

// Decodes well-formed UTF-8 into code points (the tests' own check of results).
std::vector<std::uint32_t> codePoints(const std::string& utf8) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the number of continuation bytes: 0xC3 has one, 0xE2 two, 0xF0
        // three. Only well-formed input is expected, so a stray continuation byte is not detected.
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // Shifting the mask strips the length bits from the lead. For C3 A9 the mask is 0x1F,
        // which leaves 3; the next byte then makes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        // The bound on the text size keeps a sequence cut off at the end from being read past it.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

struct Case {
    const char* name;
    std::string input;
    std::uint32_t from;
    std::uint32_t to;
    // No value means the conversion must refuse the input, which is different from giving an empty
    // text.
    std::optional<std::string> expected;
};

const std::string kGrinUTF8 = "\xF0\x9F\x98\x80";  // U+1F600
// U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the high surrogate D83D and its
// lower ten, 0x200, the low surrogate DE00. The explicit length is needed because the bytes
// include zeros.
const std::string kGrinUTF16LE = std::string("\x3D\xD8\x00\xDE", 4);
const std::string kGrinUTF16BE = std::string("\xD8\x3D\xDE\x00", 4);
// The length is essential here: the first byte is zero, and without it the string would be empty.
const std::string kGrinUTF32LE = std::string("\x00\xF6\x01\x00", 4);
const std::string kGrinUTF32BE = std::string("\x00\x01\xF6\x00", 4);

class Conversion : public testing::TestWithParam<Case> {};

TEST_P(Conversion, GivesTheExpectedBytes) {
    const Case& c = GetParam();
    std::optional<std::string> result = convertText(c.input, c.from, c.to);
    // Comparing the hex forms makes a failure readable for bytes that do not print, and "(null)"
    // cannot be mistaken for any byte sequence.
    EXPECT_EQ(hex(result), hex(c.expected));
}

// The rows go from valid text to invalid input, then to characters the target lacks and to unknown
// encodings. Utf8Invalid names UTF-8 on both sides, so even an unchanged encoding must be
// validated and not copied through. Utf32TooBig is 0x110000, one past the last code point, and
// Utf16LoneHigh follows a high surrogate with a plain "A".
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    testing::Values(
        Case{"Latin1252ToUTF8", "A\xE9", kREALTextEncodingWindowsLatin1, kREALTextEncodingUTF8, "A\xC3\xA9"},
        Case{"UTF8To1252", "A\xC3\xA9", kREALTextEncodingUTF8, kREALTextEncodingWindowsLatin1, "A\xE9"},
        Case{"Euro1252", "\x80", kREALTextEncodingWindowsLatin1, kREALTextEncodingUTF8, "\xE2\x82\xAC"},
        Case{"MacRomanEAcute", "\x8E", kREALTextEncodingMacRoman, kREALTextEncodingUTF8, "\xC3\xA9"},
        Case{"UTF8ToMacRoman", "\xC3\xA9", kREALTextEncodingUTF8, kREALTextEncodingMacRoman, "\x8E"},
        Case{"IsoLatin1", "\xE9\x80", kREALTextEncodingISOLatin1, kREALTextEncodingUTF8, "\xC3\xA9\xC2\x80"},
        Case{"Ascii", "abc", kREALTextEncodingASCII, kREALTextEncodingUTF8, "abc"},
        Case{"EmbeddedZero", std::string("a\0b", 3), kREALTextEncodingUTF8, kREALTextEncodingUTF16LE,
             std::string("a\0\0\0b\0", 6)},
        Case{"Empty", "", kREALTextEncodingUTF8, kREALTextEncodingUTF32BE, ""},
        // A character outside the basic plane, between every Unicode form.
        Case{"GrinToUTF16LE", kGrinUTF8, kREALTextEncodingUTF8, kREALTextEncodingUTF16LE, kGrinUTF16LE},
        Case{"GrinToUTF16BE", kGrinUTF8, kREALTextEncodingUTF8, kREALTextEncodingUTF16BE, kGrinUTF16BE},
        Case{"GrinToUTF32LE", kGrinUTF8, kREALTextEncodingUTF8, kREALTextEncodingUTF32LE, kGrinUTF32LE},
        Case{"GrinToUTF32BE", kGrinUTF8, kREALTextEncodingUTF8, kREALTextEncodingUTF32BE, kGrinUTF32BE},
        Case{"GrinFromUTF16BE", kGrinUTF16BE, kREALTextEncodingUTF16BE, kREALTextEncodingUTF8, kGrinUTF8},
        Case{"GrinUTF16LEToUTF32BE", kGrinUTF16LE, kREALTextEncodingUTF16LE, kREALTextEncodingUTF32BE, kGrinUTF32BE},
        Case{"GrinUTF32LEToUTF16BE", kGrinUTF32LE, kREALTextEncodingUTF32LE, kREALTextEncodingUTF16BE, kGrinUTF16BE},
        Case{"GrinUTF32BEToUTF8", kGrinUTF32BE, kREALTextEncodingUTF32BE, kREALTextEncodingUTF8, kGrinUTF8},
        // Machine order is little-endian on every build this runs on (x86).
        Case{"MachineUTF16", kGrinUTF8, kREALTextEncodingUTF8, kREALTextEncodingUTF16, kGrinUTF16LE},
        Case{"MachineUTF32", kGrinUTF32LE, kREALTextEncodingUTF32, kREALTextEncodingUTF8, kGrinUTF8},
        Case{"NoByteOrderMark", "A", kREALTextEncodingUTF8, kREALTextEncodingUTF32, std::string("A\0\0\0", 4)},
        // Input that is not valid in its encoding.
        Case{"AsciiHighByte", "a\x80", kREALTextEncodingASCII, kREALTextEncodingUTF8, std::nullopt},
        Case{"Utf8BadContinuation", "\xC3\x28", kREALTextEncodingUTF8, kREALTextEncodingUTF16LE, std::nullopt},
        Case{"Utf8Truncated", "a\xE2\x82", kREALTextEncodingUTF8, kREALTextEncodingUTF16LE, std::nullopt},
        Case{"Utf8Overlong", "\xC0\xAF", kREALTextEncodingUTF8, kREALTextEncodingUTF16LE, std::nullopt},
        Case{"Utf8Surrogate", "\xED\xA0\x80", kREALTextEncodingUTF8, kREALTextEncodingUTF16LE, std::nullopt},
        Case{"Utf8Invalid", "\xFF", kREALTextEncodingUTF8, kREALTextEncodingUTF8, std::nullopt},
        Case{"Utf16OddLength", std::string("A\0B", 3), kREALTextEncodingUTF16LE, kREALTextEncodingUTF8, std::nullopt},
        Case{"Utf16LoneHigh",
             std::string("\x3D\xD8"
                         "A\0",
                         4),
             kREALTextEncodingUTF16LE, kREALTextEncodingUTF8, std::nullopt},
        Case{"Utf16LoneLow", std::string("\x00\xDE", 2), kREALTextEncodingUTF16LE, kREALTextEncodingUTF8, std::nullopt},
        Case{"Utf32TooBig", std::string("\x00\x00\x11\x00", 4), kREALTextEncodingUTF32LE, kREALTextEncodingUTF8,
             std::nullopt},
        Case{"Utf32Surrogate", std::string("\x00\xD8\x00\x00", 4), kREALTextEncodingUTF32LE, kREALTextEncodingUTF8,
             std::nullopt},
        Case{"Utf32Partial", std::string("A\0\0\0B", 5), kREALTextEncodingUTF32LE, kREALTextEncodingUTF8, std::nullopt},
        // Targets that lack the character: nothing is invented in its place.
        Case{"NotInAscii", "\xC3\xA9", kREALTextEncodingUTF8, kREALTextEncodingASCII, std::nullopt},
        Case{"NotIn1252", "\xC4\x80", kREALTextEncodingUTF8, kREALTextEncodingWindowsLatin1, std::nullopt},
        Case{"GrinNotInLatin1", kGrinUTF8, kREALTextEncodingUTF8, kREALTextEncodingISOLatin1, std::nullopt},
        Case{"EuroNotInLatin1", "\x80", kREALTextEncodingWindowsLatin1, kREALTextEncodingISOLatin1, std::nullopt},
        // Unknown text converts to nothing, in either direction.
        Case{"FromUnknown", "abc", kREALTextEncodingUnknown, kREALTextEncodingUTF8, std::nullopt},
        Case{"ToUnknown", "abc", kREALTextEncodingUTF8, kREALTextEncodingUnknown, std::nullopt},
        Case{"FromUnlisted", "abc", 0x00000201u + 1, kREALTextEncodingUTF8, std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every Windows-1252 byte the system maps goes to one code point and back.
// (Which of the five unassigned bytes map differs between systems.)
TEST(Windows1252, EveryMappedByteRoundTripsThroughUTF8) {
    // Counts the bytes that converted. Without the check at the end, a converter that refused
    // everything would skip every pass of the loop and succeed.
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        std::optional<std::string> utf8 = convertText(byte, kREALTextEncodingWindowsLatin1, kREALTextEncodingUTF8);
        if (!utf8) continue;
        ++mapped;
        std::vector<std::uint32_t> points = codePoints(*utf8);
        ASSERT_EQ(points.size(), 1u) << "byte " << b << " gave " << hex(utf8);
        // From 0x80 to 0x9F the code page departs from Latin-1, as with 0x80, which is the euro
        // sign U+20AC. Outside that range the byte value is the code point.
        if (b < 0x80 || b >= 0xA0) {
            EXPECT_EQ(points[0], static_cast<std::uint32_t>(b)) << "byte " << b;
        }
        std::optional<std::string> back = convertText(*utf8, kREALTextEncodingUTF8, kREALTextEncodingWindowsLatin1);
        EXPECT_EQ(hex(back), hex(byte)) << "byte " << b;
    }
    EXPECT_GE(mapped, 251);  // at most the five unassigned bytes are missing
}

TEST(Windows1252, WholeRangeAsOneTextRoundTripsThroughEveryUnicodeForm) {
    std::string text;
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        // Unassigned bytes are left out first, since a single one that does not convert would make
        // the whole text fail.
        if (convertText(byte, kREALTextEncodingWindowsLatin1, kREALTextEncodingUTF8)) text += byte;
    }
    for (std::uint32_t form :
         {kREALTextEncodingUTF8, kREALTextEncodingUTF16, kREALTextEncodingUTF16BE, kREALTextEncodingUTF16LE,
          kREALTextEncodingUTF32, kREALTextEncodingUTF32BE, kREALTextEncodingUTF32LE}) {
        std::optional<std::string> wide = convertText(text, kREALTextEncodingWindowsLatin1, form);
        // Fatal because the value is dereferenced below; the encoding's name tells which form
        // failed.
        ASSERT_TRUE(wide) << simhost::encodingName(form);
        // Every character of the code page is in the basic plane: one unit each.
        if (form != kREALTextEncodingUTF8) {
            // With 251 characters this expects 502 bytes in UTF-16 and 1004 in UTF-32, which also
            // rules out an added byte order mark. UTF-8 is exempt because its characters differ in
            // length: 0xE9 takes two bytes.
            EXPECT_EQ(wide->size(), text.size() * simhost::unitSize(form)) << simhost::encodingName(form);
        }
        std::optional<std::string> back = convertText(*wide, form, kREALTextEncodingWindowsLatin1);
        EXPECT_EQ(hex(back), hex(text)) << simhost::encodingName(form);
    }
}

// The list holds the eleven convertible encodings. Unknown is the twelfth value: it has a name but
// cannot be converted.
TEST(Encodings, ConvertibleAndNamedAreTheTwelveKnownValues) {
    const std::uint32_t known[] = {kREALTextEncodingMacRoman,      kREALTextEncodingUTF16,   kREALTextEncodingISOLatin1,
                                   kREALTextEncodingWindowsLatin1, kREALTextEncodingASCII,   kREALTextEncodingUTF8,
                                   kREALTextEncodingUTF32,         kREALTextEncodingUTF16BE, kREALTextEncodingUTF16LE,
                                   kREALTextEncodingUTF32BE,       kREALTextEncodingUTF32LE};
    for (std::uint32_t e : known) {
        EXPECT_TRUE(simhost::isConvertible(e)) << std::hex << e;
        EXPECT_NE(simhost::encodingName(e), nullptr) << std::hex << e;
    }
    EXPECT_FALSE(simhost::isConvertible(kREALTextEncodingUnknown));
    EXPECT_STREQ(simhost::encodingName(kREALTextEncodingUnknown), "Unknown");
    EXPECT_FALSE(simhost::isConvertible(0x08000101u));
    // An unlisted value has no name at all, so callers of encodingName() must be ready for a null
    // pointer.
    EXPECT_EQ(simhost::encodingName(0x08000101u), nullptr);
    EXPECT_STREQ(simhost::encodingName(kREALTextEncodingUTF8), "UTF-8");
    EXPECT_STREQ(simhost::encodingName(kREALTextEncodingWindowsLatin1), "Windows-1252");
}

// Unknown counts as one byte wide like the single-byte encodings, although it cannot be converted.
TEST(Encodings, UnitSizeIsTheTerminatorWidth) {
    struct {
        std::uint32_t encoding;
        std::size_t size;
    } const cases[] = {{kREALTextEncodingUTF8, 1},  {kREALTextEncodingWindowsLatin1, 1}, {kREALTextEncodingUnknown, 1},
                       {kREALTextEncodingUTF16, 2}, {kREALTextEncodingUTF16BE, 2},       {kREALTextEncodingUTF16LE, 2},
                       {kREALTextEncodingUTF32, 4}, {kREALTextEncodingUTF32BE, 4},       {kREALTextEncodingUTF32LE, 4}};
    for (const auto& c : cases) EXPECT_EQ(simhost::unitSize(c.encoding), c.size) << std::hex << c.encoding;
}

}  // namespace
