// What every fuzz target shares: a reader over the input bytes, and a
// simulated host around the linked-in plug-in for one input, which ends the
// run (a crash libFuzzer records) when the host is left unbalanced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host/binding.h"
#include "host/encodings.h"
#include "host/startup.h"
#include "platform/control.h"
#include "runtime/log.h"
#include "simhost/platform_control.h"
#include "simhost/simhost.h"

extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace fuzz {

// The plain model of the 7-bit test the plug-in speeds up.
inline bool sevenBit(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return false;
    return true;
}

// Reads the input front to back; past its end every read gives 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return w;
    }
    // Up to n bytes (fewer at the end).
    std::string take(std::size_t n) {
        n = n < size_ - at_ ? n : size_ - at_;
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    std::string rest() { return take(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The host versions the plug-in tells apart, around each threshold.
inline std::optional<double> hostVersion(std::uint8_t choice) {
    static const std::optional<double> versions[] = {std::nullopt, 2010.0,  2012.0,  2013.0, 2013.03,
                                                     2013.04,      2019.02, 2021.03, 3000.0, 2012.999};
    return versions[choice % (sizeof versions / sizeof versions[0])];
}

// An encoding from the host's table, or (for choices past it) any 32-bit value.
inline korvat::TextEncoding encoding(std::uint8_t choice, Input& in) {
    using namespace korvat;
    static const TextEncoding table[] = {
        kREALTextEncodingMacRoman, kREALTextEncodingUTF16,   kREALTextEncodingISOLatin1, kREALTextEncodingWindowsLatin1,
        kREALTextEncodingASCII,    kREALTextEncodingUnknown, kREALTextEncodingUTF8,      kREALTextEncodingUTF32,
        kREALTextEncodingUTF16BE,  kREALTextEncodingUTF16LE, kREALTextEncodingUTF32BE,   kREALTextEncodingUTF32LE};
    constexpr unsigned count = sizeof table / sizeof table[0];
    if (choice % 16 < count) return table[choice % 16];
    return in.word();
}

[[noreturn]] inline void fail(const std::string& what) {
    if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(what.c_str());
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

inline void check(bool condition, const std::string& what) {
    if (!condition) fail(what);
}

// One input's host, with the process-wide state of the plug-in as at load.
class InProcessHost {
public:
    explicit InProcessHost(std::optional<double> version) : host(version) {
        korvat::host::resetBinding();
        korvat::hostVersion = version.value_or(0.0);
        korvat::definitionVersion = korvat::definitionVersionFor(korvat::hostVersion);
        korvat::partName = "Korvat";
        korvat::setDebugging(0);
        KorvatPlatformControl table = platform.table();
        KorvatSetPlatformControl(&table);
        korvat::host::setResolver(host.resolver());
    }
    ~InProcessHost() {
        korvat::setDebugging(0);
        KorvatSetPlatformControl(nullptr);
        korvat::host::resetBinding();
    }
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    // Every reference given back, no protocol fault, no block left over.
    void verify() {
        host.clearRaised();
        std::string report = host.balanceReport();
        check(report.empty(), "host not balanced:\n" + report);
        check(platform.outstanding.empty(),
              std::to_string(platform.outstanding.size()) + " block(s) of the plug-in never given back");
    }

    simhost::SimHost host;
    simhost::PlatformControl platform;
};

}  // namespace fuzz
