// The outcome every idle source keeps: its words for the log and the
// inspector, written where the source gives up, read after the call.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/input_linux.h"

namespace korvat::platform::input {

// Turns the end of each try into a state, a step and a short text that can be read after the call.
// The failure writers format a cause in a local buffer and pass it to set, the one place that
// writes the fields, which cleans the text and counts a change only when the result differs from
// what is held. The step and errno names are supplied by two lookups that keep no state.
const char* stepName(Step step) {
    switch (step) {
        case Step::NoVariable: return "no variable";
        case Step::Connect: return "connect";
        case Step::Authenticate: return "authenticate";
        case Step::Setup: return "setup";
        case Step::Extension: return "extension";
        case Step::NameOwner: return "name owner";
        case Step::Call: return "call";
        case Step::Bind: return "bind";
        case Step::Seat: return "seat";
        case Step::Listener: return "listener";
        case Step::RetryWait: return "retry wait";
        case Step::Library: return "library";
    }
    return "call";
}

// The result is either a literal or the caller's buffer, so use it only while that buffer lives.
const char* errnoName(int error, char (&buffer)[16]) {
    // The errors a local socket, a read or a thread can meet; others by number.
    struct Name {
        int error;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {EACCES, "EACCES"},         {EAGAIN, "EAGAIN"},
        {EBADF, "EBADF"},           {ECONNREFUSED, "ECONNREFUSED"},
        {ECONNRESET, "ECONNRESET"}, {EINTR, "EINTR"},
        {EINVAL, "EINVAL"},         {EIO, "EIO"},
        {EMFILE, "EMFILE"},         {ENAMETOOLONG, "ENAMETOOLONG"},
        {ENFILE, "ENFILE"},         {ENOBUFS, "ENOBUFS"},
        {ENOENT, "ENOENT"},         {ENOMEM, "ENOMEM"},
        {ENOTCONN, "ENOTCONN"},     {ENOTDIR, "ENOTDIR"},
        {ENOTSOCK, "ENOTSOCK"},     {EPERM, "EPERM"},
        {EPIPE, "EPIPE"},           {EPROTO, "EPROTO"},
        {ETIMEDOUT, "ETIMEDOUT"},   {ELOOP, "ELOOP"},
        {ENXIO, "ENXIO"},           {EPROTOTYPE, "EPROTOTYPE"},
    };
    for (const Name& name : kNames)
        if (name.error == error) return name.name;
    (void)std::snprintf(buffer, sizeof buffer, "errno %d", error);
    return buffer;
}

const char* Outcome::outcomeName() const {
    switch (state_) {
        case State::NotAsked: return "not asked";
        case State::Answered: return "answered";
        // A retry wait is stored as a failure with its own step; only here does it get a separate
        // word.
        case State::Failed: return step_ == Step::RetryWait ? "waiting" : "failed";
    }
    return "failed";
}

void Outcome::failedErrno(Step step, const char* what, int error) {
    char number[16];
    const char* name = errnoName(error, number);
    char cause[sizeof cause_ + 32];
    if (what) {
        (void)std::snprintf(cause, sizeof cause, "%s: %s", what, name);
    } else {
        (void)std::snprintf(cause, sizeof cause, "%s", name);
    }
    set(State::Failed, step, cause);
}

// The text holds the budget, not the time elapsed, so repeated timeouts at one step compare equal.
void Outcome::timedOut(Step step, int budgetMs) {
    char cause[48];
    (void)std::snprintf(cause, sizeof cause, "no reply within %d ms", budgetMs);
    set(State::Failed, step, cause);
}

void Outcome::retrying() {
    // A second wait keeps the first one's words, or "after connect: ECONNREFUSED" would be wrapped
    // again at each call.
    if (state_ != State::Failed || step_ == Step::RetryWait) return;
    char cause[sizeof cause_ + 32];
    (void)std::snprintf(cause, sizeof cause, "after %s: %s", stepName(step_), cause_);
    set(State::Failed, Step::RetryWait, cause);
}

// The step counts only for failures.
void Outcome::set(State state, Step step, const char* cause) {
    // A steady source says the same again: nothing to do on that path.
    const bool sameStep = state != State::Failed || step == step_;
    if (state == state_ && sameStep && std::strcmp(cause, cause_) == 0) return;
    // A peer's words go into log lines: no line end or other control in them.
    char clean[sizeof cause_];
    (void)std::snprintf(clean, sizeof clean, "%.159s", cause);
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative and replaced.
    for (char* c = clean; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
    // Compared again, as a cause that was cut or cleaned never equals its raw form above.
    if (state == state_ && sameStep && std::strcmp(clean, cause_) == 0) return;
    state_ = state;
    step_ = step;
    std::memcpy(cause_, clean, sizeof cause_);
    ++changes_;
}

}  // namespace korvat::platform::input
