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
// This header has the checks, the choice, the portable forms and the scalar
// steps the vector forms share; the vector forms live one source per
// instruction set (text_blocks_sse2.cpp, text_blocks_ssse3.cpp,
// text_blocks_avx2.cpp, with what they share in text_blocks_vector.h), so
// that no other source parses the intrinsics.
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
#define KORVAT_TEXT_SSE2 1
#define KORVAT_TEXT_SSSE3 1
#define KORVAT_TEXT_AVX2 1
// On the declarations as on the definitions, so that both name one function.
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

// At most 16 bytes: two words that overlap in the middle or meet, or single
// bytes.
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
KORVAT_SSE2_FUNCTION bool sevenBitSSE2(const void* bytes, std::size_t count);
#endif

// Text of one vector or less never leaves this inline step, where two words
// do the work of the vector: the call to the vector form (and on 32-bit x86
// the check of the processor) is for longer text only, where the loop pays
// for it.
inline bool sevenBit(const void* bytes, std::size_t count) {
    if (count <= 16) return sevenBitShort(static_cast<const unsigned char*>(bytes), count);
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
// Every form writes the units of every code point in order (a pair for one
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
inline std::int32_t finishOneByOne(const unsigned char* from, std::int32_t i, std::int32_t count, std::uint16_t* target,
                                   const std::uint16_t* out) {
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
// Runs of sixteen BMP code points packed, other code points four at a time
// without branches (text_blocks_sse2.cpp).
KORVAT_SSE2_FUNCTION std::int32_t utf32ToUTF16SSE2(const std::uint32_t* source, std::int32_t count,
                                                   std::uint16_t* target);
#endif
#if defined(KORVAT_TEXT_SSSE3)
// The same runs; other code points four at a time through a table of byte
// shuffles (text_blocks_ssse3.cpp).
KORVAT_SSSE3_FUNCTION std::int32_t utf32ToUTF16SSSE3(const std::uint32_t* source, std::int32_t count,
                                                     std::uint16_t* target);
#endif
#if defined(KORVAT_TEXT_AVX2)
// Runs of 32 code points tested as a whole, blocks of eight otherwise
// (text_blocks_avx2.cpp).
KORVAT_AVX2_FUNCTION std::int32_t utf32ToUTF16AVX2(const std::uint32_t* source, std::int32_t count,
                                                   std::uint16_t* target);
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
