// The SSSE3 form of UTF-32 to UTF-16 (runtime/text_blocks.h), built for
// SSSE3 alone and run only after a check of the processor.
#include "runtime/text_blocks_vector.h"

#if defined(KORVAT_TEXT_SSSE3)
namespace korvat::text_blocks {
namespace {

// Four code points: both units of each side by side, one shuffle that packs
// the units kept, one 16-byte store at out; returns the units kept. The bytes
// stored past them are garbage until the next store over them.
KORVAT_SSSE3_FUNCTION inline int storeUnitsSSSE3(__m128i c, std::uint16_t* out) {
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i d = _mm_sub_epi32(c, _mm_set1_epi32(0x10000));
    __m128i astral = _mm_cmplt_epi32(_mm_xor_si128(d, flip), _mm_set1_epi32(static_cast<int>(0x80000000u + 0x100000u)));
    __m128i beyond = _mm_cmpgt_epi32(_mm_xor_si128(c, flip), _mm_set1_epi32(static_cast<int>(0x80000000u + 0x10FFFFu)));
    __m128i surrogate =
        _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(static_cast<int>(0xFFFFF800u))), _mm_set1_epi32(0xD800));
    // c | -1 is 0xFFFFFFFF; adding -2 makes it U+FFFD.
    __m128i single = _mm_add_epi32(_mm_or_si128(c, beyond), _mm_add_epi32(beyond, beyond));
    // For an astral lane d < 0x100000, so its two units add without carries.
    __m128i units = _mm_add_epi32(
        _mm_add_epi32(_mm_srli_epi32(d, 10), _mm_and_si128(_mm_slli_epi32(d, 16), _mm_set1_epi32(0x3FF0000))),
        _mm_set1_epi32(static_cast<int>(0xDC00D800u)));
    __m128i pair = _mm_or_si128(_mm_andnot_si128(astral, single), _mm_and_si128(astral, units));
    // One byte per lane, astral lanes then dropped lanes: the table index.
    __m128i lanes = _mm_packs_epi32(astral, surrogate);
    int index = _mm_movemask_epi8(_mm_packs_epi16(lanes, lanes)) & 0xFF;
    __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(detail::unitShuffles.masks[index]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pair, shuffle));
    return detail::unitShuffles.counts[index];
}

}  // namespace

KORVAT_SSSE3_FUNCTION std::int32_t utf32ToUTF16SSSE3(const std::uint32_t* source, std::int32_t count,
                                                     std::uint16_t* target) {
    using detail::kBMPRun;
    using detail::kBMPRunVectors;
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    // Runs of sixteen BMP code points as in the SSE2 form; other runs as four
    // blocks of four (storeUnitsSSSE3) without branches, within the limit of
    // shuffledBlockLimit.
    const std::int32_t blockLimit = shuffledBlockLimit(from, count);
    std::uint16_t* out = target;
    std::int32_t i = 0;
    for (; i + kBMPRun <= blockLimit; i += kBMPRun) {
        const __m128i* block = detail::vectorsAt(from, i);
        __m128i c[kBMPRunVectors];
        for (int k = 0; k < kBMPRunVectors; ++k) c[k] = _mm_loadu_si128(block + k);
        if (detail::storeBMPRunSSE2(c, out)) {
            out += kBMPRun;
            continue;
        }
        for (int k = 0; k < kBMPRunVectors; ++k) out += storeUnitsSSSE3(c[k], out);
    }
    for (; i + 4 <= blockLimit; i += 4) out += storeUnitsSSSE3(_mm_loadu_si128(detail::vectorsAt(from, i)), out);
    return finishOneByOne(from, i, count, target, out);
}

}  // namespace korvat::text_blocks
#endif
