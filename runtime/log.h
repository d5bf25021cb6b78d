// The diagnostics log and the Debugging switch.
//
// Lines go to the system's debug-output channel, one call per line, at most
// 4095 bytes. Two groups: errors in the definition tables are always written;
// every other line only while debugEnabled is on, and the site tests the switch
// before it computes the line's arguments (these routines never test it).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/handles.h"

namespace korvat {

// The switch: 0 off (at load), 1 on. Only setDebugging writes it.
extern std::atomic<std::uint8_t> debugEnabledFlag;
inline bool debugEnabled() { return debugEnabledFlag.load(std::memory_order_relaxed) != 0; }

// "ZVK Debug: ", the start of every debugMessage line.
extern const char* const debugPrefix;

extern "C" {
// The hidden Debugging property's accessors, as the host calls them.
void setDebugging(HostBoolean value);
HostBoolean getDebugging();
}

// Formats one line (the format subset of runtime/format.h) into a 4096-byte
// stack buffer, cut after 4095 bytes, and hands it to the channel as it is.
void debugLog(const char* format, ...);

// The message shapes: the prefix, then the label and the value.
void debugMessage(const char* text);
void debugMessage(const char* label, const char* text);
void debugMessage(const char* label, std::int32_t value);
void debugMessage(const char* label, std::uint32_t value);
void debugMessage(const char* label, const void* pointer);
void debugMessage(const char* label, const void* first, const void* second);
// The host-string shape: label, the handle as a pointer, ": " and its text as
// UTF-8 (read through a text accessor on the stack).
void debugMessage(const char* label, HostString string);

}  // namespace korvat
