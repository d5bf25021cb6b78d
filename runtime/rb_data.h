// Byte accessor and argument holder: keep a host handle referenced for a
// bounded stretch of code and give it back when it ends.
#pragma once

#include <cstdint>

#include "host/handles.h"

namespace korvat {

// A byte length the host reported (LenB, a host Integer) as a count: a
// negative one, or one beyond what a 32-bit count holds (no host string is
// that long), is no length.
inline std::uint32_t hostByteCount(HostInteger length) {
    return length > 0 && static_cast<std::uint64_t>(length) <= 0x7FFFFFFFu ? static_cast<std::uint32_t>(length) : 0u;
}

// The bytes of a host string exactly as the host stores them, with their count.
// Holds its own reference while it lives; data and size stay valid until clear.
class rbData {
public:
    explicit rbData(HostString s);
    ~rbData() { clear(); }
    rbData(const rbData&) = delete;
    rbData& operator=(const rbData&) = delete;

    // Gives back everything held and leaves the accessor empty.
    void clear() noexcept;

    HostString string;
    HostObject object;  // given back by clear; the constructor leaves it null
    const char* data;
    std::uint32_t size;
};

// Keeps one member argument (an object or a string) referenced for the call.
class rbArgument {
public:
    explicit rbArgument(HostObject o);
    explicit rbArgument(HostString s);
    ~rbArgument();
    rbArgument(const rbArgument&) = delete;
    rbArgument& operator=(const rbArgument&) = delete;

    HostObject object;
    HostString string;
};

}  // namespace korvat
