// The few pieces of the X11 protocol the idle time needs, without a library:
// the display name, the authorization file, the connection setup, the
// MIT-SCREEN-SAVER extension's query, and the framing of what the server
// sends. Pure functions on byte ranges (the scan of a stream's messages works
// on what a StreamBuffer holds, no system call either), so they are tested
// and fuzzed alone; every byte read comes from a server or a file and is
// bounds-checked.
//
// The client names its own byte order in the setup request, so the server
// answers in the native one and every number is read as the machine stores it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_linux.h"

namespace korvat::platform::input::x11::wire {

// DISPLAY as "[host]:N[.S]". Only a local server is reached: host empty or
// "unix" (a network one would need a name lookup and a TCP connection).
struct DisplayName {
    bool local = false;
    std::uint32_t number = 0;
    std::uint32_t screen = 0;
};
bool parseDisplay(const char* value, DisplayName* name);

// An MIT-MAGIC-COOKIE-1 from an authorization file (Xauthority format: per
// entry a big-endian family, then address, number, name and data, each a
// big-endian length and its bytes): the first entry of family Local whose
// address is host, or of family Wild, whose number is the display's (or
// empty). Cookies are 16 bytes; a longer data field is not a cookie of ours.
constexpr std::size_t kCookieSize = 16;
struct Cookie {
    unsigned char data[kCookieSize] = {};
    bool found = false;
};
Cookie findCookie(const unsigned char* file, std::size_t size, const char* host, std::uint32_t displayNumber);

// The setup request, with the cookie when found. Returns its size (at most
// kSetupRequestMax).
constexpr std::size_t kSetupRequestMax = 12 + 20 + kCookieSize;
std::size_t setupRequest(const Cookie& cookie, unsigned char* out);

enum class Setup { Incomplete, Success, Failed, Authenticate, Malformed };
// The setup reply in bytes[0, size). Incomplete while fewer bytes than it
// announces have come (*needed then says how many, once the header has come).
// On Success *root is screen's root window, or the reply is Malformed when
// the screen does not exist.
Setup parseSetup(const unsigned char* bytes, std::size_t size, std::uint32_t screen, std::uint32_t* root,
                 std::size_t* needed);
// Its largest size: the header and 65535 four-byte units.
constexpr std::size_t kSetupReplyMax = 8 + 4 * 65535;

// Requests, each 4-byte aligned. QueryExtension("MIT-SCREEN-SAVER") and
// ScreenSaverQueryInfo(drawable).
constexpr std::size_t kQueryExtensionSize = 24;
void queryExtension(unsigned char* out);
constexpr std::size_t kQueryInfoSize = 8;
void queryInfo(std::uint8_t majorOpcode, std::uint32_t drawable, unsigned char* out);

// One message of the server after the setup: a reply, an error or an event.
enum class Kind { Incomplete, Reply, Error, Event };
struct Message {
    Kind kind = Kind::Incomplete;
    std::uint16_t sequence = 0;  // of the request it answers (events: the last one handled)
    std::uint64_t size = 0;      // its whole size, which may exceed what has come
};
// From the first bytes of a message; Incomplete before its first 32.
Message frame(const unsigned char* bytes, std::size_t size);

// Where the messages held in a stream leave the wait for an answer.
enum class Scan {
    More,    // no answer among them: more must come
    Answer,  // the reply or error of the request sought
    Flood,   // more than the drop limit was passed over first
};
// Passes over every message held (and, as they come, the rest of one longer
// than what is held) until the reply or error of request sequence, whose
// first 32 bytes go to answer and whose kind to *kind; the rest of it is
// passed too. Every byte passed counts in in.passed(), the answer's header
// aside; once that exceeds dropLimit the scan is a flood, in the middle of a
// message too.
Scan scan(StreamBuffer& in, std::uint16_t sequence, std::uint64_t dropLimit, unsigned char* answer, Kind* kind);

// The fields of the two replies, from a whole message of kind Reply.
bool extensionOpcode(const unsigned char* reply, std::size_t size, std::uint8_t* majorOpcode);
bool idleMilliseconds(const unsigned char* reply, std::size_t size, std::uint32_t* milliseconds);

}  // namespace korvat::platform::input::x11::wire
