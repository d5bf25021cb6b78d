#include <windows.h>

#include <cstdio>

#include "platform/system.h"

namespace korvat::platform::system {

const char* name() { return "Windows"; }

void debugOutput(const char* line) { OutputDebugStringA(line); }

void* allocateZeroed(std::uint32_t bytes) { return GlobalAlloc(GMEM_ZEROINIT, bytes); }  // GPTR = fixed, 0x40

void release(void* block) { GlobalFree(block); }

std::uint32_t tickCount() { return GetTickCount(); }

namespace {
// What GetLastInputInfo last said. (Read and written by whichever thread
// calls: a word and a short text, for the log and the inspector only.)
volatile LONG lastError = -1;  // -1: never asked
volatile LONG changes = 0;
}  // namespace

bool lastInputTick(std::uint32_t* tick) {
    LASTINPUTINFO info;
    info.cbSize = sizeof info;
    info.dwTime = 0;
    const bool known = GetLastInputInfo(&info) != 0;
    const LONG error = known ? 0 : static_cast<LONG>(GetLastError());
    if (InterlockedExchange(&lastError, error) != error) InterlockedIncrement(&changes);
    if (!known) return false;
    *tick = info.dwTime;
    return true;
}

int inputSourceStates(InputSourceState (&states)[kMaxInputSources]) {
    InputSourceState& state = states[0];
    state = InputSourceState{};
    state.source = "GetLastInputInfo";
    const LONG error = InterlockedCompareExchange(&lastError, 0, 0);
    state.changes = static_cast<std::uint32_t>(InterlockedCompareExchange(&changes, 0, 0));
    if (error < 0) {
        state.outcome = "not asked";
    } else if (error == 0) {
        state.outcome = "answered";
    } else {
        state.outcome = "failed";
        state.step = "call";
        (void)std::snprintf(state.cause, sizeof state.cause, "error %ld", static_cast<long>(error));
    }
    return 1;
}

}  // namespace korvat::platform::system
