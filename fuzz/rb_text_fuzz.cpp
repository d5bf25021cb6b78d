// The text accessor over random strings: any bytes in any encoding (or no
// string), hosts of any version that lack entry points or hand back text
// without its terminator, a failing allocator, the log on or off. getUTF8
// always gives the same terminated text; 7-bit and UTF-8 text comes back as it
// is when the host has what the accessor needs; destruction gives back every
// reference, record and block.
#include "fuzz/fuzz_host.h"
#include "runtime/rb_text.h"

using namespace korvat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::optional<double> version = fuzz::hostVersion(in.byte());
    std::uint8_t flags = in.byte();
    std::uint8_t missingMask = in.byte();
    std::uint8_t failAt = in.byte() % 6;
    TextEncoding encoding = fuzz::encoding(in.byte(), in);
    std::string bytes = in.rest();

    fuzz::InProcessHost scope(version);
    // Entry points whose absence leaves the host balanced: the accessor's
    // reference and record entries come in pairs, and a pair stays whole.
    static const char* const removable[] = {
        "PluginGetStringData",         "StringGetCString",  "REALLoadGlobalMethod", "REALGetStringEncoding",
        "REALBuildStringWithEncoding", "REALConvertString", "REALBuildString",      "REALSetStringEncoding"};
    for (int i = 0; i < 8; ++i)
        if (missingMask & (1u << i)) scope.host.missing.insert(removable[i]);
    scope.host.omitDataTerminator = flags & 2;
    setDebugging(flags & 1);

    HostString string = (flags & 4) ? nullptr : scope.host.makeString(bytes, encoding);
    scope.platform.failAt = failAt;
    {
        rbText text(string);
        const char* first = text.getUTF8();
        fuzz::check(first != nullptr, "getUTF8 gave null");
        std::size_t length = std::strlen(first);  // read to its terminator, within the block
        fuzz::check(text.getUTF8() == first, "getUTF8 gave another pointer the second time");
        std::string got(first, length);
        if (!string) fuzz::check(got.empty(), "text without a string");
        bool bytesAsTheyAre = encoding == kREALTextEncodingUTF8 || encoding == kREALTextEncodingASCII;
        if (string && failAt == 0 && scope.host.missing.empty() && bytes.find('\0') == std::string::npos) {
            if (bytesAsTheyAre && fuzz::sevenBit(bytes)) fuzz::check(got == bytes, "7-bit text changed");
            if (encoding == kREALTextEncodingUTF8 && scope.host.convert(string, kREALTextEncodingUTF8))
                fuzz::check(got == bytes, "UTF-8 text changed");
        }
        // The log's host-string shape reads the string through an accessor of its own.
        if (flags & 8) debugMessage("fuzz", string);
    }
    if (string) scope.host.release(string);
    scope.verify();
    return 0;
}
