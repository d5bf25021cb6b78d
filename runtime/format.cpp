/*
 * Walks the format once and sends each output character through one bounded sink, which goes on
 * counting after the buffer is full. That count lets formatInto cut the text yet return its full
 * length, and lets formatBounded turn a cut into an empty string and -1.
 */
#include "runtime/format.h"

#include <cstdint>

namespace korvat {
namespace {

struct Output {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    void put(char c) {
        // The + 1 keeps the last byte for the NUL: with size 4, "abcdef" stores "abc" while length
        // reaches 6.
        if (length + 1 < size) buffer[length] = c;
        ++length;
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
};

void putUnsigned(Output& out, std::uint32_t value) {
    char digits[10];
    int n = 0;
    // Digits come out lowest first, at most ten (4294967295); testing after the first one makes 0
    // print as "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) out.put(digits[--n]);
}

void putPointer(Output& out, const void* pointer) {
    static const char hex[] = "0123456789ABCDEF";
    auto value = reinterpret_cast<std::uintptr_t>(pointer);
    // Starts at the top four bits, so leading zeros are kept: a 64-bit pointer begins at shift 60
    // and gives 16 digits.
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4)
        out.put(hex[(value >> shift) & 0xF]);
}

}  // namespace

std::size_t formatInto(char* buffer, std::size_t size, const char* format, std::va_list arguments) {
    Output out{buffer, size};
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        switch (*++f) {
            case 's': {
                const char* text = va_arg(arguments, const char*);
                out.put(text ? text : "(null)");
                break;
            }
            case 'd': {
                std::int32_t value = va_arg(arguments, std::int32_t);
                if (value < 0) {
                    out.put('-');
                    // Unsigned negation also covers -2147483648, whose magnitude does not fit a
                    // signed 32-bit value.
                    putUnsigned(out, 0u - static_cast<std::uint32_t>(value));
                } else {
                    putUnsigned(out, static_cast<std::uint32_t>(value));
                }
                break;
            }
            case 'u': putUnsigned(out, va_arg(arguments, std::uint32_t)); break;
            case 'p': putPointer(out, va_arg(arguments, const void*)); break;
            case '%': out.put('%'); break;
            case '\0':
                // Steps back onto the %, so that the loop's ++f lands on the NUL and ends there
                // instead of passing it.
                --f;
                out.put('%');
                break;  // a lone % at the end stays as it is
            default:
                out.put('%');
                out.put(*f);
                break;
        }
    }
    if (size) buffer[out.length < size ? out.length : size - 1] = '\0';
    return out.length;
}

// The host's printf-style contract for debug text: a C variadic function.
int formatBounded(char* buffer, std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    if (!buffer || size == 0) return -1;
    std::va_list arguments;
    va_start(arguments, format);
    std::size_t length = formatInto(buffer, size, format, arguments);
    va_end(arguments);
    if (length >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<int>(length);
}

}  // namespace korvat
