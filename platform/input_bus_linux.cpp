// The idle time of a GNOME session: the session bus's
// org.gnome.Mutter.IdleMonitor, whose GetIdletime answers the milliseconds
// since the last input. The few exchanges are spoken here, on a non-blocking
// socket of the plug-in's own (never the process's shared connection, which
// the host or its toolkit may use), so that every step waits only in a poll
// on the call's deadline: the connect, the authentication, the calls. No
// library is loaded and nothing is started: an address that names a program
// or a network is skipped. bus_wire_linux.h reads and writes the bytes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/bus_wire_linux.h"
#include "platform/input_linux.h"

namespace korvat::platform::input::bus {
namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kMonitor = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";

// What a call reads besides its replies (other clients' signals): past this
// much the connection is given up for a fresh one, whose queue is empty, so
// that neither this process nor the bus holds a flood for it.
constexpr std::size_t kOtherBytes = std::size_t{1} << 20;
constexpr int kOtherMessages = 4096;

enum class Outcome {
    Answer,
    NoAnswer,  // no value this time; the connection stays
    Lost,      // the connection is unusable (closed, corrupt, flooded)
};

// The retry memory's key: which variable names the bus, and a digest of its
// value (of any length).
bool sessionKey(char (&key)[24]) {
    const char* address = variable("DBUS_SESSION_BUS_ADDRESS");
    const char* value = address ? address : variable("XDG_RUNTIME_DIR");
    if (!value) return false;
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a
    for (const char* c = value; *c; ++c) digest = (digest ^ static_cast<unsigned char>(*c)) * 1099511628211u;
    (void)std::snprintf(key, sizeof key, "%c%016llx", address ? 'A' : 'R', static_cast<unsigned long long>(digest));
    return true;
}

class BusSource {
public:
    constexpr BusSource() = default;
    BusSource(const BusSource&) = delete;
    BusSource& operator=(const BusSource&) = delete;

    bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds) {
        char key[24];
        if (!sessionKey(key)) return false;
        // Another bus named: a fresh connection at once, even while the old answers.
        if (socket_ >= 0 && std::strcmp(key, connected_) != 0) disconnect();
        if (!retry_.allowed(key)) return false;
        Outcome outcome = Outcome::Lost;
        const bool wasConnected = socket_ >= 0;
        if (wasConnected) outcome = ask(deadline, milliseconds);
        // A connection lost since the last call (a bus restarted, a flood)
        // is made afresh within the same call.
        if (outcome == Outcome::Lost) {
            disconnect();
            if (connect(deadline, key)) outcome = ask(deadline, milliseconds);
            if (outcome == Outcome::Lost) disconnect();
        }
        if (outcome == Outcome::Answer) {
            retry_.clear();
            return true;
        }
        // No monitor (not GNOME), an error, or no answer in time: asked again
        // in some seconds.
        retry_.failed(key);
        return false;
    }

    void reset() {
        disconnect();
        retry_.clear();
    }

    // The parent's connection is the parent's: the child closes its copy of
    // the socket (the parent's stays open) and connects afresh.
    void afterForkInChild() { disconnect(); }

private:
    // Connects to the first socket of the session's address that takes it,
    // and authenticates. The rest (BEGIN, Hello) goes with the first call.
    bool connect(const Deadline& deadline, const char* key) {
        wire::SocketName name;
        const char* address = variable("DBUS_SESSION_BUS_ADDRESS");
        bool opened = false;
        if (address) {
            while (!opened && wire::nextSocket(&address, &name)) opened = open(name, deadline);
        } else if (const char* runtime = variable("XDG_RUNTIME_DIR")) {
            opened = wire::socketAtPath(runtime, "bus", &name) && open(name, deadline);
        }
        if (!opened || !authenticate(deadline)) {
            disconnect();
            return false;
        }
        (void)std::snprintf(connected_, sizeof connected_, "%s", key);
        begun_ = false;
        return true;
    }

    bool open(const wire::SocketName& name, const Deadline& deadline) {
        socket_ = connectLocal(name.bytes, name.length, name.abstract, deadline);
        return socket_ >= 0;
    }

    // The NUL byte and SASL EXTERNAL with our uid; the bus says OK and its guid.
    // No NEGOTIATE_UNIX_FD: no descriptor ever comes over this connection.
    bool authenticate(const Deadline& deadline) {
        char uid[16];
        (void)std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(::getuid()));
        outLength_ = 0;
        append("\0AUTH EXTERNAL ", 15);
        for (const char* c = uid; *c; ++c) {
            char hex[3];
            (void)std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
            append(hex, 2);
        }
        append("\r\n", 2);
        if (!flush(deadline)) return false;
        char line[512];
        std::size_t have = 0;
        for (;;) {
            const void* end = have >= 2 ? memmem(line, have, "\r\n", 2) : nullptr;
            if (end) {
                const std::size_t lineLength = static_cast<std::size_t>(static_cast<const char*>(end) - line);
                if (lineLength < 3 || std::memcmp(line, "OK ", 3) != 0) return false;
                // (Nothing should follow before BEGIN; whatever does is messages.)
                const std::size_t rest = have - lineLength - 2;
                inbox_.clear();
                if (rest > inbox_.room()) return false;
                std::memcpy(inbox_.space(), line + lineLength + 2, rest);
                inbox_.received(rest);
                return true;
            }
            if (have == sizeof line) return false;
            const ssize_t got = receive(line + have, sizeof line - have, deadline);
            if (got <= 0) return false;
            have += static_cast<std::size_t>(got);
        }
    }

    // NameHasOwner and GetIdletime in one write (after BEGIN and Hello on a
    // fresh connection); the replies known by their serials, so a late reply
    // of an earlier call that timed out is never taken for this one's.
    Outcome ask(const Deadline& deadline, std::uint64_t* milliseconds) {
        outLength_ = 0;
        std::uint32_t hello = 0;
        const bool fresh = !begun_;
        if (fresh) {
            append("BEGIN\r\n", 7);
            hello = call({kBus, kBusPath, kBus, "Hello", nullptr});
            begun_ = true;
        }
        const std::uint32_t owner = call({kBus, kBusPath, kBus, "NameHasOwner", kMonitor});
        const std::uint32_t idle = call({kMonitor, kMonitorPath, kMonitor, "GetIdletime", nullptr});
        if (!owner || !idle || (fresh && !hello)) return Outcome::Lost;
        // A write cut short leaves half a message on the stream: lost.
        if (!flush(deadline)) return Outcome::Lost;

        bool greeted = hello == 0;
        bool owned = false;
        bool answered = false;
        std::uint64_t value = 0;
        std::size_t otherBytes = 0;
        int otherMessages = 0;
        for (;;) {
            wire::Message message;
            const wire::Inbox::Next next = inbox_.next(&message);
            if (next == wire::Inbox::Next::Broken) return Outcome::Lost;
            if (next == wire::Inbox::Next::NeedMore) {
                if (otherBytes > kOtherBytes) return Outcome::Lost;
                // (A peer that never pauses is read until the deadline, no longer.)
                if (deadline.remaining() == 0) return Outcome::NoAnswer;
                const ssize_t got = receive(inbox_.space(), inbox_.room(), deadline);
                if (got == 0) return Outcome::Lost;
                if (got < 0) return socket_ < 0 ? Outcome::Lost : Outcome::NoAnswer;
                inbox_.received(static_cast<std::size_t>(got));
                otherBytes += static_cast<std::size_t>(got);
                continue;
            }
            const bool reply = next == wire::Inbox::Next::Message &&
                               (message.type == wire::kMethodReturn || message.type == wire::kError);
            const std::uint32_t to = reply ? message.replySerial : 0;
            const bool returned = message.type == wire::kMethodReturn;
            if (to != 0 && to == hello) {
                if (!returned || !wire::readString(message)) return Outcome::Lost;
                greeted = true;
            } else if (to != 0 && to == owner) {
                // Not owned: not GNOME (GetIdletime's error follows, and is dropped later).
                if (!returned || !wire::readBoolean(message, &owned) || !owned) return Outcome::NoAnswer;
            } else if (to != 0 && to == idle) {
                // Another type than t is no count of milliseconds.
                if (!returned || !wire::readUint64(message, &value)) return Outcome::NoAnswer;
                answered = true;
            } else if (++otherMessages > kOtherMessages) {
                return Outcome::Lost;
            }
            if (greeted && owned && answered) {
                *milliseconds = value;
                return Outcome::Answer;
            }
        }
    }

    std::uint32_t call(const wire::Call& call) {
        if (++serial_ == 0) serial_ = 1;
        const std::size_t length = wire::writeCall(call, serial_, out_ + outLength_, sizeof out_ - outLength_);
        outLength_ += length;
        return length ? serial_ : 0;
    }

    void append(const char* bytes, std::size_t length) {
        if (length > sizeof out_ - outLength_) return;
        std::memcpy(out_ + outLength_, bytes, length);
        outLength_ += length;
    }

    // Writes out_ whole within the deadline.
    bool flush(const Deadline& deadline) {
        const bool sent = sendAll(socket_, out_, outLength_, deadline);
        outLength_ = 0;
        return sent;
    }

    // Bytes read within the deadline: the count, 0 when the peer closed, -1
    // when none came in time (or the connection failed: then closed here).
    ssize_t receive(void* into, std::size_t size, const Deadline& deadline) {
        for (;;) {
            const ssize_t got = ::recv(socket_, into, size, MSG_DONTWAIT);
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                disconnect();
                return -1;
            }
            if (!waitFor(socket_, POLLIN, deadline)) return -1;
        }
    }

    void disconnect() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        connected_[0] = '\0';
        begun_ = false;
        inbox_.clear();
    }

    int socket_ = -1;
    bool begun_ = false;
    std::uint32_t serial_ = 0;
    char connected_[24] = {};
    std::uint8_t out_[1024] = {};
    std::size_t outLength_ = 0;
    wire::Inbox inbox_;
    Retry retry_;
};

BusSource source;

}  // namespace

bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds) {
    return source.idleMilliseconds(deadline, milliseconds);
}
void reset() { source.reset(); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::bus
