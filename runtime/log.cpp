/*
 * Turns a label and a value into one prefixed line for the platform's debug output. The
 * debugMessage overloads only choose a format; debugLog builds the line on its own stack, so the
 * switch is the only changing state that threads share here.
 */
#include "runtime/log.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "runtime/format.h"

namespace korvat {

std::atomic<std::uint8_t> debugEnabledFlag{0};
const char* const debugPrefix = "ZVK Debug: ";

extern "C" void setDebugging(HostBoolean value) {
    // Any nonzero value becomes 1. Relaxed order is enough because no other data is published with
    // the flag.
    debugEnabledFlag.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

extern "C" HostBoolean getDebugging() { return debugEnabledFlag.load(std::memory_order_relaxed); }

// The host's printf-style contract for debug text: a C variadic function.
void debugLog(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    char line[4096];
    std::memset(line, 0, sizeof line);
    std::va_list arguments;
    va_start(arguments, format);
    formatInto(line, sizeof line, format, arguments);
    va_end(arguments);
    platform::debugOutput(line);
}

// The text is passed as an argument, not as the format, so a % inside it is printed unchanged.
void debugMessage(const char* text) { debugLog("%s%s", debugPrefix, text); }
void debugMessage(const char* label, const char* text) { debugLog("%s%s %s", debugPrefix, label, text); }
void debugMessage(const char* label, std::int32_t value) { debugLog("%s%s %d", debugPrefix, label, value); }
void debugMessage(const char* label, std::uint32_t value) { debugLog("%s%s %u", debugPrefix, label, value); }
void debugMessage(const char* label, const void* pointer) { debugLog("%s%s %p", debugPrefix, label, pointer); }
void debugMessage(const char* label, const void* first, const void* second) {
    debugLog("%s%s %p, %p", debugPrefix, label, first, second);
}

}  // namespace korvat
