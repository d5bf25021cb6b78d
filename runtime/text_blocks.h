// The block-wise text loops: the 7-bit test and UTF-32 to UTF-16, each in a
// portable form and an SSE2 form, with the choice between them. UTF-32 to
// UTF-16 also has an SSSE3 form and an AVX2 form, the widest the processor
// has chosen after a check on 64-bit and 32-bit x86 alike, since neither is
// part of every x86-64 processor.
//
// SSE2 is part of every x86-64 processor, so 64-bit builds call the SSE2 forms
// directly. The 32-bit product must still load and run on a processor without
// it: there the SSE2 forms are compiled for SSE2 alone (the rest of the
// library is not) and run only after a check of the processor, made once and
// kept in a relaxed atomic word. Other processors use the portable forms.
//
// Every form gives the same answer as a one-at-a-time loop, reads nothing
// outside its input and writes nothing outside what that loop writes; only the
// stride differs. The tests run each form against those definitions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>  // usable without -msse2: it declares its functions for SSE2 alone
#include <tmmintrin.h>  // likewise for SSSE3
#include <immintrin.h>  // likewise for AVX2
#define KORVAT_TEXT_SSE2 1
#define KORVAT_TEXT_SSSE3 1
#define KORVAT_TEXT_AVX2 1
#define KORVAT_SSSE3_FUNCTION __attribute__((target("ssse3")))
#define KORVAT_AVX2_FUNCTION __attribute__((target("avx2")))
#if defined(__SSE2__)
#define KORVAT_SSE2_FUNCTION
#else
#define KORVAT_SSE2_DISPATCH 1
#define KORVAT_SSE2_FUNCTION __attribute__((target("sse2")))
#endif
#endif

namespace korvat::text_blocks {

// ---- the processor check ----

#if defined(KORVAT_SSE2_DISPATCH) || defined(KORVAT_TEXT_SSSE3)
namespace detail {
// A processor feature, checked once: 0 before the first check, then 1 without
// the feature, 2 with it. Two threads that race on the first use store the
// same value.
template <typename Probe>
inline bool checkedFeature(std::atomic<int>& state, Probe probe) {
    int known = state.load(std::memory_order_relaxed);
    if (known != 0) return known == 2;
    __builtin_cpu_init();
    bool present = probe();
    state.store(present ? 2 : 1, std::memory_order_relaxed);
    return present;
}
inline std::atomic<int> sse2State{0};
inline std::atomic<int> ssse3State{0};
inline std::atomic<int> avx2State{0};
}  // namespace detail
#endif

// Whether the SSE2 forms may run on this processor.
inline bool haveSSE2() {
#if defined(KORVAT_SSE2_DISPATCH)
    return detail::checkedFeature(detail::sse2State, [] { return __builtin_cpu_supports("sse2") != 0; });
#elif defined(KORVAT_TEXT_SSE2)
    return true;
#else
    return false;
#endif
}

// Whether the SSSE3 forms, and the AVX2 forms, may run on this processor.
// For AVX2 the system must also save its registers; the compiler's check
// covers both.
#if defined(KORVAT_TEXT_SSSE3) && defined(KORVAT_TEXT_AVX2)
inline bool haveSSSE3() {
    return detail::checkedFeature(detail::ssse3State, [] { return __builtin_cpu_supports("ssse3") != 0; });
}
inline bool haveAVX2() {
    return detail::checkedFeature(detail::avx2State, [] { return __builtin_cpu_supports("avx2") != 0; });
}
#else
inline bool haveSSSE3() { return false; }
inline bool haveAVX2() { return false; }
#endif

// ---- the 7-bit test ----

// Fewer than 16 bytes: two words that overlap in the middle, or single bytes.
inline bool sevenBitShort(const unsigned char* p, std::size_t count) {
    if (count >= 8) {
        std::uint64_t first, last;
        std::memcpy(&first, p, 8);
        std::memcpy(&last, p + count - 8, 8);
        return ((first | last) & 0x8080808080808080ull) == 0;
    }
    if (count >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + count - 4, 4);
        return ((first | last) & 0x80808080u) == 0;
    }
    unsigned char folded = 0;
    for (std::size_t i = 0; i < count; ++i) folded |= p[i];
    return (folded & 0x80) == 0;
}

// 32- and 8-byte words; the last word may overlap the one before it.
inline bool sevenBitPortable(const void* bytes, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (count < 16) return sevenBitShort(p, count);
    constexpr std::uint64_t high = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) & high) return false;
    }
    for (; i + 8 <= count; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (w & high) return false;
    }
    if (i == count) return true;
    std::uint64_t w;
    std::memcpy(&w, p + count - 8, sizeof w);
    return (w & high) == 0;
}

#if defined(KORVAT_TEXT_SSE2)
// 64-byte blocks folded into one vector, then 16-byte blocks; the last block
// may overlap the one before it.
KORVAT_SSE2_FUNCTION inline bool sevenBitSSE2(const void* bytes, std::size_t count) {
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
#endif

inline bool sevenBit(const void* bytes, std::size_t count) {
#if defined(KORVAT_SSE2_DISPATCH)
    return haveSSE2() ? sevenBitSSE2(bytes, count) : sevenBitPortable(bytes, count);
#elif defined(KORVAT_TEXT_SSE2)
    return sevenBitSSE2(bytes, count);
#else
    return sevenBitPortable(bytes, count);
#endif
}

// ---- UTF-32 to UTF-16 ----
//
// Both forms write the units of every code point in order (a pair for one
// beyond the BMP, U+FFFD for one beyond U+10FFFF, nothing for a surrogate),
// then a terminating 0, and return the count of units before it. The target
// holds 2 * count + 1 units; the source may sit at any byte address.

inline std::uint32_t codePointAt(const unsigned char* from, std::int32_t i) {
    std::uint32_t c;
    std::memcpy(&c, from + 4 * static_cast<std::size_t>(i), sizeof c);
    return c;
}

// Appends the units for one code point at target[written]; returns the new count.
inline std::int32_t appendUnits(std::uint32_t c, std::uint16_t* target, std::int32_t written) {
    if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return written;  // a lone surrogate is no character
        target[written++] = static_cast<std::uint16_t>(c);
    } else if (c > 0x10FFFF) {
        target[written++] = 0xFFFD;
    } else {
        std::uint32_t d = c - 0x10000;
        target[written++] = static_cast<std::uint16_t>(0xD800 + (d >> 10));
        target[written++] = static_cast<std::uint16_t>(0xDC00 + (d & 0x3FF));
    }
    return written;
}

// From code point i on, one by one after the units already at out, then the
// terminator: the portable form, and the end of the wide ones.
inline std::int32_t finishOneByOne(const unsigned char* from, std::int32_t i, std::int32_t count,
                                   std::uint16_t* target, const std::uint16_t* out) {
    std::int32_t written = static_cast<std::int32_t>(out - target);
    for (; i < count; ++i) written = appendUnits(codePointAt(from, i), target, written);
    target[written] = 0;
    return written;
}

inline std::int32_t utf32ToUTF16Portable(const std::uint32_t* source, std::int32_t count, std::uint16_t* target) {
    return finishOneByOne(reinterpret_cast<const unsigned char*>(source), 0, count, target, target);
}


// The blocks that store a whole vector of units write up to eight garbage
// units past those they keep, which what follows writes over. So a block may
// run only while at least seven kept code points follow it: with the
// terminator they write the eight units its store may have spoilt, and
// nothing is written outside what the one-at-a-time loop writes. Returns the
// limit: a block of n code points at i may run while i + n <= the limit (-1
// when too few code points are kept for any block).
inline std::int32_t shuffledBlockLimit(const unsigned char* from, std::int32_t count) {
    constexpr int kKeptAfterBlock = 7;
    std::int32_t limit = count;
    int keptAfter = 0;
    while (keptAfter < kKeptAfterBlock && limit > 0)
        if (codePointAt(from, --limit) - 0xD800 >= 0x800) ++keptAfter;
    return keptAfter < kKeptAfterBlock ? -1 : limit;
}

#if defined(KORVAT_TEXT_SSE2)
KORVAT_SSE2_FUNCTION inline std::int32_t utf32ToUTF16SSE2(const std::uint32_t* source, std::int32_t count,
                                                          std::uint16_t* target) {
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    // Runs of sixteen code points that are all in the BMP and none a
    // surrogate, the common case of text, become exactly sixteen units: two
    // loads, a test of the high halves and a signed pack per eight. The test
    // covers the whole run, so that text with an astral code point now and
    // then takes one well-predicted branch per run instead of a coin toss per
    // eight.
    constexpr int kRunVectors = 2;  // of eight code points
    constexpr std::int32_t kRun = 8 * kRunVectors;
    const __m128i highHalves = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i unitFlip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i unitSurrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i unitSurrogateBase = _mm_set1_epi16(static_cast<short>(0xD800));
    // Other runs go four at a time, without branches: the block stores both
    // units of every code point as one word and then advances by the units
    // kept (0, 1 or 2), so its extra unit lands where a later unit or the
    // terminator overwrites it, provided a kept code point follows. It
    // therefore stops before the last kept code point; that one and any
    // dropped surrogates after it go one by one.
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
        if (i + kRun <= count) {
            const __m128i* block = reinterpret_cast<const __m128i*>(from + 4 * static_cast<std::size_t>(i));
            __m128i high = zero;
            for (int k = 0; k < 2 * kRunVectors; ++k) high = _mm_or_si128(high, _mm_loadu_si128(block + k));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(high, highHalves), zero)) == 0xFFFF) {
                // Signed packing is exact for 0..0xFFFF moved down by 0x8000.
                __m128i units[kRunVectors];
                __m128i surrogate = zero;
                for (int k = 0; k < kRunVectors; ++k) {
                    units[k] = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(_mm_loadu_si128(block + 2 * k), bias),
                                                             _mm_sub_epi32(_mm_loadu_si128(block + 2 * k + 1), bias)),
                                             unitFlip);
                    surrogate = _mm_or_si128(
                        surrogate, _mm_cmpeq_epi16(_mm_and_si128(units[k], unitSurrogateBits), unitSurrogateBase));
                }
                if (_mm_movemask_epi8(surrogate) == 0) {
                    for (int k = 0; k < kRunVectors; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, units[k]);
                    out += kRun;
                    i += kRun;
                    continue;
                }
            }
        }
        const std::int32_t runEnd = i + kRun;
        if (i + 4 > lastKept) break;
        do {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * static_cast<std::size_t>(i)));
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
#endif

#if defined(KORVAT_TEXT_SSSE3)
namespace detail {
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
}  // namespace detail

// Four code points: both units of each side by side, one shuffle that packs
// the units kept, one 16-byte store at out; returns the units kept. The bytes
// stored past them are garbage until the next store over them.
KORVAT_SSSE3_FUNCTION inline int storeUnitsSSSE3(__m128i c, std::uint16_t* out) {
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i d = _mm_sub_epi32(c, _mm_set1_epi32(0x10000));
    __m128i astral = _mm_cmplt_epi32(_mm_xor_si128(d, flip), _mm_set1_epi32(static_cast<int>(0x80000000u + 0x100000u)));
    __m128i beyond = _mm_cmpgt_epi32(_mm_xor_si128(c, flip), _mm_set1_epi32(static_cast<int>(0x80000000u + 0x10FFFFu)));
    __m128i surrogate = _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(static_cast<int>(0xFFFFF800u))),
                                        _mm_set1_epi32(0xD800));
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

KORVAT_SSSE3_FUNCTION inline std::int32_t utf32ToUTF16SSSE3(const std::uint32_t* source, std::int32_t count,
                                                            std::uint16_t* target) {
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    // Runs of sixteen BMP code points as in the SSE2 form; other runs as four
    // blocks of four (storeUnitsSSSE3) without branches, within the limit of
    // shuffledBlockLimit.
    constexpr int kRunVectors = 2;  // of eight code points
    constexpr std::int32_t kRun = 8 * kRunVectors;
    const std::int32_t blockLimit = shuffledBlockLimit(from, count);
    const __m128i highHalves = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i unitFlip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i unitSurrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i unitSurrogateBase = _mm_set1_epi16(static_cast<short>(0xD800));
    std::uint16_t* out = target;
    std::int32_t i = 0;
    for (; i + kRun <= blockLimit; i += kRun) {
        const __m128i* block = reinterpret_cast<const __m128i*>(from + 4 * static_cast<std::size_t>(i));
        __m128i c[2 * kRunVectors];
        __m128i high = zero;
        for (int k = 0; k < 2 * kRunVectors; ++k) {
            c[k] = _mm_loadu_si128(block + k);
            high = _mm_or_si128(high, c[k]);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(high, highHalves), zero)) == 0xFFFF) {
            // Signed packing is exact for 0..0xFFFF moved down by 0x8000.
            __m128i units[kRunVectors];
            __m128i surrogate = zero;
            for (int k = 0; k < kRunVectors; ++k) {
                units[k] = _mm_xor_si128(
                    _mm_packs_epi32(_mm_sub_epi32(c[2 * k], bias), _mm_sub_epi32(c[2 * k + 1], bias)), unitFlip);
                surrogate = _mm_or_si128(
                    surrogate, _mm_cmpeq_epi16(_mm_and_si128(units[k], unitSurrogateBits), unitSurrogateBase));
            }
            if (_mm_movemask_epi8(surrogate) == 0) {
                for (int k = 0; k < kRunVectors; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, units[k]);
                out += kRun;
                continue;
            }
        }
        for (int k = 0; k < 2 * kRunVectors; ++k) out += storeUnitsSSSE3(c[k], out);
    }
    for (; i + 4 <= blockLimit; i += 4)
        out += storeUnitsSSSE3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * static_cast<std::size_t>(i))), out);
    return finishOneByOne(from, i, count, target, out);
}
#endif

#if defined(KORVAT_TEXT_AVX2)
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
    __m256i units = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_srli_epi32(d, 10),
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
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(detail::unitShuffles.masks[first]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(detail::unitShuffles.masks[second])), 1);
    __m256i packed = _mm256_shuffle_epi8(pair, shuffle);
    int firstCount = detail::unitShuffles.counts[first];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + firstCount), _mm256_extracti128_si256(packed, 1));
    return firstCount + detail::unitShuffles.counts[second];
}

namespace detail {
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

inline constexpr ValidShuffles validShuffles = makeValidShuffles();
}  // namespace detail

// Eight code points known to be valid (no surrogate, none beyond U+10FFFF):
// only the astral lanes need telling apart, so the block is about half the
// work of storeUnitsAVX2. For 0x10000 <= c <= 0x10FFFF, c >> 10 is 0x40 more
// than (c - 0x10000) >> 10 and the low ten bits are the same, so both units
// come from c without the subtraction.
KORVAT_AVX2_FUNCTION __attribute__((always_inline)) inline int storeValidUnitsAVX2(__m256i c, std::uint16_t* out) {
    __m256i astral = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0xFFFF));
    __m256i units = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_srli_epi32(c, 10),
                         _mm256_and_si256(_mm256_slli_epi32(c, 16), _mm256_set1_epi32(0x3FF0000))),
        _mm256_set1_epi32(static_cast<int>(0xDC00D7C0u)));
    __m256i pair = _mm256_blendv_epi8(c, units, astral);
    unsigned index = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(astral)));
    __m256i packed = _mm256_shuffle_epi8(
        pair, _mm256_load_si256(reinterpret_cast<const __m256i*>(detail::validShuffles.masks[index])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + detail::validShuffles.firstCounts[index]),
                     _mm256_extracti128_si256(packed, 1));
    return detail::validShuffles.counts[index];
}

// Thirty-two code points as four full blocks. Kept out of line so that the
// run test's work is not held in registers for it: on 32-bit x86 that would
// spill on every run for a path valid text never takes.
KORVAT_AVX2_FUNCTION __attribute__((noinline)) inline int storeRunUnitsAVX2(const unsigned char* from,
                                                                            std::uint16_t* out) {
    int written = 0;
    for (int k = 0; k < 4; ++k)
        written += storeUnitsAVX2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + k), out + written);
    return written;
}

KORVAT_AVX2_FUNCTION inline std::int32_t utf32ToUTF16AVX2(const std::uint32_t* source, std::int32_t count,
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
            invalid = _mm256_or_si256(invalid, _mm256_cmpeq_epi32(_mm256_and_si256(c[k], surrogateBits), surrogateBase));
        if (!_mm256_testz_si256(invalid, invalid)) {
            out += storeRunUnitsAVX2(from + 4 * static_cast<std::size_t>(i), out);
        } else if (_mm256_testz_si256(largest, highHalves)) {
            // High halves are zero, so unsigned packing is exact; it packs
            // within halves, and the permute puts the quarters in order.
            for (int k = 0; k < 2; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k,
                                    _mm256_permute4x64_epi64(_mm256_packus_epi32(c[2 * k], c[2 * k + 1]), 0xD8));
            out += kRun;
        } else {
            for (int k = 0; k < 4; ++k) out += storeValidUnitsAVX2(c[k], out);
        }
    }
    for (; i + 8 <= blockLimit; i += 8)
        out += storeUnitsAVX2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * static_cast<std::size_t>(i))), out);
    return finishOneByOne(from, i, count, target, out);
}
#endif

inline std::int32_t utf32ToUTF16(const std::uint32_t* source, std::int32_t count, std::uint16_t* target) {
#if defined(KORVAT_TEXT_AVX2)
    if (haveAVX2()) return utf32ToUTF16AVX2(source, count, target);
#endif
#if defined(KORVAT_TEXT_SSSE3)
    if (haveSSSE3()) return utf32ToUTF16SSSE3(source, count, target);
#endif
#if defined(KORVAT_SSE2_DISPATCH)
    return haveSSE2() ? utf32ToUTF16SSE2(source, count, target) : utf32ToUTF16Portable(source, count, target);
#elif defined(KORVAT_TEXT_SSE2)
    return utf32ToUTF16SSE2(source, count, target);
#else
    return utf32ToUTF16Portable(source, count, target);
#endif
}

// The conversion's forms built here, narrowest first, for the tests and
// benchmarks that run each one; runsHere says whether this processor may.
struct ConversionForm {
    const char* name;
    std::int32_t (*convert)(const std::uint32_t*, std::int32_t, std::uint16_t*);
    bool (*runsHere)();
};

inline bool anyProcessor() { return true; }

inline constexpr ConversionForm conversionForms[] = {
    {"portable", &utf32ToUTF16Portable, &anyProcessor},
#if defined(KORVAT_TEXT_SSE2)
    {"sse2", &utf32ToUTF16SSE2, &haveSSE2},
#endif
#if defined(KORVAT_TEXT_SSSE3)
    {"ssse3", &utf32ToUTF16SSSE3, &haveSSSE3},
#endif
#if defined(KORVAT_TEXT_AVX2)
    {"avx2", &utf32ToUTF16AVX2, &haveAVX2},
#endif
};

}  // namespace korvat::text_blocks
