// The host's text encoding identifiers that the plug-in tells apart
// (low 16 bits: base encoding; bits 26-31: Unicode format). They are the
// host's values, like its handles, so they sit beside them for every layer
// and for the simulated host. Only whole values are ever compared.
#pragma once

#include "host/handles.h"

namespace korvat {

inline constexpr TextEncoding kREALTextEncodingMacRoman = 0x00000000u;
inline constexpr TextEncoding kREALTextEncodingUTF16 = 0x00000100u;  // machine byte order
inline constexpr TextEncoding kREALTextEncodingISOLatin1 = 0x00000201u;
inline constexpr TextEncoding kREALTextEncodingWindowsLatin1 = 0x00000500u;
inline constexpr TextEncoding kREALTextEncodingASCII = 0x00000600u;
inline constexpr TextEncoding kREALTextEncodingUnknown = 0x0000FFFFu;
inline constexpr TextEncoding kREALTextEncodingUTF8 = 0x08000100u;
inline constexpr TextEncoding kREALTextEncodingUTF32 = 0x0C000100u;  // machine byte order
inline constexpr TextEncoding kREALTextEncodingUTF16BE = 0x10000100u;
inline constexpr TextEncoding kREALTextEncodingUTF16LE = 0x14000100u;
inline constexpr TextEncoding kREALTextEncodingUTF32BE = 0x18000100u;
inline constexpr TextEncoding kREALTextEncodingUTF32LE = 0x1C000100u;

}  // namespace korvat
