#include "runtime/host_strings.h"

#include <cstring>
#include <exception>

#include "host/binding.h"
#include "host/encodings.h"
#include "host/startup.h"
#include "host/versions.h"
#include "platform/platform.h"
#include "runtime/exception_bridge.h"
#include "runtime/log.h"
#include "runtime/seven_bit.h"
#include "runtime/text_blocks.h"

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
        case kREALTextEncodingUTF8: break;
        case kREALTextEncodingMacRoman:
        case kREALTextEncodingISOLatin1:
        case kREALTextEncodingWindowsLatin1:
        case kREALTextEncodingUnknown:
            if (allSevenBit(static_cast<const unsigned char*>(bytes), count)) encoding = kREALTextEncodingASCII;
            break;
        case kREALTextEncodingUTF16: return REALBuildUnicodeStringUTF16(bytes, count);
        case kREALTextEncodingUTF32: return REALBuildUnicodeStringUTF32(bytes, count);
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
    if (encoding != kREALTextEncodingASCII || length == 0) return;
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

// Blocks of eight or four code points with SSE2 where the processor has it;
// the same units as one at a time (runtime/text_blocks.h).
std::int32_t UTF32ToUTF16(const std::uint32_t* source, std::int32_t count, std::uint16_t* target) {
    return text_blocks::utf32ToUTF16(source, count, target);
}

}  // namespace korvat
