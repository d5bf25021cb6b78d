// The idle time on Linux, a steady-state call per source against the tests'
// stand-ins (tests/fixtures) and Xvfb, each beside a reference measured in the
// same run:
// - GNOME's idle monitor on a private dbus-daemon, whose answer is one round
//   trip through the bus: against sd-bus's sd_bus_call_method on a connection
//   of this program's own to the same daemon and monitor (the client library
//   most of the desktop uses), a hand-written call through the same daemon
//   (the same wire with nothing of a library's), and one bare round trip on a
//   Unix stream socket to a thread echoing it (the floor);
// - the X server's screen-saver extension: against libxcb's request of the
//   same information from the same Xvfb;
// - a compositor's idle notifications, which a call only reads from what the
//   listener noted: against one read of the clock (clock_gettime), as the
//   call needs nothing else.
//
// The system calls a call makes are counted: this program defines read,
// write, readv, writev, poll, ppoll, recv, send, recvmsg, sendmsg (I/O) and
// sigprocmask, pthread_sigmask (both rt_sigprocmask), sigpending and
// sigtimedwait (signals), which the plug-in and the libraries it loads reach
// before the C library's, counts each call while a benchmark counts and
// passes it on (dlsym(RTLD_NEXT)), on every thread of the process (the
// listener's too) but the reference's echo. The compositor's goal is none.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/members.h"
#include "platform/system.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace {

// ---- the I/O counted ----

enum Call {
    kRead,
    kWrite,
    kReadv,
    kWritev,
    kPoll,
    kPpoll,
    kRecv,
    kSend,
    kRecvmsg,
    kSendmsg,
    kSigprocmask,
    kPthreadSigmask,
    kSigpending,
    kSigtimedwait,
    kCalls
};
// The I/O calls come first, then the signal calls.
constexpr int kFirstSignalCall = kSigprocmask;
constexpr const char* kCallNames[kCalls] = {
    "read",    "write",   "readv",       "writev",          "poll",       "ppoll",       "recv", "send",
    "recvmsg", "sendmsg", "sigprocmask", "pthread_sigmask", "sigpending", "sigtimedwait"};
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
        double io = 0;
        double signals = 0;
        for (int c = 0; c < kCalls; ++c) {
            const auto n = static_cast<double>(calls[c].load());
            state.counters[kCallNames[c]] = benchmark::Counter(n, benchmark::Counter::kAvgIterations);
            (c < kFirstSignalCall ? io : signals) += n;
        }
        state.counters["io_calls"] = benchmark::Counter(io, benchmark::Counter::kAvgIterations);
        state.counters["signal_calls"] = benchmark::Counter(signals, benchmark::Counter::kAvgIterations);
        state.counters["syscalls"] = benchmark::Counter(io + signals, benchmark::Counter::kAvgIterations);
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
// libxcb writes with writev; neither the plug-in nor sd-bus does today.
ssize_t readv(int fd, const struct iovec* parts, int count) {
    static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
    note(kReadv);
    return real(fd, parts, count);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
    static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    note(kWritev);
    return real(fd, parts, count);
}
int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    static auto real = next<int (*)(int, const sigset_t*, sigset_t*)>("sigprocmask");
    note(kSigprocmask);
    return real(how, set, old);
}
int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    static auto real = next<int (*)(int, const sigset_t*, sigset_t*)>("pthread_sigmask");
    note(kPthreadSigmask);
    return real(how, set, old);
}
int sigpending(sigset_t* set) {
    static auto real = next<int (*)(sigset_t*)>("sigpending");
    note(kSigpending);
    return real(set);
}
int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* timeout) {
    static auto real = next<int (*)(const sigset_t*, siginfo_t*, const struct timespec*)>("sigtimedwait");
    note(kSigtimedwait);
    return real(set, info, timeout);
}
}

namespace {

using korvat::testing::Compositor;
using korvat::testing::IdleMonitor;
using korvat::testing::SessionBus;
using korvat::testing::TemporaryFolder;
using korvat::testing::XServer;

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

// ---- a bus connection of the benchmark's own ----
// Written from the wire protocol alone, so the reference shares no code with
// the plug-in's bus source; it builds for bench32 too, which has no libdbus to
// link. Little-endian only, as every build here is.

// A message being encoded, its offsets counted from its first byte.
class Encoder {
public:
    void align(std::size_t n) { bytes.resize((bytes.size() + n - 1) / n * n, 0); }
    void byte(std::uint8_t value) { bytes.push_back(value); }
    void uint32(std::uint32_t value) {
        align(4);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    void put(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // A STRING or OBJECT_PATH: UINT32 length, the bytes, a NUL.
    void string(const std::string& text) {
        uint32(static_cast<std::uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    // A header field, a STRUCT (8-aligned) of BYTE code and VARIANT: the
    // VARIANT's SIGNATURE (BYTE length, the type, a NUL), then its value.
    void field(std::uint8_t code, char type, const std::string& text) {
        align(8);
        byte(code);
        byte(1);
        byte(static_cast<std::uint8_t>(type));
        byte(0);
        string(text);
    }
    std::vector<std::uint8_t> bytes;
};

// A METHOD_CALL without arguments. Header: BYTE endianness 'l', BYTE type
// (1, METHOD_CALL), BYTE flags, BYTE protocol version 1, UINT32 body length
// (0), UINT32 serial, then the ARRAY of header fields (UINT32 length in bytes,
// the fields), padded to 8 where the body would start.
std::vector<std::uint8_t> methodCall(std::uint32_t serial, const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& member) {
    Encoder m;
    for (const std::uint8_t b : {std::uint8_t{'l'}, std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{1}}) m.byte(b);
    m.uint32(0);
    m.uint32(serial);
    m.uint32(0);  // the fields' length, set below
    const std::size_t fields = m.bytes.size();
    m.field(1, 'o', path);         // PATH
    m.field(2, 's', interface);    // INTERFACE
    m.field(3, 's', member);       // MEMBER
    m.field(6, 's', destination);  // DESTINATION
    m.put(12, static_cast<std::uint32_t>(m.bytes.size() - fields));
    m.align(8);
    return m.bytes;
}

std::uint32_t uint32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// A blocking connection to the bus: send, poll until readable, read, as the
// bare round trip does.
class BusConnection {
public:
    ~BusConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Connects to "unix:path=...", authenticates as our uid and says Hello.
    bool open(const std::string& address) {
        const std::size_t at = address.find("path=");
        if (at == std::string::npos) return false;
        const std::string path = address.substr(at + 5, address.find(',', at) - (at + 5));
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (path.size() >= sizeof where.sun_path) return false;
        std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return false;
        // A NUL first (where the credentials pass), then EXTERNAL with the
        // uid's decimal digits in hex; the daemon answers "OK <guid>".
        std::string auth(1, '\0');
        auth += "AUTH EXTERNAL ";
        for (const char digit : std::to_string(::getuid())) {
            static const char hex[] = "0123456789abcdef";
            auth += hex[static_cast<unsigned char>(digit) >> 4];
            auth += hex[digit & 15];
        }
        auth += "\r\n";
        if (!sendAll(auth.data(), auth.size())) return false;
        while (buffered_.find("\r\n") == std::string::npos)
            if (!readSome()) return false;
        if (buffered_.rfind("OK ", 0) != 0) return false;
        buffered_.clear();
        if (!sendAll("BEGIN\r\n", 7)) return false;
        std::string name;
        return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", name);
    }

    // One method call and its METHOD_RETURN, put in reply; other messages
    // (signals such as NameAcquired) are dropped.
    bool call(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& member, std::string& reply) {
        const std::uint32_t serial = ++serial_;
        const auto message = methodCall(serial, destination, path, interface, member);
        if (!sendAll(message.data(), message.size())) return false;
        for (;;) {
            if (!next(reply)) return false;
            if (reply[1] == 3 && replySerial(reply) == serial) return false;  // ERROR
            if (reply[1] == 2 && replySerial(reply) == serial) return true;   // METHOD_RETURN
        }
    }

private:
    bool sendAll(const void* data, std::size_t size) {
        const char* from = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, from, size);
            if (n <= 0) return false;
            from += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool readSome() {
        pollfd ready{fd_, POLLIN, 0};
        char bytes[4096];
        const ssize_t n = ::poll(&ready, 1, 1000) == 1 ? ::read(fd_, bytes, sizeof bytes) : -1;
        if (n <= 0) return false;
        buffered_.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    // The next whole message: 16 bytes (the fixed header and the fields'
    // length), the fields, padding to 8, the body.
    bool next(std::string& message) {
        while (buffered_.size() < 16)
            if (!readSome()) return false;
        if (buffered_[0] != 'l') return false;
        const std::size_t header = (16 + std::size_t{uint32At(buffered_, 12)} + 7) / 8 * 8;
        const std::size_t size = header + uint32At(buffered_, 4);
        while (buffered_.size() < size)
            if (!readSome()) return false;
        message = buffered_.substr(0, size);
        buffered_.erase(0, size);
        return true;
    }

    // The REPLY_SERIAL field (code 5, a UINT32), 0 when there is none. Each
    // field: code, signature (length, types, NUL), value at its alignment.
    static std::uint32_t replySerial(const std::string& message) {
        const std::size_t end = 16 + std::size_t{uint32At(message, 12)};
        std::size_t at = 16;
        while (at + 4 <= end) {
            const auto code = static_cast<std::uint8_t>(message[at]);
            const std::size_t typeLength = static_cast<std::uint8_t>(message[at + 1]);
            const char type = message[at + 2];
            at += 3 + typeLength;
            if (type == 'g') {
                at += 2 + static_cast<std::uint8_t>(message[at]);
            } else {
                at = (at + 3) / 4 * 4;
                if (at + 4 > end) return 0;
                if (code == 5) return uint32At(message, at);
                at += 4;
                if (type == 's' || type == 'o') at += uint32At(message, at - 4) + 1;
            }
            at = (at + 7) / 8 * 8;
        }
        return 0;
    }

    int fd_ = -1;
    std::uint32_t serial_ = 0;
    std::string buffered_;
};

// One GetIdletime call through the same dbus-daemon to the same stand-in
// monitor as GNOME's call, the same message, on the connection above: the
// daemon crossed twice and the monitor's answer, nothing of the plug-in.
void BM_BusRoundTrip(benchmark::State& state) {
    TemporaryFolder folder;
    SessionBus bus;
    IdleMonitor monitor;
    BusConnection connection;
    if (!bus.start(folder.path()) || !monitor.start(bus.address()) || !monitor.set("value 5000")) {
        state.SkipWithError(("no session bus or monitor: " + bus.error()).c_str());
        return;
    }
    if (!connection.open(bus.address())) {
        state.SkipWithError("the benchmark's own connection to the bus failed");
        return;
    }
    bool failed = false;
    std::string reply;
    CountedIo io;
    for (auto _ : state) {
        failed |= !connection.call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                   "org.gnome.Mutter.IdleMonitor", "GetIdletime", reply);
        // The body, its last 8 bytes: the UINT64 5000 (little-endian 0x1388).
        failed |= reply.size() < 8 || reply.compare(reply.size() - 8, 8, std::string("\x88\x13\0\0\0\0\0\0", 8)) != 0;
    }
    io.report(state);
    if (failed) state.SkipWithError("the monitor did not answer 5000 ms");
}

// The same call made with sd-bus (libsystemd) on a connection of the
// benchmark's own to the same kind of daemon and monitor: sd_bus_call_method,
// which writes the call, waits for its reply and hands it back, then the
// reply's UINT64 read; what a desktop program linking sd-bus pays per answer.
void BM_SdBusCall(benchmark::State& state) {
    TemporaryFolder folder;
    SessionBus bus;
    IdleMonitor monitor;
    if (!bus.start(folder.path()) || !monitor.start(bus.address()) || !monitor.set("value 5000")) {
        state.SkipWithError(("no session bus or monitor: " + bus.error()).c_str());
        return;
    }
    sd_bus* connection = nullptr;
    if (sd_bus_new(&connection) < 0 || sd_bus_set_address(connection, bus.address().c_str()) < 0 ||
        sd_bus_set_bus_client(connection, 1) < 0 || sd_bus_start(connection) < 0) {
        sd_bus_unref(connection);
        state.SkipWithError("sd-bus could not connect to the bus");
        return;
    }
    bool failed = false;
    CountedIo io;
    for (auto _ : state) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::uint64_t idle = 0;
        failed |= sd_bus_call_method(connection, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                     "org.gnome.Mutter.IdleMonitor", "GetIdletime", &error, &reply, nullptr) < 0 ||
                  sd_bus_message_read(reply, "t", &idle) < 0 || idle != 5000;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    io.report(state);
    sd_bus_flush_close_unref(connection);
    if (failed) state.SkipWithError("sd-bus did not read 5000 ms from the monitor");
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
    // No bus in this session (no address, no socket in its folder): the compositor answers.
    korvat::platform::system::resetInputSource();
    Compositor compositor;
    if (!compositor.start(session.folder.path())) {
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

// One Xvfb for the X benchmarks of the run, started at first use: what the
// server answers does not depend on who asked before.
XServer* sharedXServer(std::string* error) {
    static XServer server;
    static bool started = server.start();
    if (!started) *error = "Xvfb did not start: " + server.error();
    return started ? &server : nullptr;
}

// The time since Xvfb started, at most, in seconds: it saw no input.
std::chrono::steady_clock::time_point xStarted;

// The plug-in's X source: a ScreenSaverQueryInfo request and its reply on the
// connection it keeps, per call.
void BM_IdleTimeX(benchmark::State& state) {
    std::string error;
    if (xStarted == std::chrono::steady_clock::time_point{}) xStarted = std::chrono::steady_clock::now();
    XServer* x = sharedXServer(&error);
    if (!x) {
        state.SkipWithError(error.c_str());
        return;
    }
    Session session;
    setenv("DISPLAY", x->display().c_str(), 1);
    korvat::globalIdleTime();  // the connection and the extension's number, outside the loop
    bool wrong = false;
    CountedIo io;
    for (auto _ : state) {
        const double idle = korvat::globalIdleTime();
        wrong |= idle <= 0.0 || idle > korvat::testing::secondsBetween(xStarted, std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(idle);
    }
    io.report(state);
    korvat::platform::system::resetInputSource();
    if (wrong) state.SkipWithError("the X server's idle time was not read");
}

// libxcb's xcb_screensaver_query_info and its reply from the same server, on
// a connection of the benchmark's own (the extension asked for before the
// loop, as the plug-in's call has it too).
void BM_XcbScreenSaver(benchmark::State& state) {
    std::string error;
    if (xStarted == std::chrono::steady_clock::time_point{}) xStarted = std::chrono::steady_clock::now();
    XServer* x = sharedXServer(&error);
    if (!x) {
        state.SkipWithError(error.c_str());
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(x->display().c_str(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        state.SkipWithError("xcb could not connect to Xvfb");
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    auto ask = [&] {
        xcb_screensaver_query_info_reply_t* reply =
            xcb_screensaver_query_info_reply(connection, xcb_screensaver_query_info(connection, root), nullptr);
        const std::uint32_t idle = reply ? reply->ms_since_user_input : 0;
        std::free(reply);
        return reply ? idle : ~std::uint32_t{0};
    };
    bool wrong = ask() == ~std::uint32_t{0};
    CountedIo io;
    for (auto _ : state) {
        const std::uint32_t idle = ask();
        wrong |= idle == ~std::uint32_t{0};
        benchmark::DoNotOptimize(idle);
    }
    io.report(state);
    xcb_disconnect(connection);
    if (wrong) state.SkipWithError("xcb had no screen-saver reply");
}

// The compositor's call needs the clock and nothing else: one read of it.
void BM_ClockGettime(benchmark::State& state) {
    CountedIo io;
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
    io.report(state);
}

BENCHMARK(BM_UnixRoundTrip)->UseRealTime();
BENCHMARK(BM_BusRoundTrip)->UseRealTime();
BENCHMARK(BM_SdBusCall)->UseRealTime();
BENCHMARK(BM_IdleTimeGnome)->UseRealTime();
BENCHMARK(BM_XcbScreenSaver)->UseRealTime();
BENCHMARK(BM_IdleTimeX)->UseRealTime();
BENCHMARK(BM_ClockGettime)->UseRealTime();
BENCHMARK(BM_IdleTimeCompositor)->UseRealTime();

}  // namespace
