// formatBounded against a plain model of the plug-in's format subset: any
// format with %s, %% and unknown conversions, up to four string arguments
// (missing ones null), buffers of 1 to 1100 bytes; and %d/%u/%p with any
// values. The buffer is a heap block of exactly its size, so a write past it
// is caught.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "runtime/format.h"

namespace {

// The format made safe to call: %d, %u and %p become %s, and past the fourth
// conversion every % becomes %% (only %s reads an argument).
std::string safeFormat(std::string format) {
    std::string out;
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (next == 'd' || next == 'u' || next == 'p') next = 's';
        if (next == 's' && conversions == 4) next = '%';
        if (next == 's') ++conversions;
        out += '%';
        if (next != '\0') out += next;
        ++i;
    }
    return out;
}

std::string model(const std::string& format, const char* const* arguments) {
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 == format.size()) {
            out += '%';
            break;
        }
        char next = format[++i];
        if (next == 's') {
            const char* a = arguments[used++];
            out += a ? a : "(null)";
        } else if (next == '%') {
            out += '%';
        } else {
            out += '%';
            out += next;
        }
    }
    return out;
}

void expectBounded(const std::vector<char>& buffer, int result, const std::string& expected) {
    if (expected.size() >= buffer.size()) {
        fuzz::check(result == -1, "too long a text not refused");
        fuzz::check(buffer[0] == '\0', "a refused text leaves something in the buffer");
    } else {
        fuzz::check(result == static_cast<int>(expected.size()), "wrong length returned");
        fuzz::check(std::memcmp(buffer.data(), expected.data(), expected.size()) == 0, "wrong text written");
        fuzz::check(buffer[expected.size()] == '\0', "text not terminated");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::size_t bufferSize = 1 + (in.byte() | in.byte() << 8) % 1100;
    std::uint8_t mode = in.byte();
    std::vector<char> buffer(bufferSize, '\x55');

    if (mode % 4 == 3) {
        std::int32_t d = static_cast<std::int32_t>(in.word());
        std::uint32_t u = in.word();
        auto p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(in.word()) * 0x10001u);
        int result = korvat::formatBounded(buffer.data(), buffer.size(), "%d|%u|%p", d, u, p);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%" PRId32 "|%" PRIu32 "|%0*" PRIXPTR, d, u,
                      static_cast<int>(2 * sizeof(void*)), reinterpret_cast<std::uintptr_t>(p));
        expectBounded(buffer, result, expected);
        return 0;
    }

    // The rest: a format and up to four arguments, separated by zero bytes.
    std::string rest = in.rest();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 5) {
        std::size_t end = rest.find('\0', start);
        parts.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string format = safeFormat(parts[0]);
    const char* arguments[4] = {nullptr, nullptr, nullptr, nullptr};
    for (std::size_t i = 1; i < parts.size(); ++i) arguments[i - 1] = parts[i].c_str();
    int result = korvat::formatBounded(buffer.data(), buffer.size(), format.c_str(), arguments[0], arguments[1],
                                       arguments[2], arguments[3]);
    expectBounded(buffer, result, model(format, arguments));
    return 0;
}
