// The few pieces of the D-Bus wire format that the session bus's idle source
// needs, from bytes alone: no socket, no clock, no allocation, so that every
// piece can be tested and fuzzed on its own. input_bus_linux.cpp does the
// talking.
//
// - Address lists (DBUS_SESSION_BUS_ADDRESS): the Unix-socket entries one can
//   connect to, values %-unescaped; every other transport is skipped.
// - Method calls as this source sends them (little-endian, NO_AUTO_START).
// - A bounded inbox: bytes as they arrive, messages as they complete. One
//   larger than the inbox is skipped as it passes, never stored.
// - A reply's single argument, read only when its signature is the one asked.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct Message {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    bool bigEndian = false;
    std::uint32_t serial = 0;
    std::uint32_t replySerial = 0;  // 0: none
    // Into the message's bytes: the body's signature (no terminator) and body.
    const char* signature = "";
    std::size_t signatureLength = 0;
    const std::uint8_t* body = nullptr;
    std::uint32_t bodyLength = 0;
};

// Reads a whole message of messageLength(bytes) == size bytes. False when it
// is malformed or has a header field of a type not read here.
bool readMessage(const std::uint8_t* bytes, std::size_t size, Message* message);

// A reply's one argument, only when the body's signature is exactly it.
bool readUint64(const Message& message, std::uint64_t* value);  // "t"
bool readBoolean(const Message& message, bool* value);          // "b"
bool readString(const Message& message);                        // "s", well formed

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

// Received bytes, read as messages. Holds at most kCapacity bytes; a message
// longer than that is passed over as its bytes come.
class Inbox {
public:
    static constexpr std::size_t kCapacity = 4096;
    enum class Next { Message, Dropped, NeedMore, Broken };

    // Where the next bytes go, and how many fit (never 0 before Broken).
    std::uint8_t* space() { return bytes_ + used_; }
    std::size_t room() const { return kCapacity - used_; }
    void received(std::size_t count) { used_ += count; }
    // The next message, valid until the next call of next(); Dropped for one
    // skipped or unreadable, Broken when the stream cannot be read further.
    Next next(Message* message);
    void clear() {
        used_ = start_ = 0;
        skip_ = 0;
        broken_ = false;
    }
    // True while a message is only partly here.
    bool partial() const { return skip_ > 0 || used_ > start_; }

private:
    std::size_t used_ = 0;
    std::size_t start_ = 0;
    std::uint32_t skip_ = 0;
    bool broken_ = false;
    std::uint8_t bytes_[kCapacity] = {};  // last: a read past it leaves the object
};

}  // namespace korvat::platform::input::bus::wire
