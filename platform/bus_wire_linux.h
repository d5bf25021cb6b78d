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
// - A message's sender and destination (views into its bytes); a reply's
//   single argument, read only when its signature is the one asked.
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
// The longest message the protocol allows.
constexpr std::uint32_t kMaxMessage = 1u << 27;

// The whole length of the message whose first kFixedHeader bytes these are;
// 0 when they cannot begin a message (the stream is then lost).
std::uint32_t messageLength(const std::uint8_t* header);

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
    Text signature;
    const std::uint8_t* body = nullptr;
    std::uint32_t bodyLength = 0;
};

// Reads a whole message of messageLength(bytes) == size bytes. False when it
// is malformed or has a header field of a type not read here.
bool readMessage(const std::uint8_t* bytes, std::size_t size, Message* message);

// A reply's one argument, only when the body's signature is exactly it.
bool readUint64(const Message& message, std::uint64_t* value);  // "t"
bool readBoolean(const Message& message, bool* value);          // "b"
bool readString(const Message& message, Text* value);           // "s", well formed

// A method call, little-endian with NO_AUTO_START; argument: one string, or
// none when null. Its length in out, 0 when it does not fit.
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
    // for one unreadable, or one too long to hold (passed over as the rest
    // of it comes); NeedMore when the next is not all here; Broken when the
    // stream cannot be read further.
    Next next(Message* message);
    void clear() {
        bytes_.clear();
        broken_ = false;
    }
    // True while a message is only partly here (or being passed over).
    bool partial() const;

private:
    bool broken_ = false;
    StreamBuffer bytes_;  // last: a read past its buffer leaves the object
};

}  // namespace korvat::platform::input::bus::wire
