// The idle time on Linux in a Wayland session, a steady-state call per
// source against the tests' stand-ins (tests/fixtures): GNOME's idle monitor
// on a private dbus-daemon, whose answer is one round trip through the bus,
// and a compositor's idle notifications, which a call only reads from what
// the listener noted. The reference is one bare round trip on a Unix stream
// socket (to a thread echoing it), measured in the same run.
//
// The I/O a call makes is counted: this program defines read, write, poll,
// ppoll, recv, send, recvmsg and sendmsg, which the plug-in and the libraries
// it loads reach before the C library's, counts each call while a benchmark
// counts and passes it on (dlsym(RTLD_NEXT)), on every thread of the process
// (the listener's too) but the reference's echo. The compositor's goal is none.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "api/members.h"
#include "platform/system.h"
#include "tests/support/session.h"

namespace {

// ---- the I/O counted ----

enum Call { kRead, kWrite, kPoll, kPpoll, kRecv, kSend, kRecvmsg, kSendmsg, kCalls };
constexpr const char* kCallNames[kCalls] = {"read", "write", "poll", "ppoll", "recv", "send", "recvmsg", "sendmsg"};
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> calls[kCalls];
// The reference's echo thread stands for the peer, whose calls are not the caller's.
thread_local bool uncounted = false;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(Call call) {
    if (counting.load(std::memory_order_relaxed) && !uncounted) calls[call].fetch_add(1, std::memory_order_relaxed);
}

// Counts the calls of a timed loop, reported per iteration.
class CountedIo {
public:
    CountedIo() {
        for (auto& c : calls) c = 0;
        counting = true;
    }
    void report(benchmark::State& state) {
        counting = false;
        double total = 0;
        for (int c = 0; c < kCalls; ++c) {
            const auto n = static_cast<double>(calls[c].load());
            state.counters[kCallNames[c]] = benchmark::Counter(n, benchmark::Counter::kAvgIterations);
            total += n;
        }
        state.counters["io_calls"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    }
};

}  // namespace

extern "C" {
ssize_t read(int fd, void* buffer, size_t size) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    note(kRead);
    return real(fd, buffer, size);
}
ssize_t write(int fd, const void* buffer, size_t size) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    note(kWrite);
    return real(fd, buffer, size);
}
int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    note(kPoll);
    return real(fds, count, timeout);
}
int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    static auto real = next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    note(kPpoll);
    return real(fds, count, timeout, mask);
}
ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    static auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
    note(kRecv);
    return real(fd, buffer, size, flags);
}
ssize_t send(int fd, const void* buffer, size_t size, int flags) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    note(kSend);
    return real(fd, buffer, size, flags);
}
ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static auto real = next<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");
    note(kRecvmsg);
    return real(fd, message, flags);
}
ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static auto real = next<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    note(kSendmsg);
    return real(fd, message, flags);
}
}

namespace {

using korvat::testing::Compositor;
using korvat::testing::IdleMonitor;
using korvat::testing::SessionBus;
using korvat::testing::TemporaryFolder;

// The size of GNOME's GetIdletime call on the bus, about: a method call's
// header with its four names, and the reply's.
constexpr std::size_t kMessageBytes = 160;

// One message to a peer thread and its echo back, as the bus's call waits:
// send, poll until readable, receive.
void BM_UnixRoundTrip(benchmark::State& state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([peer = pair[1]] {
        uncounted = true;
        char bytes[kMessageBytes];
        for (;;) {
            std::size_t got = 0;
            while (got < sizeof bytes) {
                const ssize_t n = ::recv(peer, bytes + got, sizeof bytes - got, 0);
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
            }
            if (::send(peer, bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes)) return;
        }
    });
    char bytes[kMessageBytes] = {};
    bool failed = false;
    CountedIo io;
    for (auto _ : state) {
        if (::send(pair[0], bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes)) failed = true;
        std::size_t got = 0;
        while (got < sizeof bytes && !failed) {
            pollfd ready{pair[0], POLLIN, 0};
            const ssize_t n = ::poll(&ready, 1, 1000) == 1 ? ::recv(pair[0], bytes + got, sizeof bytes - got, 0) : -1;
            if (n <= 0) failed = true;
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
    io.report(state);
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    if (failed) state.SkipWithError("the echo failed");
}

// A session of the benchmark's own: its runtime folder and the plug-in's
// sources reset, left as it was found.
class Session {
public:
    Session() { korvat::testing::enterTestSession(folder.path()); }
    ~Session() { korvat::testing::leaveTestSession(); }
    TemporaryFolder folder;
};

// GNOME's monitor answering 5 s: every call asks it on the bus.
void BM_IdleTimeGnome(benchmark::State& state) {
    Session session;
    SessionBus bus;
    IdleMonitor monitor;
    if (!bus.start(session.folder.path()) || !monitor.start(bus.address()) || !monitor.set("value 5000")) {
        state.SkipWithError(("no session bus or monitor: " + bus.error()).c_str());
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-korvat-none", 1);
    bool wrong = korvat::globalIdleTime() < 5.0;  // the connection, outside the loop
    CountedIo io;
    for (auto _ : state) {
        const double idle = korvat::globalIdleTime();
        wrong |= idle < 5.0 || idle > 6.0;
        benchmark::DoNotOptimize(idle);
    }
    io.report(state);
    korvat::platform::system::resetInputSource();
    if (wrong) state.SkipWithError("the monitor's value was not read");
}

// A compositor that sent idled: every call reads what the listener noted.
void BM_IdleTimeCompositor(benchmark::State& state) {
    Session session;
    korvat::platform::system::resetInputSource({nullptr, nullptr, "libKorvatNoSuchDbus.so.3", nullptr});
    Compositor compositor;
    if (!compositor.start(session.folder.path(), 2)) {
        state.SkipWithError("the stand-in compositor did not start");
        return;
    }
    setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    korvat::globalIdleTime();  // the connection and the listener, outside the loop
    bool wrong = !compositor.send("idled");
    for (int waited = 0; !wrong && korvat::globalIdleTime() < 1.0 && waited < 5000; ++waited) usleep(1000);
    CountedIo io;
    for (auto _ : state) {
        const double idle = korvat::globalIdleTime();
        wrong |= idle < 1.0;
        benchmark::DoNotOptimize(idle);
    }
    io.report(state);
    korvat::platform::system::resetInputSource();
    if (wrong) state.SkipWithError("the compositor's idled was not noted");
}

BENCHMARK(BM_UnixRoundTrip)->UseRealTime();
BENCHMARK(BM_IdleTimeGnome)->UseRealTime();
BENCHMARK(BM_IdleTimeCompositor)->UseRealTime();

}  // namespace
