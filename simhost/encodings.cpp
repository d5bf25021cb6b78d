// Text conversions of the simulated host. The real host converts with the
// system's own tables, so this does too: iconv on Linux, the code-page API on
// Windows. Nothing here is a hand-written character table.
#include "simhost/encodings.h"

#include <bit>

#include "host/encodings.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <iconv.h>
#include <cerrno>

#include <map>
#include <utility>
#endif

namespace simhost {

namespace {

using namespace korvat;

// Decides which explicit form stands in for the machine-order constants. On a little-endian
// machine such as x86-64, plain UTF-16 is handled as UTF-16LE.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The machine-order forms are the explicit forms of this machine.
std::uint32_t resolveMachineOrder(std::uint32_t encoding) {
    if (encoding == kREALTextEncodingUTF16) return kLittleEndian ? kREALTextEncodingUTF16LE : kREALTextEncodingUTF16BE;
    if (encoding == kREALTextEncodingUTF32) return kLittleEndian ? kREALTextEncodingUTF32LE : kREALTextEncodingUTF32BE;
    // Other values pass through unchanged. convertText resolves both sides, so the platform code
    // below has no case for the two machine-order constants.
    return encoding;
}

// The loop reads through unsigned char because plain char may be signed: 0xE9 would then compare
// as a negative number and pass. Empty input counts as ASCII.
bool allBelow0x80(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c >= 0x80) return false;
    }
    return true;
}

#ifdef _WIN32

// Windows has no UTF-32 converter and treats UTF-16 as its wide form, so every
// conversion goes through validated UTF-16 units.
using Units = std::vector<wchar_t>;

// Callers narrow a wchar_t to uint16_t before asking, so the value compared here is the bare unit.
bool isHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Unpaired surrogates are not text.
bool wellFormed(const Units& units) {
    // A high surrogate must be followed at once by a low one, and the extra step of i then skips
    // that low half. D83D DE00 passes; D83D at the end, or DE00 with no high half before it,
    // fails. fromUnits depends on this when it reads the unit after a high surrogate without a
    // bounds check.
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t u = static_cast<std::uint16_t>(units[i]);
        if (isHighSurrogate(u)) {
            if (i + 1 >= units.size() || !isLowSurrogate(static_cast<std::uint16_t>(units[i + 1]))) return false;
            ++i;
        } else if (isLowSurrogate(u)) {
            return false;
        }
    }
    return true;
}

// The 0 for an encoding without a code page is also the value of CP_ACP, the system's default
// page. Both callers therefore turn it into a failure before they reach the conversion API.
UINT codePageOf(std::uint32_t encoding) {
    switch (encoding) {
        case kREALTextEncodingUTF8: return CP_UTF8;
        case kREALTextEncodingWindowsLatin1: return 1252;
        case kREALTextEncodingISOLatin1: return 28591;
        case kREALTextEncodingMacRoman: return 10000;
        case kREALTextEncodingASCII: return 20127;
        default: return 0;
    }
}

// Going byte by byte needs no alignment, but the caller must make sure that at + size stays within
// bytes. The bytes D8 3D give 0xD83D in big-endian order and 0x3DD8 in little-endian order.
std::uint32_t readUnit(std::string_view bytes, std::size_t at, std::size_t size, bool bigEndian) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) {
        std::uint32_t byte = static_cast<unsigned char>(bytes[at + k]);
        value |= byte << (8 * (bigEndian ? size - 1 - k : k));
    }
    return value;
}

// Uses the same shift per byte as readUnit, so either reads back what the other wrote. At size 2,
// 0x20AC is appended as 20 AC in big-endian order and as AC 20 in little-endian order.
void writeUnit(std::string& out, std::uint32_t value, std::size_t size, bool bigEndian) {
    for (std::size_t k = 0; k < size; ++k) {
        std::size_t shift = 8 * (bigEndian ? size - 1 - k : k);
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// UTF-16 only has its byte order resolved, UTF-32 is split into units by arithmetic, and the rest
// goes through a code page. Units are returned only when their surrogates are paired, which
// fromUnits takes for granted; nullopt means that the bytes are not valid in this encoding.
std::optional<Units> toUnits(std::string_view bytes, std::uint32_t from) {
    Units units;
    if (from == kREALTextEncodingUTF16LE || from == kREALTextEncodingUTF16BE) {
        // An odd last byte would make readUnit read past the end, so the length is tested before
        // the loop.
        if (bytes.size() % 2 != 0) return std::nullopt;
        bool big = from == kREALTextEncodingUTF16BE;
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            units.push_back(static_cast<wchar_t>(readUnit(bytes, i, 2, big)));
        }
        if (!wellFormed(units)) return std::nullopt;
        return units;
    }
    if (from == kREALTextEncodingUTF32LE || from == kREALTextEncodingUTF32BE) {
        if (bytes.size() % 4 != 0) return std::nullopt;
        bool big = from == kREALTextEncodingUTF32BE;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            std::uint32_t c = readUnit(bytes, i, 4, big);
            // Must come before the split: a surrogate value would enter the units unpaired, and a
            // value above 0x10FFFF would push the first half out of the range D800 to DBFF.
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
            if (c < 0x10000) {
                units.push_back(static_cast<wchar_t>(c));
            } else {
                // The 20 bits of d are cut into two tens. For U+1F600, d is 0xF600: the upper ten
                // bits, 0x3D, give D83D and the lower ten, 0x200, give DE00.
                std::uint32_t d = c - 0x10000;
                units.push_back(static_cast<wchar_t>(0xD800 + (d >> 10)));
                units.push_back(static_cast<wchar_t>(0xDC00 + (d & 0x3FF)));
            }
        }
        return units;
    }
    // The 7-bit code page is lenient about high bytes; the host is not.
    if (from == kREALTextEncodingASCII && !allBelow0x80(bytes)) return std::nullopt;
    UINT page = codePageOf(from);
    if (page == 0) return std::nullopt;
    // The API reports a length of zero as an error, so empty input has to succeed here. The page
    // is tested first, so an unknown encoding fails even with no bytes.
    if (bytes.empty()) return units;
    // The API takes its length as an int; a larger size would change its value in the cast, and -1
    // would mean a null-terminated string.
    if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
    int length = static_cast<int>(bytes.size());
    // The call without a buffer only counts the units. MB_ERR_INVALID_CHARS makes a malformed
    // sequence fail instead of turning into replacement characters.
    int needed = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    units.resize(static_cast<std::size_t>(needed));
    int written = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), length, units.data(), needed);
    if (written != needed) return std::nullopt;
    if (!wellFormed(units)) return std::nullopt;
    return units;
}

// Expects the well-formed units that toUnits returns. The UTF forms written by hand can hold any
// character; a code page may lack one, and then the result is nullopt.
std::optional<std::string> fromUnits(const Units& units, std::uint32_t to) {
    std::string out;
    if (to == kREALTextEncodingUTF16LE || to == kREALTextEncodingUTF16BE) {
        bool big = to == kREALTextEncodingUTF16BE;
        for (wchar_t u : units) writeUnit(out, static_cast<std::uint16_t>(u), 2, big);
        return out;
    }
    if (to == kREALTextEncodingUTF32LE || to == kREALTextEncodingUTF32BE) {
        bool big = to == kREALTextEncodingUTF32BE;
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::uint32_t c = static_cast<std::uint16_t>(units[i]);
            if (isHighSurrogate(c)) {  // paired: the units were checked
                // The increment consumes the low half together with the high one, so the loop does
                // not write it again as a character of its own.
                std::uint32_t low = static_cast<std::uint16_t>(units[++i]);
                // Undoes the split in toUnits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
            writeUnit(out, c, 4, big);
        }
        return out;
    }
    if (to == kREALTextEncodingASCII) {
        for (wchar_t u : units) {
            if (static_cast<std::uint16_t>(u) >= 0x80) return std::nullopt;
        }
    }
    UINT page = codePageOf(to);
    if (page == 0) return std::nullopt;
    if (units.empty()) return out;
    if (units.size() > 0x7FFFFFFF) return std::nullopt;
    int length = static_cast<int>(units.size());
    // No best-fit substitutes and no default character: a character the target
    // lacks makes the conversion fail, as it does in the host.
    DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // For UTF-8 the API accepts neither the best-fit flag nor a pointer for usedDefault and fails
    // if given them, so both depend on the page. usedDefault then stays FALSE and the tests below
    // still work.
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = page == CP_UTF8 ? nullptr : &usedDefault;
    int needed = WideCharToMultiByte(page, flags, units.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (needed <= 0 || usedDefault) return std::nullopt;
    out.resize(static_cast<std::size_t>(needed));
    int written = WideCharToMultiByte(page, flags, units.data(), length, out.data(), needed, nullptr, usedDefaultOut);
    if (written != needed || usedDefault) return std::nullopt;
    // Some code pages substitute without saying so; a lossless result reads
    // back as the same units.
    std::optional<Units> back = toUnits(out, to);
    if (!back || *back != units) return std::nullopt;
    return out;
}

// Goes through units even when from and to are equal, so invalid input fails there too instead of
// being copied.
std::optional<std::string> convertResolved(std::string_view bytes, std::uint32_t from, std::uint32_t to) {
    std::optional<Units> units = toUnits(bytes, from);
    if (!units) return std::nullopt;
    return fromUnits(*units, to);
}

#else

// The UTF-16 and UTF-32 names state their byte order: with a bare UTF-16 as the target, glibc
// would put a byte order mark before the text. nullptr must not reach iconv_open, so
// convertResolved tests both names before it asks the cache.
const char* iconvName(std::uint32_t encoding) {
    switch (encoding) {
        case kREALTextEncodingUTF8: return "UTF-8";
        case kREALTextEncodingUTF16LE: return "UTF-16LE";
        case kREALTextEncodingUTF16BE: return "UTF-16BE";
        case kREALTextEncodingUTF32LE: return "UTF-32LE";
        case kREALTextEncodingUTF32BE: return "UTF-32BE";
        case kREALTextEncodingWindowsLatin1: return "WINDOWS-1252";
        case kREALTextEncodingISOLatin1: return "ISO-8859-1";
        case kREALTextEncodingMacRoman: return "MACINTOSH";
        case kREALTextEncodingASCII: return "ASCII";
        default: return nullptr;
    }
}

// Opening a converter loads modules, so each thread keeps the ones it opened.
// A descriptor carries shift state and is never shared between threads.
class ConverterCache {
public:
    ConverterCache() = default;
    // A copy would hold the same descriptors, and each of the two destructors would close them.
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    // The cache is a thread_local, so this runs when its thread ends.
    ~ConverterCache() {
        for (auto& entry : converters_) iconv_close(entry.second);
    }

    // Both encodings must have an iconvName. The descriptor stays owned by the cache, so the
    // caller must not close it, and it may still carry the state of an earlier conversion. The key
    // is ordered source, target, while iconv_open takes the target first.
    iconv_t get(std::uint32_t from, std::uint32_t to) {
        auto key = std::make_pair(from, to);
        auto found = converters_.find(key);
        if (found != converters_.end()) return found->second;
        iconv_t cd = iconv_open(iconvName(to), iconvName(from));
        // A failed open is handed back but not stored, so the next call tries again and the
        // destructor has no invalid descriptor to close.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        converters_.emplace(key, cd);
        return cd;
    }

private:
    std::map<std::pair<std::uint32_t, std::uint32_t>, iconv_t> converters_;
};

std::optional<std::string> convertResolved(std::string_view bytes, std::uint32_t from, std::uint32_t to) {
    if (!iconvName(from) || !iconvName(to)) return std::nullopt;
    thread_local ConverterCache cache;
    iconv_t cd = cache.get(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // The cached descriptor may come from a call that returned early on an error; without this
    // reset its leftover state would run into the new text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state

    std::string out;
    // Four bytes out for one in is the widest growth among these encodings: an ASCII byte becomes
    // one UTF-32 unit. The 16 extra bytes keep the buffer from being empty when there is no input.
    std::string chunk(4 * bytes.size() + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // iconv moves in forward and lowers inLeft, while target goes back to the start of chunk each
    // turn. After E2BIG the output so far has been appended, and the next turn goes on from the
    // first byte not yet consumed. Empty input skips the loop and gives an empty string.
    while (inLeft > 0) {
        char* target = chunk.data();
        std::size_t targetLeft = chunk.size();
        std::size_t result = iconv(cd, &in, &inLeft, &target, &targetLeft);
        out.append(chunk.data(), chunk.size() - targetLeft);
        if (result == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            return std::nullopt;  // EILSEQ: invalid or not representable; EINVAL: cut short
        }
        // Irreversible conversions are substitutions: the host reports null.
        if (result != 0) return std::nullopt;
    }
    // Flush; nothing is pending for these stateless encodings, but stay correct.
    char* target = chunk.data();
    // The loop has already appended what chunk held, so the flush may use all of it.
    std::size_t targetLeft = chunk.size();
    if (iconv(cd, nullptr, nullptr, &target, &targetLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.append(chunk.data(), chunk.size() - targetLeft);
    return out;
}

#endif

}  // namespace

// A new encoding needs a case here as well as in the platform code, or convertText refuses it. The
// machine-order forms are listed because callers may pass them; they are resolved only afterwards.
bool isConvertible(std::uint32_t encoding) {
    switch (encoding) {
        case kREALTextEncodingMacRoman:
        case kREALTextEncodingUTF16:
        case kREALTextEncodingISOLatin1:
        case kREALTextEncodingWindowsLatin1:
        case kREALTextEncodingASCII:
        case kREALTextEncodingUTF8:
        case kREALTextEncodingUTF32:
        case kREALTextEncodingUTF16BE:
        case kREALTextEncodingUTF16LE:
        case kREALTextEncodingUTF32BE:
        case kREALTextEncodingUTF32LE: return true;
        default: return false;
    }
}

// The check sees the caller's own values, and the resolved ones go to the converter. Failures of
// either kind come back as the same nullopt, so the caller cannot tell an unknown encoding from
// bad input.
std::optional<std::string> convertText(std::string_view bytes, std::uint32_t from, std::uint32_t to) {
    if (!isConvertible(from) || !isConvertible(to)) return std::nullopt;
    from = resolveMachineOrder(from);
    to = resolveMachineOrder(to);
    // ASCII is checked here on both platforms: converters differ on high bytes.
    if (from == kREALTextEncodingASCII && !allBelow0x80(bytes)) return std::nullopt;
    return convertResolved(bytes, from, to);
}

// Counts bytes per unit, not per character: a UTF-8 character can take four bytes, but its
// terminator takes one. Values not listed, kREALTextEncodingUnknown among them, count as bytes, so
// untagged strings get a terminator of one byte.
std::size_t unitSize(std::uint32_t encoding) {
    switch (encoding) {
        case kREALTextEncodingUTF16:
        case kREALTextEncodingUTF16BE:
        case kREALTextEncodingUTF16LE: return 2;
        case kREALTextEncodingUTF32:
        case kREALTextEncodingUTF32BE:
        case kREALTextEncodingUTF32LE: return 4;
        default: return 1;
    }
}

// Having a name does not mean being convertible: kREALTextEncodingUnknown is named here but
// refused by isConvertible. These names are for people; the converter gets its own from iconvName,
// such as MACINTOSH for Mac Roman.
const char* encodingName(std::uint32_t encoding) {
    switch (encoding) {
        case kREALTextEncodingMacRoman: return "Mac Roman";
        case kREALTextEncodingUTF16: return "UTF-16";
        case kREALTextEncodingISOLatin1: return "ISO-8859-1";
        case kREALTextEncodingWindowsLatin1: return "Windows-1252";
        case kREALTextEncodingASCII: return "ASCII";
        case kREALTextEncodingUnknown: return "Unknown";
        case kREALTextEncodingUTF8: return "UTF-8";
        case kREALTextEncodingUTF32: return "UTF-32";
        case kREALTextEncodingUTF16BE: return "UTF-16BE";
        case kREALTextEncodingUTF16LE: return "UTF-16LE";
        case kREALTextEncodingUTF32BE: return "UTF-32BE";
        case kREALTextEncodingUTF32LE: return "UTF-32LE";
        default: return nullptr;
    }
}

}  // namespace simhost
