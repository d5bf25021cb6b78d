// The block-wise text loops (the 7-bit scan, the UTF-32 conversion) against
// their one-at-a-time definitions, over lengths that cover every block
// boundary and a source at every alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/host_strings.h"
#include "runtime/seven_bit.h"

namespace korvat {
namespace {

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

TEST(SevenBitScan, FindsAHighByteAtEveryPositionAndReadsNoFurther) {
    for (std::size_t length = 0; length <= 200; ++length) {
        // Exactly length bytes on the heap, so that a read past them is caught.
        std::vector<unsigned char> bytes(length, 'a');
        EXPECT_TRUE(isSevenBit(bytes.data(), length)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            bytes[at] = 0x80;
            EXPECT_FALSE(isSevenBit(bytes.data(), length)) << length << " " << at;
            bytes[at] = 0x7F;
            EXPECT_TRUE(isSevenBit(bytes.data(), length)) << length << " " << at;
            bytes[at] = 'a';
        }
    }
}

TEST(UTF32ToUTF16Blocks, MatchesTheDefinitionAndWritesNothingPastTheTerminator) {
    const std::uint32_t edges[] = {0,       0x41,     0xD7FF,   0xD800,   0xDBFF,     0xDC00,     0xDFFF, 0xE000,
                                   0xFFFF,  0x10000,  0x1F600,  0x10FFFF, 0x110000,   0x1D800,    0x8000, 0xFFFFFFFF};
    std::mt19937 random(7);
    for (int trial = 0; trial < 20000; ++trial) {
        std::size_t count = random() % 40;
        std::vector<std::uint32_t> cps(count);
        for (auto& c : cps) c = (random() % 3 == 0) ? edges[random() % 16] : 0x20 + random() % 0x200;
        if (trial % 5 == 0)  // trailing surrogates, which write nothing
            for (std::size_t k = 0; k < count && k < 3; ++k) cps[count - 1 - k] = 0xD800 + k;
        std::size_t offset = static_cast<std::size_t>(trial % 4);
        std::vector<unsigned char> source(4 * count + offset + 1);
        if (count) std::memcpy(source.data() + offset, cps.data(), 4 * count);

        std::vector<std::uint16_t> target(2 * count + 1, 0xAAAA);
        std::int32_t written = UTF32ToUTF16(reinterpret_cast<const std::uint32_t*>(source.data() + offset),
                                            static_cast<std::int32_t>(count), target.data());
        std::vector<std::uint16_t> expected = referenceUnits(cps);
        expected.push_back(0);
        expected.resize(target.size(), 0xAAAA);
        ASSERT_EQ(written, static_cast<std::int32_t>(referenceUnits(cps).size())) << trial;
        ASSERT_EQ(target, expected) << trial;
    }
}

}  // namespace
}  // namespace korvat
