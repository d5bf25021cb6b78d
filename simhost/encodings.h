// Text conversions of the simulated host, done by the system's own converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simhost {

// True for the encodings the host can convert (not kREALTextEncodingUnknown).
bool isConvertible(std::uint32_t encoding);

// bytes converted from one encoding to another; nullopt when either encoding is
// not convertible, the input is invalid, or the target cannot represent it.
std::optional<std::string> convertText(std::string_view bytes, std::uint32_t from, std::uint32_t to);

// Size of one code unit (1, 2 or 4): the size of a string's terminator.
std::size_t unitSize(std::uint32_t encoding);

// A readable name, or nullptr.
const char* encodingName(std::uint32_t encoding);

}  // namespace simhost
