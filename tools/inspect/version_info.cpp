/*
 * Finds the version a built plug-in carries in its own file, without running its code. On Windows
 * the system's version functions look it up in the resource block. Elsewhere the whole file is
 * read into memory, and its identification bytes must settle word size and byte order before the
 * program headers can be walked to the note segments. Failure on either path comes back as
 * nullopt, with no reason attached.
 */
#include "tools/inspect/version_info.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace inspect {

#ifndef _WIN32
namespace {

// The bytes of an ELF file, read at the file's own byte order; every read
// outside the file comes back as false.
class ElfBytes {
public:
    explicit ElfBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    // Set after construction, because the file's order is known only once its identification bytes
    // are read.
    bool bigEndian = false;

    bool read(std::uint64_t at, int size, std::uint64_t& value) const {
        // Subtracting after the first comparison keeps a huge offset from wrapping round, as at +
        // size could. On failure value is left untouched.
        if (size <= 0 || at > bytes_.size() || bytes_.size() - at < static_cast<std::uint64_t>(size)) return false;
        value = 0;
        for (int i = 0; i < size; ++i) {
            // Takes the most significant byte first: little-endian 34 12 yields 12, then 34, so
            // 0x1234.
            const std::uint64_t byte = bytes_[at + (bigEndian ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        return true;
    }
    std::string text(std::uint64_t at, std::uint64_t size) const {
        if (at > bytes_.size() || bytes_.size() - at < size) return {};
        const char* start = reinterpret_cast<const char*>(bytes_.data() + at);
        return std::string(start, strnlen(start, size));
    }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// The note korvat_version_note (cmake/LinuxImage.cmake) puts into every Linux
// build: name "Korvat", type 1, the version as text, in a PT_NOTE segment.
std::optional<std::string> noteVersion(const ElfBytes& elf, bool wide) {
    std::uint64_t phoff = 0, phentsize = 0, phnum = 0;
    if (!elf.read(wide ? 32 : 28, wide ? 8 : 4, phoff) || !elf.read(wide ? 54 : 42, 2, phentsize) ||
        !elf.read(wide ? 56 : 44, 2, phnum))
        return std::nullopt;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t header = phoff + i * phentsize;
        std::uint64_t type = 0, offset = 0, size = 0, align = 0;
        if (!elf.read(header, 4, type)) return std::nullopt;
        if (type != 4) continue;  // PT_NOTE
        if (!elf.read(header + (wide ? 8 : 4), wide ? 8 : 4, offset) ||
            !elf.read(header + (wide ? 32 : 16), wide ? 8 : 4, size) ||
            !elf.read(header + (wide ? 48 : 28), wide ? 8 : 4, align))
            return std::nullopt;
        const std::uint64_t pad = align == 8 ? 8 : 4;
        // With pad 4, a 7-byte name takes 8 bytes, so the descriptor starts 20 bytes into the
        // note; a 6-byte version then puts the next note at 28.
        auto padded = [pad](std::uint64_t n) { return (n + pad - 1) / pad * pad; };
        for (std::uint64_t at = offset; at + 12 <= offset + size;) {
            std::uint64_t nameSize = 0, descSize = 0, noteType = 0;
            if (!elf.read(at, 4, nameSize) || !elf.read(at + 4, 4, descSize) || !elf.read(at + 8, 4, noteType))
                return std::nullopt;
            const std::uint64_t name = at + 12;
            const std::uint64_t desc = name + padded(nameSize);
            // The size 7 counts the NUL after the six letters, which text() drops.
            if (noteType == 1 && nameSize == 7 && elf.text(name, nameSize) == "Korvat") {
                std::string version = elf.text(desc, descSize);
                if (!version.empty()) return version;
            }
            at = desc + padded(descSize);
            // Sizes that lead past the end of the file give up this segment only; later headers
            // are still tried.
            if (at > elf.size()) break;
        }
    }
    return std::nullopt;
}

}  // namespace
#endif

std::optional<std::string> pluginVersion(const std::string& path) {
#ifdef _WIN32
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::nullopt;
    // The table the first translation names, whatever language it is in.
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation))
        return std::nullopt;
    char query[64];
    // Language 0x0409 with code page 0x04B0 gives the key 040904B0; the leading zeros are part of
    // it.
    wsprintfA(query, "\\StringFileInfo\\%04X%04X\\ProductVersion", translation->language, translation->codePage);
    void* value = nullptr;
    if (!VerQueryValueA(block.data(), query, &value, &length) || value == nullptr || length == 0) return std::nullopt;
    // value points into block, which is gone after the return, so the text is copied.
    return std::string(static_cast<const char*>(value));
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses round the first iterator keep this from parsing as a function
    // declaration.
    ElfBytes elf(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::uint64_t magic = 0, elfClass = 0, data = 0;
    // Read this way, the leading bytes 7F 45 4C 46 compare as one number for files of either
    // order; the file's own order is set below.
    elf.bigEndian = true;
    if (!elf.read(0, 4, magic) || magic != 0x7F454C46u || !elf.read(4, 1, elfClass) || !elf.read(5, 1, data))
        return std::nullopt;
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return std::nullopt;
    elf.bigEndian = data == 2;
    return noteVersion(elf, elfClass == 2);
#endif
}

const char* inspectorVersion() { return KORVAT_VERSION; }

}  // namespace inspect
