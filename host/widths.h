// The host's widths, stated once for both (32-bit and 64-bit builds).
//
// The host reads every value it exchanges with the plug-in at one of three
// widths. Records, instance data, entry-point signatures and member functions
// are written in these names only, so a 32-bit build and a 64-bit one
// differ here and nowhere else:
//  - AddressWord: pointers to text, records and arrays, function addresses,
//    host handles, and every reserved or opaque word the plug-in only copies.
//    4 bytes in a 32-bit build, 8 in a 64-bit one.
//  - Word32 / SignedWord32: versions, counts, flags, sizes, offsets, param,
//    encodings and byte counts at the C level. 4 bytes on both.
//  - HostInteger: the host language's Integer, in every value the catalogue
//    declares "as Integer" (results, parameters, byref variables, fields) and
//    in the Integers the plug-in exchanges with the host's own methods. It is
//    signed and as wide as an address: a result of -1 is -1 in all its bits.
// Int64/UInt64 stay 64-bit, Boolean one byte, Double a double, everywhere.
#pragma once

#include <cstdint>

// For layout checks in preprocessor conditions: 1 in a 64-bit build.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define KORVAT_WIDTH_64 0
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define KORVAT_WIDTH_64 1
#else
#error "only 32-bit and 64-bit builds exist"
#endif

namespace korvat {

using AddressWord = std::uintptr_t;
using Word32 = std::uint32_t;
using SignedWord32 = std::int32_t;
using HostInteger = std::intptr_t;

// The width this build is (the editions of one width are built alike).
inline constexpr bool kWidth64 = KORVAT_WIDTH_64;

static_assert(sizeof(AddressWord) == sizeof(void*) && sizeof(AddressWord) == sizeof(void (*)()),
              "an address word holds data and function addresses");
static_assert(sizeof(HostInteger) == (kWidth64 ? 8 : 4), "Integer is as wide as an address");
static_assert(sizeof(Word32) == 4 && sizeof(SignedWord32) == 4);

}  // namespace korvat
