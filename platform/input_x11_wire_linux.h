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

// DISPLAY as libxcb reads it: "[protocol/][host]:N[.S]", or the path of a
// socket ("/tmp/.X11-unix/X0", launchd's "/private/tmp/.../org.xquartz:0")
// with an optional ".S". A local server is reached: no host, host "unix" or
// protocol "unix" (which, as in libxcb, makes any host local). Any other host
// is a network server (TCP: a name lookup and a connection this source does
// not make), as is a protocol "tcp", "inet" or "inet6". N and S are decimal,
// at most nine digits each (libxcb's strtoul takes more forms, none a
// display name in use).
enum class Reach {
    Invalid,  // not a display name
    Local,    // the server's socket: /tmp/.X11-unix/XN
    Path,     // a socket's path, which the caller looks up
    Network,  // a TCP display
};
struct DisplayName {
    Reach reach = Reach::Invalid;
    std::uint32_t number = 0;  // Local: N. Path: 0, the number libxcb gives a path
    std::uint32_t screen = 0;  // Local: S, else 0
    // Path: the whole value is the socket's path, screen 0, when a file of
    // that name is there; else (libxcb: not there, or a folder on its way is
    // none) the path is its first screenPathLength bytes, before ".S" with S
    // from 1, and screen is pathScreen. 0 when the value ends in no such ".S".
    std::size_t screenPathLength = 0;
    std::uint32_t pathScreen = 0;
};
DisplayName parseDisplay(const char* value);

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
// The longest entry: the family and four fields of 65535 bytes.
constexpr std::size_t kAuthorityEntryMax = 2 + 4 * (2 + 65535);
// The first entry of bytes[0, size): its size, and *cookie found when it is
// the display's. 0 while the entry is not all there.
std::size_t authorityEntry(const unsigned char* bytes, std::size_t size, const char* host, std::uint32_t displayNumber,
                           Cookie* cookie);
// The cookie from a whole file's bytes (a file cut short ends at its last whole entry).
Cookie findCookie(const unsigned char* file, std::size_t size, const char* host, std::uint32_t displayNumber);
// A file read in pieces: the whole entries at the front of bytes[0, held)
// looked at in order until the display's cookie is found, then what is left
// of an entry not all there moved to the front; returns how many bytes that
// is (less than kAuthorityEntryMax). More of the file goes after them.
std::size_t scanAuthority(unsigned char* bytes, std::size_t held, const char* host, std::uint32_t displayNumber,
                          Cookie* cookie);

// The setup request, with the cookie when found. Returns its size (at most
// kSetupRequestMax).
constexpr std::size_t kSetupRequestMax = 12 + 20 + kCookieSize;
std::size_t setupRequest(const Cookie& cookie, unsigned char* out);

enum class Setup { Incomplete, Success, Failed, Authenticate, Malformed, NoScreen };
// The setup reply in bytes[0, size). Incomplete while fewer bytes than it
// announces have come (*needed then says how many, once the header has come).
// On Success *root is screen's root window; NoScreen when the server has no
// such screen; Malformed when its counts run past its length.
Setup parseSetup(const unsigned char* bytes, std::size_t size, std::uint32_t screen, std::uint32_t* root,
                 std::size_t* needed);
// Its largest size: the header and 65535 four-byte units.
constexpr std::size_t kSetupReplyMax = 8 + 4 * 65535;
// The reason a whole reply of Failed gives, in the server's words (as far
// as the reply holds them) into text, NUL-terminated; false when it gives none.
bool setupFailure(const unsigned char* bytes, std::size_t size, char* text, std::size_t capacity);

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
// An error's code, and the core protocol's name for it ("BadWindow"), or ""
// for an extension's.
std::uint8_t errorCode(const unsigned char* error);
const char* errorName(std::uint8_t code);

}  // namespace korvat::platform::input::x11::wire
