// Building host strings: argument checks, the ASCII tag, the version paths,
// UTF-16/UTF-32 handling and the UTF-32 conversion buffer.
#include <cstring>
#include <optional>
#include <stdexcept>

#include "host/encodings.h"
#include "runtime/host_strings.h"
#include "tests/unit/runtime_test_support.h"

namespace korvat::testing {
namespace {

// Gives n copies of one code point as raw bytes in the machine's own byte order, 4n bytes in all.
std::string utf32Repeated(std::uint32_t c, std::size_t n) {
    std::string bytes(n * 4, '\0');
    // memcpy writes the four bytes without treating the string's char storage as an array of
    // 32-bit integers.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&bytes[4 * i], &c, 4);
    return bytes;
}

// Gives the expected UTF-8 for utf32Repeated(): the encoded form of one code point, n times over.
std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// ---- UTF32ToUTF16 ----

struct ConversionCase {
    const char* name;
    std::vector<std::uint32_t> input;
    // The units without the terminator, which the test checks separately.
    std::vector<std::uint16_t> expected;
};

// In Mixed, 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower
// ten, 0x200, give 0xDE00. The lone surrogate 0xD800 vanishes and 0x110000, past the last code
// point, becomes 0xFFFD. So four code points give four units, though not one for one.
const ConversionCase conversionCases[] = {
    {"Empty", {}, {}},
    {"Mixed", {0x41, 0x1F600, 0xD800, 0x110000}, {0x0041, 0xD83D, 0xDE00, 0xFFFD}},
    {"BmpEdges", {0x0000, 0xD7FF, 0xE000, 0xFFFF}, {0x0000, 0xD7FF, 0xE000, 0xFFFF}},
    {"SurrogatesDropped", {0xD800, 0xDBFF, 0xDC00, 0xDFFF}, {}},
    {"AstralEdges", {0x10000, 0x10FFFF}, {0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
    {"BeyondUnicode", {0x110000, 0xFFFFFFFF}, {0xFFFD, 0xFFFD}},
};

class UTF32ToUTF16Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(UTF32ToUTF16Test, WritesUnitsAndTerminator) {
    const ConversionCase& c = GetParam();
    std::int32_t count = static_cast<std::int32_t>(c.input.size());
    // Exactly 2n + 1 units, the most the converter may need; poisoned beyond what it writes.
    std::vector<std::uint16_t> target(2 * c.input.size() + 1, 0xAAAA);
    std::int32_t written = UTF32ToUTF16(c.input.data(), count, target.data());
    // An assertion, not an expectation, because written is used below as an offset into target; a
    // wrong count could reach outside the vector.
    ASSERT_EQ(written, static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(std::vector<std::uint16_t>(target.begin(), target.begin() + written), c.expected);
    // The terminator follows the last unit and is not part of the returned count. For Empty it
    // fills the only unit that target has.
    EXPECT_EQ(target[static_cast<std::size_t>(written)], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UTF32ToUTF16Test, ::testing::ValuesIn(conversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A negative count is treated as an empty text: the source is not converted, and the poison in the
// second unit shows that nothing is written past the terminator.
TEST(UTF32ToUTF16, NegativeCountWritesOnlyTheTerminator) {
    std::uint32_t source = 0x41;
    std::uint16_t target[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(UTF32ToUTF16(&source, -1, target), 0);
    EXPECT_EQ(target[0], 0);
    EXPECT_EQ(target[1], 0xAAAA);
}

// ---- REALBuildUnicodeString ----

enum class Path { None, OneCall, TwoCalls };

// One call of REALBuildUnicodeString and what must come of it. The defaults describe a call that
// gives null, logs nothing and asks nothing of the host, so the rejected inputs need only their
// first few fields.
struct BuildCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    double version = 2021.03;
    std::optional<std::int64_t> count = std::nullopt;  // else the byte count
    // Passes a null pointer whatever bytes holds; the count still comes from count or from the
    // size of bytes.
    bool nullBytes = false;
    // Expected: nullopt for a null result.
    std::optional<std::string> text = std::nullopt;
    // Compared only when text is set, since a null result has no encoding.
    TextEncoding tag = 0;
    // Lines expected while debugging; with debugging off the same call must write none.
    std::vector<std::string> lines = {};
    Path path = Path::None;  // how the final string was built
};

// These strings must stay above the case tables that copy them: objects at namespace scope in one
// file that need run-time initialisation are initialised in order of definition, and a table
// placed earlier would copy unconstructed strings.
const std::string abc = "abc";
const std::string latin = "A\xE9";
// The same two characters as latin, but in UTF-8, where the second takes two bytes.
const std::string utf8Latin = "A\xC3\xA9";

// One case a row (clang-format would break them up).
// clang-format off
const BuildCase buildCases[] = {
    // Argument checks.
    {"NullBytes", abc, kREALTextEncodingUTF8, 2021.03, 3, true},
    {"NullBytesHugeCount", abc, kREALTextEncodingUTF8, 2021.03, 2147483648LL, true},
    {"CountZero", abc, kREALTextEncodingUTF8, 2021.03, 0},
    {"CountMinusOne", abc, kREALTextEncodingUTF8, 2021.03, -1},
    {"CountTooBig", abc, kREALTextEncodingUTF8, 2021.03, 2147483648LL, false, std::nullopt, 0, {debugLine("Count too big for REALBuildUnicodeString.")}},
    {"CountFarTooBig", abc, kREALTextEncodingUTF8, 2021.03, 0x7FFFFFFFFFFFFFFFLL, false, std::nullopt, 0, {debugLine("Count too big for REALBuildUnicodeString.")}},
    {"CountShorterThanBytes", abc, kREALTextEncodingUTF8, 2021.03, 2, false, "ab", kREALTextEncodingUTF8, {}, Path::OneCall},
    // Single-byte encodings: 7-bit text is tagged ASCII, anything else keeps its tag.
    {"WindowsLatin1Ascii", abc, kREALTextEncodingWindowsLatin1, 2021.03, {}, false, abc, kREALTextEncodingASCII, {}, Path::OneCall},
    {"WindowsLatin1Kept", latin, kREALTextEncodingWindowsLatin1, 2021.03, {}, false, latin, kREALTextEncodingWindowsLatin1, {}, Path::OneCall},
    {"MacRomanAscii", abc, kREALTextEncodingMacRoman, 2021.03, {}, false, abc, kREALTextEncodingASCII, {}, Path::OneCall},
    {"MacRomanKept", latin, kREALTextEncodingMacRoman, 2021.03, {}, false, latin, kREALTextEncodingMacRoman, {}, Path::OneCall},
    {"ISOLatin1Ascii", abc, kREALTextEncodingISOLatin1, 2021.03, {}, false, abc, kREALTextEncodingASCII, {}, Path::OneCall},
    {"ISOLatin1Kept", latin, kREALTextEncodingISOLatin1, 2021.03, {}, false, latin, kREALTextEncodingISOLatin1, {}, Path::OneCall},
    {"UnknownAscii", abc, kREALTextEncodingUnknown, 2021.03, {}, false, abc, kREALTextEncodingASCII, {}, Path::OneCall},
    {"UnknownKept", latin, kREALTextEncodingUnknown, 2021.03, {}, false, latin, kREALTextEncodingUnknown, {}, Path::OneCall},
    {"ZeroBytesAreSevenBit", std::string("a\0b", 3), kREALTextEncodingWindowsLatin1, 2021.03, {}, false, std::string("a\0b", 3), kREALTextEncodingASCII, {}, Path::OneCall},
    {"HighByteLast", "abc\x80", kREALTextEncodingWindowsLatin1, 2021.03, {}, false, "abc\x80", kREALTextEncodingWindowsLatin1, {}, Path::OneCall},
    // Encodings built as they are.
    {"UTF8StaysUTF8", abc, kREALTextEncodingUTF8, 2021.03, {}, false, abc, kREALTextEncodingUTF8, {}, Path::OneCall},
    {"UTF8NonAscii", utf8Latin, kREALTextEncodingUTF8, 2021.03, {}, false, utf8Latin, kREALTextEncodingUTF8, {}, Path::OneCall},
    {"AsciiStaysAscii", abc, kREALTextEncodingASCII, 2021.03, {}, false, abc, kREALTextEncodingASCII, {}, Path::OneCall},
    // Anything else: logged with its unsigned value, then built and tagged with it.
    {"UTF16BEUnlisted", utf16({0x4100}), kREALTextEncodingUTF16BE, 2021.03, {}, false, utf16({0x4100}), kREALTextEncodingUTF16BE, {debugLine("Unknown encoding in REALBuildUnicodeString 268435712")}, Path::OneCall},
    {"ArbitraryValue", abc, 0x12345678u, 2021.03, {}, false, abc, 0x12345678u, {debugLine("Unknown encoding in REALBuildUnicodeString 305419896")}, Path::OneCall},
    {"HighestValue", abc, 0xFFFFFFFFu, 2021.03, {}, false, abc, 0xFFFFFFFFu, {debugLine("Unknown encoding in REALBuildUnicodeString 4294967295")}, Path::OneCall},
    {"UnknownValueOldHost", abc, 0x12345678u, 2011.5, {}, false, abc, 0x12345678u, {debugLine("Unknown encoding in REALBuildUnicodeString 305419896")}, Path::TwoCalls},
    // Host versions around 2012.0.
    {"Version2012Exactly", abc, kREALTextEncodingWindowsLatin1, 2012.0, {}, false, abc, kREALTextEncodingASCII, {}, Path::OneCall},
    {"VersionJustBefore2012", abc, kREALTextEncodingWindowsLatin1, 2011.99, {}, false, abc, kREALTextEncodingASCII, {}, Path::TwoCalls},
    {"VersionJustBefore2012Kept", latin, kREALTextEncodingWindowsLatin1, 2011.99, {}, false, latin, kREALTextEncodingWindowsLatin1, {}, Path::TwoCalls},
    {"NoVersion", abc, kREALTextEncodingUTF8, 0.0, {}, false, abc, kREALTextEncodingUTF8, {}, Path::TwoCalls},
    // UTF-16 and UTF-32 come back as UTF-8.
    {"UTF16", utf16({0x41, 0xE9}), kREALTextEncodingUTF16, 2021.03, {}, false, utf8Latin, kREALTextEncodingUTF8, {}, Path::OneCall},
    {"UTF16OldHost", utf16({0x41, 0xE9}), kREALTextEncodingUTF16, 2011.5, {}, false, utf8Latin, kREALTextEncodingUTF8, {}, Path::TwoCalls},
    {"UTF32Host2013", utf32({0x41, 0x1F600}), kREALTextEncodingUTF32, 2013.0, {}, false, "A\xF0\x9F\x98\x80", kREALTextEncodingUTF8, {}, Path::OneCall},
    {"UTF32Before2013", utf32({0x41, 0x1F600, 0xD800, 0x110000}), kREALTextEncodingUTF32, 2012.99, {}, false, "A\xF0\x9F\x98\x80\xEF\xBF\xBD", kREALTextEncodingUTF8, {}, Path::OneCall},
    {"UTF32Before2012", utf32({0x41, 0x1F600}), kREALTextEncodingUTF32, 2011.5, {}, false, "A\xF0\x9F\x98\x80", kREALTextEncodingUTF8, {}, Path::TwoCalls},
    {"UTF32FiveBytes", utf32({0x41}) + "\x42", kREALTextEncodingUTF32, 2012.5, {}, false, "A", kREALTextEncodingUTF8, {}, Path::OneCall},
};  // clang-format on

class BuildTest : public RuntimeTest, public ::testing::WithParamInterface<std::tuple<BuildCase, bool>> {};
// The tests that take no parameter need a fixture of their own, because TEST_F cannot supply the
// parameter that BuildTest expects.
class BuildFailureTest : public RuntimeTest {};

// Runs each row with debugging on and off. The result, its tag and the host entries used must be
// the same in both; only the log lines may differ.
TEST_P(BuildTest, Builds) {
    const auto& [c, debugging] = GetParam();
    useVersion(c.version);
    setDebugging(debugging ? 1 : 0);

    // The row NullBytesHugeCount expects no log line although its count is too big, so the null
    // pointer has to be checked before the size of the count.
    const void* bytes = c.nullBytes ? nullptr : c.bytes.data();
    // The count is 64 bits wide here, which lets rows pass values beyond the 32 bits that the
    // host's builders take, such as 2147483648.
    std::int64_t count = c.count.value_or(static_cast<std::int64_t>(c.bytes.size()));
    HostString result = REALBuildUnicodeString(bytes, count, c.encoding);

    if (c.text) {
        // Stops here on null, as the checks below would otherwise ask the host about a string that
        // does not exist.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(host().encodingOf(result), c.tag);
        // The UTF-16 and UTF-32 paths go through an intermediate string, so a reference too many
        // or too few on the final one would show here.
        EXPECT_EQ(host().refsOf(result), 1) << "the one reference is the caller's";
        EXPECT_EQ(takeText(result), *c.text);
    } else {
        EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(lines(), debugging ? c.lines : std::vector<std::string>{});

    // resolverAsks() counts lookups, not calls: an entry once found is kept and not asked for
    // again. So 1 means that the entry was used at least once, and 0 that it was never wanted.
    // Each path must leave the other's builder alone.
    switch (c.path) {
        case Path::None: EXPECT_TRUE(host().resolverLog.empty()) << "nothing is asked of the host"; break;
        case Path::OneCall:
            EXPECT_EQ(host().resolverAsks("REALBuildString"), 0);
            EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding"), 1);
            break;
        case Path::TwoCalls:
            EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding"), 0);
            EXPECT_EQ(host().resolverAsks("REALBuildString"), 1);
            EXPECT_EQ(host().resolverAsks("REALSetStringEncoding"), 1);
            break;
    }
}

// Combine pairs every row with both debugging settings, and the suffix keeps the two test names
// apart, as in UTF16_Quiet and UTF16_Debugging.
INSTANTIATE_TEST_SUITE_P(Cases, BuildTest, ::testing::Combine(::testing::ValuesIn(buildCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Debugging" : "_Quiet");
                         });

// Records what reaches the host without building a 2 GiB string.
struct Recorded {
    // Counts calls since the last reset, so the test can tell one call from none or from a retry.
    int calls = 0;
    const char* bytes = nullptr;
    std::int32_t count = 0;
    TextEncoding encoding = 0;
};
Recorded recorded;

// Notes the arguments without reading the bytes, which lets a test claim a count far larger than
// its buffer. The null result sends the caller down its failure path.
HostString recordWithEncoding(const char* bytes, std::int32_t count, TextEncoding encoding) {
    // The right side is evaluated before the assignment, so the old number of calls is carried
    // over while the other members are replaced.
    recorded = {recorded.calls + 1, bytes, count, encoding};
    return nullptr;
}

HostString recordPlain(const char* bytes, std::int32_t count) {
    // This entry takes no encoding, so 0 is recorded and the test compares the encoding only for
    // newer hosts.
    recorded = {recorded.calls + 1, bytes, count, 0};
    return nullptr;
}

// 2147483647 is the largest count that fits in the host's 32-bit parameter, one below the row
// CountTooBig. It must arrive unchanged on both version paths and must not be refused or wrapped.
TEST_F(BuildFailureTest, LargestCountReachesTheHostWhole) {
    for (double version : {2021.03, 2011.5}) {
        SCOPED_TRACE(version);
        useVersion(version);
        setDebugging(1);
        recorded = {};
        // Both builders are replaced, so whichever one the version selects only records the call.
        // A real builder would try to read 2 GiB from a four-byte array.
        override("REALBuildStringWithEncoding", reinterpret_cast<void*>(&recordWithEncoding));
        override("REALBuildString", reinterpret_cast<void*>(&recordPlain));
        const char bytes[] = "abc";
        // UTF-8 is essential here: a single-byte encoding would have its bytes scanned for 7-bit
        // text, and that scan would run past the end of the small array.
        EXPECT_EQ(REALBuildUnicodeString(bytes, 2147483647LL, kREALTextEncodingUTF8), nullptr);
        ASSERT_EQ(recorded.calls, 1);
        EXPECT_EQ(recorded.bytes, bytes);
        EXPECT_EQ(recorded.count, 2147483647);
        if (version >= 2012.0) {
            EXPECT_EQ(recorded.encoding, kREALTextEncodingUTF8);
        }
        // A null from the builder on the general path is not logged.
        EXPECT_EQ(lines(), std::vector<std::string>{});
    }
}

// The UTF-16 units the UTF-32 step hands to the host, forwarded to the real builder.
std::string lastUTF16;
// Keeps only what arrives marked as UTF-16, so a build in another encoding does not overwrite the
// captured units. All calls still go on to the real builder.
HostString recordUTF16(const char* bytes, std::int32_t count, TextEncoding encoding) {
    if (encoding == kREALTextEncodingUTF16) lastUTF16.assign(bytes, static_cast<std::size_t>(count));
    using Build = HostString (*)(const char*, std::int32_t, TextEncoding);
    return hostEntry<Build>("REALBuildStringWithEncoding")(bytes, count, encoding);
}

// Version 2012.5 lies between two thresholds: at 2012.0 or later one call builds a string with its
// encoding, and before 2013.0 the UTF-32 text is converted here and not by the host. A version of
// 2013.0 or more would bypass the converter that these tests are about.
class UTF32Test : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        useVersion(2012.5);
        setDebugging(1);
    }
};

TEST_F(UTF32Test, ConvertsItselfBeforeHost2013) {
    lastUTF16.clear();
    override("REALBuildStringWithEncoding", reinterpret_cast<void*>(&recordUTF16));
    std::string input = utf32({0x41, 0x1F600, 0xD800, 0x110000});
    // The 16 bytes are four code points. The converter hands over four units, eight bytes, without
    // the terminator, and the host's conversion then gives the UTF-8 text.
    HostString s = REALBuildUnicodeString(input.data(), 16, kREALTextEncodingUTF32);
    EXPECT_EQ(lastUTF16, utf16({0x0041, 0xD83D, 0xDE00, 0xFFFD}));
    EXPECT_EQ(takeText(s), "A\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST_F(UTF32Test, OnlySurrogatesGiveAnEmptyUTF16Text) {
    // The starting value differs from the expected empty text; without it, a builder that was
    // never called would look the same as one called with no units.
    lastUTF16 = "x";
    override("REALBuildStringWithEncoding", reinterpret_cast<void*>(&recordUTF16));
    std::string input = utf32({0xD800, 0xDFFF});
    HostString s = REALBuildUnicodeString(input.data(), 8, kREALTextEncodingUTF32);
    EXPECT_EQ(lastUTF16, "");
    EXPECT_EQ(takeText(s), "");
}

// One input length on either side of the point where the conversion buffer moves from local
// storage to an allocated block.
struct BufferCase {
    const char* name;
    std::uint32_t codePoint;
    std::size_t n;
    std::string utf8;  // of one code point
    // Whether the conversion needs a block, and so whether it can fail for want of memory.
    bool heap;
};

// The limit counts code points, not the units they turn into. Astral199 gives 398 units and with
// the terminator needs 399, yet stays local; Bmp200 gives just 200 units and still takes a block.
// The size must allow for the worst case of two units per code point, as it is settled before the
// text is converted.
const BufferCase bufferCases[] = {
    {"Bmp199", 0xE9, 199, "\xC3\xA9", false},
    {"Bmp200", 0xE9, 200, "\xC3\xA9", true},
    {"Astral199", 0x1F600, 199, "\xF0\x9F\x98\x80", false},
    {"Astral200", 0x1F600, 200, "\xF0\x9F\x98\x80", true},
    {"Astral1000", 0x1F600, 1000, "\xF0\x9F\x98\x80", true},
};

class UTF32BufferTest : public UTF32Test, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(UTF32BufferTest, LocalBelow200CodePointsElseABlockGivenBack) {
    const BufferCase& c = GetParam();
    std::string input = utf32Repeated(c.codePoint, c.n);
    HostString s =
        REALBuildUnicodeString(input.data(), static_cast<std::int64_t>(input.size()), kREALTextEncodingUTF32);
    EXPECT_EQ(takeText(s), repeated(c.utf8, c.n));
    // An exact count: a local conversion must not touch the allocator, and a large one takes a
    // single block.
    EXPECT_EQ(platform().allocations, c.heap ? 1 : 0);
    // Every block taken must have been freed by the time the call returns.
    EXPECT_TRUE(platform().outstanding.empty());
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

// With every allocation failing, the small inputs must still convert, which shows that they do not
// depend on the allocator. The large ones give null and one log line, visible because the fixture
// turns debugging on.
TEST_P(UTF32BufferTest, NoBlockFailsOnlyWhereOneIsNeeded) {
    const BufferCase& c = GetParam();
    platform().failAll = true;
    std::string input = utf32Repeated(c.codePoint, c.n);
    HostString s =
        REALBuildUnicodeString(input.data(), static_cast<std::int64_t>(input.size()), kREALTextEncodingUTF32);
    if (c.heap) {
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(lines(), std::vector<std::string>{debugLine("Out of memory in REALBuildUnicodeStringUTF32.")});
    } else {
        EXPECT_EQ(takeText(s), repeated(c.utf8, c.n));
        EXPECT_EQ(lines(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UTF32BufferTest, ::testing::ValuesIn(bufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fails the UTF-16 step only. Other encodings pass through, so the message of the resulting host
// exception can still be built by the same entry.
HostString throwOnUTF16(const char* bytes, std::int32_t count, TextEncoding encoding) {
    if (encoding == kREALTextEncodingUTF16) throw std::overflow_error("units");
    using Build = HostString (*)(const char*, std::int32_t, TextEncoding);
    return hostEntry<Build>("REALBuildStringWithEncoding")(bytes, count, encoding);
}

TEST_F(UTF32Test, BlockIsGivenBackWhenAnExceptionPasses) {
    override("REALBuildStringWithEncoding", reinterpret_cast<void*>(&throwOnUTF16));
    // 300 code points are above the limit of 200, so the conversion holds an allocated block at
    // the moment the builder throws. A shorter input would leave nothing to leak and prove
    // nothing.
    std::string input = utf32Repeated(0x41, 300);
    EXPECT_EQ(REALBuildUnicodeString(input.data(), static_cast<std::int64_t>(input.size()), kREALTextEncodingUTF32),
              nullptr);
    EXPECT_GE(platform().allocations, 1);  // the conversion's block (the message takes one too)
    EXPECT_TRUE(platform().outstanding.empty());
    ASSERT_EQ(host().raised.size(), 1u);
    EXPECT_EQ(host().raised[0].className, "OutOfBoundsException");
    // The exception thrown inside the UTF-32 step passes through the same translation as on the
    // other paths, so the caller sees null and the host program an exception.
    EXPECT_EQ(host().raised[0].message, "C++ reports overflow error: units");
}

// ---- failures of the host's builders ----

TEST_F(BuildFailureTest, UTF16StepLogsAMissingBuilderOnlyOnOldHosts) {
    std::string input = utf16({0x41});
    for (double version : {2011.5, 2021.03}) {
        SCOPED_TRACE(version);
        useVersion(version);
        setDebugging(1);
        // Both builders are missing, so each version fails at its own entry: REALBuildString for
        // 2011.5 and REALBuildStringWithEncoding for 2021.03.
        host().missing = {"REALBuildString", "REALBuildStringWithEncoding"};
        EXPECT_EQ(REALBuildUnicodeString(input.data(), 2, kREALTextEncodingUTF16), nullptr);
        std::vector<std::string> expected;
        // Only the two-call path reports the failure; the one-call path returns the null without a
        // line. The two versions differ in logging, not in result.
        if (version < 2012.0) expected.push_back(debugLine("Out of memory in REALBuildUnicodeStringUTF16."));
        EXPECT_EQ(lines(), expected);
    }
}

TEST_F(BuildFailureTest, MissingTaggerLeavesTheStringUntagged) {
    useVersion(2011.5);
    // On this path tagging is a second host call after the string exists. When that entry is
    // missing the text is still returned, not dropped.
    host().missing = {"REALSetStringEncoding"};
    HostString s = REALBuildUnicodeString("abc", 3, kREALTextEncodingUTF8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(host().encodingOf(s), kREALTextEncodingUnknown) << "as the host's plain builder left it";
    EXPECT_EQ(takeText(s), "abc");
}

// UTF-16 input is first built as a host string and then converted to UTF-8. When the conversion
// gives nothing, that first string has no owner but the function itself, so it must be released
// there; no live string may remain.
TEST_F(BuildFailureTest, FailedConversionGivesNullAndReleasesTheIntermediate) {
    setDebugging(1);
    host().missing = {"REALConvertString"};
    std::string input = utf16({0x41});
    EXPECT_EQ(REALBuildUnicodeString(input.data(), 2, kREALTextEncodingUTF16), nullptr);
    EXPECT_EQ(host().liveStrings(), 0u);
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

// ---- CString2RB ----

struct CStringCase {
    const char* name;
    const char* text;
    TextEncoding encoding;
    // nullopt stands for a null result, in which case the tag is not compared.
    std::optional<std::string> result;
    TextEncoding tag;
    std::vector<std::string> lines;
};

// NullUTF16 and NullUTF32 expect a warning although the text is null, so the encoding is checked
// before the pointer. Empty text gives null, like a null pointer. Text that is not ASCII is
// reported but still built with the ASCII tag it was given, and the length ends at the first zero
// byte, so "ab\0cd" becomes "ab".
const CStringCase cStringCases[] = {
    {"Null", nullptr, kREALTextEncodingUTF8, std::nullopt, 0, {}},
    {"NullUTF16",
     nullptr,
     kREALTextEncodingUTF16,
     std::nullopt,
     0,
     {debugLine("Error: kREALTextEncodingUTF16 not useful for CString2RB!")}},
    {"NullUTF32",
     nullptr,
     kREALTextEncodingUTF32,
     std::nullopt,
     0,
     {debugLine("Error: kREALTextEncodingUTF32 not useful for CString2RB!")}},
    {"Empty", "", kREALTextEncodingUTF8, std::nullopt, 0, {}},
    {"EmptyAscii", "", kREALTextEncodingASCII, std::nullopt, 0, {}},
    {"Utf8", "Windows missing", kREALTextEncodingUTF8, "Windows missing", kREALTextEncodingUTF8, {}},
    {"AsciiClean", "abc", kREALTextEncodingASCII, "abc", kREALTextEncodingASCII, {}},
    {"AsciiNotAscii",
     "x\xE9y",
     kREALTextEncodingASCII,
     "x\xE9y",
     kREALTextEncodingASCII,
     {debugLine("Error: text is not ascii x\xE9y")}},
    {"Latin1NotWarned", "x\xE9y", kREALTextEncodingWindowsLatin1, "x\xE9y", kREALTextEncodingWindowsLatin1, {}},
    {"EndsAtFirstZero", "ab\0cd", kREALTextEncodingUTF8, "ab", kREALTextEncodingUTF8, {}},
};

class CString2RBTest : public RuntimeTest, public ::testing::WithParamInterface<std::tuple<CStringCase, bool>> {};
// A fixture without a parameter, for the wide encoding case that does not fit the table.
class CString2RBWideTest : public RuntimeTest {};

TEST_P(CString2RBTest, Builds) {
    const auto& [c, debugging] = GetParam();
    setDebugging(debugging ? 1 : 0);
    HostString s = CString2RB(c.text, c.encoding);
    if (c.result) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(host().encodingOf(s), c.tag);
        EXPECT_EQ(takeText(s), *c.result);
    } else {
        EXPECT_EQ(s, nullptr);
        // Null and empty text must be turned away before any host entry is looked up.
        EXPECT_TRUE(host().resolverLog.empty());
    }
    EXPECT_EQ(lines(), debugging ? c.lines : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CString2RBTest,
                         ::testing::Combine(::testing::ValuesIn(cStringCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Debugging" : "_Quiet");
                         });

// This case stands outside the table because it leaves the result open: one byte is half a UTF-16
// unit, and what the host makes of it is not checked. Only the warning and the attempt to build
// are.
TEST_F(CString2RBWideTest, WideEncodingIsWarnedAndStillBuilt) {
    setDebugging(1);
    // "a" then a zero byte: the NUL-terminated text is one byte of UTF-16.
    HostString s = CString2RB("a", kREALTextEncodingUTF16);
    // The result may be null or a string, so it is released only if there is one.
    if (s) host().release(s);
    std::vector<std::string> got = lines();
    ASSERT_FALSE(got.empty());
    // Only the first line is compared, which leaves room for further lines from the build itself.
    EXPECT_EQ(got[0], debugLine("Error: kREALTextEncodingUTF16 not useful for CString2RB!"));
    // The lookup shows that the warning does not end the call: the text still went on to the
    // host's builder.
    EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding"), 1);
}

}  // namespace
}  // namespace korvat::testing
