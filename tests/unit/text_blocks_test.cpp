// The block-wise text loops (the 7-bit scan, the UTF-32 conversion), each
// form (portable, SSE2, SSSE3 and AVX2 for the conversion, and the one the
// plug-in picks) against their one-at-a-time definitions, over lengths that
// cover every block boundary and inputs at every alignment. Buffers are of exact size, so that the
// sanitizer catches a read or a write past them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "runtime/host_strings.h"
#include "runtime/seven_bit.h"
#include "runtime/text_blocks.h"

namespace korvat {
namespace text_blocks {
void PrintTo(const ConversionForm& form, std::ostream* os) { *os << form.name; }
}  // namespace text_blocks

namespace {

// The dispatcher's choice, forced: each processor check is kept in a word of
// its own (0 unchecked, 1 absent, 2 present). A word set to "absent" makes the
// dispatcher take the next narrower form whatever this processor has, so the
// rows "chosen_without_..." run the routines through each of its branches.
// The words go back to unchecked after each test.
const std::map<std::string, std::vector<std::atomic<int>*>>& forcedAbsent() {
    static const std::map<std::string, std::vector<std::atomic<int>*>> words = {
#if defined(KORVAT_TEXT_SSSE3) && defined(KORVAT_TEXT_AVX2)
        {"chosen_without_avx2", {&text_blocks::detail::avx2State}},
        {"chosen_without_ssse3", {&text_blocks::detail::avx2State, &text_blocks::detail::ssse3State}},
#endif
#if defined(KORVAT_SSE2_DISPATCH)
        {"chosen_without_sse2",
         {&text_blocks::detail::avx2State, &text_blocks::detail::ssse3State, &text_blocks::detail::sse2State}},
#endif
    };
    return words;
}

class ForcedChoice {
public:
    explicit ForcedChoice(const std::string& name) {
        auto found = forcedAbsent().find(name);
        if (found == forcedAbsent().end()) return;
        words_ = found->second;
        for (std::atomic<int>* word : words_) word->store(1, std::memory_order_relaxed);
    }
    ~ForcedChoice() {
        for (std::atomic<int>* word : words_) word->store(0, std::memory_order_relaxed);
    }
    ForcedChoice(const ForcedChoice&) = delete;
    ForcedChoice& operator=(const ForcedChoice&) = delete;

private:
    std::vector<std::atomic<int>*> words_;
};

struct SevenBitForm {
    const char* name;
    bool (*scan)(const void*, std::size_t);
    bool needsSSE2;
};
void PrintTo(const SevenBitForm& form, std::ostream* os) { *os << form.name; }

const SevenBitForm sevenBitForms[] = {
    {"portable", &text_blocks::sevenBitPortable, false},
#if defined(KORVAT_TEXT_SSE2)
    {"sse2", &text_blocks::sevenBitSSE2, true},
#endif
    {"chosen", &isSevenBit, false},
#if defined(KORVAT_SSE2_DISPATCH)
    {"chosen_without_sse2", &isSevenBit, false},
#endif
};

class SevenBitScan : public ::testing::TestWithParam<SevenBitForm> {
protected:
    void SetUp() override {
        if (GetParam().needsSSE2 && !text_blocks::haveSSE2()) GTEST_SKIP() << "no SSE2 on this processor";
        forced_ = std::make_unique<ForcedChoice>(GetParam().name);
    }
    void TearDown() override { forced_.reset(); }

private:
    std::unique_ptr<ForcedChoice> forced_;
};

TEST_P(SevenBitScan, FindsAHighByteAtEveryPositionAndAlignmentAndReadsNoFurther) {
    auto scan = GetParam().scan;
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 200; ++length) {
            // The input ends where the heap block ends.
            std::vector<unsigned char> block(offset + length, 'a');
            unsigned char* bytes = block.data() + offset;
            ASSERT_TRUE(scan(bytes, length)) << offset << " " << length;
            for (std::size_t at = 0; at < length; ++at) {
                bytes[at] = 0x80;
                ASSERT_FALSE(scan(bytes, length)) << offset << " " << length << " " << at;
                bytes[at] = 0xFF;
                ASSERT_FALSE(scan(bytes, length)) << offset << " " << length << " " << at;
                bytes[at] = 0x7F;
                ASSERT_TRUE(scan(bytes, length)) << offset << " " << length << " " << at;
                bytes[at] = 'a';
            }
            // A high byte just before the input is not part of it.
            if (offset) {
                block[offset - 1] = 0x80;
                ASSERT_TRUE(scan(bytes, length)) << offset << " " << length;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SevenBitScan, ::testing::ValuesIn(sevenBitForms),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint16_t> referenceUnits(const std::vector<std::uint32_t>& cps) {
    std::vector<std::uint16_t> units;
    for (std::uint32_t c : cps) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            units.push_back(static_cast<std::uint16_t>(c));
        } else if (c > 0x10FFFF) {
            units.push_back(0xFFFD);
        } else {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

using text_blocks::ConversionForm;

// Every form built here, then the one the plug-in picks, also with each
// wider form taken away.
std::vector<ConversionForm> conversionForms() {
    std::vector<ConversionForm> forms(std::begin(text_blocks::conversionForms), std::end(text_blocks::conversionForms));
    forms.push_back({"chosen", &UTF32ToUTF16, &text_blocks::anyProcessor});
    for (const auto& [name, words] : forcedAbsent())
        forms.push_back({name.c_str(), &UTF32ToUTF16, &text_blocks::anyProcessor});
    return forms;
}

class UTF32ToUTF16Blocks : public ::testing::TestWithParam<ConversionForm> {
protected:
    void SetUp() override {
        if (!GetParam().runsHere()) GTEST_SKIP() << "this processor lacks what the form needs";
        forced_ = std::make_unique<ForcedChoice>(GetParam().name);
    }
    void TearDown() override { forced_.reset(); }

    // Converts cps placed offset bytes into a block into a target of exactly
    // 2n+1 units pre-filled with a marker, and compares every unit of it.
    // Callers describe the case only on failure: the tests make many
    // thousands of these calls, under valgrind too.
    ::testing::AssertionResult convertsLikeTheDefinition(const std::vector<std::uint32_t>& cps, std::size_t offset) {
        std::size_t count = cps.size();
        std::vector<unsigned char> source(4 * count + offset);
        if (count) std::memcpy(source.data() + offset, cps.data(), 4 * count);
        std::vector<std::uint16_t> target(2 * count + 1, 0xAAAA);
        std::int32_t written = GetParam().convert(reinterpret_cast<const std::uint32_t*>(source.data() + offset),
                                                  static_cast<std::int32_t>(count), target.data());
        std::vector<std::uint16_t> expected = referenceUnits(cps);
        if (written != static_cast<std::int32_t>(expected.size()))
            return ::testing::AssertionFailure() << "wrote " << written << " units, expected " << expected.size();
        expected.push_back(0);
        expected.resize(target.size(), 0xAAAA);
        for (std::size_t k = 0; k < target.size(); ++k)
            if (target[k] != expected[k])
                return ::testing::AssertionFailure()
                       << "unit " << k << " is " << std::hex << target[k] << ", expected " << expected[k];
        return ::testing::AssertionSuccess();
    }

private:
    std::unique_ptr<ForcedChoice> forced_;
};

const std::uint32_t edges[] = {0,      0x41,    0x7FFF,     0x8000,     0xD7FF,     0xD800,    0xDBFF,   0xDC00,
                               0xDFFF, 0xE000,  0xFFFF,     0x10000,    0x1F600,    0x10FFFF,  0x110000, 0x1D800,
                               0xF800, 0x18000, 0x7FFFFFFF, 0x80000000, 0x8000D800, 0xFFFFFFFF};
constexpr std::size_t edgeCount = sizeof edges / sizeof edges[0];
// Only characters, at the edges of the BMP and the astral planes: runs of
// them take the blocks that tell astral code points apart and nothing else.
const std::uint32_t validEdges[] = {0,       0x41,    0xD7FF,  0xE000,  0xFFFF,   0x10000,
                                    0x103FF, 0x10400, 0x1F600, 0xFFFFF, 0x100000, 0x10FFFF};
constexpr std::size_t validEdgeCount = sizeof validEdges / sizeof validEdges[0];

TEST_P(UTF32ToUTF16Blocks, MatchesTheDefinitionOnMixedInput) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 20000; ++trial) {
        std::size_t count = random() % (trial % 2 ? 40 : 140);
        std::vector<std::uint32_t> cps(count);
        // Mostly BMP text, so that whole runs take the fast stores.
        unsigned rare = 2 + static_cast<unsigned>(trial % 12);
        bool onlyCharacters = trial % 3 == 1;
        for (auto& c : cps)
            c = random() % rare != 0 ? 0x20 + random() % 0x800
                : onlyCharacters     ? validEdges[random() % validEdgeCount]
                                     : edges[random() % edgeCount];
        if (trial % 5 == 0) {  // trailing surrogates, which write nothing, some between the last kept ones
            std::size_t tail = random() % 12;
            for (std::size_t k = 0; k < count && k < tail; ++k)
                if (random() % 4) cps[count - 1 - k] = 0xD800 + static_cast<std::uint32_t>(k) * 0x91;
        }
        ASSERT_TRUE(convertsLikeTheDefinition(cps, static_cast<std::size_t>(trial % 4))) << "trial " << trial;
    }
}

// One code point that is not plain BMP text (each edge in turn) at every
// position of every length, in BMP text: the fast run must step aside for
// exactly the runs that hold it. Lengths reach past two of the widest runs;
// the source's alignment turns with the position.
TEST_P(UTF32ToUTF16Blocks, MatchesTheDefinitionWithOneSpecialCodePointAnywhere) {
    for (std::size_t length = 0; length <= 72; ++length) {
        std::vector<std::uint32_t> cps(length);
        for (std::size_t k = 0; k < length; ++k) cps[k] = 0x61 + static_cast<std::uint32_t>(k) * 0x3F1 % 0xD000;
        for (std::size_t offset = 0; offset < 4; ++offset)
            ASSERT_TRUE(convertsLikeTheDefinition(cps, offset)) << "plain " << length << " offset " << offset;
        for (std::size_t at = 0; at < length; ++at) {
            std::uint32_t kept = cps[at];
            for (std::size_t e = 0; e < edgeCount; ++e) {
                cps[at] = edges[e];
                std::size_t offset = (length + at + e) % 4;
                ASSERT_TRUE(convertsLikeTheDefinition(cps, offset))
                    << "length " << length << " at " << at << " value " << std::hex << edges[e] << " offset " << offset;
            }
            cps[at] = kept;
        }
    }
}

// Runs of dropped surrogates, which write no unit, followed by few kept code
// points: the wide stores must still leave nothing past the terminator.
TEST_P(UTF32ToUTF16Blocks, MatchesTheDefinitionWithDroppedRunsNearTheEnd) {
    for (std::size_t before = 0; before <= 20; ++before)
        for (std::size_t dropped = 1; dropped <= 9; ++dropped)
            for (std::size_t after = 0; after <= 12; ++after)
                for (std::uint32_t tailValue : {0x61u, 0x1F600u, 0xDC00u}) {
                    std::vector<std::uint32_t> cps(before, 0x4E01);
                    cps.insert(cps.end(), dropped, 0xD800);
                    for (std::size_t k = 0; k < after; ++k) cps.push_back(k % 3 == 2 ? tailValue : 0x62);
                    ASSERT_TRUE(convertsLikeTheDefinition(cps, before % 4))
                        << before << " " << dropped << " " << after << " " << std::hex << tailValue;
                }
}

INSTANTIATE_TEST_SUITE_P(Forms, UTF32ToUTF16Blocks, ::testing::ValuesIn(conversionForms()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvat
