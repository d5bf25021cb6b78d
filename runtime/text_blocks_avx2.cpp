// The AVX2 form of UTF-32 to UTF-16 (runtime/text_blocks.h), built for AVX2
// alone and run only after a check of the processor (and of the system's
// saving of its registers).
#include "runtime/text_blocks_vector.h"

#if defined(KORVAT_TEXT_AVX2)
namespace korvat::text_blocks {
namespace {

using detail::unitShuffles;

// Eight code points: the SSSE3 block on both halves of a 256-bit vector, with
// the two halves' shuffles from the same table and two 16-byte stores, the
// second where the first half's units end. The first store's garbage lies
// where the second store writes, so what is left after the block is at most
// eight garbage units past the new end, as after one SSSE3 block.
KORVAT_AVX2_FUNCTION __attribute__((always_inline)) inline int storeUnitsAVX2(__m256i c, std::uint16_t* out) {
    __m256i d = _mm256_sub_epi32(c, _mm256_set1_epi32(0x10000));
    __m256i astral = _mm256_cmpeq_epi32(_mm256_min_epu32(d, _mm256_set1_epi32(0xFFFFF)), d);
    __m256i beyond = _mm256_cmpeq_epi32(_mm256_max_epu32(c, _mm256_set1_epi32(0x110000)), c);
    __m256i surrogate = _mm256_cmpeq_epi32(_mm256_and_si256(c, _mm256_set1_epi32(static_cast<int>(0xFFFFF800u))),
                                           _mm256_set1_epi32(0xD800));
    // For an astral lane d < 0x100000, so its two units add without carries.
    __m256i units =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(d, 10),
                                          _mm256_and_si256(_mm256_slli_epi32(d, 16), _mm256_set1_epi32(0x3FF0000))),
                         _mm256_set1_epi32(static_cast<int>(0xDC00D800u)));
    __m256i single = _mm256_blendv_epi8(c, _mm256_set1_epi32(0xFFFD), beyond);
    __m256i pair = _mm256_blendv_epi8(single, units, astral);
    // Per half, one byte per lane, astral lanes then dropped lanes: bits 0-7
    // of the mask index the first half's shuffle, bits 16-23 the second's.
    __m256i lanes = _mm256_packs_epi32(astral, surrogate);
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(lanes, lanes)));
    unsigned first = mask & 0xFF, second = (mask >> 16) & 0xFF;
    __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(unitShuffles.masks[first]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(unitShuffles.masks[second])), 1);
    __m256i packed = _mm256_shuffle_epi8(pair, shuffle);
    int firstCount = unitShuffles.counts[first];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + firstCount), _mm256_extracti128_si256(packed, 1));
    return firstCount + unitShuffles.counts[second];
}

// For eight valid code points, indexed by the astral lanes (bit k for lane
// k): the two halves' shuffles side by side, the units the first half keeps,
// and the units kept in all. One load of a shuffle instead of two, and no
// arithmetic on the index.
struct ValidShuffles {
    alignas(32) unsigned char masks[256][32];
    unsigned char firstCounts[256];
    unsigned char counts[256];
};

constexpr ValidShuffles makeValidShuffles() {
    ValidShuffles table{};
    for (int index = 0; index < 256; ++index) {
        int first = index & 0xF, second = index >> 4;
        for (int b = 0; b < 16; ++b) {
            table.masks[index][b] = unitShuffles.masks[first][b];
            table.masks[index][16 + b] = unitShuffles.masks[second][b];
        }
        table.firstCounts[index] = unitShuffles.counts[first];
        table.counts[index] = static_cast<unsigned char>(unitShuffles.counts[first] + unitShuffles.counts[second]);
    }
    return table;
}

constexpr ValidShuffles validShuffles = makeValidShuffles();

// Eight code points known to be valid (no surrogate, none beyond U+10FFFF):
// only the astral lanes need telling apart, so the block is about half the
// work of storeUnitsAVX2. For 0x10000 <= c <= 0x10FFFF, c >> 10 is 0x40 more
// than (c - 0x10000) >> 10 and the low ten bits are the same, so both units
// come from c without the subtraction.
KORVAT_AVX2_FUNCTION __attribute__((always_inline)) inline int storeValidUnitsAVX2(__m256i c, std::uint16_t* out) {
    __m256i astral = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0xFFFF));
    __m256i units =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(c, 10),
                                          _mm256_and_si256(_mm256_slli_epi32(c, 16), _mm256_set1_epi32(0x3FF0000))),
                         _mm256_set1_epi32(static_cast<int>(0xDC00D7C0u)));
    __m256i pair = _mm256_blendv_epi8(c, units, astral);
    unsigned index = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(astral)));
    __m256i packed =
        _mm256_shuffle_epi8(pair, _mm256_load_si256(reinterpret_cast<const __m256i*>(validShuffles.masks[index])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + validShuffles.firstCounts[index]),
                     _mm256_extracti128_si256(packed, 1));
    return validShuffles.counts[index];
}

// Thirty-two code points as four full blocks. Kept out of line so that the
// run test's work is not held in registers for it: on 32-bit x86 that would
// spill on every run for a path valid text never takes.
KORVAT_AVX2_FUNCTION __attribute__((noinline)) int storeRunUnitsAVX2(const unsigned char* from, std::uint16_t* out) {
    int written = 0;
    for (int k = 0; k < 4; ++k)
        written += storeUnitsAVX2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + k), out + written);
    return written;
}

}  // namespace

KORVAT_AVX2_FUNCTION std::int32_t utf32ToUTF16AVX2(const std::uint32_t* source, std::int32_t count,
                                                   std::uint16_t* target) {
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    // Runs of 32 code points, tested as a whole: a run with a surrogate or a
    // value beyond U+10FFFF (not seen in valid text) goes as four full
    // blocks (storeUnitsAVX2); a run all in the BMP is packed and stored as
    // two vectors; any other run goes as four blocks that only tell astral
    // code points apart (storeValidUnitsAVX2). Text with an astral code point
    // one in sixteen has one in most runs of 32, so both tests are well
    // predicted there, and BMP-only text always passes the second. Blocks
    // run within the limit of shuffledBlockLimit.
    constexpr std::int32_t kRun = 32;
    const std::int32_t blockLimit = shuffledBlockLimit(from, count);
    const __m256i highHalves = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i surrogateBits = _mm256_set1_epi32(static_cast<int>(0xFFFFF800u));
    const __m256i surrogateBase = _mm256_set1_epi32(0xD800);
    const __m256i lastCodePoint = _mm256_set1_epi32(0x10FFFF);
    const __m256i allOnes = _mm256_set1_epi32(-1);
    std::uint16_t* out = target;
    std::int32_t i = 0;
    for (; i + kRun <= blockLimit; i += kRun) {
        const __m256i* block = reinterpret_cast<const __m256i*>(from + 4 * static_cast<std::size_t>(i));
        __m256i c[4];
        for (int k = 0; k < 4; ++k) c[k] = _mm256_loadu_si256(block + k);
        __m256i largest = _mm256_max_epu32(_mm256_max_epu32(c[0], c[1]), _mm256_max_epu32(c[2], c[3]));
        __m256i inRange = _mm256_cmpeq_epi32(_mm256_min_epu32(largest, lastCodePoint), largest);
        __m256i invalid = _mm256_xor_si256(inRange, allOnes);
        for (int k = 0; k < 4; ++k)
            invalid =
                _mm256_or_si256(invalid, _mm256_cmpeq_epi32(_mm256_and_si256(c[k], surrogateBits), surrogateBase));
        if (!_mm256_testz_si256(invalid, invalid)) {
            out += storeRunUnitsAVX2(from + 4 * static_cast<std::size_t>(i), out);
        } else if (_mm256_testz_si256(largest, highHalves)) {
            // High halves are zero, so unsigned packing is exact; it packs
            // within halves, and the permute puts the quarters in order.
            for (std::size_t k = 0; k < 2; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k,
                                    _mm256_permute4x64_epi64(_mm256_packus_epi32(c[2 * k], c[2 * k + 1]), 0xD8));
            out += kRun;
        } else {
            for (int k = 0; k < 4; ++k) out += storeValidUnitsAVX2(c[k], out);
        }
    }
    for (; i + 8 <= blockLimit; i += 8)
        out += storeUnitsAVX2(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * static_cast<std::size_t>(i))), out);
    return finishOneByOne(from, i, count, target, out);
}

}  // namespace korvat::text_blocks
#endif
