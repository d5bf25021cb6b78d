// The text accessor: the state an encoding gives, where the UTF-8 text comes
// from, the failures that leave it empty, the guard words, and the log's
// host-string shape that reads through it.
#include <cstring>
#include <stdexcept>

#include "host/encodings.h"
#include "runtime/rb_text.h"
#include "tests/unit/runtime_test_support.h"

namespace korvat::testing {
namespace {

// The second byte lies above 0x7F, so the text is not 7-bit. Read as Windows Latin-1, 0xE9 becomes
// the two UTF-8 bytes C3 A9, which gives the three bytes of utf8Latin.
const std::string latin = "A\xE9";
const std::string utf8Latin = "A\xC3\xA9";

// Shared base of the accessor tests. The parameterised fixtures further down derive from it too,
// so they filter the log and look up host bytes in the same way.
class RbTextTest : public RuntimeTest {
protected:
    // The lines of the accessor itself, without the byte accessor's trace.
    std::vector<std::string> textLines() { return withoutAccessorTrace(lines()); }

    // Gives the address of the simulated host's own storage, so a test can tell text read in place
    // from a converted copy by comparing pointers. The lookup result is dereferenced at once, so s
    // has to be a live string.
    const char* ownBytes(HostString s) { return host().find(s, "test")->storage.data(); }
};

// Debugging is on although no line is expected: with the switch off, an empty log would prove
// nothing about the null case. The accessor lives in an inner block so that its destructor has
// also run before the log and the resolver are checked.
TEST_F(RbTextTest, OverNullIsEmptyAndAsksNothing) {
    setDebugging(1);
    {
        rbText t(nullptr);
        EXPECT_EQ(t.state, rbText::stateASCII);
        EXPECT_EQ(t.encoding, kREALTextEncodingASCII);
        EXPECT_STREQ(t.getUTF8(), "");
        // Over null, the forms are complete from construction: length 0 and a readable terminator.
        // Over a real string a form not yet fetched has length -1 instead, as ReadsAsUTF8 checks.
        for (int form = 0; form < rbText::formCount; ++form) {
            EXPECT_EQ(t.formLengths[form], 0);
            // This has to be an ASSERT, because the next line reads through the pointer.
            ASSERT_NE(t.formTexts[form], nullptr);
            EXPECT_EQ(t.formTexts[form][0], 0);
        }
        // The byte forms share one empty text; each wide form has its own.
        for (int form = 1; form < 5; ++form) {
            EXPECT_EQ(t.formTexts[form], t.formTexts[0]);
        }
        EXPECT_NE(t.formTexts[5], t.formTexts[0]);
        EXPECT_NE(t.formTexts[6], t.formTexts[0]);
        EXPECT_NE(t.formTexts[5], t.formTexts[6]);
    }
    EXPECT_TRUE(host().resolverLog.empty());
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

// ---- construction and getUTF8 over each kind of string ----

struct TextCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    // Compared before the first getUTF8 call, so it is the state that the encoding gives, and for
    // text of unknown encoding the scan as well.
    std::int32_t stateAtConstruction;
    std::string utf8;
    bool sharesHostBytes;  // form 3 is the string's own bytes
    std::size_t records;   // string-data records the host filled
    bool scanned;          // the bytes were looked at
    // Expected in the run with debugging on; the quiet run of the same row expects no lines at
    // all.
    std::vector<std::string> lines = {};
    // The host version to simulate. UnknownLatin1OldHost is the row that changes it, to show that
    // the rebuild gives the same text on a 2011.5 host.
    double version = 2021.03;
};

// The rows fall into three outcomes. 7-bit text in a byte encoding is read in place: no record.
// 8-bit and wide text costs one record: UTF-32 0x1F600 comes back as the four bytes F0 9F 98 80.
// An unlisted encoding is asked for and refused. The byte-ordered rows pass a length of 4 to
// std::string, because a plain literal would end at its first zero byte.
const TextCase textCases[] = {
    {"AsciiWindowsLatin1", "abc", kREALTextEncodingWindowsLatin1, rbText::stateUnchecked, "abc", true, 0, true},
    {"AsciiMacRoman", "abc", kREALTextEncodingMacRoman, rbText::stateUnchecked, "abc", true, 0, true},
    {"AsciiISOLatin1", "abc", kREALTextEncodingISOLatin1, rbText::stateUnchecked, "abc", true, 0, true},
    {"AsciiAscii", "abc", kREALTextEncodingASCII, rbText::stateUnchecked, "abc", true, 0, true},
    {"AsciiUTF8", "abc", kREALTextEncodingUTF8, rbText::stateUnchecked, "abc", true, 0, true},
    {"EmptyUTF8", "", kREALTextEncodingUTF8, rbText::stateUnchecked, "", true, 0, true},
    {"WindowsLatin1", latin, kREALTextEncodingWindowsLatin1, rbText::stateUnchecked, utf8Latin, false, 1, true},
    {"MacRoman", "A\x8E", kREALTextEncodingMacRoman, rbText::stateUnchecked, utf8Latin, false, 1, true},
    {"UTF8NonAscii", utf8Latin, kREALTextEncodingUTF8, rbText::stateUnchecked, utf8Latin, false, 1, true},
    {"UTF16", utf16({0x41, 0xE9}), kREALTextEncodingUTF16, rbText::stateConvert, utf8Latin, false, 1, false},
    {"UTF16Ascii", utf16({0x41, 0x42}), kREALTextEncodingUTF16, rbText::stateConvert, "AB", false, 1, false},
    {"UTF32", utf32({0x41, 0x1F600}), kREALTextEncodingUTF32, rbText::stateConvert, "A\xF0\x9F\x98\x80", false, 1,
     false},
    {"UTF16BE", std::string("\0A\0\xE9", 4), kREALTextEncodingUTF16BE, rbText::stateConvert, utf8Latin, false, 1,
     false},
    {"UTF16LE", std::string("A\0\xE9\0", 4), kREALTextEncodingUTF16LE, rbText::stateConvert, utf8Latin, false, 1,
     false},
    {"UTF32BE", std::string("\0\0\0A", 4), kREALTextEncodingUTF32BE, rbText::stateConvert, "A", false, 1, false},
    {"UTF32LE", std::string("A\0\0\0", 4), kREALTextEncodingUTF32LE, rbText::stateConvert, "A", false, 1, false},
    // The host cannot convert an encoding it does not know: asked, and empty.
    {"Unlisted", "abc", 0x00000A01u, rbText::stateOther, "", false, 0, false, {debugLine("REALGetStringData failed.")}},
    // No known encoding: scanned at once; 8-bit text is rebuilt as Windows Latin-1.
    {"UnknownAscii", "abc", kREALTextEncodingUnknown, rbText::stateASCII, "abc", true, 0, true},
    {"UnknownLatin1", latin, kREALTextEncodingUnknown, rbText::stateConvert, utf8Latin, false, 1, true},
    {"UnknownLatin1OldHost",
     latin,
     kREALTextEncodingUnknown,
     rbText::stateConvert,
     utf8Latin,
     false,
     1,
     true,
     {},
     2011.5},
};

// The bool is the debugging switch, so each row runs twice and must read the same text both times.
class RbTextCaseTest : public RbTextTest, public ::testing::WithParamInterface<std::tuple<TextCase, bool>> {};

TEST_P(RbTextCaseTest, ReadsAsUTF8) {
    const auto& [c, debugging] = GetParam();
    useVersion(c.version);
    // The size is passed with the data so that zero bytes inside wide text stay part of the
    // string, such as the three before the "A" in UTF32BE.
    HostString s = make(std::string(c.bytes.data(), c.bytes.size()), c.encoding);
    setDebugging(debugging ? 1 : 0);
    {
        // The accessor ends with this block. Records must still be outstanding inside it and gone
        // after it, which is why the counts are taken on both sides of the closing brace.
        rbText t(s);
        EXPECT_EQ(t.state, c.stateAtConstruction);
        std::string_view text = t.getUTF8();
        EXPECT_EQ(text, c.utf8);
        if (c.sharesHostBytes) {
            // Both sides are const char*, so this compares addresses and not characters: the text
            // must be the host's own bytes.
            EXPECT_EQ(t.getUTF8(), ownBytes(t.string));
            for (int form = 0; form < 5; ++form) {
                EXPECT_EQ(t.formTexts[form], ownBytes(t.string));
            }
            // 7-bit bytes are no wide text: the wide forms stay unfetched, to be
            // converted on their own when asked, never pointed at these bytes.
            for (int form = 5; form < rbText::formCount; ++form) {
                EXPECT_NE(t.formTexts[form], ownBytes(t.string)) << "form " << form;
                EXPECT_EQ(t.formLengths[form], -1) << "form " << form;
            }
        } else {
            // Also holds for UTF16Ascii, whose text "AB" is pure ASCII: its stored bytes are wide,
            // and the ASCII state would let them be read as they are.
            EXPECT_NE(t.state, rbText::stateASCII);
        }
        EXPECT_EQ(host().stringData.size(), c.records);
        EXPECT_EQ(host().outstandingStringData(), c.records) << "records are kept while the accessor lives";
        // The resolver log tells whether the bytes were scanned. Rows with UTF-16 or UTF-32 must
        // not look up this entry, since a byte scan says nothing about wide text.
        EXPECT_EQ(host().resolverAsks("StringGetCString"), c.scanned ? 1 : 0);
        // The Unlisted row shows why this is counted apart from the records: the host is asked
        // once there, yet fills none.
        EXPECT_EQ(host().resolverAsks("PluginGetStringData"), c.sharesHostBytes ? 0 : 1);
    }
    EXPECT_EQ(host().outstandingStringData(), 0u);
    // One reference is the test's own from make; more would mean that the accessor kept one.
    EXPECT_EQ(host().refsOf(s), 1);
    EXPECT_EQ(textLines(), debugging ? c.lines : std::vector<std::string>{});
    // The quiet run checks the unfiltered log, so the byte accessor's trace has to be silent as
    // well.
    if (!debugging) {
        EXPECT_EQ(lines(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RbTextCaseTest, ::testing::Combine(::testing::ValuesIn(textCases), ::testing::Bool()),
                         [](const auto& info) {
                             // Both runs of a row share its name, so the suffix is what keeps the
                             // test names unique, as in UTF16_Debugging and UTF16_Quiet.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Debugging" : "_Quiet");
                         });

// Counterpart of the rebuild test below. Text of unknown encoding that scans as 7-bit reads the
// same as UTF-8, so the accessor keeps the caller's string, leaves the encoding at Unknown and
// makes no second host string.
TEST_F(RbTextTest, SevenBitUnknownIsNotRebuilt) {
    HostString s = make("abc", kREALTextEncodingUnknown);
    rbText t(s);
    EXPECT_EQ(t.string, s);
    EXPECT_EQ(t.encoding, kREALTextEncodingUnknown);
    EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding"), 0);
    EXPECT_EQ(host().liveStrings(), 1u);
}

// Follows the ownership of two strings. The accessor swaps its reference to the caller's string
// for one to a new string with the same bytes marked Windows Latin-1, so each count must be 1
// while both live.
TEST_F(RbTextTest, EightBitUnknownIsRebuiltAndTheCallersStringKept) {
    HostString s = make(latin, kREALTextEncodingUnknown);
    setDebugging(1);
    {
        rbText t(s);
        ASSERT_NE(t.string, nullptr);
        EXPECT_NE(t.string, s);
        EXPECT_EQ(t.encoding, kREALTextEncodingWindowsLatin1);
        // Asks the host as well as the accessor's own field, because it is the host that converts
        // by the encoding it has stored.
        EXPECT_EQ(host().encodingOf(t.string), kREALTextEncodingWindowsLatin1);
        EXPECT_EQ(host().textOf(t.string), latin);
        EXPECT_EQ(host().refsOf(t.string), 1) << "only the accessor's own reference";
        EXPECT_EQ(host().refsOf(s), 1) << "the accessor gave back its reference to the caller's string";
        EXPECT_EQ(host().textOf(s), latin);
        EXPECT_EQ(host().encodingOf(s), kREALTextEncodingUnknown);
    }
    // The rebuilt string has gone with the accessor; the one left is the caller's.
    EXPECT_EQ(host().liveStrings(), 1u);
    EXPECT_EQ(textLines(), std::vector<std::string>{}) << "the rebuild gave a string";
}

// Without "REALGetStringEncoding" the accessor reads encoding 0 (the value of
// MacRoman, a byte encoding, not Unknown): the 8-bit text is scanned but not
// rebuilt, and asked of the host as it is, which converts it from what it
// knows the text to be.
TEST_F(RbTextTest, HostWithoutTheEncodingEntryReadsEncodingZeroAndRebuildsNothing) {
    // Set before the accessor is constructed, because the encoding is read there.
    host().missing = {"REALGetStringEncoding"};
    HostString s = make(latin, kREALTextEncodingWindowsLatin1);
    {
        rbText t(s);
        EXPECT_EQ(t.encoding, 0u);
        EXPECT_EQ(t.state, rbText::stateUnchecked);
        EXPECT_EQ(t.string, s);
        EXPECT_EQ(std::string(t.getUTF8()), utf8Latin);
        // The two counts are added so that a rebuild through either entry would make the sum
        // nonzero.
        EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding") + host().resolverAsks("REALBuildString"), 0);
        EXPECT_EQ(host().liveStrings(), 1u);
    }
    EXPECT_EQ(host().refsOf(s), 1);
}

// Callers may hold the pointer for as long as the accessor lives: later calls return the same
// address and ask for no further record. The length of 3 counts bytes, one for "A" and two for the
// accented letter.
TEST_F(RbTextTest, SamePointerAndOneAskOnEveryCall) {
    HostString s = make(latin, kREALTextEncodingWindowsLatin1);
    rbText t(s);
    const char* first = t.getUTF8();
    EXPECT_EQ(t.getUTF8(), first);
    EXPECT_EQ(t.getUTF8(), first);
    EXPECT_EQ(host().stringData.size(), 1u);
    EXPECT_EQ(t.formLengths[rbText::formUTF8], 3);
}

// A failed fetch is remembered like a successful one. The second call returns the empty text
// without another lookup, so the failure line appears once and not per call.
TEST_F(RbTextTest, HostWithoutStringDataIsAskedOnce) {
    host().missing = {"PluginGetStringData"};
    HostString s = make(latin, kREALTextEncodingWindowsLatin1);
    setDebugging(1);
    {
        rbText t(s);
        EXPECT_STREQ(t.getUTF8(), "");
        EXPECT_STREQ(t.getUTF8(), "");
        EXPECT_EQ(host().resolverAsks("PluginGetStringData"), 1);
    }
    EXPECT_EQ(textLines(), std::vector<std::string>{debugLine("REALGetStringData failed.")});
}

// The accessor promises zero-terminated text. When the record's bytes lack the terminator, it
// copies them to a block of its own, returns that on later calls, and frees it on destruction.
TEST_F(RbTextTest, UnterminatedTextIsCopiedAndTheCopyFreed) {
    host().omitDataTerminator = true;
    HostString s = make(latin, kREALTextEncodingWindowsLatin1);
    setDebugging(1);
    {
        rbText t(s);
        const char* text = t.getUTF8();
        EXPECT_STREQ(text, utf8Latin.c_str());
        EXPECT_NE(text, t.formData[rbText::formUTF8].bytes) << "a copy, not the host's bytes";
        // formBuffers keeps the address of the block the accessor owns, here the very text it
        // returned. The cast makes both sides plain pointers for the comparison.
        EXPECT_EQ(t.formBuffers[rbText::formUTF8], static_cast<const void*>(text));
        EXPECT_EQ(platform().outstanding.size(), 1u);
        EXPECT_EQ(t.getUTF8(), text);
    }
    EXPECT_TRUE(platform().outstanding.empty());
    EXPECT_EQ(textLines(), std::vector<std::string>{debugLine("String is not zero terminated. Fixed.")});
}

TEST_F(RbTextTest, EmptyTextOfTheHostNeedsNoTerminator) {
    host().omitDataTerminator = true;
    // UTF-16 is not scanned in any case, but empty Windows Latin-1 text would count as 7-bit and
    // never reach a record. Taking the scan entry away sends both down the same path.
    for (TextEncoding encoding : {kREALTextEncodingUTF16, kREALTextEncodingWindowsLatin1}) {
        SCOPED_TRACE(encoding);
        host().missing = {"StringGetCString"};  // no scan: the record is what the host gives
        HostString s = make("", encoding);
        {
            rbText t(s);
            const char* text = t.getUTF8();
            EXPECT_STREQ(text, "");
            // With a length of 0 there may be no byte to read at the record's address, so the
            // accessor must return an empty text from elsewhere instead of testing for a
            // terminator.
            EXPECT_NE(text, t.formData[rbText::formUTF8].bytes) << "nothing is read at the host's empty bytes";
            EXPECT_EQ(t.formLengths[rbText::formUTF8], 0);
        }
        EXPECT_EQ(host().outstandingStringData(), 0u);
    }
}

// If the copy cannot be made, the unterminated bytes are not handed out: text and length both fall
// back to empty.
TEST_F(RbTextTest, NoMemoryForTheCopyGivesTheEmptyText) {
    host().omitDataTerminator = true;
    platform().failAll = true;
    HostString s = make(latin, kREALTextEncodingWindowsLatin1);
    setDebugging(1);
    {
        rbText t(s);
        EXPECT_STREQ(t.getUTF8(), "");
        EXPECT_EQ(t.formLengths[rbText::formUTF8], 0);
        EXPECT_EQ(host().outstandingStringData(), 1u) << "the record stays owned until destruction";
    }
    // The order is fixed: the line about the terminator is written before the block is asked for,
    // so it stands first even when no copy comes of it.
    EXPECT_EQ(textLines(), (std::vector<std::string>{debugLine("String is not zero terminated. Fixed."),
                                                     debugLine("Out of memory")}));
}

// The rebuild needs a block of its own before it calls the host. Without one it stops early, so
// the accessor still holds the caller's string, already marked for conversion by the scan.
TEST_F(RbTextTest, NoMemoryToRebuildUnknownLeavesTheString) {
    platform().failAll = true;
    HostString s = make(latin, kREALTextEncodingUnknown);
    setDebugging(1);
    {
        rbText t(s);
        EXPECT_EQ(t.string, s);
        EXPECT_EQ(t.state, rbText::stateConvert);
        EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding"), 0);
        // The host cannot convert bytes of no known encoding.
        EXPECT_STREQ(t.getUTF8(), "");
    }
    // The two memory messages differ in wording: "Out of Memory." comes from the rebuild and "Out
    // of memory" from the terminator copy, so a log shows which step ran short.
    EXPECT_EQ(textLines(),
              (std::vector<std::string>{debugLine("Out of Memory."), debugLine("REALGetStringData failed.")}));
}

// Differs from the case above in that the call to the host is reached and gives no string. The
// reference to the caller's string is already given back by then, so the accessor ends up with
// null and has nothing to ask the host about.
TEST_F(RbTextTest, FailedRebuildLeavesNoString) {
    host().missing = {"REALBuildStringWithEncoding"};
    HostString s = make(latin, kREALTextEncodingUnknown);
    setDebugging(1);
    {
        rbText t(s);
        EXPECT_EQ(t.string, nullptr);
        EXPECT_EQ(t.state, rbText::stateConvert);
        EXPECT_EQ(host().refsOf(s), 1);
        EXPECT_STREQ(t.getUTF8(), "");
        EXPECT_EQ(host().resolverAsks("PluginGetStringData"), 0);
    }
    EXPECT_EQ(textLines(), std::vector<std::string>{debugLine("REALBuildUnicodeString failed")});
}

// Has to keep the parameter list of the host entry it replaces, because it is passed as a bare
// address and called through that entry's type.
HostString throwingBuilder(const char*, std::int32_t, TextEncoding) { throw std::length_error("rebuild"); }

// A C++ exception from the builder must not leave the constructor. It reaches the host as a raised
// RuntimeException, and the accessor then behaves as after a builder that returned null, with the
// same log line.
TEST_F(RbTextTest, ExceptionInTheRebuildIsRaisedAndTheAccessorGoesOn) {
    HostString s = make(latin, kREALTextEncodingUnknown);
    override("REALBuildStringWithEncoding", reinterpret_cast<void*>(&throwingBuilder));
    setDebugging(1);
    {
        rbText t(s);
        EXPECT_EQ(t.string, nullptr);
        EXPECT_STREQ(t.getUTF8(), "");
    }
    // Checked with ASSERT because the lines below index into the list.
    ASSERT_EQ(host().raised.size(), 1u);
    EXPECT_EQ(host().raised[0].className, "RuntimeException");
    // The message itself would need the throwing builder: raised without one.
    EXPECT_EQ(host().raised[0].message, std::nullopt);
    EXPECT_EQ(textLines(), std::vector<std::string>{debugLine("REALBuildUnicodeString failed")});
}

// ---- guard words ----

struct GuardCase {
    const char* name;
    bool start;
    bool end;
};

class RbTextGuardTest : public RbTextTest, public ::testing::WithParamInterface<GuardCase> {};

// The destructor checks both guard words. A damaged one is reported, but the reference, the record
// and the copied block must be released all the same.
TEST_P(RbTextGuardTest, OverwrittenGuardIsReportedAndEverythingGivenBack) {
    const GuardCase& c = GetParam();
    host().omitDataTerminator = true;  // a record, a reference and a block to give back
    HostString s = make(latin, kREALTextEncodingWindowsLatin1);
    std::uint32_t found;
    // Reading the four letters back as an integer gives the number in this machine's byte order,
    // so the expected message needs no fixed constant.
    std::memcpy(&found, "ABCD", 4);
    setDebugging(1);
    {
        rbText t(s);
        EXPECT_STREQ(t.getUTF8(), utf8Latin.c_str());
        // Drops the terminator line and the trace so far; what is left afterwards comes from the
        // destructor alone.
        clearLines();
        if (c.start) std::memcpy(t.guardStart, "ABCD", 4);
        if (c.end) std::memcpy(t.guardEnd, "ABCD", 4);
    }
    std::vector<std::string> expected;
    // With both guards damaged the start is reported before the end, so the expected lines are
    // added in that order.
    if (c.start) expected.push_back(debugLine("Check1 in rbText invalid " + std::to_string(found)));
    if (c.end) expected.push_back(debugLine("Check2 in rbText invalid " + std::to_string(found)));
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(host().refsOf(s), 1);
    EXPECT_EQ(host().outstandingStringData(), 0u);
    EXPECT_TRUE(platform().outstanding.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RbTextGuardTest,
                         ::testing::Values(GuardCase{"Intact", false, false}, GuardCase{"Start", true, false},
                                           GuardCase{"End", false, true}, GuardCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Debugging is not switched on here, so the damaged guard leaves no line, while the string's
// reference is still returned.
TEST_F(RbTextTest, OverwrittenGuardIsQuietWhileDebuggingIsOff) {
    HostString s = make("abc", kREALTextEncodingUTF8);
    {
        rbText t(s);
        std::memcpy(t.guardStart, "ABCD", 4);
    }
    EXPECT_EQ(lines(), std::vector<std::string>{});
    EXPECT_EQ(host().refsOf(s), 1);
}

// ---- the host-string shape of the log ----

TEST_F(RbTextTest, HostStringLineOfNull) {
    // The cast selects the overload for host strings. Null is written as its pointer text and an
    // empty string, without a single lookup in the host.
    debugMessage("NewFolderItem", static_cast<HostString>(nullptr));
    EXPECT_EQ(lines(), std::vector<std::string>{debugLine("NewFolderItem " + pointerText(nullptr) + ": ")});
    EXPECT_TRUE(host().resolverLog.empty());
}

// A string for the log and the text expected after its handle.
struct LineCase {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string text;
};

class HostStringLineTest : public RbTextTest, public ::testing::WithParamInterface<LineCase> {};

// The log reads the string through a temporary accessor, so Latin-1 text arrives as UTF-8, and
// afterwards no reference or record may remain. For the unlisted encoding the line ends after the
// colon and blank.
TEST_P(HostStringLineTest, WritesHandleAndText) {
    const LineCase& c = GetParam();
    HostString s = make(c.bytes, c.encoding);
    // Written whatever the switch: the caller tests it.
    debugMessage("rbGetTrueFolderItem", s);
    EXPECT_EQ(lines(), std::vector<std::string>{debugLine("rbGetTrueFolderItem " + pointerText(s) + ": " + c.text)});
    EXPECT_EQ(host().refsOf(s), 1);
    EXPECT_EQ(host().outstandingStringData(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStringLineTest,
                         ::testing::Values(LineCase{"Ascii", "C:\\Temp\\a.txt", kREALTextEncodingUTF8,
                                                    "C:\\Temp\\a.txt"},
                                           LineCase{"Latin1", latin, kREALTextEncodingWindowsLatin1, utf8Latin},
                                           LineCase{"Unlisted", "abc", 0x00000A01u, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvat::testing
