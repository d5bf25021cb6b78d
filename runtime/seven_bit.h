// The one 7-bit test of text bytes, shared by string construction and the
// text accessor. The same answer as a byte-by-byte test, read in blocks so
// that the scan runs at memory speed; it never reads past the input
// (runtime/text_blocks.h has the loops and the choice of SSE2).
#pragma once

#include <cstddef>

#include "runtime/text_blocks.h"

namespace korvat {

inline bool isSevenBit(const void* bytes, std::size_t count) { return text_blocks::sevenBit(bytes, count); }

}  // namespace korvat
