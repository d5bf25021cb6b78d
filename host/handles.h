// Host handle types and the few records that cross to and from the host.
//
// Ownership, stated once for every handle in the plug-in:
//  - A HostString or HostObject returned by a building, converting or creating
//    entry point carries one reference owned by the receiver, who gives it back
//    with REALUnlockString / REALUnlockObject.
//  - A handle passed into a plug-in function by the host is borrowed for the call.
//  - A handle returned from a member function hands its reference to the host.
#pragma once

#include <cstdint>

namespace korvat {

struct HostStringOpaque;
struct HostObjectOpaque;

// Opaque handles: one word each (32 bits on the product build).
using HostString = HostStringOpaque*;
using HostObject = HostObjectOpaque*;

// A host Boolean: one byte, passed in a full argument slot.
using HostBoolean = std::uint8_t;

// One argument word as the host passes it to a plug-in function.
using HostWord = std::uintptr_t;

// Text encoding identifiers are host-defined unsigned 32-bit values.
using TextEncoding = std::uint32_t;

// Five words that the host fills with a string's bytes. Words 2 to 4 are the
// host's own and are never read by the plug-in.
struct HostStringData {
    const char* bytes;
    std::int32_t length;
    std::uintptr_t hostPrivate[3];
};

// The resolver the host hands to REALPluginMain: entry-point name -> address.
extern "C" {
typedef void* (*HostResolver)(const char* name);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostString) == 4 && sizeof(HostObject) == 4, "handles are one 32-bit word");
static_assert(sizeof(HostStringData) == 20, "HostStringData is five 32-bit words");
#endif

}  // namespace korvat
