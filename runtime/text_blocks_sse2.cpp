// The SSE2 forms of the text loops (runtime/text_blocks.h): the 7-bit test
// and UTF-32 to UTF-16. Built for SSE2 alone on 32-bit x86, where they run
// only after a check of the processor; on x86-64 SSE2 is the baseline.
#include "runtime/text_blocks_vector.h"

#if defined(KORVAT_TEXT_SSE2)
namespace korvat::text_blocks {

KORVAT_SSE2_FUNCTION bool sevenBitSSE2(const void* bytes, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (count < 16) return sevenBitShort(p, count);
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m128i* block = reinterpret_cast<const __m128i*>(p + i);
        __m128i folded = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                      _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
        if (_mm_movemask_epi8(folded) != 0) return false;
    }
    for (; i + 16 <= count; i += 16)
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) return false;
    if (i == count) return true;
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + count - 16))) == 0;
}

KORVAT_SSE2_FUNCTION std::int32_t utf32ToUTF16SSE2(const std::uint32_t* source, std::int32_t count,
                                                   std::uint16_t* target) {
    using detail::kBMPRun;
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    // Runs of sixteen BMP code points go packed (storeBMPRunSSE2). Other runs
    // go four at a time, without branches: the block stores both units of
    // every code point as one word and then advances by the units kept (0, 1
    // or 2), so its extra unit lands where a later unit or the terminator
    // overwrites it, provided a kept code point follows. It therefore stops
    // before the last kept code point; that one and any dropped surrogates
    // after it go one by one.
    std::int32_t lastKept = count - 1;
    while (lastKept >= 0 && codePointAt(from, lastKept) - 0xD800 < 0x800) --lastKept;
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i astralLimit = _mm_set1_epi32(static_cast<int>(0x80000000u + 0x100000u));
    const __m128i beyondLimit = _mm_set1_epi32(static_cast<int>(0x80000000u + 0x10FFFFu));
    const __m128i planeBase = _mm_set1_epi32(0x10000);
    const __m128i surrogateBits = _mm_set1_epi32(static_cast<int>(0xFFFFF800u));
    const __m128i surrogateBase = _mm_set1_epi32(0xD800);
    const __m128i replacement = _mm_set1_epi32(0xFFFD);
    const __m128i highBase = _mm_set1_epi32(0xD800);
    const __m128i lowBase = _mm_set1_epi32(0xDC00);
    const __m128i lowBits = _mm_set1_epi32(0x3FF);
    const __m128i unitBits = _mm_set1_epi32(0xFFFF);
    const __m128i one = _mm_set1_epi32(1);
    std::uint16_t* out = target;
    std::int32_t i = 0;
    for (;;) {
        if (i + kBMPRun <= count) {
            const __m128i* block = detail::vectorsAt(from, i);
            __m128i c[detail::kBMPRunVectors];
            for (int k = 0; k < detail::kBMPRunVectors; ++k) c[k] = _mm_loadu_si128(block + k);
            if (detail::storeBMPRunSSE2(c, out)) {
                out += kBMPRun;
                i += kBMPRun;
                continue;
            }
        }
        const std::int32_t runEnd = i + kBMPRun;
        if (i + 4 > lastKept) break;
        do {
            __m128i c = _mm_loadu_si128(detail::vectorsAt(from, i));
            __m128i d = _mm_sub_epi32(c, planeBase);
            __m128i astral = _mm_cmplt_epi32(_mm_xor_si128(d, flip), astralLimit);
            __m128i beyond = _mm_cmpgt_epi32(_mm_xor_si128(c, flip), beyondLimit);
            __m128i surrogate = _mm_cmpeq_epi32(_mm_and_si128(c, surrogateBits), surrogateBase);
            __m128i single = _mm_or_si128(_mm_andnot_si128(beyond, c), _mm_and_si128(beyond, replacement));
            __m128i pairHigh = _mm_add_epi32(_mm_srli_epi32(d, 10), highBase);
            __m128i first = _mm_or_si128(_mm_andnot_si128(astral, single), _mm_and_si128(astral, pairHigh));
            __m128i low = _mm_add_epi32(_mm_and_si128(d, lowBits), lowBase);
            __m128i pair = _mm_or_si128(_mm_and_si128(first, unitBits), _mm_slli_epi32(low, 16));
            // Units kept: 1, plus 1 for a pair, minus 1 for a surrogate (masks are -1).
            __m128i kept = _mm_add_epi32(_mm_sub_epi32(one, astral), surrogate);
            // In order: a code point's extra unit is overwritten by the next one's.
            for (int k = 0; k < 4; ++k) {
                std::uint32_t units = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pair));
                std::memcpy(out, &units, sizeof units);
                out += _mm_cvtsi128_si32(kept);
                pair = _mm_srli_si128(pair, 4);
                kept = _mm_srli_si128(kept, 4);
            }
            i += 4;
        } while (i + 4 <= lastKept && i < runEnd);
    }
    return finishOneByOne(from, i, count, target, out);
}

}  // namespace korvat::text_blocks
#endif
