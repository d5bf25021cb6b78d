// The plug-in's own printf subset (%s, %d, %u, %p, %%), so that a line comes out
// byte-identical on every build whatever the C runtime does with %p or with
// truncation. %d takes a signed 32-bit value, %u an unsigned one, %p a pointer
// written as zero-padded upper-case hex, two digits per byte, no prefix; a null
// %s is written as "(null)".
#pragma once

#include <cstdarg>
#include <cstddef>

namespace korvat {

// Formats into buffer (size bytes, size > 0): writes at most size - 1 characters
// and a NUL. Returns the length the whole output has, written or not.
std::size_t formatInto(char* buffer, std::size_t size, const char* format, std::va_list arguments);

// Formatting that never overruns its buffer: when the text fits (with its NUL)
// it is written and its length returned; otherwise the buffer holds the empty
// string and -1 is returned.
int formatBounded(char* buffer, std::size_t size, const char* format, ...);

}  // namespace korvat
