// Windows: VirtualQuery tells a region's state and protection without
// touching it; readable means committed, not a guard page, and one of the
// protections that allow reading.
#include <windows.h>

#include "simhost/memory_probe.h"

namespace simhost {
namespace {

bool allowsReading(DWORD protect) {
    if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protect & readable) != 0;
}

}  // namespace

bool readableMemory(const void* address, std::size_t bytes) {
    auto from = reinterpret_cast<std::uintptr_t>(address);
    if (bytes == 0) return true;
    if (from == 0 || from + bytes < from) return false;
    std::uintptr_t at = from, end = from + bytes;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) return false;
        if (info.State != MEM_COMMIT || !allowsReading(info.Protect)) return false;
        std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (regionEnd <= at) return false;
        at = regionEnd;
    }
    return true;
}

}  // namespace simhost
