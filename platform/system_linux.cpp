#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/system.h"

namespace korvat::platform::system {

void debugOutput(const char* line) {
    // One write per line so lines of different threads never interleave; the
    // line end is the sink's, not part of the text.
    char stackLine[4097];
    std::size_t length = std::strlen(line);
    if (length > 4095) length = 4095;
    std::memcpy(stackLine, line, length);  // NOLINT(bugprone-not-null-terminated-result): ends in '\n', not NUL
    stackLine[length] = '\n';
    ssize_t ignored = ::write(2, stackLine, length + 1);
    (void)ignored;
}

void* allocateZeroed(std::uint32_t bytes) { return std::calloc(1, bytes); }

void release(void* block) { std::free(block); }

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// No system-wide input time here.
bool lastInputTick(std::uint32_t*) { return false; }

}  // namespace korvat::platform::system
