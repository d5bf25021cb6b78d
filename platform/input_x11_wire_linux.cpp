#include "platform/input_x11_wire_linux.h"

#include <cstring>

namespace korvat::platform::input::x11::wire {
namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr std::size_t kCookieNameSize = sizeof kCookieName - 1;
constexpr char kExtensionName[] = "MIT-SCREEN-SAVER";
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

// Reads "N" of at most nine digits; false on none or anything else.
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

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

bool parseDisplay(const char* value, DisplayName* name) {
    if (!value) return false;
    const char* colon = std::strrchr(value, ':');
    if (!colon) return false;
    const auto hostLength = static_cast<std::size_t>(colon - value);
    const bool local = hostLength == 0 || (hostLength == 4 && std::strncmp(value, "unix", 4) == 0);
    DisplayName parsed;
    const char* at = number(colon + 1, &parsed.number);
    if (!at) return false;
    if (*at == '.') {
        at = number(at + 1, &parsed.screen);
        if (!at) return false;
    }
    if (*at != '\0' || !local) return false;
    parsed.local = true;
    *name = parsed;
    return true;
}

Cookie findCookie(const unsigned char* file, std::size_t size, const char* host, std::uint32_t displayNumber) {
    char digits[16];
    int length = 0;
    char reversed[16];
    std::uint32_t n = displayNumber;
    do {
        reversed[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0 && length < 10);
    for (int i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
    const std::size_t hostLength = host ? std::strlen(host) : 0;

    Cookie cookie;
    FileReader reader(file, size);
    for (;;) {
        std::uint16_t family = 0;
        Field address;
        Field display;
        Field scheme;
        Field data;
        if (!reader.big16(&family) || !reader.field(&address) || !reader.field(&display) || !reader.field(&scheme) ||
            !reader.field(&data))
            return cookie;
        const bool here = family == kFamilyWild || (family == kFamilyLocal && host && address.equals(host, hostLength));
        const bool ours = display.size == 0 || display.equals(digits, static_cast<std::size_t>(length));
        if (here && ours && scheme.equals(kCookieName, kCookieNameSize) && data.size == kCookieSize) {
            std::memcpy(cookie.data, data.bytes, kCookieSize);
            cookie.found = true;
            return cookie;
        }
    }
}

std::size_t setupRequest(const Cookie& cookie, unsigned char* out) {
    std::memset(out, 0, kSetupRequestMax);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    out[0] = 'l';
#else
    out[0] = 'B';
#endif
    put16(out + 2, 11);  // protocol 11.0
    put16(out + 4, 0);
    if (!cookie.found) return 12;
    put16(out + 6, static_cast<std::uint16_t>(kCookieNameSize));
    put16(out + 8, static_cast<std::uint16_t>(kCookieSize));
    std::memcpy(out + 12, kCookieName, kCookieNameSize);
    const std::size_t data = 12 + padded(kCookieNameSize);
    std::memcpy(out + data, cookie.data, kCookieSize);
    return data + padded(kCookieSize);
}

Setup parseSetup(const unsigned char* bytes, std::size_t size, std::uint32_t screen, std::uint32_t* root,
                 std::size_t* needed) {
    *needed = 8;
    if (size < 8) return Setup::Incomplete;
    const std::size_t total = 8 + 4 * static_cast<std::size_t>(native16(bytes + 6));
    *needed = total;
    if (size < total) return Setup::Incomplete;
    if (bytes[0] == 0) return Setup::Failed;
    if (bytes[0] == 2) return Setup::Authenticate;
    if (bytes[0] != 1 || total < 40) return Setup::Malformed;

    const std::size_t vendor = native16(bytes + 24);
    const std::size_t screens = bytes[28];
    const std::size_t formats = bytes[29];
    std::size_t at = 40 + padded(vendor) + 8 * formats;
    for (std::size_t i = 0; i < screens; ++i) {
        if (at > total || total - at < 40) return Setup::Malformed;
        if (i == screen) {
            *root = native32(bytes + at);
            return Setup::Success;
        }
        const std::size_t depths = bytes[at + 39];
        at += 40;
        for (std::size_t d = 0; d < depths; ++d) {
            if (at > total || total - at < 8) return Setup::Malformed;
            at += 8 + 24 * static_cast<std::size_t>(native16(bytes + at + 2));
        }
    }
    return Setup::Malformed;
}

void queryExtension(unsigned char* out) {
    std::memset(out, 0, kQueryExtensionSize);
    out[0] = 98;  // QueryExtension
    put16(out + 2, kQueryExtensionSize / 4);
    put16(out + 4, sizeof kExtensionName - 1);
    std::memcpy(out + 8, kExtensionName, sizeof kExtensionName - 1);
}

void queryInfo(std::uint8_t majorOpcode, std::uint32_t drawable, unsigned char* out) {
    out[0] = majorOpcode;
    out[1] = 1;  // ScreenSaverQueryInfo
    put16(out + 2, kQueryInfoSize / 4);
    put32(out + 4, drawable);
}

Message frame(const unsigned char* bytes, std::size_t size) {
    Message message;
    if (size < 32) return message;
    message.sequence = native16(bytes + 2);
    message.size = 32;
    const unsigned type = bytes[0] & 0x7fu;
    if (bytes[0] == 0) {
        message.kind = Kind::Error;
    } else if (bytes[0] == 1) {
        message.kind = Kind::Reply;
        message.size = 32 + 4 * static_cast<std::uint64_t>(native32(bytes + 4));
    } else {
        message.kind = Kind::Event;
        if (type == 35) message.size = 32 + 4 * static_cast<std::uint64_t>(native32(bytes + 4));  // GenericEvent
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
            std::memcpy(answer, in.data(), 32);
            *kind = message.kind;
            in.consume(32);
            in.pass(message.size - 32);
            return Scan::Answer;
        }
        in.pass(message.size);
    }
}

bool extensionOpcode(const unsigned char* reply, std::size_t size, std::uint8_t* majorOpcode) {
    if (size < 32 || reply[0] != 1 || reply[8] == 0) return false;
    *majorOpcode = reply[9];
    return true;
}

bool idleMilliseconds(const unsigned char* reply, std::size_t size, std::uint32_t* milliseconds) {
    if (size < 32 || reply[0] != 1) return false;
    *milliseconds = native32(reply + 16);
    return true;
}

}  // namespace korvat::platform::input::x11::wire
