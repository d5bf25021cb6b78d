// The clock every wait of the idle sources is measured on, and a call's
// deadline on it.
#pragma once

#include <cstdint>

namespace korvat::platform::input {

// Milliseconds on the system's monotonic clock (wrapping as tickCount does).
std::uint32_t now();

// The time left of one call's budget.
class Deadline {
public:
    explicit Deadline(int milliseconds) : Deadline(now(), milliseconds) {}
    // A budget counted from start (a tick read at the call's start).
    Deadline(std::uint32_t start, int milliseconds)
        : start_(start), end_(start + static_cast<std::uint32_t>(milliseconds)), budget_(milliseconds) {}
    // Milliseconds left, 0 once spent.
    int remaining() const {
        const auto left = static_cast<std::int32_t>(end_ - now());
        return left > 0 ? left : 0;
    }
    // Moves the end later by milliseconds (time that was not a wait for a peer).
    void extend(std::uint32_t milliseconds) { end_ += milliseconds; }
    // The tick the budget is counted from: "now" for what a call answers
    // without waiting.
    std::uint32_t start() const { return start_; }
    // The tick at which it ends.
    std::uint32_t end() const { return end_; }
    // The milliseconds it was made with (what a reason for a timeout names).
    int budget() const { return budget_; }

private:
    std::uint32_t start_;
    std::uint32_t end_;
    int budget_;
};

}  // namespace korvat::platform::input
