#include "platform/bus_wire_linux.h"

#include <cstring>

namespace korvat::platform::input::bus::wire {
namespace {

// --- Addresses ---

// Bytes a value may hold unescaped.
bool optionallyEscaped(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '/' || c == '.' || c == '\\' || c == '*';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool same(const char* begin, const char* end, const char* word) {
    const std::size_t length = std::strlen(word);
    return static_cast<std::size_t>(end - begin) == length && std::memcmp(begin, word, length) == 0;
}

// Unescapes [begin, end) into name; false when malformed, too long for a
// socket's name, or holding a NUL.
bool unescape(const char* begin, const char* end, SocketName* name) {
    std::size_t length = 0;
    for (const char* c = begin; c < end; ++c) {
        char byte = *c;
        if (byte == '%') {
            if (end - c < 3) return false;
            const int high = hexDigit(c[1]);
            const int low = hexDigit(c[2]);
            if (high < 0 || low < 0) return false;
            byte = static_cast<char>(high * 16 + low);
            c += 2;
        } else if (!optionallyEscaped(byte)) {
            return false;
        }
        if (byte == '\0' || length + 1 >= sizeof name->bytes) return false;
        name->bytes[length++] = byte;
    }
    if (length == 0) return false;
    name->bytes[length] = '\0';
    name->length = length;
    return true;
}

// One entry, [begin, end): a socket to connect to, or false.
bool unixEntry(const char* begin, const char* end, SocketName* name) {
    const char* colon = static_cast<const char*>(std::memchr(begin, ':', static_cast<std::size_t>(end - begin)));
    if (!colon || !same(begin, colon, "unix")) return false;
    const char* path = nullptr;
    const char* pathEnd = nullptr;
    bool abstract = false;
    for (const char* pair = colon + 1; pair < end;) {
        const char* pairEnd = static_cast<const char*>(std::memchr(pair, ',', static_cast<std::size_t>(end - pair)));
        if (!pairEnd) pairEnd = end;
        const char* equals = static_cast<const char*>(std::memchr(pair, '=', static_cast<std::size_t>(pairEnd - pair)));
        if (!equals || equals == pair) return false;
        if (same(pair, equals, "path") || same(pair, equals, "abstract")) {
            if (path) return false;  // one socket per entry
            path = equals + 1;
            pathEnd = pairEnd;
            abstract = same(pair, equals, "abstract");
        } else if (same(pair, equals, "tmpdir") || same(pair, equals, "dir") || same(pair, equals, "runtime")) {
            return false;  // where a server listens, not a socket
        }
        pair = pairEnd + 1;
    }
    if (!path) return false;
    name->abstract = abstract;
    return unescape(path, pathEnd, name);
}

// --- Reading ---

class Reader {
public:
    // Offsets count from bytes, as alignment does.
    Reader(const std::uint8_t* bytes, std::size_t size, bool bigEndian, std::size_t at = 0)
        : bytes_(bytes), size_(size), at_(at), bigEndian_(bigEndian) {}

    std::size_t at() const { return at_; }
    bool align(std::size_t boundary) {
        const std::size_t padded = (at_ + boundary - 1) / boundary * boundary;
        if (padded > size_) return false;
        for (; at_ < padded; ++at_)
            if (bytes_[at_] != 0) return false;
        return true;
    }
    bool byte(std::uint8_t* value) {
        if (at_ >= size_) return false;
        *value = bytes_[at_++];
        return true;
    }
    bool word(std::uint32_t* value) {
        std::uint64_t wide = 0;
        if (!number(4, &wide)) return false;
        *value = static_cast<std::uint32_t>(wide);
        return true;
    }
    bool number(std::size_t width, std::uint64_t* value) {
        if (!align(width) || size_ - at_ < width) return false;
        std::uint64_t result = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint64_t b = bytes_[at_ + (bigEndian_ ? i : width - 1 - i)];
            result = (result << 8) | b;
        }
        at_ += width;
        *value = result;
        return true;
    }
    // A string (s, o): its length, bytes and terminator.
    bool string(const char** text, std::size_t* length) {
        std::uint32_t count = 0;
        if (!word(&count) || size_ - at_ <= count || bytes_[at_ + count] != 0) return false;
        return take(count, text, length);
    }
    // A signature (g): one byte of length.
    bool signature(const char** text, std::size_t* length) {
        std::uint8_t count = 0;
        if (!byte(&count) || size_ - at_ <= count || bytes_[at_ + count] != 0) return false;
        return take(count, text, length);
    }
    // A value of a basic type, read past.
    bool skipBasic(char type) {
        const char* ignored = nullptr;
        std::size_t length = 0;
        std::uint64_t number = 0;
        switch (type) {
            case 'y': return this->number(1, &number);
            case 'n':
            case 'q': return this->number(2, &number);
            case 'b':
            case 'i':
            case 'u':
            case 'h': return this->number(4, &number);
            case 'x':
            case 't':
            case 'd': return this->number(8, &number);
            case 's':
            case 'o': return string(&ignored, &length);
            case 'g': return signature(&ignored, &length);
            default: return false;
        }
    }

private:
    bool take(std::size_t count, const char** text, std::size_t* length) {
        if (std::memchr(bytes_ + at_, 0, count)) return false;
        *text = reinterpret_cast<const char*>(bytes_ + at_);
        *length = count;
        at_ += count + 1;
        return true;
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool bigEndian_;
};

std::uint32_t word(const std::uint8_t* bytes, bool bigEndian) {
    return bigEndian ? (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | bytes[3]
                     : (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                           (std::uint32_t{bytes[1]} << 8) | bytes[0];
}

// The type each header field of this code must have; 0 for codes not known.
char fieldType(std::uint8_t code) {
    static constexpr char kTypes[] = {0, 'o', 's', 's', 's', 'u', 's', 's', 'g', 'u'};
    return code < sizeof kTypes ? kTypes[code] : '\0';
}

bool signatureIs(const Message& message, const char* signature) { return message.signature.is(signature); }

// --- Writing ---

class Writer {
public:
    Writer(std::uint8_t* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }
    void align(std::size_t boundary) {
        while (ok_ && at_ % boundary) byte(0);
    }
    void byte(std::uint8_t value) {
        if (at_ >= capacity_) {
            ok_ = false;
            return;
        }
        out_[at_++] = value;
    }
    void word(std::uint32_t value) {
        align(4);
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void patch(std::size_t at, std::uint32_t value) {
        if (!ok_ || at + 4 > at_) return;
        for (int i = 0; i < 4; ++i)
            out_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void bytes(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) byte(static_cast<std::uint8_t>(text[i]));
        byte(0);
    }
    void string(const char* text) {
        const std::size_t length = std::strlen(text);
        word(static_cast<std::uint32_t>(length));
        bytes(text, length);
    }
    void signature(const char* text) {
        const std::size_t length = std::strlen(text);
        byte(static_cast<std::uint8_t>(length));
        bytes(text, length);
    }
    // A header field: its code, then a variant of one basic type.
    void field(std::uint8_t code, char type, const char* text) {
        align(8);
        byte(code);
        byte(1);  // the variant's signature: the one type
        byte(static_cast<std::uint8_t>(type));
        byte(0);
        if (type == 'g') {
            this->signature(text);
        } else {
            string(text);
        }
    }

private:
    std::uint8_t* out_;
    std::size_t capacity_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

bool Text::is(const char* text) const { return is(text, std::strlen(text)); }

bool Text::is(const char* text, std::size_t textLength) const {
    return length == textLength && std::memcmp(bytes, text, length) == 0;
}

bool nextSocket(const char** cursor, SocketName* name) {
    const char* at = *cursor;
    while (*at) {
        const char* end = std::strchr(at, ';');
        if (!end) end = at + std::strlen(at);
        const bool found = unixEntry(at, end, name);
        at = *end ? end + 1 : end;
        if (found) {
            *cursor = at;
            return true;
        }
    }
    *cursor = at;
    return false;
}

bool socketAtPath(const char* folder, const char* leaf, SocketName* name) {
    const std::size_t folderLength = std::strlen(folder);
    const std::size_t leafLength = std::strlen(leaf);
    if (folderLength + 1 + leafLength + 1 > sizeof name->bytes) return false;
    std::memcpy(name->bytes, folder, folderLength);
    name->bytes[folderLength] = '/';
    std::memcpy(name->bytes + folderLength + 1, leaf, leafLength + 1);
    name->abstract = false;
    name->length = folderLength + 1 + leafLength;
    return true;
}

std::uint32_t messageLength(const std::uint8_t* header) {
    if (header[0] != 'l' && header[0] != 'B') return 0;
    const bool bigEndian = header[0] == 'B';
    if (header[1] == 0 || header[3] != 1) return 0;  // no type; protocol version 1 only
    const std::uint32_t body = word(header + 4, bigEndian);
    const std::uint32_t fields = word(header + 12, bigEndian);
    if (fields > kMaxMessage || body > kMaxMessage) return 0;
    const std::uint32_t headerLength = (kFixedHeader + fields + 7) / 8 * 8;
    if (body > kMaxMessage - headerLength) return 0;
    return headerLength + body;
}

bool readMessage(const std::uint8_t* bytes, std::size_t size, Message* message) {
    if (size < kFixedHeader || messageLength(bytes) != size) return false;
    Message m;
    m.bigEndian = bytes[0] == 'B';
    m.type = bytes[1];
    m.flags = bytes[2];
    m.bodyLength = word(bytes + 4, m.bigEndian);
    m.serial = word(bytes + 8, m.bigEndian);
    if (m.serial == 0) return false;
    const std::size_t fieldsEnd = kFixedHeader + word(bytes + 12, m.bigEndian);
    const std::size_t bodyStart = size - m.bodyLength;
    Reader reader(bytes, fieldsEnd, m.bigEndian, kFixedHeader);
    std::uint32_t seen = 0;
    bool errorName = false;
    while (reader.at() < fieldsEnd) {
        std::uint8_t code = 0;
        const char* type = nullptr;
        std::size_t typeLength = 0;
        if (!reader.align(8) || !reader.byte(&code) || !reader.signature(&type, &typeLength)) return false;
        if (code == 0 || typeLength != 1) return false;
        const char expected = fieldType(code);
        if (expected == 0) {
            if (!reader.skipBasic(type[0])) return false;
            continue;
        }
        if (type[0] != expected || (seen & (1u << code))) return false;
        seen |= 1u << code;
        if (code == 5) {
            if (!reader.word(&m.replySerial) || m.replySerial == 0) return false;
        } else if (code == 8) {
            if (!reader.signature(&m.signature.bytes, &m.signature.length)) return false;
        } else if (code == 6) {
            if (!reader.string(&m.destination.bytes, &m.destination.length)) return false;
        } else if (code == 7) {
            if (!reader.string(&m.sender.bytes, &m.sender.length)) return false;
        } else {
            if (!reader.skipBasic(expected)) return false;
            errorName |= code == 4;
        }
    }
    // The body starts at the next multiple of 8, padded with zeros.
    for (std::size_t i = fieldsEnd; i < bodyStart; ++i)
        if (bytes[i] != 0) return false;
    if ((m.type == kMethodReturn || m.type == kError) && m.replySerial == 0) return false;
    if (m.type == kError && !errorName) return false;
    if (m.signature.length == 0 && m.bodyLength != 0) return false;
    m.body = bytes + bodyStart;
    *message = m;
    return true;
}

bool readUint64(const Message& message, std::uint64_t* value) {
    if (!signatureIs(message, "t") || message.bodyLength != 8) return false;
    Reader reader(message.body, message.bodyLength, message.bigEndian);
    return reader.number(8, value);
}

bool readBoolean(const Message& message, bool* value) {
    std::uint64_t number = 0;
    if (!signatureIs(message, "b") || message.bodyLength != 4) return false;
    Reader reader(message.body, message.bodyLength, message.bigEndian);
    if (!reader.number(4, &number) || number > 1) return false;
    *value = number == 1;
    return true;
}

bool readString(const Message& message, Text* value) {
    Text text;
    if (!signatureIs(message, "s")) return false;
    Reader reader(message.body, message.bodyLength, message.bigEndian);
    if (!reader.string(&text.bytes, &text.length) || reader.at() != message.bodyLength) return false;
    *value = text;
    return true;
}

std::size_t writeCall(const Call& call, std::uint32_t serial, std::uint8_t* out, std::size_t capacity) {
    Writer w(out, capacity);
    w.byte('l');
    w.byte(kMethodCall);
    w.byte(kNoAutoStart);
    w.byte(1);
    w.word(0);  // the body's length, set below
    w.word(serial);
    w.word(0);  // the fields' length, set below
    w.field(1, 'o', call.path);
    w.field(2, 's', call.interface);
    w.field(3, 's', call.member);
    w.field(6, 's', call.destination);
    if (call.argument) w.field(8, 'g', "s");
    const std::size_t fieldsEnd = w.at();
    w.align(8);
    const std::size_t bodyStart = w.at();
    if (call.argument) w.string(call.argument);
    if (!w.ok()) return 0;
    w.patch(4, static_cast<std::uint32_t>(w.at() - bodyStart));
    w.patch(12, static_cast<std::uint32_t>(fieldsEnd - kFixedHeader));
    return w.at();
}

Inbox::Next Inbox::next(Message* message) {
    for (;;) {
        if (broken_) return Next::Broken;
        if (bytes_.passing()) return Next::NeedMore;
        const std::size_t have = bytes_.size();
        if (have < kFixedHeader) return Next::NeedMore;
        const std::uint32_t length = messageLength(bytes_.data());
        if (length == 0) {
            broken_ = true;
            continue;
        }
        if (length > StreamBuffer::kCapacity) {
            // What is here goes now, the rest as it comes.
            bytes_.pass(length);
            return Next::Dropped;
        }
        if (have < length) return Next::NeedMore;
        const std::uint8_t* at = bytes_.data();
        // Consumed, yet in place until the buffer is next filled.
        bytes_.consume(length);
        return readMessage(at, length, message) ? Next::Message : Next::Dropped;
    }
}

bool Inbox::partial() const {
    if (bytes_.passing()) return true;
    const std::uint8_t* at = bytes_.data();
    std::size_t left = bytes_.size();
    while (left > 0) {
        if (left < kFixedHeader) return true;
        const std::uint32_t length = messageLength(at);
        // (Bytes that begin no message are no whole message either.)
        if (length == 0 || length > left) return true;
        at += length;
        left -= length;
    }
    return false;
}

}  // namespace korvat::platform::input::bus::wire
