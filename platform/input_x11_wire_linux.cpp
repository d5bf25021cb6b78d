#include "platform/input_x11_wire_linux.h"

#include <cstring>

namespace korvat::platform::input::x11::wire {
namespace {

// Offsets and values from the X Window System Protocol (X11R7), its
// "Connection Setup" and the encodings of the requests, replies, errors and
// events used here; and from the MIT-SCREEN-SAVER extension's protocol.

// The setup request.
constexpr std::size_t kRequestByteOrderOffset = 0;     // CARD8: 'l' (LSB first) or 'B' (MSB first)
constexpr std::size_t kRequestMajorOffset = 2;         // CARD16: protocol-major-version
constexpr std::size_t kRequestMinorOffset = 4;         // CARD16: protocol-minor-version
constexpr std::size_t kRequestAuthNameSizeOffset = 6;  // CARD16: length of authorization-protocol-name
constexpr std::size_t kRequestAuthDataSizeOffset = 8;  // CARD16: length of authorization-protocol-data
constexpr std::size_t kRequestHeaderSize = 12;         // the name, then the data, each padded, follow
constexpr std::uint16_t kProtocolMajor = 11;
constexpr std::uint16_t kProtocolMinor = 0;

// The setup reply's header, common to its three kinds.
constexpr std::size_t kReplyStatusOffset = 0;      // CARD8: 0 Failed, 1 Success, 2 Authenticate
constexpr std::size_t kReplyReasonSizeOffset = 1;  // CARD8 (Failed): length of reason in bytes
constexpr std::size_t kReplyDataUnitsOffset = 6;   // CARD16: length of additional data in 4-byte units
constexpr std::size_t kReplyHeaderSize = 8;        // the additional data follows (Failed: the reason)
constexpr std::uint8_t kStatusFailed = 0;
constexpr std::uint8_t kStatusSuccess = 1;
constexpr std::uint8_t kStatusAuthenticate = 2;
// A Success reply.
constexpr std::size_t kVendorLengthOffset = 24;  // CARD16: length of vendor
constexpr std::size_t kScreenCountOffset = 28;   // CARD8: number of SCREENs in roots
constexpr std::size_t kFormatCountOffset = 29;   // CARD8: number of FORMATs in pixmap-formats
constexpr std::size_t kVendorOffset = 40;        // STRING8 vendor, padded; then the formats, then the screens
constexpr std::size_t kFormatSize = 8;           // a FORMAT
// A SCREEN.
constexpr std::size_t kScreenRootOffset = 0;         // WINDOW: root
constexpr std::size_t kScreenDepthCountOffset = 39;  // CARD8: number of DEPTHs in allowed-depths
constexpr std::size_t kScreenSize = 40;              // the DEPTHs follow
// A DEPTH.
constexpr std::size_t kDepthVisualCountOffset = 2;  // CARD16: number of VISUALTYPES in visuals
constexpr std::size_t kDepthSize = 8;               // the VISUALTYPEs follow
constexpr std::size_t kVisualTypeSize = 24;         // a VISUALTYPE

// Requests.
constexpr std::size_t kOpcodeOffset = 0;                  // CARD8: major opcode
constexpr std::size_t kMinorOpcodeOffset = 1;             // CARD8: an extension's minor opcode
constexpr std::size_t kRequestLengthOffset = 2;           // CARD16: request length in 4-byte units
constexpr std::uint8_t kQueryExtensionOpcode = 98;        // QueryExtension
constexpr std::size_t kQueryExtensionNameSizeOffset = 4;  // CARD16: length of name
constexpr std::size_t kQueryExtensionNameOffset = 8;      // STRING8 name, padded
constexpr std::uint8_t kQueryInfoMinorOpcode = 1;         // MIT-SCREEN-SAVER: ScreenSaverQueryInfo
constexpr std::size_t kQueryInfoDrawableOffset = 4;       // DRAWABLE

// What the server sends after the setup: 32 bytes each, replies and generic
// events longer by their length field.
constexpr std::size_t kMessageSize = 32;
constexpr std::size_t kMessageTypeOffset = 0;  // CARD8: 0 Error, 1 Reply, else an event's code
constexpr std::size_t kSequenceOffset = 2;     // CARD16: sequence number
constexpr std::size_t kReplyLengthOffset = 4;  // CARD32: reply length in 4-byte units beyond 32
constexpr std::size_t kErrorCodeOffset = 1;    // CARD8: an error's code
constexpr std::uint8_t kTypeError = 0;
constexpr std::uint8_t kTypeReply = 1;
constexpr std::uint8_t kEventCodeMask = 0x7f;  // an event's code, without the bit of one sent by a client
constexpr std::uint8_t kGenericEvent = 35;     // GenericEvent (X Generic Event extension): length as a reply's
// QueryExtension's reply.
constexpr std::size_t kPresentOffset = 8;      // BOOL: present
constexpr std::size_t kMajorOpcodeOffset = 9;  // CARD8: major-opcode
// ScreenSaverQueryInfo's reply.
constexpr std::size_t kSinceUserInputOffset = 16;  // CARD32: ms-since-user-input

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr std::size_t kCookieNameSize = sizeof kCookieName - 1;
constexpr char kExtensionName[] = "MIT-SCREEN-SAVER";
constexpr std::size_t kExtensionNameSize = sizeof kExtensionName - 1;
// Xauthority families (Xauth.h): FamilyLocal and FamilyWild.
constexpr std::uint16_t kFamilyLocal = 256;
constexpr std::uint16_t kFamilyWild = 65535;

std::uint16_t native16(const unsigned char* at) {
    std::uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}
std::uint32_t native32(const unsigned char* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}
void put16(unsigned char* at, std::uint16_t value) { std::memcpy(at, &value, sizeof value); }
void put32(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

std::size_t padded(std::size_t size) { return (size + 3) & ~static_cast<std::size_t>(3); }

// Reads "N" of at most nine digits; null on none, on more or past them.
const char* number(const char* at, std::uint32_t* value) {
    std::uint32_t n = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (++digits > 9) return nullptr;
        n = n * 10 + static_cast<std::uint32_t>(*at - '0');
    }
    if (digits == 0) return nullptr;
    *value = n;
    return at;
}

bool same(const char* text, std::size_t length, const char* word) {
    return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

// One counted field of an authorization file: a big-endian length and its bytes.
struct Field {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    bool equals(const char* text, std::size_t length) const {
        return size == length && (length == 0 || std::memcmp(bytes, text, length) == 0);
    }
};

class FileReader {
public:
    FileReader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool big16(std::uint16_t* value) {
        if (size_ - at_ < 2) return false;
        *value = static_cast<std::uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
        at_ += 2;
        return true;
    }
    bool field(Field* field) {
        std::uint16_t length = 0;
        if (!big16(&length) || size_ - at_ < length) return false;
        field->bytes = bytes_ + at_;
        field->size = length;
        at_ += length;
        return true;
    }
    std::size_t at() const { return at_; }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

DisplayName parseDisplay(const char* value) {
    DisplayName name;
    if (!value || !*value) return name;
    if (value[0] == '/') {
        // A socket's path; which of its two readings the file system decides.
        name.reach = Reach::Path;
        const char* dot = std::strrchr(value, '.');
        std::uint32_t screen = 0;
        if (dot && dot[1] >= '1' && dot[1] <= '9') {
            const char* end = number(dot + 1, &screen);
            if (end && *end == '\0') {
                name.screenPathLength = static_cast<std::size_t>(dot - value);
                name.pathScreen = screen;
            }
        }
        return name;
    }
    // "protocol/" up to the last slash, then "host:N[.S]" up to the last colon.
    const char* slash = std::strrchr(value, '/');
    const char* rest = slash ? slash + 1 : value;
    const std::size_t protocolLength = slash ? static_cast<std::size_t>(slash - value) : 0;
    const char* colon = std::strrchr(rest, ':');
    if (!colon) return name;
    DisplayName parsed;
    const char* at = number(colon + 1, &parsed.number);
    if (!at) return name;
    if (*at == '.') {
        at = number(at + 1, &parsed.screen);
        if (!at) return name;
    }
    if (*at != '\0') return name;
    const auto hostLength = static_cast<std::size_t>(colon - rest);
    const bool unixProtocol = slash && same(value, protocolLength, "unix");
    if (slash && !unixProtocol) {
        // libxcb reaches nothing local by another protocol, and a network
        // server only by these.
        const bool network = same(value, protocolLength, "tcp") || same(value, protocolLength, "inet") ||
                             same(value, protocolLength, "inet6");
        if (network) name.reach = Reach::Network;
        return name;
    }
    parsed.reach = unixProtocol || hostLength == 0 || same(rest, hostLength, "unix") ? Reach::Local : Reach::Network;
    return parsed;
}

std::size_t authorityEntry(const unsigned char* bytes, std::size_t size, const char* host, std::uint32_t displayNumber,
                           Cookie* cookie) {
    FileReader reader(bytes, size);
    std::uint16_t family = 0;
    Field address;
    Field display;
    Field scheme;
    Field data;
    if (!reader.big16(&family) || !reader.field(&address) || !reader.field(&display) || !reader.field(&scheme) ||
        !reader.field(&data))
        return 0;
    char digits[16];
    int length = 0;
    char reversed[16];
    std::uint32_t n = displayNumber;
    do {
        reversed[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0 && length < 10);
    for (int i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
    const bool here =
        family == kFamilyWild || (family == kFamilyLocal && host && address.equals(host, std::strlen(host)));
    const bool ours = display.size == 0 || display.equals(digits, static_cast<std::size_t>(length));
    if (here && ours && scheme.equals(kCookieName, kCookieNameSize) && data.size == kCookieSize) {
        std::memcpy(cookie->data, data.bytes, kCookieSize);
        cookie->found = true;
    }
    return reader.at();
}

Cookie findCookie(const unsigned char* file, std::size_t size, const char* host, std::uint32_t displayNumber) {
    Cookie cookie;
    for (std::size_t at = 0; at < size && !cookie.found;) {
        const std::size_t entry = authorityEntry(file + at, size - at, host, displayNumber, &cookie);
        if (entry == 0) break;
        at += entry;
    }
    return cookie;
}

std::size_t scanAuthority(unsigned char* bytes, std::size_t held, const char* host, std::uint32_t displayNumber,
                          Cookie* cookie) {
    std::size_t at = 0;
    while (!cookie->found) {
        const std::size_t entry = authorityEntry(bytes + at, held - at, host, displayNumber, cookie);
        if (entry == 0) break;
        at += entry;
    }
    std::memmove(bytes, bytes + at, held - at);
    return held - at;
}

std::size_t setupRequest(const Cookie& cookie, unsigned char* out) {
    std::memset(out, 0, kSetupRequestMax);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    out[kRequestByteOrderOffset] = 'l';
#else
    out[kRequestByteOrderOffset] = 'B';
#endif
    put16(out + kRequestMajorOffset, kProtocolMajor);
    put16(out + kRequestMinorOffset, kProtocolMinor);
    if (!cookie.found) return kRequestHeaderSize;
    put16(out + kRequestAuthNameSizeOffset, static_cast<std::uint16_t>(kCookieNameSize));
    put16(out + kRequestAuthDataSizeOffset, static_cast<std::uint16_t>(kCookieSize));
    std::memcpy(out + kRequestHeaderSize, kCookieName, kCookieNameSize);
    const std::size_t data = kRequestHeaderSize + padded(kCookieNameSize);
    std::memcpy(out + data, cookie.data, kCookieSize);
    return data + padded(kCookieSize);
}

Setup parseSetup(const unsigned char* bytes, std::size_t size, std::uint32_t screen, std::uint32_t* root,
                 std::size_t* needed) {
    *needed = kReplyHeaderSize;
    if (size < kReplyHeaderSize) return Setup::Incomplete;
    const std::size_t total = kReplyHeaderSize + 4 * static_cast<std::size_t>(native16(bytes + kReplyDataUnitsOffset));
    *needed = total;
    if (size < total) return Setup::Incomplete;
    const std::uint8_t status = bytes[kReplyStatusOffset];
    if (status == kStatusFailed) return Setup::Failed;
    if (status == kStatusAuthenticate) return Setup::Authenticate;
    if (status != kStatusSuccess || total < kVendorOffset) return Setup::Malformed;

    const std::size_t vendor = native16(bytes + kVendorLengthOffset);
    const std::size_t screens = bytes[kScreenCountOffset];
    const std::size_t formats = bytes[kFormatCountOffset];
    std::size_t at = kVendorOffset + padded(vendor) + kFormatSize * formats;
    for (std::size_t i = 0; i < screens; ++i) {
        if (at > total || total - at < kScreenSize) return Setup::Malformed;
        if (i == screen) {
            *root = native32(bytes + at + kScreenRootOffset);
            return Setup::Success;
        }
        const std::size_t depths = bytes[at + kScreenDepthCountOffset];
        at += kScreenSize;
        for (std::size_t d = 0; d < depths; ++d) {
            if (at > total || total - at < kDepthSize) return Setup::Malformed;
            at +=
                kDepthSize + kVisualTypeSize * static_cast<std::size_t>(native16(bytes + at + kDepthVisualCountOffset));
        }
    }
    return at > total ? Setup::Malformed : Setup::NoScreen;
}

bool setupFailure(const unsigned char* bytes, std::size_t size, char* text, std::size_t capacity) {
    if (capacity == 0) return false;
    text[0] = '\0';
    if (size < kReplyHeaderSize || bytes[kReplyStatusOffset] != kStatusFailed) return false;
    std::size_t length = bytes[kReplyReasonSizeOffset];
    if (length > size - kReplyHeaderSize) length = size - kReplyHeaderSize;
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(text, bytes + kReplyHeaderSize, length);
    text[length] = '\0';
    // (A reason with a NUL in it ends there.) Servers end theirs with a line
    // end, for a client to print as it is: not part of the words.
    for (length = std::strlen(text);
         length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ');)
        text[--length] = '\0';
    return text[0] != '\0';
}

void queryExtension(unsigned char* out) {
    std::memset(out, 0, kQueryExtensionSize);
    out[kOpcodeOffset] = kQueryExtensionOpcode;
    put16(out + kRequestLengthOffset, kQueryExtensionSize / 4);
    put16(out + kQueryExtensionNameSizeOffset, kExtensionNameSize);
    std::memcpy(out + kQueryExtensionNameOffset, kExtensionName, kExtensionNameSize);
}

void queryInfo(std::uint8_t majorOpcode, std::uint32_t drawable, unsigned char* out) {
    out[kOpcodeOffset] = majorOpcode;
    out[kMinorOpcodeOffset] = kQueryInfoMinorOpcode;
    put16(out + kRequestLengthOffset, kQueryInfoSize / 4);
    put32(out + kQueryInfoDrawableOffset, drawable);
}

Message frame(const unsigned char* bytes, std::size_t size) {
    Message message;
    if (size < kMessageSize) return message;
    message.sequence = native16(bytes + kSequenceOffset);
    message.size = kMessageSize;
    const std::uint8_t type = bytes[kMessageTypeOffset];
    const auto longer = kMessageSize + 4 * static_cast<std::uint64_t>(native32(bytes + kReplyLengthOffset));
    if (type == kTypeError) {
        message.kind = Kind::Error;
    } else if (type == kTypeReply) {
        message.kind = Kind::Reply;
        message.size = longer;
    } else {
        message.kind = Kind::Event;
        if ((type & kEventCodeMask) == kGenericEvent) message.size = longer;
    }
    return message;
}

Scan scan(StreamBuffer& in, std::uint16_t sequence, std::uint64_t dropLimit, unsigned char* answer, Kind* kind) {
    for (;;) {
        if (in.passed() > dropLimit) return Scan::Flood;
        if (in.passing()) return Scan::More;
        const Message message = frame(in.data(), in.size());
        if (message.kind == Kind::Incomplete) return Scan::More;
        if (message.kind != Kind::Event && message.sequence == sequence) {
            std::memcpy(answer, in.data(), kMessageSize);
            *kind = message.kind;
            in.consume(kMessageSize);
            in.pass(message.size - kMessageSize);
            return Scan::Answer;
        }
        in.pass(message.size);
    }
}

bool extensionOpcode(const unsigned char* reply, std::size_t size, std::uint8_t* majorOpcode) {
    if (size < kMessageSize || reply[kMessageTypeOffset] != kTypeReply || reply[kPresentOffset] == 0) return false;
    *majorOpcode = reply[kMajorOpcodeOffset];
    return true;
}

bool idleMilliseconds(const unsigned char* reply, std::size_t size, std::uint32_t* milliseconds) {
    if (size < kMessageSize || reply[kMessageTypeOffset] != kTypeReply) return false;
    *milliseconds = native32(reply + kSinceUserInputOffset);
    return true;
}

std::uint8_t errorCode(const unsigned char* error) { return error[kErrorCodeOffset]; }

const char* errorName(std::uint8_t code) {
    // The core protocol's errors, by code from 1.
    static constexpr const char* kNames[] = {"BadRequest", "BadValue",         "BadWindow", "BadPixmap",   "BadAtom",
                                             "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable", "BadAccess",
                                             "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice", "BadName",
                                             "BadLength",  "BadImplementation"};
    return code >= 1 && code <= sizeof kNames / sizeof *kNames ? kNames[code - 1] : "";
}

}  // namespace korvat::platform::input::x11::wire
