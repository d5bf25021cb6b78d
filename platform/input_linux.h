// The last input time on Linux comes from one of three sources, each in a
// file of its own: the X server's screen-saver extension (input_x11_linux.cpp,
// input_x11_wire_linux.h) and GNOME's idle monitor on the session bus
// (input_bus_linux.cpp, bus_wire_linux.h), each spoken to on a socket of the
// plug-in's own; and the compositor's idle notifications
// (input_wayland_linux.cpp), through libwayland-client loaded at first use,
// never linked. system_linux.cpp chooses among them
// and holds the one lock every call takes, so a source is used by one thread
// at a time and needs no lock of its own for its connection.
//
// What they share is here: the call's time budget, the memory of a failure,
// the guard against SIGPIPE and the binding of a library's functions.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace korvat::platform::input {

// The longest a call waits for a bus or a compositor, all its steps together.
// The host asks on its UI thread: a few frames at most, and well below a
// quarter of a second with everything else the call does.
constexpr int kCallBudgetMs = 150;
// A source that failed or did not answer is asked again after this long, or
// at once when the variable that names it changes.
constexpr std::uint32_t kRetryMs = 5000;

// Milliseconds on the system's monotonic clock (wrapping as tickCount does).
std::uint32_t now();

// The time left of one call's budget.
class Deadline {
public:
    explicit Deadline(int milliseconds) : end_(now() + static_cast<std::uint32_t>(milliseconds)) {}
    // Milliseconds left, 0 once spent.
    int remaining() const {
        const auto left = static_cast<std::int32_t>(end_ - now());
        return left > 0 ? left : 0;
    }

private:
    std::uint32_t end_;
};

// Remembers the value of a source's variable at which it last failed, and when.
class Retry {
public:
    // False while value is the one that failed less than kRetryMs ago.
    bool allowed(const char* value) const;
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

// The sockets every source speaks on: a local stream socket, never blocking,
// each wait a poll on the call's deadline.
//
// Connects to a path, or to a name in Linux's abstract namespace (length
// bytes, without the leading NUL); the descriptor, or -1. A listener whose
// backlog is full refuses at once (EAGAIN): a failure, never a wait.
int connectLocal(const char* name, std::size_t length, bool abstract, const Deadline& deadline);
// True once fd is ready for events (an error or hang-up shows in the next read
// or write); false when the deadline passes first.
bool waitFor(int fd, short events, const Deadline& deadline);
// Writes all of bytes within the deadline; MSG_NOSIGNAL, so a peer gone is an
// error here, never SIGPIPE. False leaves a message written in part.
bool sendAll(int fd, const void* bytes, std::size_t size, const Deadline& deadline);

template <typename F>
bool bind(void* library, const char* symbol, F& slot) {
    void* address = library ? dlsym(library, symbol) : nullptr;
    slot = reinterpret_cast<F>(address);
    return address != nullptr;
}

// The value of an environment variable, null when unset or empty.
const char* variable(const char* name);

// Each source, called with the dispatcher's lock held. Library names are kept,
// not copied; null means the system's own.
// The X source loads nothing: it speaks the protocol on a socket of its own.
namespace x11 {
bool lastInputTick(const Deadline& deadline, std::uint32_t* tick);
void reset();
void afterForkInChild();
}  // namespace x11

// GNOME's count of milliseconds since the last input, on the session bus
// (spoken by the plug-in itself: no library).
namespace bus {
bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds);
void reset();
void afterForkInChild();
}  // namespace bus

// Loading a library is not waiting for a bus or a compositor: done before a
// call's budget starts (once; a load that failed is not tried again).
namespace wayland {
void load();
bool lastInputTick(const Deadline& deadline, std::uint32_t* tick);
void reset(const char* library);
// Its listener holds a lock of its own whenever it is inside libwayland (its
// poll aside), taken around fork so that no fork finds it inside.
void beforeFork();
void afterForkInParent();
void afterForkInChild();
}  // namespace wayland

}  // namespace korvat::platform::input
