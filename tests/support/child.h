// How a forked child of a test ends: with its coverage counters written
// first (in a build with gcov's counters), so that what the child ran, the
// plug-in's fork handlers among it, counts; _exit alone drops them. Then
// _exit, as a child of a threaded test must not run the parent's exit
// handlers.
#pragma once

#include <unistd.h>

extern "C" void __gcov_dump(void) __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)

namespace korvat::testing {

[[noreturn]] inline void exitChild(int status) {
    if (&__gcov_dump != nullptr) __gcov_dump();
    ::_exit(status);
}

}  // namespace korvat::testing
