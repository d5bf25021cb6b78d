// The host process's side of the plug-in's platform seam: a counting
// allocator that can fail the N-th allocation (or every one), and a clock
// whose tick count and last-input time the test sets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/control.h"

namespace simhost {

class PlatformControl {
public:
    // Allocation number N (1-based, counted from install) fails; 0 never.
    std::int64_t failAt = 0;
    bool failAll = false;
    std::int64_t allocations = 0;  // attempts, failed ones included
    std::int64_t failures = 0;
    std::map<void*, std::uint32_t> outstanding;  // blocks not given back yet

    std::uint32_t tick = 0;
    // The last-input tick, or nullopt for a system that cannot tell.
    std::optional<std::uint32_t> lastInput;
    // The clock's reading once the last input has been asked: time that passes
    // during that call (an input arriving while the idle time is measured).
    std::optional<std::uint32_t> tickAfterLastInput;

    PlatformControl() = default;
    PlatformControl(const PlatformControl&) = delete;
    PlatformControl& operator=(const PlatformControl&) = delete;
    // Blocks the plug-in handed to the host stay allocated for the life of the
    // simulated process, which ends here.
    ~PlatformControl();

    // The table to hand to KorvatSetPlatformControl; valid while this object lives.
    KorvatPlatformControl table();
};

}  // namespace simhost
