// The system's own primitives, one implementation per system.
#pragma once

#include <cstdint>

namespace korvat::platform::system {

void debugOutput(const char* line);
void* allocateZeroed(std::uint32_t bytes);
void release(void* block);
std::uint32_t tickCount();
bool lastInputTick(std::uint32_t* tick);

}  // namespace korvat::platform::system
