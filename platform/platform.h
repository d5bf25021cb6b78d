// The operating-system layer: debug output, the zero-filled block allocator,
// the tick clock and the time of the last input. Behind this header, one file
// of primitives per system (system_linux.cpp, system_windows.cpp); on Linux
// the input time's sources have files of their own (input_linux.h).
#pragma once

#include <cstdint>

namespace korvat::platform {

// The system's name as users know it ("Windows", "Linux").
const char* systemName();

// Hands one NUL-terminated line to the system's debug-output channel
// (OutputDebugStringA on Windows; one write to standard error elsewhere).
void debugOutput(const char* line);

// A block of count zero bytes, or null when count is 0, negative, above
// 0x7FFFFFFF, or memory is short. Given back with freeBlock (null is ignored).
void* allocateBlock(std::int64_t count);
void freeBlock(void* block);

// Milliseconds since the system started, wrapping after 2^32 - 1.
std::uint32_t tickCount();

// The tick count of the last user input, on the same clock as tickCount: never
// later than a tickCount read after this call. False when the system cannot
// tell (the value is then left unchanged). On Linux, in a Wayland session
// (WAYLAND_DISPLAY set) GNOME's idle monitor on the session bus tells, else
// the compositor's idle notifications, else nothing; in an X session the X
// server of DISPLAY, through its screen-saver extension. No call waits longer
// than 150 ms for a bus or a compositor.
bool lastInputTick(std::uint32_t* tick);

// What each source of the input time found at its last try (for the Debugging
// log and the inspector), in the order the sources are asked. Linux: the X
// server, GNOME's monitor, the compositor; Windows: GetLastInputInfo.
struct InputSourceState {
    const char* source = "";    // "X server", "GNOME's monitor", "compositor", "GetLastInputInfo"
    const char* outcome = "";   // "not asked", "answered", "failed"
    const char* step = "";      // where a failure happened ("connect", "call"...), else ""
    char cause[160] = {};       // why, in the peer's words where it gave any; else ""
    std::uint32_t changes = 0;  // how often outcome, step or cause changed so far
};
constexpr int kMaxInputSources = 3;
// Fills states with what the last call found (taking the lock of the calls,
// briefly); the number of sources.
int inputSourceStates(InputSourceState (&states)[kMaxInputSources]);

}  // namespace korvat::platform
