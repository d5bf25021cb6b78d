// The few pieces of the D-Bus wire format that the session bus's idle source
// needs, from bytes alone: no socket, no clock, no allocation, so that every
// piece can be tested and fuzzed on its own. input_bus_linux.cpp does the
// talking.
//
// - Address lists (DBUS_SESSION_BUS_ADDRESS): the Unix-socket entries one can
//   connect to, values %-unescaped; every other transport is skipped.
// - Method calls as this source sends them (little-endian, NO_AUTO_START).
// - An inbox: messages framed on the stream's bytes as they arrive (a
//   StreamBuffer of socket_linux.h, filled by its reader); one longer than
//   the buffer is passed over as it comes, never stored.
// - A message checked whole against the protocol's rules, header and body;
//   its sender, destination and error name (views into its bytes); a
//   reply's single argument, read only when its signature is the one asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_linux.h"

namespace korvat::platform::input::bus::wire {

// A Unix socket's name: a path, or (abstract) a name in the abstract space.
struct SocketName {
    bool abstract = false;
    std::size_t length = 0;  // without a terminator
    char bytes[108] = {};    // sun_path's size; a path keeps its terminator
};

// The next entry of the address list at *cursor that names a Unix socket to
// connect to (unix:path= or unix:abstract=); *cursor moves past it. False at
// the end of the list. Malformed entries, listen-only ones (tmpdir, dir,
// runtime) and other transports are skipped; guid= and unknown keys ignored.
bool nextSocket(const char** cursor, SocketName* name);
// A path as it is, whatever its characters (the runtime folder's bus).
bool socketAtPath(const char* folder, const char* leaf, SocketName* name);

enum MessageType : std::uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
constexpr std::uint8_t kNoAutoStart = 0x2;
constexpr std::size_t kFixedHeader = 16;

// The header fields' codes, as the D-Bus protocol numbers them ("Header
// Fields"); any other code is a field of a later version, read past.
enum FieldCode : std::uint8_t {
    kFieldPath = 1,         // o
    kFieldInterface = 2,    // s
    kFieldMember = 3,       // s
    kFieldErrorName = 4,    // s
    kFieldReplySerial = 5,  // u
    kFieldDestination = 6,  // s
    kFieldSender = 7,       // s
    kFieldSignature = 8,    // g
    kFieldUnixFds = 9,      // u
};

// The protocol's limits: a message's whole length, an array's (the header's
// fields are one), a signature's, and how deep containers nest: 32 arrays
// and 32 structs (or dict entries) in one signature, 64 containers in all
// (variants too) from the message's top.
constexpr std::uint32_t kMaxMessage = 1u << 27;
constexpr std::uint32_t kMaxArray = 1u << 26;
constexpr int kMaxArrayDepth = 32;
constexpr int kMaxStructDepth = 32;
constexpr int kMaxDepth = 64;

// Which of the protocol's rules a message breaks (each of which makes the
// stream one to drop, as the protocol says of any invalid message).
enum class Fault : std::uint8_t {
    None,
    ByteOrder,      // the first byte neither 'l' nor 'B'
    Type,           // message type 0
    Version,        // a major protocol version other than 1
    TooLong,        // over kMaxMessage in all
    FieldsTooLong,  // header fields over kMaxArray
    Serial,         // serial 0
    Truncated,      // a value runs past its header, array or body
    Padding,        // alignment padding that is not zero
    FieldCode,      // header field code 0
    FieldType,      // a known header field of another type
    FieldTwice,     // a known header field given twice
    ReplySerial,    // a reply serial of 0
    String,         // a string without its terminator, or holding a NUL
    Utf8,           // a string that is not strict UTF-8
    Path,           // a malformed object path
    Signature,      // a malformed signature, or a variant's of not one type
    Boolean,        // a boolean other than 0 or 1
    ArrayTooLong,   // an array over kMaxArray
    TooDeep,        // containers nested past the limits
    NoReplySerial,  // a method return or error without a reply serial
    NoErrorName,    // an error without its name
    Incomplete,     // a call or signal without its path, member (or a signal's interface)
    NoSignature,    // a body without a signature
    BodyLength,     // a body longer than its signature's values
};
// The rule in words, for a reason ("serial 0").
const char* faultText(Fault fault);

// The whole length of the message whose first kFixedHeader bytes these are;
// 0 when they cannot begin a message (*fault, if given, says why: the stream
// is then lost). Computed without overflow.
std::uint32_t messageLength(const std::uint8_t* header, Fault* fault = nullptr);

// Bytes of a message, without a terminator of their own.
struct Text {
    const char* bytes = "";
    std::size_t length = 0;
    // The same bytes as text's.
    bool is(const char* text) const;
    bool is(const char* text, std::size_t textLength) const;
};

struct Message {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    bool bigEndian = false;
    std::uint32_t serial = 0;
    std::uint32_t replySerial = 0;  // 0: none
    // Into the message's bytes: the header fields read (empty when absent),
    // the body's signature and the body.
    Text sender;
    Text destination;
    Text errorName;
    Text signature;
    const std::uint8_t* body = nullptr;
    std::uint32_t bodyLength = 0;
};

// Reads a whole message of messageLength(bytes) == size bytes, checking all
// of it against the protocol's rules: its header fields (those of codes not
// known here read past, whatever their type) and its body, value by value
// against its signature. False, and *fault if given, when it breaks one
// (*message then holds nothing of use).
bool readMessage(const std::uint8_t* bytes, std::size_t size, Message* message, Fault* fault = nullptr);

// A reply's one argument, only when the body's signature is exactly it.
bool readUint64(const Message& message, std::uint64_t* value);  // "t"
bool readBoolean(const Message& message, bool* value);          // "b"
bool readString(const Message& message, Text* value);           // "s"

// A method call, little-endian with NO_AUTO_START; argument: one string, or
// none when null. Its length in out, 0 when it does not fit. (The parts are
// the source's own, well formed: not checked here.)
struct Call {
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
    const char* argument;
};
std::size_t writeCall(const Call& call, std::uint32_t serial, std::uint8_t* out, std::size_t capacity);

// A stream's bytes read as messages. The reader fills bytes() (at most
// StreamBuffer::kCapacity held) and asks for the next message.
class Inbox {
public:
    enum class Next { Message, Dropped, NeedMore, Broken };

    StreamBuffer& bytes() { return bytes_; }
    // The next message, its bytes valid until bytes() is next filled; Dropped
    // for one too long to hold (passed over unread as the rest of it comes);
    // NeedMore when the next is not all here; Broken when the stream cannot
    // be read further or a message broke the protocol's rules (fault()).
    Next next(Message* message);
    // The rule broken, once next() said Broken.
    Fault fault() const { return fault_; }
    void clear() {
        bytes_.clear();
        fault_ = Fault::None;
    }
    // True while a message is only partly here (or being passed over).
    bool partial() const;

private:
    Fault fault_ = Fault::None;
    StreamBuffer bytes_;  // last: a read past its buffer leaves the object
};

}  // namespace korvat::platform::input::bus::wire
