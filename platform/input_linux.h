// The last input time on Linux comes from one of three sources: the X
// server's screen-saver extension (input_x11_linux.cpp, input_x11_wire_linux.h)
// and GNOME's idle monitor on the session bus (input_bus_linux.cpp,
// bus_wire_linux.h), each spoken to on a socket of the plug-in's own; and the
// compositor's idle notifications (input_wayland_linux.cpp), through
// libwayland-client loaded at first use, never linked. system_linux.cpp
// chooses among them. One call at a time asks them (the others share its
// answer), so a source needs no lock of its own for its connection.
//
// What they share is here and in socket_linux.h: the call's time budget, the
// memory of a failure, the fork gate, the guard against SIGPIPE and the
// binding of a library's functions.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "platform/deadline_linux.h"
#include "platform/socket_linux.h"

namespace korvat::platform::input {

// The longest a call waits for a bus or a compositor, all its steps together.
// The host asks on its UI thread: a few frames at most, and well below a
// quarter of a second with everything else the call does.
constexpr int kCallBudgetMs = 150;
// A source that failed or did not answer is asked again after this long, or
// at once when the variable that names it changes.
constexpr std::uint32_t kRetryMs = 5000;

// Remembers the value of a source's variable at which it last failed, and when.
class Retry {
public:
    // False while value is the one that failed less than kRetryMs ago.
    // (at: the tick to judge by, the call's start where one is at hand.)
    bool allowed(const char* value) const { return allowed(value, now()); }
    bool allowed(const char* value, std::uint32_t at) const;
    void failed(const char* value);
    void clear() { failed_ = false; }

private:
    char value_[256] = {};
    std::uint32_t at_ = 0;
    bool failed_ = false;
};

// Holds a pthread mutex for a scope. (pthreads, not std::mutex: the library
// then needs only the oldest libstdc++ symbol version.)
class Hold {
public:
    explicit Hold(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Hold() { pthread_mutex_unlock(&mutex_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& mutex_;
};

// A write to a socket whose peer has gone raises SIGPIPE, whose default ends
// the process, and its disposition belongs to the host. So the signal is
// blocked on the calling thread for the scope of a call, and one that the
// call's writes raised is taken before the old mask returns; one that was
// pending before stays pending.
class QuietPipe {
public:
    QuietPipe();
    ~QuietPipe();
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t saved_{};
    bool pendingBefore_ = false;
};

// Held around every change to what a forked child inherits and must forget:
// a source's descriptor opened or closed together with the field that names
// it, and every call into libwayland. Never held across a wait, so a fork,
// which takes it, never waits for a call's I/O; and in the child each source
// knows exactly which descriptors are its copies.
class ForkGate {
public:
    ForkGate();
    ~ForkGate();
    ForkGate(const ForkGate&) = delete;
    ForkGate& operator=(const ForkGate&) = delete;
};

// Where a source's try ended, when it did not answer.
enum class Step : std::uint8_t {
    NoVariable,    // the variable that names its peer is unset
    Connect,       // reaching the peer's socket
    Authenticate,  // the bus's SASL exchange
    Setup,         // the X connection's setup
    Extension,     // the X server's MIT-SCREEN-SAVER
    NameOwner,     // who owns GNOME's monitor's name
    Call,          // the request that answers the idle time
    Bind,          // the compositor's globals and idle protocol
    Seat,          // the compositor's seat
    Listener,      // the compositor's listener thread and its connection
    RetryWait,     // not asked: failed less than kRetryMs ago
    Library,       // a library to load
};
const char* stepName(Step step);
// The name of an errno value ("ECONNREFUSED"), or its number.
const char* errnoName(int error, char (&buffer)[16]);

// Why a source's last try ended as it did: the step and the cause, in the
// peer's words where it gave any. Kept by the source (written only by the
// thread of the call that asks it); changes() counts what differed from the
// try before, so that a steady source reports nothing new.
class Outcome {
public:
    void answered() { set(State::Answered, Step::Call, ""); }
    void notAsked() { set(State::NotAsked, Step::Call, ""); }
    void failed(Step step, const char* cause) { set(State::Failed, step, cause); }
    // cause is "what: ERRNO" (or ERRNO alone when what is null).
    void failedErrno(Step step, const char* what, int error);
    // The budget ended before the peer answered.
    void timedOut(Step step, int budgetMs);
    // Not asked, as it failed less than kRetryMs ago: the failure's words kept.
    void retrying();

    bool isAnswered() const { return state_ == State::Answered; }
    const char* outcomeName() const;
    const char* stepText() const { return state_ == State::Failed ? stepName(step_) : ""; }
    const char* cause() const { return cause_; }
    std::uint32_t changes() const { return changes_; }

private:
    enum class State : std::uint8_t { NotAsked, Answered, Failed };
    void set(State state, Step step, const char* cause);

    State state_ = State::NotAsked;
    Step step_ = Step::Call;
    char cause_[160] = {};
    std::uint32_t changes_ = 0;
};

template <typename F>
bool bind(void* library, const char* symbol, F& slot) {
    void* address = library ? dlsym(library, symbol) : nullptr;
    slot = reinterpret_cast<F>(address);
    return address != nullptr;
}

// The value of an environment variable, null when unset or empty. The
// session's own (DISPLAY, WAYLAND_DISPLAY, ...) as the call found them at its
// start, between takeSessionVariables and forgetSessionVariables.
const char* variable(const char* name);
void takeSessionVariables();
void forgetSessionVariables();

// Each source is asked by one thread at a time (the dispatcher's), never
// while a fork is made of it in the middle of a change to its descriptors
// (ForkGate). afterForkInChild runs in a forked child, with the gate held:
// the source forgets all it had (a parent's thread may have left any of it
// half-done), closing only its copies of its descriptors, and connects
// afresh at the child's first call. Library names are kept, not copied; null
// means the system's own.
// The X source loads nothing: it speaks the protocol on a socket of its own.
namespace x11 {
Outcome& outcome();
bool lastInputTick(const Deadline& deadline, std::uint32_t* tick);
void reset();
void afterForkInChild();
}  // namespace x11

// GNOME's count of milliseconds since the last input, on the session bus
// (spoken by the plug-in itself: no library).
namespace bus {
Outcome& outcome();
bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds);
void reset();
void afterForkInChild();
}  // namespace bus

// Loading a library is not waiting for a bus or a compositor: done before a
// call's budget starts (once; a load that failed is not tried again).
namespace wayland {
Outcome& outcome();
bool loaded();
void load();
bool lastInputTick(const Deadline& deadline, std::uint32_t* tick);
void reset(const char* library);
void afterForkInChild();
}  // namespace wayland

}  // namespace korvat::platform::input
