// The system's own primitives, one implementation per system.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace korvat::platform::system {

const char* name();
void debugOutput(const char* line);
void* allocateZeroed(std::uint32_t bytes);
void release(void* block);
std::uint32_t tickCount();
bool lastInputTick(std::uint32_t* tick);
int inputSourceStates(InputSourceState (&states)[kMaxInputSources]);

#if !defined(_WIN32)
// The libraries the input sources load; null: the system's own. (The X
// source loads none.)
struct InputLibraries {
    const char* wayland = nullptr;
};

// For in-process tests: closes the X, bus and compositor connections (a
// listener thread is stopped and joined), forgets remembered failures and
// loads the libraries of these names next time. The names are kept, not
// copied.
void resetInputSource(const InputLibraries& libraries = {});
// For in-process tests under a slow instrument (valgrind): a call's wait for a
// bus or compositor in milliseconds (0: the system's own bound). Kept across
// resets.
void setInputCallBudget(int milliseconds);
#endif

}  // namespace korvat::platform::system
