// Before any use of the loader's functions: binds them to their first glibc
// versions, so the library loads on systems older than glibc 2.34.
#include "platform/glibc_versions_linux.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/input_linux.h"
#include "platform/system.h"

namespace korvat::platform::system {

const char* name() { return "Linux"; }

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

namespace {

pthread_mutex_t callLock = PTHREAD_MUTEX_INITIALIZER;
bool forkHandlersSet = false;
// Set on the thread that holds callLock for a call or a reset.
thread_local bool insideCall = false;
int callBudget = 0;

// Around fork: no call is half done in the child, and the child never speaks
// on its parent's connections (two processes on one connection corrupt it for
// both); it opens its own at its first call. A fork made by what a call runs
// (a library's helper process) comes from the thread that holds the lock
// already: it is not taken again, and the call gives it back.
void beforeFork() {
    if (!insideCall) pthread_mutex_lock(&callLock);
    input::wayland::beforeFork();
}
void afterForkInParent() {
    input::wayland::afterForkInParent();
    if (!insideCall) pthread_mutex_unlock(&callLock);
}
void afterForkInChild() {
    input::x11::afterForkInChild();
    input::bus::afterForkInChild();
    input::wayland::afterForkInChild();
    if (!insideCall) pthread_mutex_unlock(&callLock);
}

// errno is the host's: as it was before a call, whatever the call did.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

// Given up when the plug-in is unloaded: the bus and compositor connections
// and the listener thread go with it. When the process ends from within a
// call, its thread holds the lock and nothing is given back: the process
// takes it all.
struct Sources {
    constexpr Sources() = default;
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;
    ~Sources() {
        if (!insideCall) resetInputSource();
    }
};
Sources sources;

bool sourcesLastInputTick(std::uint32_t* tick);

}  // namespace

bool lastInputTick(std::uint32_t* tick) {
    const KeepErrno keep;
    input::Hold hold(callLock);
    if (!forkHandlersSet) {
        // (Unregistered by the C library when the plug-in is unloaded.)
        forkHandlersSet = pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
    }
    input::QuietPipe quiet;
    insideCall = true;
    const bool known = sourcesLastInputTick(tick);
    insideCall = false;
    return known;
}

namespace {

bool sourcesLastInputTick(std::uint32_t* tick) {
    // In a Wayland session the X server (Xwayland) sees only the input sent
    // to X windows: the compositor tells, or nothing does.
    if (input::variable("WAYLAND_DISPLAY")) {
        input::wayland::load();
        const input::Deadline deadline(callBudget > 0 ? callBudget : input::kCallBudgetMs);
        std::uint64_t idle = 0;
        if (input::bus::idleMilliseconds(deadline, &idle)) {
            // Milliseconds before now on the tick clock, wrapping as it does.
            *tick = tickCount() - static_cast<std::uint32_t>(idle);
            return true;
        }
        return input::wayland::lastInputTick(deadline, tick);
    }
    const input::Deadline deadline(callBudget > 0 ? callBudget : input::kCallBudgetMs);
    return input::x11::lastInputTick(deadline, tick);
}

}  // namespace

void setInputCallBudget(int milliseconds) {
    input::Hold hold(callLock);
    callBudget = milliseconds;
}

void resetInputSource(const InputLibraries& libraries) {
    const KeepErrno keep;
    input::Hold hold(callLock);
    insideCall = true;
    input::x11::reset();
    input::bus::reset();
    input::wayland::reset(libraries.wayland);
    insideCall = false;
}

}  // namespace korvat::platform::system

namespace korvat::platform::input {

std::uint32_t now() { return system::tickCount(); }

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool Retry::allowed(const char* value) const {
    if (!failed_) return true;
    if (std::strncmp(value, value_, sizeof value_ - 1) != 0) return true;
    return now() - at_ >= kRetryMs;
}

void Retry::failed(const char* value) {
    std::strncpy(value_, value, sizeof value_ - 1);
    at_ = now();
    failed_ = true;
}

int connectLocal(const char* name, std::size_t length, bool abstract, const Deadline& deadline) {
    sockaddr_un address{};
    // A path keeps its terminator; an abstract name comes after a NUL.
    if (length + 1 > sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name, length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
    if (connected != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
        // Not what a local socket does today, but bounded if it ever is.
        int error = 0;
        socklen_t errorSize = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0 ? 0 : -1;
    }
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int count = ::poll(&entry, 1, deadline.remaining());
        if (count > 0) return true;
        if (count == 0 || errno != EINTR) return false;
    }
}

bool sendAll(int fd, const void* bytes, std::size_t size, const Deadline& deadline) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t wrote = ::send(fd, from + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

QuietPipe::QuietPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    // On Linux sigprocmask sets the calling thread's mask, as pthread_sigmask
    // does (which older C libraries keep in libpthread).
    sigprocmask(SIG_BLOCK, &pipe, &saved_);
}

QuietPipe::~QuietPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {}
    }
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace korvat::platform::input
