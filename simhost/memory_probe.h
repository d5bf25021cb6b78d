// Whether memory may be read, asked of the operating system instead of by
// touching it: the simulated host checks every pointer word a plug-in hands it
// before following it, so a bad word is a recorded fault, never a crash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost {

// True when every byte of [address, address + bytes) is readable now.
bool readableMemory(const void* address, std::size_t bytes);

// Readability is a property of whole pages (no system has pages smaller than
// these): a range is readable when every page it touches is. Empty ranges
// are; null and wrapping ones are not.
inline constexpr std::uintptr_t kProbePage = 4096;
template <typename PageReadable>
bool everyPageReadable(std::uintptr_t from, std::size_t bytes, PageReadable pageReadable) {
    if (bytes == 0) return true;
    if (from == 0 || from + bytes < from) return false;
    const std::uintptr_t last = (from + bytes - 1) & ~(kProbePage - 1);
    for (std::uintptr_t page = from & ~(kProbePage - 1);; page += kProbePage) {
        if (!pageReadable(page)) return false;
        if (page == last) return true;
    }
}

// Reads a plug-in's memory after probing it. Pages found readable are
// remembered, so decoding a whole registration costs a few probes only; use
// one reader per decoding, while the plug-in cannot unmap anything.
class MemoryReader {
public:
    // Copies bytes out; false (and nothing copied) when any byte is unreadable.
    bool read(void* out, std::uintptr_t from, std::size_t bytes);
    bool readable(std::uintptr_t from, std::size_t bytes);

    enum class Text { Read, Unreadable, Unterminated };
    // A NUL-terminated byte string of at most kTextLimit bytes.
    Text readText(std::uintptr_t from, std::string& out);
    static constexpr std::size_t kTextLimit = 1 << 16;

private:
    bool pageReadable(std::uintptr_t page);
    // Pages known readable, replaced round-robin; 0 is never a readable page.
    // Held inline: a decoding allocates nothing for it.
    std::array<std::uintptr_t, 64> pages_{};
    std::size_t nextPage_ = 0;
};

}  // namespace simhost
