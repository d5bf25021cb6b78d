// The idle time of a GNOME session: the session bus's
// org.gnome.Mutter.IdleMonitor, whose GetIdletime answers the milliseconds
// since the last input. The few exchanges are spoken here, on a non-blocking
// socket of the plug-in's own (never the process's shared connection, which
// the host or its toolkit may use), so that every step waits only in a poll
// on the call's deadline: the connect, the authentication, the calls. No
// library is loaded and nothing is started: an address that names a program
// or a network is skipped. bus_wire_linux.h reads and writes the bytes.
//
// Any client of the bus may send this connection a reply to any serial (the
// session bus passes them on), so a reply counts only when it answers the
// serial awaited, comes from whom the call went to (the bus itself, or the
// monitor's owner by its unique name) and is addressed to this connection's
// unique name. Once the owner is known a call is the one GetIdletime, sent
// to it; the bus's error when that name has gone says the owner changed.
//
// Each message is read whole against the protocol's rules, and a stream that
// breaks one is dropped, as the protocol says. Each try keeps why it ended
// (outcome()): the step and the cause, in the bus's or the monitor's words
// where they gave any (a refusal, an error's name), set once at the call's
// end so that a steady source reports nothing new.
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

// What a call reads besides its replies (other clients' signals and replies):
// past this much the connection is given up for a fresh one, whose queue is
// empty, so that neither this process nor the bus holds a flood for it.
constexpr std::size_t kOtherBytes = std::size_t{1} << 20;
constexpr int kOtherMessages = 4096;

enum class Asked {
    Answer,
    NoAnswer,  // no value this time; the connection stays
    Lost,      // the connection is unusable (closed, corrupt, flooded, never greeted)
};

// Why a try ended without an answer, kept until the call's end: the source's
// Outcome then changes once per call at most, and not at all while the
// reason stays the same (a connection lost and made afresh in one call).
class Why {
public:
    void failed(Step step, const char* cause) {
        set(Kind::Text, step);
        copy(cause);
    }
    void failedErrno(Step step, const char* what, int error) {
        set(Kind::Errno, step);
        copy(what);
        error_ = error;
    }
    void timedOut(Step step) { set(Kind::TimedOut, step); }
    bool timedOut() const { return kind_ == Kind::TimedOut; }
    void applyTo(Outcome& outcome, const Deadline& deadline) const {
        switch (kind_) {
            case Kind::Text: outcome.failed(step_, cause_); break;
            case Kind::Errno: outcome.failedErrno(step_, cause_, error_); break;
            case Kind::TimedOut: outcome.timedOut(step_, deadline.budget()); break;
        }
    }

private:
    enum class Kind : std::uint8_t { Text, Errno, TimedOut };
    void set(Kind kind, Step step) {
        kind_ = kind;
        step_ = step;
    }
    // (A peer's line may be longer than a cause: cut.)
    void copy(const char* text) {
        std::size_t length = std::strlen(text);
        if (length >= sizeof cause_) length = sizeof cause_ - 1;
        std::memcpy(cause_, text, length);
        cause_[length] = '\0';
    }

    Kind kind_ = Kind::Text;
    Step step_ = Step::Call;
    int error_ = 0;
    char cause_[160] = {};
};

// The retry memory's key: which variable names the bus, and a digest of its
// value (of any length).
bool sessionKey(char (&key)[24]) {
    const char* address = variable("DBUS_SESSION_BUS_ADDRESS");
    const char* value = address ? address : variable("XDG_RUNTIME_DIR");
    if (!value) return false;
    // The same value as at the last call (the usual case): the same key, no digest.
    static char lastValue[512] = {};
    static char lastKey[24] = {};
    const std::size_t length = std::strlen(value);
    if (length < sizeof lastValue && lastKey[0] == (address ? 'A' : 'R') &&
        std::memcmp(value, lastValue, length + 1) == 0) {
        std::memcpy(key, lastKey, sizeof key);
        return true;
    }
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a
    for (const char* c = value; *c; ++c) digest = (digest ^ static_cast<unsigned char>(*c)) * 1099511628211u;
    // Written by hand: asked at every call, where a format costs more than the rest.
    key[0] = address ? 'A' : 'R';
    for (int i = 0; i < 16; ++i) key[1 + i] = "0123456789abcdef"[(digest >> (60 - 4 * i)) & 0xf];
    key[17] = '\0';
    if (length < sizeof lastValue) {
        std::memcpy(lastValue, value, length + 1);
        std::memcpy(lastKey, key, sizeof lastKey);
    }
    return true;
}

// A unique bus name as the bus gave it (at most 255 bytes); empty until known.
class Name {
public:
    constexpr Name() = default;
    bool known() const { return length_ > 0; }
    const char* text() const { return text_; }
    bool is(const wire::Text& other) const { return known() && other.is(text_, length_); }
    bool set(const wire::Text& name) {
        if (name.length == 0 || name.length >= sizeof text_ || name.bytes[0] != ':') return false;
        std::memcpy(text_, name.bytes, name.length);
        text_[name.length] = '\0';
        length_ = name.length;
        return true;
    }
    void forget() {
        length_ = 0;
        text_[0] = '\0';
    }

private:
    char text_[256] = {};
    std::size_t length_ = 0;
};

// The serials one call waits for; 0: not asked (or answered).
struct Awaited {
    std::uint32_t hello = 0;
    std::uint32_t owner = 0;
    std::uint32_t idle = 0;
};

class BusSource {
public:
    constexpr BusSource() = default;
    BusSource(const BusSource&) = delete;
    BusSource& operator=(const BusSource&) = delete;

    Outcome& outcome() { return outcome_; }

    bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds) {
        char key[24];
        if (!sessionKey(key)) {
            outcome_.failed(Step::NoVariable, "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
            return false;
        }
        // Another bus named: a fresh connection at once, even while the old answers.
        if (socket_ >= 0 && std::strcmp(key, connected_) != 0) disconnect();
        if (!retry_.allowed(key, deadline.start())) {
            outcome_.retrying();
            return false;
        }
        Asked asked = Asked::Lost;
        const bool wasConnected = socket_ >= 0;
        if (wasConnected) asked = ask(deadline, milliseconds);
        // A connection lost since the last call (a bus restarted, a flood)
        // is made afresh within the same call.
        if (asked == Asked::Lost) {
            disconnect();
            if (connect(deadline, key)) asked = ask(deadline, milliseconds);
            if (asked == Asked::Lost) disconnect();
        }
        // A message left half-read would hold every later call (its rest may
        // never come): the next try starts on a fresh connection.
        // (That is why a call that waited for its rest got no answer; one that
        // ended for another reason keeps it.)
        if (socket_ >= 0 && inbox_.partial()) {
            disconnect();
            if (asked != Asked::Answer && why_.timedOut())
                why_.failed(Step::Call, "a message left half-read: the connection is made afresh");
        }
        if (asked == Asked::Answer) {
            retry_.clear();
            outcome_.answered();
            return true;
        }
        // No monitor (not GNOME), an error, or no answer in time: asked again
        // in some seconds.
        retry_.failed(key);
        why_.applyTo(outcome_, deadline);
        return false;
    }

    void reset() {
        disconnect();
        retry_.clear();
    }

    // The gate is held, so socket_ names the child's copy of the parent's
    // socket or nothing; the rest may be half-changed by a parent's thread.
    // The child closes its copy (the parent's stays open) and starts afresh.
    void afterForkInChild() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        forget();
        serial_ = 0;
        retry_.clear();
    }

private:
    // Connects to the first socket of the session's address that takes it,
    // and authenticates. The rest (BEGIN, Hello) goes with the first call.
    bool connect(const Deadline& deadline, const char* key) {
        wire::SocketName name;
        const char* address = variable("DBUS_SESSION_BUS_ADDRESS");
        bool opened = false;
        if (address) {
            bool tried = false;
            while (!opened && wire::nextSocket(&address, &name)) {
                tried = true;
                opened = open(name, deadline);
            }
            if (!tried) why_.failed(Step::Connect, "no usable address in DBUS_SESSION_BUS_ADDRESS");
        } else if (const char* runtime = variable("XDG_RUNTIME_DIR")) {
            if (wire::socketAtPath(runtime, "bus", &name)) {
                opened = open(name, deadline);
            } else {
                why_.failedErrno(Step::Connect, "$XDG_RUNTIME_DIR/bus", ENAMETOOLONG);
            }
        }
        if (!opened || !authenticate(deadline)) {
            disconnect();
            return false;
        }
        (void)std::snprintf(connected_, sizeof connected_, "%s", key);
        return true;
    }

    // (Each entry's failure replaces the last: the last one tried is told.)
    bool open(const wire::SocketName& name, const Deadline& deadline) {
        int error = 0;
        {
            const ForkGate gate;
            socket_ = connectLocal(name.bytes, name.length, name.abstract, deadline);
            if (socket_ >= 0) return true;
            error = errno;
        }
        // An abstract name as the address writes it is no text: shown after an '@'.
        char where[sizeof name.bytes + 1];
        (void)std::snprintf(where, sizeof where, "%s%.*s", name.abstract ? "@" : "", static_cast<int>(name.length),
                            name.bytes);
        why_.failedErrno(Step::Connect, where, error);
        return false;
    }

    // The NUL byte and SASL EXTERNAL without an identity: the bus takes the
    // socket's credentials as they are, where a uid named here would be the
    // one seen inside a user namespace, which the bus refuses. It asks for
    // DATA (an empty challenge), which goes in the same write, then says OK
    // and its guid. No NEGOTIATE_UNIX_FD: no descriptor ever comes here.
    bool authenticate(const Deadline& deadline) {
        static constexpr char kAuth[] = "\0AUTH EXTERNAL\r\nDATA\r\n";
        outLength_ = 0;
        append(kAuth, sizeof kAuth - 1);
        if (!flush(deadline, Step::Authenticate)) return false;
        char line[512];
        std::size_t have = 0;
        for (;;) {
            while (const void* end = have >= 2 ? memmem(line, have, "\r\n", 2) : nullptr) {
                const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - line);
                const std::size_t rest = have - length - 2;
                if (length >= 3 && std::memcmp(line, "OK ", 3) == 0) {
                    // (Nothing should follow before BEGIN; whatever does is messages.)
                    inbox_.clear();
                    StreamBuffer& bytes = inbox_.bytes();
                    std::memcpy(bytes.space(), line + length + 2, rest);
                    bytes.received(rest);
                    return true;
                }
                const bool data = length >= 4 && std::memcmp(line, "DATA", 4) == 0 && (length == 4 || line[4] == ' ');
                if (!data) {
                    // REJECTED, ERROR: the bus's own words.
                    line[length] = '\0';
                    why_.failed(Step::Authenticate, line);
                    return false;
                }
                std::memmove(line, line + length + 2, rest);
                have = rest;
            }
            if (have == sizeof line) {
                why_.failed(Step::Authenticate, "no line end in 512 bytes");
                return false;
            }
            std::size_t count = 0;
            const Received got = receiveWithin(socket_, line + have, sizeof line - have, deadline, &count);
            if (got != Received::Bytes) return lost(got, Step::Authenticate);
            have += count;
        }
    }

    // Why a read ended without bytes.
    bool lost(Received got, Step step) {
        const int error = errno;
        if (got == Received::TimedOut) {
            why_.timedOut(step);
        } else if (got == Received::Closed) {
            why_.failed(step, "the bus closed the connection");
        } else {
            why_.failedErrno(step, "the connection", error);
        }
        return false;
    }

    // GetIdletime (after BEGIN and Hello on a fresh connection, and after
    // GetNameOwner while the owner is not known), all in one write; then the
    // replies, each taken only as what it answers.
    Asked ask(const Deadline& deadline, std::uint64_t* milliseconds) {
        // Hello went on this connection and was never answered in time: its
        // name is not known, nor so is any reply to it.
        if (begun_ && !unique_.known()) {
            why_.failed(Step::Authenticate, "Hello went unanswered: the connection is made afresh");
            return Asked::Lost;
        }
        outLength_ = 0;
        Awaited awaited;
        if (!begun_) {
            append("BEGIN\r\n", 7);
            awaited.hello = call({kBus, kBusPath, kBus, "Hello", nullptr});
            if (!awaited.hello) return Asked::Lost;
            begun_ = true;
        }
        // A write cut short leaves half a message on the stream: lost.
        if (!askIdle(&awaited) || !flush(deadline, awaited.hello ? Step::Authenticate : Step::Call)) return Asked::Lost;

        bool askedAgain = false;
        std::uint64_t read = 0;
        int others = 0;
        for (;;) {
            // The step of the first reply still awaited (the bus answers in order).
            const Step step = awaited.hello ? Step::Authenticate : awaited.owner ? Step::NameOwner : Step::Call;
            wire::Message message;
            const wire::Inbox::Next next = inbox_.next(&message);
            if (next == wire::Inbox::Next::Broken) {
                // The protocol's rule: a stream that broke its rules is dropped.
                char cause[160];
                (void)std::snprintf(cause, sizeof cause, "a malformed message (%s)", wire::faultText(inbox_.fault()));
                why_.failed(step, cause);
                return Asked::Lost;
            }
            if (next == wire::Inbox::Next::NeedMore) {
                if (read > kOtherBytes) {
                    why_.failed(step, "over 1 MiB of other traffic");
                    return Asked::Lost;
                }
                StreamBuffer& bytes = inbox_.bytes();
                const std::uint64_t before = bytes.size() + bytes.passed();
                const Received got = bytes.fill(socket_, deadline);
                if (got != Received::Bytes) {
                    lost(got, step);
                    return got == Received::TimedOut ? Asked::NoAnswer : Asked::Lost;
                }
                read += bytes.size() + bytes.passed() - before;
                continue;
            }
            if (next == wire::Inbox::Next::Message) {
                const bool reply = message.type == wire::kMethodReturn || message.type == wire::kError;
                const bool returned = message.type == wire::kMethodReturn;
                const bool fromBus = message.sender.is(kBus);
                // Every reply but Hello's is to the name Hello's gave.
                const bool toUs = reply && unique_.is(message.destination);
                const std::uint32_t to = reply ? message.replySerial : 0;
                wire::Text name;
                if (fromBus && to != 0 && to == awaited.hello) {
                    if (!returned) return refused(Step::Authenticate, "Hello answered", message, Asked::Lost);
                    if (!wire::readString(message, &name) || !message.destination.is(name.bytes, name.length) ||
                        !unique_.set(name)) {
                        why_.failed(Step::Authenticate, "Hello's reply is not this connection's unique name");
                        return Asked::Lost;
                    }
                    awaited.hello = 0;
                    continue;
                }
                if (toUs && fromBus && to != 0 && to == awaited.owner) {
                    // No owner: not GNOME (the error to GetIdletime that follows is dropped later).
                    if (!returned) return refused(Step::NameOwner, nullptr, message, Asked::NoAnswer);
                    if (!wire::readString(message, &name)) return notA(Step::NameOwner, "a unique name", message);
                    if (!owner_.set(name)) {
                        why_.failed(Step::NameOwner, "the owner is not a unique name");
                        return Asked::NoAnswer;
                    }
                    awaited.owner = 0;
                    continue;
                }
                if (toUs && to != 0 && to == awaited.idle && owner_.is(message.sender)) {
                    if (!returned) return refused(Step::Call, nullptr, message, Asked::NoAnswer);
                    // Another type than t is no count of milliseconds.
                    std::uint64_t value = 0;
                    if (!wire::readUint64(message, &value)) return notA(Step::Call, "a 64-bit count", message);
                    *milliseconds = value;
                    return Asked::Answer;
                }
                if (toUs && to != 0 && to == awaited.idle && fromBus && !returned) {
                    // The owner it went to is gone (or the bus would not pass
                    // the call on): who owns the name now, once per call.
                    owner_.forget();
                    if (askedAgain || deadline.remaining() == 0)
                        return refused(Step::Call, nullptr, message, Asked::NoAnswer);
                    askedAgain = true;
                    outLength_ = 0;
                    if (!askIdle(&awaited) || !flush(deadline, Step::NameOwner)) return Asked::Lost;
                    continue;
                }
            }
            // Anything else, read and dropped.
            if (++others > kOtherMessages) {
                why_.failed(step, "over 4096 other messages");
                return Asked::Lost;
            }
        }
    }

    // An error for an answer: its name ("what: name" when what is given).
    Asked refused(Step step, const char* what, const wire::Message& message, Asked asked) {
        char cause[160];
        const int length = static_cast<int>(message.errorName.length);
        if (what) {
            (void)std::snprintf(cause, sizeof cause, "%s %.*s", what, length, message.errorName.bytes);
        } else {
            (void)std::snprintf(cause, sizeof cause, "%.*s", length, message.errorName.bytes);
        }
        why_.failed(step, cause);
        return asked;
    }

    // A reply of another type than the one asked.
    Asked notA(Step step, const char* what, const wire::Message& message) {
        char cause[160];
        if (message.signature.length == 0) {
            (void)std::snprintf(cause, sizeof cause, "the reply is not %s (no value)", what);
        } else {
            (void)std::snprintf(cause, sizeof cause, "the reply is not %s (signature %.*s)", what,
                                static_cast<int>(message.signature.length), message.signature.bytes);
        }
        why_.failed(step, cause);
        return Asked::NoAnswer;
    }

    // GetIdletime to the owner; while it is not known, to the monitor's name
    // after GetNameOwner, whose answer (the bus answers it first) says whom
    // the reply must come from.
    bool askIdle(Awaited* awaited) {
        awaited->owner = owner_.known() ? 0 : call({kBus, kBusPath, kBus, "GetNameOwner", kMonitor});
        if (!owner_.known() && !awaited->owner) return false;
        const char* to = owner_.known() ? owner_.text() : kMonitor;
        awaited->idle = call({to, kMonitorPath, kMonitor, "GetIdletime", nullptr});
        return awaited->idle != 0;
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

    // Writes out_ whole within the deadline (never raising SIGPIPE).
    bool flush(const Deadline& deadline, Step step) {
        const bool sent = sendAll(socket_, out_, outLength_, deadline);
        const int error = errno;
        outLength_ = 0;
        if (!sent && deadline.remaining() == 0) {
            why_.timedOut(step);
        } else if (!sent) {
            why_.failedErrno(step, "a write", error);
        }
        return sent;
    }

    void disconnect() {
        {
            const ForkGate gate;
            if (socket_ >= 0) ::close(socket_);
            socket_ = -1;
        }
        forget();
    }

    // All that belongs to one connection.
    void forget() {
        connected_[0] = '\0';
        begun_ = false;
        unique_.forget();
        owner_.forget();
        inbox_.clear();
    }

    int socket_ = -1;
    bool begun_ = false;
    std::uint32_t serial_ = 0;
    char connected_[24] = {};
    Name unique_;  // this connection's, from Hello
    Name owner_;   // the monitor's name's owner
    std::uint8_t out_[1024] = {};
    std::size_t outLength_ = 0;
    Retry retry_;
    Outcome outcome_;
    Why why_;
    wire::Inbox inbox_;  // last: a read past its buffer leaves the object
};

BusSource source;

}  // namespace

input::Outcome& outcome() { return source.outcome(); }
bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds) {
    return source.idleMilliseconds(deadline, milliseconds);
}
void reset() { source.reset(); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::bus
