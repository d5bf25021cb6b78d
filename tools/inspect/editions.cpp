/*
 * Works out from a binary's first bytes which platform, architecture and width it was built for,
 * and puts into words why this process cannot load it. unloadableBecause reads the header, kindOf
 * decodes it, and ownKind supplies the kind it must equal. On a mismatch, inspectorFor searches
 * the edition list for the same three values. These are compared as plain strings and numbers, so
 * kindOf, ownKind and the list behind editions must spell platforms and architectures alike.
 */
#include "tools/inspect/editions.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace inspect {
namespace {

// Goes from the last byte to the first, so the first ends up lowest: 4c 01 gives 0x01 << 8 | 0x4c
// = 0x14c. The caller must have checked that count bytes are there.
std::uint32_t little(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// "a 64-bit Windows DLL (x86-64)"; plural: "64-bit Windows DLLs (x86-64)".
std::string kindWords(const BinaryKind& kind, bool plural) {
    std::string what = kind.platform == "windows" ? "Windows DLL" : "Linux shared library";
    if (plural) what = kind.platform == "windows" ? "Windows DLLs" : "Linux shared libraries";
    return (plural ? "" : "a ") + std::to_string(kind.width) + "-bit " + what + " (" + kind.architecture + ")";
}

// ELF: the class byte gives the width, e_machine the architecture. PE: the
// machine word of the COFF header and the optional header's magic.
std::optional<BinaryKind> kindOf(const std::string& header) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    // Twenty bytes reach just past the two-byte machine word at offset 18. The magic is split into
    // two literals because a hex escape swallows every hex digit after it, and E is one.
    if (header.size() >= 20 && header.compare(0, 4,
                                              "\x7f"
                                              "ELF") == 0) {
        BinaryKind kind{"linux", "", bytes[4] == 2 ? 64 : 32};
        switch (little(bytes + 18, 2)) {
            case 3: kind.architecture = "x86"; break;
            case 62: kind.architecture = "x86-64"; break;
            case 40: kind.architecture = "armhf"; break;
            case 183: kind.architecture = "aarch64"; break;
            // An unlisted machine still yields a kind, so the message can give its number.
            default: kind.architecture = "machine " + std::to_string(little(bytes + 18, 2)); break;
        }
        return kind;
    }
    if (header.size() >= 0x40 && header.compare(0, 2, "MZ") == 0) {
        std::uint32_t pe = little(bytes + 0x3c, 4);
        // The header has at least 64 bytes here, so the subtraction cannot wrap. The furthest read
        // below is byte pe + 25; with 4096 bytes read, the largest offset accepted is 4070. The
        // explicit length keeps the signature's two zero bytes.
        if (pe > header.size() - 26 || header.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
        BinaryKind kind{"windows", "", little(bytes + pe + 24, 2) == 0x20b ? 64 : 32};
        switch (little(bytes + pe + 4, 2)) {
            case 0x14c: kind.architecture = "x86"; break;
            case 0x8664: kind.architecture = "x86-64"; break;
            case 0xaa64: kind.architecture = "aarch64"; break;
            default: kind.architecture = "machine " + std::to_string(little(bytes + pe + 4, 2)); break;
        }
        return kind;
    }
    return std::nullopt;
}

// The inspector of the edition that `kind` is, as a user runs it.
std::string inspectorFor(const BinaryKind& kind) {
    for (const Edition& e : editions()) {
        if (e.platform != kind.platform || e.architecture != kind.architecture || e.width != kind.width) continue;
        std::string program = "build/" + e.preset + "/tools/inspect/korvat-inspect";
        if (e.platform == "windows") return "the " + e.name + " edition's inspector, " + program + ".exe (under Wine)";
        return "the " + e.name + " edition's inspector, " + program;
    }
    return "no edition's inspector: editions.txt has no edition of that kind";
}

}  // namespace

const std::vector<Edition>& editions() {
    // Parsed once, on the first call; later calls return the same vector.
    static const std::vector<Edition> list = [] {
        std::vector<Edition> out;
        std::istringstream all(KORVAT_EDITIONS);
        std::string line;
        while (std::getline(all, line, '|')) {
            std::istringstream fields(line);
            Edition e;
            // Fields are split at white space, so none can contain a blank. An entry with fewer
            // than six fields, or a width that is no number, is left out.
            if (fields >> e.name >> e.platform >> e.architecture >> e.width >> e.preset >> e.folder)
                out.push_back(std::move(e));
        }
        return out;
    }();
    return list;
}

BinaryKind ownKind() {
    BinaryKind kind;
#if defined(_WIN32)
    kind.platform = "windows";
#else
    kind.platform = "linux";
#endif
#if defined(__x86_64__)
    kind.architecture = "x86-64";
#elif defined(__i386__)
    kind.architecture = "x86";
#elif defined(__aarch64__)
    kind.architecture = "aarch64";
#elif defined(__arm__)
    kind.architecture = "armhf";
#else
#error "an architecture the inspector does not know"
#endif
    kind.width = static_cast<int>(sizeof(void*) * 8);
    return kind;
}

std::optional<std::string> unloadableBecause(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot open " + path + ": " + std::strerror(errno);
    std::string header(4096, '\0');
    file.read(&header[0], static_cast<std::streamsize>(header.size()));
    // A file shorter than the buffer is cut to the bytes really read, so kindOf's size checks see
    // the true length.
    header.resize(static_cast<std::size_t>(file.gcount()));
    std::optional<BinaryKind> kind = kindOf(header);
    BinaryKind own = ownKind();
    if (!kind)
        return path +
               " is not a plug-in binary: it is neither a Windows DLL nor a Linux shared library (this inspector "
               "loads " +
               kindWords(own, true) + ")";
    if (kind->platform == own.platform && kind->architecture == own.architecture && kind->width == own.width)
        return std::nullopt;
    return path + " is " + kindWords(*kind, false) + "; this inspector loads " + kindWords(own, true) +
           " only: " + inspectorFor(*kind) + " loads it";
}

}  // namespace inspect
