// The system's own primitives, one implementation per system.
#pragma once

#include <cstdint>

namespace korvat::platform::system {

const char* name();
void debugOutput(const char* line);
void* allocateZeroed(std::uint32_t bytes);
void release(void* block);
std::uint32_t tickCount();
bool lastInputTick(std::uint32_t* tick);

#if !defined(_WIN32)
// For in-process tests: closes the X connection and the libraries, forgets
// remembered failures and loads the libraries of these names next time (null:
// the system's own). The names are kept, not copied.
void resetInputSource(const char* x11Library = nullptr, const char* screenSaverLibrary = nullptr);
#endif

}  // namespace korvat::platform::system
