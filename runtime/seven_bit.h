// The one 7-bit test of text bytes, shared by string construction and the
// text accessor. It reads the bytes forward in blocks (64 bytes with SSE2,
// 32 without), folding each block into one value, and stops with the block
// that holds the first byte of 0x80 or more: it never reads past the input and
// touches no other memory. The answer is the same as a byte-by-byte test's;
// only the stride differs, so that the scan runs at memory speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvat {

inline bool isSevenBit(const void* bytes, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= count; i += 64) {
        const __m128i* block = reinterpret_cast<const __m128i*>(p + i);
        __m128i folded = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                      _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
        if (_mm_movemask_epi8(folded) != 0) return false;
    }
#endif
    constexpr std::uint64_t high = 0x8080808080808080ull;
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
    for (; i < count; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

}  // namespace korvat
