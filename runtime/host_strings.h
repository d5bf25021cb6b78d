// Building host strings from native bytes.
#pragma once

#include <cstdint>

#include "host/handles.h"

namespace korvat {

// A new host string (one reference, the caller's) from a NUL-terminated text,
// or null (also for null or empty text).
HostString CString2RB(const char* text, TextEncoding encoding);

// A new host string from count bytes, or null. 7-bit single-byte text is tagged
// ASCII; UTF-16 and UTF-32 come back as UTF-8. Runs inside the exception guard:
// no exception leaves it.
HostString REALBuildUnicodeString(const void* bytes, std::int64_t count, TextEncoding encoding);

// The UTF-16 and UTF-32 steps of REALBuildUnicodeString (UTF-8 result, owned by the caller).
HostString REALBuildUnicodeStringUTF16(const void* bytes, std::int64_t count);
HostString REALBuildUnicodeStringUTF32(const void* bytes, std::int64_t count);

// Writes count code points as UTF-16 into target (room for 2 * count + 1
// units) and a terminating zero unit; returns the units written before it.
std::int32_t UTF32ToUTF16(const std::uint32_t* source, std::int32_t count, std::uint16_t* target);

// While debugging: logs "Error: text is not ascii" for ASCII-tagged text with a
// byte of 0x80 or more. Text is not null (CString2RB checks it first).
void warnIfNotASCII(const char* text, std::int64_t length, TextEncoding encoding);

}  // namespace korvat
