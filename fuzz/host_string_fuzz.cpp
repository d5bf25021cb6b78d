// Building host strings from random bytes: REALBuildUnicodeString and
// CString2RB with any count (exact, shorter, 0, negative, above 31 bits), any
// encoding, any host version, hosts lacking string entry points, a failing
// conversion block, and the log on or off. The result is a valid host string
// or null; when the host has every entry point it holds the bytes and tag the
// rules give; nothing is left referenced or allocated.
#include "fuzz/fuzz_host.h"
#include "runtime/host_strings.h"

namespace {

using namespace korvat;

bool singleByte(TextEncoding e) {
    return e == kREALTextEncodingMacRoman || e == kREALTextEncodingISOLatin1 || e == kREALTextEncodingWindowsLatin1 ||
           e == kREALTextEncodingUnknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::optional<double> version = fuzz::hostVersion(in.byte());
    std::uint8_t flags = in.byte();
    std::uint8_t missingMask = in.byte();
    std::uint8_t failAt = in.byte() % 4;
    TextEncoding encoding = fuzz::encoding(in.byte(), in);
    std::uint8_t countMode = in.byte();
    std::string bytes = in.rest();

    fuzz::InProcessHost scope(version);
    // Entry points whose absence leaves the host balanced (the release entry stays).
    static const char* const removable[] = {"REALBuildString", "REALBuildStringWithEncoding", "REALSetStringEncoding",
                                            "REALConvertString"};
    for (int i = 0; i < 4; ++i)
        if (missingMask & (1u << i)) scope.host.missing.insert(removable[i]);
    scope.platform.failAt = failAt;
    setDebugging(flags & 1);

    HostString result;
    std::string expectedBytes = bytes;
    if (flags & 2) {
        expectedBytes = bytes.substr(0, bytes.find('\0'));
        result = CString2RB(bytes.c_str(), encoding);
    } else {
        std::int64_t count = static_cast<std::int64_t>(bytes.size());
        switch (countMode % 6) {
            case 0: break;
            case 1: count = count / 2; break;
            case 2: count = 0; break;
            case 3: count = -static_cast<std::int64_t>(countMode); break;
            case 4: count = 0x80000000LL + countMode; break;  // refused before any byte is read
            case 5: count = 0x7FFFFFFFLL + 1 + (static_cast<std::int64_t>(countMode) << 32); break;
        }
        if (count >= 0 && count <= static_cast<std::int64_t>(bytes.size())) expectedBytes = bytes.substr(0, count);
        result = REALBuildUnicodeString(bytes.empty() ? nullptr : bytes.data(), count, encoding);
    }

    if (result) {
        simhost::SimString* s = scope.host.find(result, "fuzz result");
        fuzz::check(s != nullptr, "the result is no host string");
        bool complete = scope.host.missing.empty();
        bool built = encoding == kREALTextEncodingUTF8 || encoding == kREALTextEncodingASCII || singleByte(encoding);
        if (complete && built) {
            fuzz::check(scope.host.textOf(result) == expectedBytes, "the host string holds other bytes");
            TextEncoding tag =
                singleByte(encoding) && fuzz::sevenBit(expectedBytes) ? kREALTextEncodingASCII : encoding;
            fuzz::check(scope.host.encodingOf(result) == tag, "the host string has the wrong tag");
        }
        if (complete && (encoding == kREALTextEncodingUTF16 || encoding == kREALTextEncodingUTF32))
            fuzz::check(scope.host.encodingOf(result) == kREALTextEncodingUTF8, "wide text not turned into UTF-8");
        scope.host.release(result);
    }
    scope.verify();
    return 0;
}
