// What the vector forms of the text loops share, for their sources alone
// (text_blocks_sse2.cpp, text_blocks_ssse3.cpp, text_blocks_avx2.cpp): the
// intrinsics, the packed run of BMP code points and the table of unit
// shuffles. The product is built for no vector instruction set; every
// function here carries its own, and is inlined only into forms that have it.
#pragma once

#include "runtime/text_blocks.h"

#if defined(KORVAT_TEXT_SSE2)
#include <emmintrin.h>  // usable without -msse2: it declares its functions for SSE2 alone
#include <immintrin.h>  // likewise for AVX2
#include <tmmintrin.h>  // likewise for SSSE3

namespace korvat::text_blocks::detail {

inline const __m128i* vectorsAt(const unsigned char* from, std::int32_t i) {
    return reinterpret_cast<const __m128i*>(from + 4 * static_cast<std::size_t>(i));
}

// A run of sixteen code points, as four vectors of four.
constexpr int kBMPRunVectors = 4;
constexpr std::int32_t kBMPRun = 4 * kBMPRunVectors;

// Sixteen code points that are all in the BMP and none a surrogate, the
// common case of text, become exactly sixteen units at out: a test of the
// high halves and a signed pack per eight. Returns false, having stored
// nothing, for any other run. The test covers the whole run, so that text
// with an astral code point now and then takes one well-predicted branch per
// run instead of a coin toss per eight.
KORVAT_SSE2_FUNCTION __attribute__((always_inline)) inline bool storeBMPRunSSE2(const __m128i (&c)[kBMPRunVectors],
                                                                                std::uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i high = zero;
    for (int k = 0; k < kBMPRunVectors; ++k) high = _mm_or_si128(high, c[k]);
    const __m128i highHalves = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(high, highHalves), zero)) != 0xFFFF) return false;
    // Signed packing is exact for 0..0xFFFF moved down by 0x8000.
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i unitFlip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i unitSurrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i unitSurrogateBase = _mm_set1_epi16(static_cast<short>(0xD800));
    __m128i units[kBMPRunVectors / 2];
    __m128i surrogate = zero;
    for (std::size_t k = 0; k < kBMPRunVectors / 2; ++k) {
        units[k] =
            _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(c[2 * k], bias), _mm_sub_epi32(c[2 * k + 1], bias)), unitFlip);
        surrogate =
            _mm_or_si128(surrogate, _mm_cmpeq_epi16(_mm_and_si128(units[k], unitSurrogateBits), unitSurrogateBase));
    }
    if (_mm_movemask_epi8(surrogate) != 0) return false;
    for (int k = 0; k < kBMPRunVectors / 2; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, units[k]);
    return true;
}

// For a block of four code points, indexed by astral lanes | dropped lanes << 4:
// the byte shuffle that packs the units kept, lane by lane in order (bytes
// 4k, 4k+1 for one unit, 4k..4k+3 for a pair, nothing for a surrogate), zero
// bytes after them, and the count of units kept.
struct UnitShuffles {
    alignas(16) unsigned char masks[256][16];
    unsigned char counts[256];
};

constexpr UnitShuffles makeUnitShuffles() {
    UnitShuffles table{};
    for (int index = 0; index < 256; ++index) {
        int at = 0;
        for (int k = 0; k < 4; ++k) {
            if ((index >> (4 + k)) & 1) continue;
            int bytes = ((index >> k) & 1) ? 4 : 2;
            for (int b = 0; b < bytes; ++b) table.masks[index][at++] = static_cast<unsigned char>(4 * k + b);
        }
        table.counts[index] = static_cast<unsigned char>(at / 2);
        for (; at < 16; ++at) table.masks[index][at] = 0x80;
    }
    return table;
}

inline constexpr UnitShuffles unitShuffles = makeUnitShuffles();

}  // namespace korvat::text_blocks::detail
#endif
