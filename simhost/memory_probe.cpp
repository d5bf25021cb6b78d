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
    std::uintptr_t at = from;
    while (out.size() < kTextLimit) {
        std::size_t chunk = static_cast<std::size_t>(kPage - (at & (kPage - 1)));
        unsigned char buffer[kPage];
        if (!read(buffer, at, chunk)) return out.empty() && at == from ? Text::Unreadable : Text::Unterminated;
        unsigned char* end = std::find(buffer, buffer + chunk, 0);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(end - buffer));
        if (end != buffer + chunk) return out.size() <= kTextLimit ? Text::Read : Text::Unterminated;
        at += chunk;
    }
    return Text::Unterminated;
}

}  // namespace simhost
