// The part of the probe common to every system: the page cache, and reads
// that are not instrumented, since the bytes a host reads (padding, words past
// a record the plug-in made too short) are checked by the host, not by the
// sanitizer.
#include "simhost/memory_probe.h"

#include <algorithm>

namespace simhost {
namespace {

constexpr std::uintptr_t kPage = kProbePage;

#if defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
void copyProbed(unsigned char* out, std::uintptr_t from, std::size_t bytes) {
    // Volatile keeps the loop from becoming an instrumented memcpy call.
    const volatile unsigned char* in = reinterpret_cast<const volatile unsigned char*>(from);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = in[i];
}

}  // namespace

bool MemoryReader::pageReadable(std::uintptr_t page) {
    if (page != 0 && std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return true;
    if (!readableMemory(reinterpret_cast<const void*>(page), kPage)) return false;
    pages_[nextPage_] = page;
    nextPage_ = (nextPage_ + 1) % pages_.size();
    return true;
}

bool MemoryReader::readable(std::uintptr_t from, std::size_t bytes) {
    return everyPageReadable(from, bytes, [this](std::uintptr_t page) { return pageReadable(page); });
}

bool MemoryReader::read(void* out, std::uintptr_t from, std::size_t bytes) {
    if (!readable(from, bytes)) return false;
    copyProbed(static_cast<unsigned char*>(out), from, bytes);
    return true;
}

MemoryReader::Text MemoryReader::readText(std::uintptr_t from, std::string& out) {
    out.clear();
    // Byte by byte up to the terminator and never past it: a text may end
    // right at the end of its block, and what follows is not the text's.
    for (std::uintptr_t at = from;; ++at) {
        if (at < from || !pageReadable(at & ~(kPage - 1))) return out.empty() ? Text::Unreadable : Text::Unterminated;
        unsigned char c;
        copyProbed(&c, at, 1);
        if (c == 0) return Text::Read;
        if (out.size() == kTextLimit) return Text::Unterminated;
        out.push_back(static_cast<char>(c));
    }
}

}  // namespace simhost
