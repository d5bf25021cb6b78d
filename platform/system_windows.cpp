/*
 * Answers the platform queries with direct Win32 calls and keeps no state between them.
 */
#include <windows.h>

#include "platform/system.h"

namespace korvat::platform::system {

const char* name() { return "Windows"; }

void debugOutput(const char* line) { OutputDebugStringA(line); }

void* allocateZeroed(std::uint32_t bytes) { return GlobalAlloc(GMEM_ZEROINIT, bytes); }  // GPTR = fixed, 0x40

void release(void* block) { GlobalFree(block); }

std::uint32_t tickCount() { return GetTickCount(); }

bool lastInputTick(std::uint32_t* tick) {
    LASTINPUTINFO info;
    info.cbSize = sizeof info;
    info.dwTime = 0;
    // On failure *tick keeps the caller's old value, so it means something only after a true
    // return.
    if (!GetLastInputInfo(&info)) return false;
    *tick = info.dwTime;
    return true;
}

}  // namespace korvat::platform::system
