// The X protocol's pieces over bytes of any server or authorization file: the
// setup reply for any screen, the messages after it framed one by one (as
// the source drops them, by their own lengths), the two replies' fields and
// the cookie search. Nothing is read outside the bytes given, a found root or
// cookie comes from within them, and every frame covers at least a header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/input_x11_wire_linux.h"

namespace wire = korvat::platform::input::x11::wire;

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

    const wire::Cookie cookie = wire::findCookie(bytes, length, "host", screen);
    if (cookie.found && length < wire::kCookieSize) std::abort();
    return 0;
}
