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

// Every basic type's code.
bool basic(char type) {
    switch (type) {
        case 'y':
        case 'b':
        case 'n':
        case 'q':
        case 'i':
        case 'u':
        case 'x':
        case 't':
        case 'd':
        case 'h':
        case 's':
        case 'o':
        case 'g': return true;
        default: return false;
    }
}

// A value's alignment in the message, by its type's first code.
std::size_t alignment(char type) {
    switch (type) {
        case 'n':
        case 'q': return 2;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
        case 's':
        case 'o':
        case 'a': return 4;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{': return 8;
        default: return 1;  // y, g, v
    }
}

// The readers of types and values recurse into containers: at most 64
// levels (the protocol's limits, checked before each level is entered).
// NOLINTBEGIN(misc-no-recursion)

// One complete type of a signature from at (before end); past it, or null
// when malformed. arrays and structs: how deep this signature nests so far.
const char* completeType(const char* at, const char* end, int arrays, int structs) {
    if (at >= end) return nullptr;
    const char type = *at;
    if (basic(type) || type == 'v') return at + 1;
    if (type == 'a') {
        if (arrays + 1 > kMaxArrayDepth || at + 1 >= end) return nullptr;
        if (at[1] != '{') return completeType(at + 1, end, arrays + 1, structs);
        // A dict entry, only as an array's element: a basic key and one value.
        if (structs + 1 > kMaxStructDepth || at + 2 >= end || !basic(at[2])) return nullptr;
        const char* value = completeType(at + 3, end, arrays + 1, structs + 1);
        return value && value < end && *value == '}' ? value + 1 : nullptr;
    }
    if (type == '(') {
        if (structs + 1 > kMaxStructDepth) return nullptr;
        const char* field = at + 1;
        do {
            field = completeType(field, end, arrays, structs + 1);
            if (!field) return nullptr;
        } while (field < end && *field != ')');
        return field < end ? field + 1 : nullptr;
    }
    return nullptr;  // ')', '}', a dict entry outside an array, reserved or unknown codes
}

// A signature: complete types to its end, or (single) exactly one.
bool validSignature(const char* text, std::size_t length, bool single) {
    // (Most are one basic type: a header field's, a reply's.)
    if (length == 1) return basic(text[0]) || text[0] == 'v';
    const char* end = text + length;
    if (single && length == 0) return false;
    for (const char* at = text; at < end;) {
        at = completeType(at, end, 0, 0);
        if (!at) return false;
        if (single && at != end) return false;
    }
    return true;
}

// Past one complete type of a signature already found valid.
const char* skipType(const char* at) {
    while (*at == 'a') ++at;
    if (*at != '(' && *at != '{') return at + 1;
    int open = 0;
    do {
        if (*at == '(' || *at == '{') ++open;
        if (*at == ')' || *at == '}') --open;
        ++at;
    } while (open > 0);
    return at;
}

// How deep the containers of one complete type of a valid signature nest
// (a variant counts as one: what it holds is counted when it is read).
int nesting(const char** at) {
    const char type = *(*at)++;
    if (type == 'a') return 1 + nesting(at);
    if (type == 'v') return 1;
    if (type != '(' && type != '{') return 0;
    int deepest = 0;
    while (**at != ')' && **at != '}') {
        const int inner = nesting(at);
        if (inner > deepest) deepest = inner;
    }
    ++*at;
    return 1 + deepest;
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool validUtf8(const std::uint8_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length;) {
        const std::uint8_t lead = text[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xbf;  // the first continuation byte's range
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (length - i <= more || text[i + 1] < low || text[i + 1] > high) return false;
        for (std::size_t k = 2; k <= more; ++k)
            if (text[i + k] < 0x80 || text[i + k] > 0xbf) return false;
        i += more + 1;
    }
    return true;
}

// "/", or "/" and elements of [A-Za-z0-9_], one "/" between them.
bool validPath(const char* text, std::size_t length) {
    if (length == 0 || text[0] != '/') return false;
    if (length == 1) return true;
    bool afterSlash = true;
    for (std::size_t i = 1; i < length; ++i) {
        const char c = text[i];
        if (c == '/') {
            if (afterSlash) return false;
            afterSlash = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            afterSlash = false;
        } else {
            return false;
        }
    }
    return !afterSlash;
}

// Reads a message's values in place, each checked as it is read; the first
// rule broken is kept. Offsets count from the message's first byte, as
// alignment does.
class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t end, bool bigEndian, std::size_t at)
        : bytes_(bytes), end_(end), at_(at), bigEndian_(bigEndian) {}

    std::size_t at() const { return at_; }
    Fault fault() const { return fault_; }
    bool fail(Fault fault) {
        if (fault_ == Fault::None) fault_ = fault;
        return false;
    }

    bool align(std::size_t boundary) {
        const std::size_t padded = (at_ + boundary - 1) / boundary * boundary;
        if (padded > end_) return fail(Fault::Truncated);
        for (; at_ < padded; ++at_)
            if (bytes_[at_] != 0) return fail(Fault::Padding);
        return true;
    }
    bool number(std::size_t width, std::uint64_t* value) {
        if (!align(width)) return false;
        if (end_ - at_ < width) return fail(Fault::Truncated);
        std::uint64_t result = 0;
        for (std::size_t i = 0; i < width; ++i) result = (result << 8) | bytes_[at_ + (bigEndian_ ? i : width - 1 - i)];
        at_ += width;
        *value = result;
        return true;
    }
    bool word(std::uint32_t* value) {
        std::uint64_t wide = 0;
        if (!number(4, &wide)) return false;
        *value = static_cast<std::uint32_t>(wide);
        return true;
    }
    bool byte(std::uint8_t* value) {
        if (at_ >= end_) return fail(Fault::Truncated);
        *value = bytes_[at_++];
        return true;
    }
    // A string (s): its length, bytes and terminator.
    bool string(Text* text) {
        std::uint32_t count = 0;
        if (!word(&count)) return false;
        if (end_ - at_ <= count) return fail(Fault::Truncated);
        const std::uint8_t* bytes = bytes_ + at_;
        // One pass for a NUL and for bytes past ASCII, which are then read as UTF-8.
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes[i] == 0) return fail(Fault::String);
            any |= bytes[i];
        }
        if (bytes[count] != 0) return fail(Fault::String);
        if (any >= 0x80 && !validUtf8(bytes, count)) return fail(Fault::Utf8);
        take(count, text);
        return true;
    }
    bool path(Text* text) { return string(text) && (validPath(text->bytes, text->length) || fail(Fault::Path)); }
    // A signature (g): one byte of length; single: of exactly one complete type.
    bool signature(Text* text, bool single) {
        std::uint8_t count = 0;
        if (!byte(&count)) return false;
        if (end_ - at_ <= count) return fail(Fault::Truncated);
        if (bytes_[at_ + count] != 0) return fail(Fault::String);
        // (A NUL in it is no type: a malformed signature.)
        if (!validSignature(reinterpret_cast<const char*>(bytes_ + at_), count, single)) return fail(Fault::Signature);
        take(count, text);
        return true;
    }

    // The value of the complete type at *type (of a signature found valid),
    // which moves past it; depth: the containers around it.
    bool value(const char** type, int depth) {
        const char code = **type;
        Text text;
        std::uint64_t number = 0;
        if (code != 'a' && code != '(' && code != '{') ++*type;
        switch (code) {
            case 'y': return this->number(1, &number);
            case 'n':
            case 'q': return this->number(2, &number);
            case 'i':
            case 'u':
            case 'h': return this->number(4, &number);
            case 'b': return this->number(4, &number) && (number <= 1 || fail(Fault::Boolean));
            case 'x':
            case 't':
            case 'd': return this->number(8, &number);
            case 's': return string(&text);
            case 'o': return path(&text);
            case 'g': return signature(&text, false);
            case 'v': {
                // The variant and all its type holds, within the limit from the top.
                if (!signature(&text, true)) return false;
                const char* inner = text.bytes;
                if (depth + 1 + nesting(&inner) > kMaxDepth) return fail(Fault::TooDeep);
                inner = text.bytes;
                return value(&inner, depth + 1);
            }
            case 'a': return array(type, depth);
            default: return structure(type, depth);  // ( or {
        }
    }

private:
    // The count bytes here and their terminator, checked.
    void take(std::size_t count, Text* text) {
        text->bytes = reinterpret_cast<const char*>(bytes_ + at_);
        text->length = count;
        at_ += count + 1;
    }

    // (How deep containers nest is judged by their types: a body's signature
    // nests 64 at most, and a variant is judged with what it holds.)
    bool array(const char** type, int depth) {
        const char* element = *type + 1;
        *type = skipType(element);
        std::uint32_t length = 0;
        if (!word(&length)) return false;
        if (length > kMaxArray) return fail(Fault::ArrayTooLong);
        // The first element's padding is there even when there is none.
        if (!align(alignment(*element))) return false;
        if (end_ - at_ < length) return fail(Fault::Truncated);
        const std::size_t outer = end_;
        end_ = at_ + length;
        while (at_ < end_) {
            const char* each = element;
            if (!value(&each, depth + 1)) return false;
        }
        end_ = outer;
        return true;
    }

    bool structure(const char** type, int depth) {
        const char close = **type == '(' ? ')' : '}';
        ++*type;
        if (!align(8)) return false;
        while (**type != close)
            if (!value(type, depth + 1)) return false;
        ++*type;
        return true;
    }

    const std::uint8_t* bytes_;
    std::size_t end_;
    std::size_t at_;
    bool bigEndian_;
    Fault fault_ = Fault::None;
};

// NOLINTEND(misc-no-recursion)

std::uint32_t word(const std::uint8_t* bytes, bool bigEndian) {
    return bigEndian ? (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | bytes[3]
                     : (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                           (std::uint32_t{bytes[1]} << 8) | bytes[0];
}

// The type each known header field must have; 0 for codes not known here.
char fieldType(std::uint8_t code) {
    switch (code) {
        case kFieldPath: return 'o';
        case kFieldInterface:
        case kFieldMember:
        case kFieldErrorName:
        case kFieldDestination:
        case kFieldSender: return 's';
        case kFieldReplySerial:
        case kFieldUnixFds: return 'u';
        case kFieldSignature: return 'g';
        default: return '\0';
    }
}

bool signatureIs(const Message& message, const char* signature) { return message.signature.is(signature); }

// The containers around a header field's value: the header's array, the
// field's struct and its variant (whose own nesting the protocol's limit of
// 64 counts from the message's top).
constexpr int kFieldDepth = 3;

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

const char* faultText(Fault fault) {
    switch (fault) {
        case Fault::None: return "none";
        case Fault::ByteOrder: return "a byte order neither l nor B";
        case Fault::Type: return "message type 0";
        case Fault::Version: return "a protocol version other than 1";
        case Fault::TooLong: return "longer than 128 MiB";
        case Fault::FieldsTooLong: return "header fields longer than 64 MiB";
        case Fault::Serial: return "serial 0";
        case Fault::Truncated: return "a value past the end of its header, array or body";
        case Fault::Padding: return "padding that is not zero";
        case Fault::FieldCode: return "header field code 0";
        case Fault::FieldType: return "a header field of the wrong type";
        case Fault::FieldTwice: return "a header field given twice";
        case Fault::ReplySerial: return "reply serial 0";
        case Fault::String: return "a string without its terminator or holding a NUL";
        case Fault::Utf8: return "a string that is not UTF-8";
        case Fault::Path: return "a malformed object path";
        case Fault::Signature: return "a malformed signature";
        case Fault::Boolean: return "a boolean other than 0 or 1";
        case Fault::ArrayTooLong: return "an array longer than 64 MiB";
        case Fault::TooDeep: return "containers nested too deep";
        case Fault::NoReplySerial: return "a reply without a reply serial";
        case Fault::NoErrorName: return "an error without a name";
        case Fault::Incomplete: return "a call or signal without its path, interface or member";
        case Fault::NoSignature: return "a body without a signature";
        case Fault::BodyLength: return "a body longer than its signature's values";
    }
    return "a malformed message";
}

std::uint32_t messageLength(const std::uint8_t* header, Fault* fault) {
    Fault ignored = Fault::None;
    Fault& found = fault ? *fault : ignored;
    found = Fault::None;
    if (header[0] != 'l' && header[0] != 'B') {
        found = Fault::ByteOrder;
        return 0;
    }
    const bool bigEndian = header[0] == 'B';
    if (header[1] == 0) found = Fault::Type;
    if (header[3] != 1) found = Fault::Version;
    const std::uint64_t body = word(header + 4, bigEndian);
    const std::uint64_t fields = word(header + 12, bigEndian);
    if (found == Fault::None && fields > kMaxArray) found = Fault::FieldsTooLong;
    // (In 64 bits: no sum of two 32-bit lengths wraps.)
    const std::uint64_t length = (kFixedHeader + fields + 7) / 8 * 8 + body;
    if (found == Fault::None && length > kMaxMessage) found = Fault::TooLong;
    return found == Fault::None ? static_cast<std::uint32_t>(length) : 0;
}

bool readMessage(const std::uint8_t* bytes, std::size_t size, Message* message, Fault* fault) {
    Fault ignored = Fault::None;
    Fault& found = fault ? *fault : ignored;
    found = Fault::None;
    if (size < kFixedHeader || messageLength(bytes, &found) != size) {
        if (found == Fault::None) found = Fault::Truncated;
        return false;
    }
    // Read in place (what it holds after a refusal is of no use).
    Message& m = *message;
    m = Message{};
    m.bigEndian = bytes[0] == 'B';
    m.type = bytes[1];
    m.flags = bytes[2];
    m.bodyLength = word(bytes + 4, m.bigEndian);
    m.serial = word(bytes + 8, m.bigEndian);
    auto broken = [&](Fault rule) {
        found = rule;
        return false;
    };
    if (m.serial == 0) return broken(Fault::Serial);
    const std::size_t fieldsEnd = kFixedHeader + word(bytes + 12, m.bigEndian);
    const std::size_t bodyStart = size - m.bodyLength;
    // The fields: an array of structs of a code and a variant.
    Reader reader(bytes, fieldsEnd, m.bigEndian, kFixedHeader);
    std::uint32_t seen = 0;
    while (reader.at() < fieldsEnd) {
        std::uint8_t code = 0;
        Text type;
        if (!reader.align(8) || !reader.byte(&code) || !reader.signature(&type, true)) return broken(reader.fault());
        if (code == 0) return broken(Fault::FieldCode);
        const char* outer = type.bytes;
        if (type.length > 1 && kFieldDepth + nesting(&outer) > kMaxDepth) return broken(Fault::TooDeep);
        const char expected = fieldType(code);
        if (expected == '\0') {
            // A later version's field, whatever its type: read past, as the protocol says.
            const char* each = type.bytes;
            if (!reader.value(&each, kFieldDepth)) return broken(reader.fault());
            continue;
        }
        if (type.length != 1 || type.bytes[0] != expected) return broken(Fault::FieldType);
        if (seen & (1u << code)) return broken(Fault::FieldTwice);
        seen |= 1u << code;
        Text text;
        std::uint32_t number = 0;
        bool read = false;
        switch (code) {
            case kFieldPath: read = reader.path(&text); break;
            case kFieldReplySerial:
                read = reader.word(&m.replySerial);
                if (read && m.replySerial == 0) return broken(Fault::ReplySerial);
                break;
            case kFieldUnixFds: read = reader.word(&number); break;
            case kFieldSignature: read = reader.signature(&m.signature, false); break;
            case kFieldErrorName: read = reader.string(&m.errorName); break;
            case kFieldDestination: read = reader.string(&m.destination); break;
            case kFieldSender: read = reader.string(&m.sender); break;
            default: read = reader.string(&text); break;  // interface, member
        }
        if (!read) return broken(reader.fault());
    }
    // What each type of message must name.
    const auto has = [&](std::uint8_t code) { return (seen & (1u << code)) != 0; };
    if ((m.type == kMethodReturn || m.type == kError) && !has(kFieldReplySerial)) return broken(Fault::NoReplySerial);
    if (m.type == kError && !has(kFieldErrorName)) return broken(Fault::NoErrorName);
    if ((m.type == kMethodCall || m.type == kSignal) && (!has(kFieldPath) || !has(kFieldMember)))
        return broken(Fault::Incomplete);
    if (m.type == kSignal && !has(kFieldInterface)) return broken(Fault::Incomplete);
    // The body starts at the next multiple of 8, padded with zeros.
    for (std::size_t i = fieldsEnd; i < bodyStart; ++i)
        if (bytes[i] != 0) return broken(Fault::Padding);
    if (m.signature.length == 0 && m.bodyLength != 0) return broken(Fault::NoSignature);
    // The body: the signature's values, and nothing after them.
    Reader body(bytes, size, m.bigEndian, bodyStart);
    const char* type = m.signature.bytes;
    const char* typesEnd = type + m.signature.length;
    while (type < typesEnd)
        if (!body.value(&type, 0)) return broken(body.fault());
    if (body.at() != size) return broken(Fault::BodyLength);
    m.body = bytes + bodyStart;
    return true;
}

// (The body was read whole against its signature: a "t" is 8 bytes, a "b" 0 or 1.)
bool readUint64(const Message& message, std::uint64_t* value) {
    if (!signatureIs(message, "t")) return false;
    Reader reader(message.body, message.bodyLength, message.bigEndian, 0);
    return reader.number(8, value);
}

bool readBoolean(const Message& message, bool* value) {
    std::uint64_t number = 0;
    if (!signatureIs(message, "b")) return false;
    Reader reader(message.body, message.bodyLength, message.bigEndian, 0);
    if (!reader.number(4, &number) || number > 1) return false;
    *value = number == 1;
    return true;
}

bool readString(const Message& message, Text* value) {
    Text text;
    if (!signatureIs(message, "s")) return false;
    Reader reader(message.body, message.bodyLength, message.bigEndian, 0);
    if (!reader.string(&text) || reader.at() != message.bodyLength) return false;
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
    w.field(kFieldPath, 'o', call.path);
    w.field(kFieldInterface, 's', call.interface);
    w.field(kFieldMember, 's', call.member);
    w.field(kFieldDestination, 's', call.destination);
    if (call.argument) w.field(kFieldSignature, 'g', "s");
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
    if (fault_ != Fault::None) return Next::Broken;
    if (bytes_.passing()) return Next::NeedMore;
    const std::size_t have = bytes_.size();
    if (have < kFixedHeader) return Next::NeedMore;
    const std::uint32_t length = messageLength(bytes_.data(), &fault_);
    if (length == 0) return Next::Broken;
    if (length > StreamBuffer::kCapacity) {
        // What is here goes now, the rest as it comes.
        bytes_.pass(length);
        return Next::Dropped;
    }
    if (have < length) return Next::NeedMore;
    const std::uint8_t* at = bytes_.data();
    // Consumed, yet in place until the buffer is next filled.
    bytes_.consume(length);
    return readMessage(at, length, message, &fault_) ? Next::Message : Next::Broken;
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
