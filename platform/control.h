// The platform seam: a host process (a test host, a benchmark) may route the
// allocator and the clock through functions of its own, the way an embedding
// program configures an instrumented allocator. The plug-in's code paths are
// the same either way; only the functions behind them differ.
#pragma once

#include <cstdint>

#include "platform/export.h"

extern "C" {

struct KorvatPlatformControl {
    // Must be sizeof(KorvatPlatformControl); anything else is refused.
    std::uint32_t size;
    void* context;
    // Returns a zero-filled block of bytes (1 to 0x7FFFFFFF) or null.
    void* (*allocate)(void* context, std::uint32_t bytes);
    void (*release)(void* context, void* block);
    std::uint32_t (*tickCount)(void* context);
    // Non-zero with *tick set on success, 0 when no input time is available.
    int (*lastInputTick)(void* context, std::uint32_t* tick);
};

// Installs control (copied), or the system's own functions again for null.
// Blocks must be released by the allocator that made them: install before
// start-up and keep it for the life of the load.
KORVAT_EXPORT void KorvatSetPlatformControl(const KorvatPlatformControl* control);
}
