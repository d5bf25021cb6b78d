// Host handle types and the few records that cross to and from the host.
//
// Ownership, stated once for every handle in the plug-in:
//  - A HostString or HostObject returned by a building, converting or creating
//    entry point carries one reference owned by the receiver, who gives it back
//    with REALUnlockString / REALUnlockObject.
//  - A handle passed into a plug-in function by the host is borrowed for the call.
//  - A handle returned from a member function hands its reference to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/widths.h"

namespace korvat {

struct HostStringOpaque;
struct HostObjectOpaque;

// Opaque handles: one address word each.
using HostString = HostStringOpaque*;
using HostObject = HostObjectOpaque*;

// A host Boolean: one byte, passed in a full argument slot.
using HostBoolean = std::uint8_t;

// One argument word as the host passes it to a plug-in function.
using HostWord = AddressWord;

// Text encoding identifiers are host-defined unsigned 32-bit values.
using TextEncoding = Word32;

// Five words that the host fills with a string's bytes. Words 2 to 4 are the
// host's own and are never read by the plug-in.
struct HostStringData {
    const char* bytes;
    SignedWord32 length;
    AddressWord hostPrivate[3];
};

// The resolver the host hands to REALPluginMain: entry-point name -> address.
extern "C" {
typedef void* (*HostResolver)(const char* name);
}

// The handles are pointers on purpose: what is checked is the pointer's size.
// NOLINTNEXTLINE(bugprone-sizeof-expression)
static_assert(sizeof(HostString) == sizeof(AddressWord) && sizeof(HostObject) == sizeof(AddressWord),
              "handles are one address word");
#if !KORVAT_WIDTH_64
static_assert(sizeof(HostStringData) == 20, "HostStringData is five 32-bit words");
#else
static_assert(sizeof(HostStringData) == 40 && offsetof(HostStringData, hostPrivate) == 16);
#endif

}  // namespace korvat
