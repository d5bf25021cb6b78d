// The host's widths, stated once for both editions.
//
// The host reads every value it exchanges with the plug-in at one of three
// widths. Records, instance data, entry-point signatures and member functions
// are written in these names only, so the 32-bit (x86) and 64-bit (x64)
// editions differ here and nowhere else:
//  - AddressWord: pointers to text, records and arrays, function addresses,
//    host handles, and every reserved or opaque word the plug-in only copies.
//    4 bytes on x86, 8 on x64.
//  - Word32 / SignedWord32: versions, counts, flags, sizes, offsets, param,
//    encodings and byte counts at the C level. 4 bytes on both.
//  - HostInteger: the host language's Integer, in every value the catalogue
//    declares "as Integer" (results, parameters, byref variables, fields) and
//    in the Integers the plug-in exchanges with the host's own methods. It is
//    signed and as wide as an address: a result of -1 is -1 in all its bits.
// Int64/UInt64 stay 64-bit, Boolean one byte, Double a double, everywhere.
#pragma once

#include <cstdint>

// For layout checks in preprocessor conditions: 1 on the 64-bit edition.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define KORVAT_EDITION_64 0
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define KORVAT_EDITION_64 1
#else
#error "only 32-bit and 64-bit editions exist"
#endif

namespace korvat {

using AddressWord = std::uintptr_t;
using Word32 = std::uint32_t;
using SignedWord32 = std::int32_t;
using HostInteger = std::intptr_t;

// The edition this build is.
inline constexpr bool kEdition64 = KORVAT_EDITION_64;

static_assert(sizeof(AddressWord) == sizeof(void*) && sizeof(AddressWord) == sizeof(void (*)()),
              "an address word holds data and function addresses");
static_assert(sizeof(HostInteger) == (kEdition64 ? 8 : 4), "Integer is 32-bit on x86 and 64-bit on x64");
static_assert(sizeof(Word32) == 4 && sizeof(SignedWord32) == 4);

}  // namespace korvat
