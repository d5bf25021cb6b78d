// The X protocol's pieces over bytes of any server or authorization file: the
// setup reply for any screen (and a refusal's reason), the messages after it
// framed one by one (as the source drops them, by their own lengths), the
// two replies' fields, the cookie search for any host name and display
// number, and DISPLAY values. Nothing is read outside the bytes given, a
// found root or cookie comes from within them, and every frame covers at
// least a header. The authorization file read in pieces, as the source
// reads it, finds the cookie the whole file gives.
// The same bytes then come as a stream in pieces of any size, scanned for
// the answers of a request with a drop limit as the source does: every byte
// is passed over, held or an answer's header, never lost or counted twice,
// and a flood is found only past the limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input_x11_wire_linux.h"
#include "platform/socket_linux.h"

namespace wire = korvat::platform::input::x11::wire;
using korvat::platform::input::StreamBuffer;

namespace {

void scanAsAStream(std::uint8_t seed, const unsigned char* bytes, std::size_t length) {
    const std::size_t piece = 1 + seed * 37u % 300u;
    const auto sequence = static_cast<std::uint16_t>(seed % 4);
    const std::uint64_t dropLimit = 64u * (seed % 16u);
    StreamBuffer in;
    std::uint64_t fed = 0;
    std::uint64_t passedBefore = 0;  // by the counts ended at a flood
    std::uint64_t answers = 0;
    for (std::size_t at = 0; at < length;) {
        std::uint8_t* into = in.space();
        std::size_t n = length - at < piece ? length - at : piece;
        if (n > in.room()) n = in.room();
        if (n == 0) std::abort();  // a buffer full and nothing framed
        std::memcpy(into, bytes + at, n);
        in.received(n);
        at += n;
        fed += n;
        for (;;) {
            unsigned char answer[32];
            wire::Kind kind = wire::Kind::Incomplete;
            const std::uint64_t passed = in.passed();
            const wire::Scan found = wire::scan(in, sequence, dropLimit, answer, &kind);
            if (found == wire::Scan::More) break;
            if (found == wire::Scan::Flood) {
                if (in.passed() <= dropLimit) std::abort();
                passedBefore += in.passed();
                in.startCount();
                continue;
            }
            if (passed > dropLimit) std::abort();
            if ((kind != wire::Kind::Reply || answer[0] != 1) && (kind != wire::Kind::Error || answer[0] != 0))
                std::abort();
            std::uint16_t answered = 0;
            std::memcpy(&answered, answer + 2, sizeof answered);
            if (answered != sequence) std::abort();
            ++answers;
        }
        if (fed != passedBefore + in.passed() + in.size() + 32 * answers) std::abort();
    }
}

// The bytes as a DISPLAY value (up to a NUL): what it reads stays within it.
void parseAsDisplay(const unsigned char* bytes, std::size_t length) {
    const std::string value(reinterpret_cast<const char*>(bytes), length);
    const char* text = value.c_str();
    const std::size_t size = std::strlen(text);
    const wire::DisplayName name = wire::parseDisplay(text);
    switch (name.reach) {
        case wire::Reach::Invalid:
        case wire::Reach::Network:
            if (name.screenPathLength != 0) std::abort();
            break;
        case wire::Reach::Local:
            if (!std::strchr(text, ':') || name.number > 999999999u || name.screen > 999999999u) std::abort();
            break;
        case wire::Reach::Path:
            if (text[0] != '/' || name.number != 0 || name.screen != 0) std::abort();
            if (name.screenPathLength != 0 &&
                (name.screenPathLength >= size || text[name.screenPathLength] != '.' || name.pathScreen == 0))
                std::abort();
            break;
    }
}

// The file's cookie for a host and display taken from the input, found whole
// and found in pieces of any size as the source reads them.
void findTheCookie(std::uint8_t seed, const unsigned char* bytes, std::size_t length) {
    // The host: the input's last bytes (up to a NUL); the number: the four before them.
    std::size_t hostLength = seed % 24u;
    if (hostLength > length) hostLength = length;
    const std::string host(reinterpret_cast<const char*>(bytes + length - hostLength), hostLength);
    std::uint32_t number = 0;
    const std::size_t end = length - hostLength;
    for (std::size_t i = end >= 4 ? end - 4 : 0; i < end; ++i) number = number << 8 | bytes[i];
    number %= seed & 1u ? 1000000000u : 100u;

    const wire::Cookie whole = wire::findCookie(bytes, length, host.c_str(), number);
    if (whole.found) {
        bool within = false;
        for (std::size_t at = 0; !within && at + wire::kCookieSize <= length; ++at)
            within = std::memcmp(bytes + at, whole.data, wire::kCookieSize) == 0;
        if (!within) std::abort();
    }

    static std::vector<unsigned char> buffer(wire::kAuthorityEntryMax);
    const std::size_t piece = 1 + seed * 53u % 200u;
    wire::Cookie found;
    std::size_t held = 0;
    for (std::size_t at = 0; at < length && !found.found;) {
        std::size_t n = length - at < piece ? length - at : piece;
        if (n > buffer.size() - held) n = buffer.size() - held;
        if (n == 0) std::abort();
        std::memcpy(buffer.data() + held, bytes + at, n);
        at += n;
        held = wire::scanAuthority(buffer.data(), held + n, host.c_str(), number, &found);
        if (held >= wire::kAuthorityEntryMax) std::abort();
    }
    if (found.found != whole.found) std::abort();
    if (found.found && std::memcmp(found.data, whole.data, wire::kCookieSize) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t screen = data[0] % 8;
    const unsigned char* bytes = data + 1;
    const std::size_t length = size - 1;

    std::uint32_t root = 0;
    std::size_t needed = 0;
    const wire::Setup setup = wire::parseSetup(bytes, length, screen, &root, &needed);
    if (setup == wire::Setup::Incomplete && needed <= length) std::abort();
    if (setup != wire::Setup::Incomplete && needed > length) std::abort();

    for (std::size_t at = 0; at < length;) {
        const wire::Message message = wire::frame(bytes + at, length - at);
        if (message.kind == wire::Kind::Incomplete) break;
        if (message.size < 32) std::abort();
        std::uint32_t idle = 0;
        std::uint8_t opcode = 0;
        wire::idleMilliseconds(bytes + at, 32, &idle);
        wire::extensionOpcode(bytes + at, 32, &opcode);
        if (message.size >= length - at) break;
        at += static_cast<std::size_t>(message.size);
    }

    if (setup == wire::Setup::Failed) {
        char reason[256];
        if (wire::setupFailure(bytes, length, reason, sizeof reason) &&
            (std::strlen(reason) > 255 || std::strlen(reason) > length - 8))
            std::abort();
    }

    findTheCookie(data[0], bytes, length);
    parseAsDisplay(bytes, length);

    scanAsAStream(data[0], bytes, length);
    return 0;
}
