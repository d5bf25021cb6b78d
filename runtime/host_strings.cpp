#include "runtime/host_strings.h"

#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/binding.h"
#include "host/startup.h"
#include "host/versions.h"
#include "platform/platform.h"
#include "runtime/encodings.h"
#include "runtime/exception_bridge.h"
#include "runtime/log.h"
#include "runtime/seven_bit.h"

namespace korvat {
namespace {

// Below this many code points the UTF-32 step converts on the stack.
constexpr std::int64_t kLocalCodePoints = 200;

bool allSevenBit(const unsigned char* bytes, std::int64_t count) {
    return count <= 0 || isSevenBit(bytes, static_cast<std::size_t>(count));
}

// Owns a block of the zero-filled allocator for one scope, so that every way
// out (an exception included) gives it back.
class ScopedBlock {
public:
    explicit ScopedBlock(std::int64_t bytes) : block_(platform::allocateBlock(bytes)) {}
    ~ScopedBlock() { platform::freeBlock(block_); }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    void* get() const { return block_; }

private:
    void* block_;
};

// Builds bytes tagged with an encoding, in one call or in two by host version.
HostString buildTagged(const void* bytes, std::int32_t count, TextEncoding encoding) {
    const char* text = static_cast<const char*>(bytes);
    if (hostVersion >= versions::k2012_0) return host::REALBuildStringWithEncoding(text, count, encoding);
    HostString built = host::REALBuildString(text, count);
    if (!built) return nullptr;
    host::REALSetStringEncoding(built, encoding);
    return built;
}

// Converts an intermediate string to UTF-8 and gives the intermediate back.
HostString convertToUTF8(HostString intermediate) {
    HostString converted = host::REALConvertString(intermediate, kREALTextEncodingUTF8);
    if (intermediate) host::REALUnlockString(intermediate);
    return converted;
}

HostString buildUnicodeString(const void* bytes, std::int64_t count, TextEncoding encoding) {
    if (!bytes) return nullptr;
    if (count <= 0) return nullptr;
    if (count > 0x7FFFFFFF) {
        if (debugEnabled()) debugMessage("Count too big for REALBuildUnicodeString.");
        return nullptr;
    }

    switch (encoding) {
        case kREALTextEncodingASCII:
        case kREALTextEncodingUTF8:
            break;
        case kREALTextEncodingMacRoman:
        case kREALTextEncodingISOLatin1:
        case kREALTextEncodingWindowsLatin1:
        case kREALTextEncodingUnknown:
            if (allSevenBit(static_cast<const unsigned char*>(bytes), count)) encoding = kREALTextEncodingASCII;
            break;
        case kREALTextEncodingUTF16:
            return REALBuildUnicodeStringUTF16(bytes, count);
        case kREALTextEncodingUTF32:
            return REALBuildUnicodeStringUTF32(bytes, count);
        default:
            if (debugEnabled()) debugMessage("Unknown encoding in REALBuildUnicodeString", encoding);
            break;
    }
    return buildTagged(bytes, static_cast<std::int32_t>(count), encoding);
}

}  // namespace

HostString CString2RB(const char* text, TextEncoding encoding) {
    // A NUL-terminated text in a wide encoding ends at its first zero unit.
    if (debugEnabled()) {
        if (encoding == kREALTextEncodingUTF16)
            debugMessage("Error: kREALTextEncodingUTF16 not useful for CString2RB!");
        else if (encoding == kREALTextEncodingUTF32)
            debugMessage("Error: kREALTextEncodingUTF32 not useful for CString2RB!");
    }
    if (!text) return nullptr;
    std::int64_t length = static_cast<std::int64_t>(std::strlen(text));
    if (debugEnabled()) warnIfNotASCII(text, length, encoding);
    return REALBuildUnicodeString(text, length, encoding);
}

void warnIfNotASCII(const char* text, std::int64_t length, TextEncoding encoding) {
    if (encoding != kREALTextEncodingASCII || length == 0 || !text) return;
    if (allSevenBit(reinterpret_cast<const unsigned char*>(text), length)) return;
    if (debugEnabled()) debugMessage("Error: text is not ascii", text);
}

HostString REALBuildUnicodeString(const void* bytes, std::int64_t count, TextEncoding encoding) {
    // The one place where exceptions are caught and handed to the host program.
    try {
        return buildUnicodeString(bytes, count, encoding);
    } catch (const std::exception& caught) {
        translateStdException(caught);
    } catch (...) {
        raiseUnnamedException();
    }
    return nullptr;
}

HostString REALBuildUnicodeStringUTF16(const void* bytes, std::int64_t count) {
    const char* text = static_cast<const char*>(bytes);
    std::int32_t units = static_cast<std::int32_t>(count);
    if (hostVersion >= versions::k2012_0)
        return convertToUTF8(host::REALBuildStringWithEncoding(text, units, kREALTextEncodingUTF16));

    HostString built = host::REALBuildString(text, units);
    if (!built) {
        if (debugEnabled()) debugMessage("Out of memory in REALBuildUnicodeStringUTF16.");
        return nullptr;
    }
    host::REALSetStringEncoding(built, kREALTextEncodingUTF16);
    return convertToUTF8(built);
}

HostString REALBuildUnicodeStringUTF32(const void* bytes, std::int64_t count) {
    if (hostVersion >= versions::k2013_0) {
        const char* text = static_cast<const char*>(bytes);
        return convertToUTF8(
            host::REALBuildStringWithEncoding(text, static_cast<std::int32_t>(count), kREALTextEncodingUTF32));
    }

    // Older hosts cannot build UTF-32: convert to UTF-16 here. A surrogate pair
    // per code point at most, plus the terminating unit.
    std::int64_t codePoints = count / 4;
    std::uint16_t local[2 * (kLocalCodePoints - 1) + 1];
    std::uint16_t* target = local;
    ScopedBlock heap(codePoints < kLocalCodePoints ? 0 : (2 * codePoints + 1) * 2);
    if (codePoints >= kLocalCodePoints) {
        if (!heap.get()) {
            if (debugEnabled()) debugMessage("Out of memory in REALBuildUnicodeStringUTF32.");
            return nullptr;
        }
        target = static_cast<std::uint16_t*>(heap.get());
    }
    std::int32_t units =
        UTF32ToUTF16(static_cast<const std::uint32_t*>(bytes), static_cast<std::int32_t>(codePoints), target);
    return REALBuildUnicodeStringUTF16(target, 2 * static_cast<std::int64_t>(units));
}

namespace {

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

}  // namespace

std::int32_t UTF32ToUTF16(const std::uint32_t* source, std::int32_t count, std::uint16_t* target) {
    // The source may come from any byte buffer, so it is read without assuming alignment.
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    auto at = [from](std::int32_t i) {
        std::uint32_t c;
        std::memcpy(&c, from + 4 * static_cast<std::size_t>(i), sizeof c);
        return c;
    };
    std::int32_t written = 0;
    std::int32_t i = 0;
#if defined(__SSE2__)
    // The block loop stores both units of every code point as one word and
    // then advances by the units kept (0, 1 or 2), so its extra unit lands
    // where a later unit or the terminator overwrites it, provided a kept code
    // point follows. It therefore stops before the last kept code point; that
    // one and any dropped surrogates after it go unit by unit below.
    std::int32_t lastKept = count - 1;
    while (lastKept >= 0 && at(lastKept) - 0xD800 < 0x800) --lastKept;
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
    const __m128i one = _mm_set1_epi32(1);
    std::uint16_t* out = target;
    for (; i + 4 <= lastKept; i += 4) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * static_cast<std::size_t>(i)));
        __m128i d = _mm_sub_epi32(c, planeBase);
        __m128i astral = _mm_cmplt_epi32(_mm_xor_si128(d, flip), astralLimit);
        __m128i beyond = _mm_cmpgt_epi32(_mm_xor_si128(c, flip), beyondLimit);
        __m128i surrogate = _mm_cmpeq_epi32(_mm_and_si128(c, surrogateBits), surrogateBase);
        __m128i single = _mm_or_si128(_mm_andnot_si128(beyond, c), _mm_and_si128(beyond, replacement));
        __m128i pairHigh = _mm_add_epi32(_mm_srli_epi32(d, 10), highBase);
        __m128i high = _mm_or_si128(_mm_andnot_si128(astral, single), _mm_and_si128(astral, pairHigh));
        __m128i low = _mm_add_epi32(_mm_and_si128(d, lowBits), lowBase);
        __m128i pair = _mm_or_si128(_mm_and_si128(high, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(low, 16));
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
    }
    written = static_cast<std::int32_t>(out - target);
#endif
    for (; i < count; ++i) written = appendUnits(at(i), target, written);
    target[written] = 0;
    return written;
}

}  // namespace korvat
