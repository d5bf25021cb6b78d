// The idle time of an X session: the X server of DISPLAY, through its
// MIT-SCREEN-SAVER extension, spoken to on a socket of the plug-in's own.
// No X library is loaded: Xlib's handlers of a lost server are process-wide
// (the host's), and neither Xlib nor xcb bounds its wait for the connection
// setup. So every wait here is a poll on the call's deadline, whatever the
// server does (every read is receiveWithin's, which checks the deadline
// first, so a server that never pauses is read until the deadline and no
// longer), and a lost or stopped server is an error of this connection only.
// The protocol's pieces are in input_x11_wire_linux.cpp.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/input_linux.h"
#include "platform/input_x11_wire_linux.h"

namespace korvat::platform::input::x11 {
namespace {

// The setup reply, and before it the authorization file, are read here
// whole: at most the reply's own bound (a server's description of its
// screens and visuals). Used by one call at a time, as the source is.
unsigned char setupBytes[wire::kSetupReplyMax];

// What a call may read of messages it does not want (events, replies of
// earlier requests) before it takes the connection for a flood: counted as
// the bytes are passed, so one endless message ends the call as soon as
// many short ones do.
constexpr std::uint64_t kDroppedPerCall = 1 << 20;
// Requests that went unanswered in a row before the connection is given up.
constexpr int kUnansweredMax = 8;

enum class Wait { Answered, Refused, TimedOut, Broken };

// One connection, opened at the first call and kept: a server may count a
// client's going as activity (Xvfb does), so a source that connected at
// every call would read a fresh idle time at every call.
//
// A display that could not be reached, or lacks the extension, is tried
// again only after kRetryMs or once DISPLAY changes; a DISPLAY changed while
// connected is followed at once. A request whose answer did not come within
// its call is not asked again until that answer comes or kRetryMs have
// passed, so a stopped server costs one call's budget, not every call's.
// A call that ends without its answer and with a message left half-read (a
// server that stopped in the middle of one, or one whose message never ends)
// drops the connection and counts the display as failed: the bytes still to
// come would hold every later call, and a fresh connection after the retry
// may find the server well again.
//
// The socket and the field naming it change together under the fork gate,
// so that a child forked at any moment knows which descriptor is its copy.
class XSource {
public:
    constexpr XSource() = default;
    XSource(const XSource&) = delete;
    XSource& operator=(const XSource&) = delete;

    // (errno is kept for the host by the dispatcher, around every source.)
    bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) { return ask(deadline, tick); }

    void reset() {
        disconnect();
        retry_.clear();
    }

    // The parent's connection is the parent's: the child lets go of its copy
    // of the socket, never speaking on it, and connects at its first call.
    // The gate is held (by the fork, so not taken again here): socket_ names
    // the copy or is -1, while anything else may be half-changed by a
    // parent's thread, so all of it starts afresh.
    void afterForkInChild() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        forget();
        retry_.clear();
    }

private:
    bool ask(const Deadline& deadline, std::uint32_t* tick) {
        const char* name = variable("DISPLAY");
        if (socket_ >= 0 && (!name || std::strcmp(name, display_) != 0)) disconnect();
        if (!name) return false;
        in_.startCount();
        if (socket_ < 0) {
            if (!retry_.allowed(name)) return false;
            if (!connect(name, deadline)) {
                disconnect();
                retry_.failed(name);
                return false;
            }
        }
        if (owed_) {
            // The answer of an earlier call may have come since: read what is
            // there, waiting for nothing more.
            unsigned char ignored[32];
            const Wait earlier = await(owedSequence_, deadline, false, ignored);
            if (earlier == Wait::Broken) return unanswered(name, true);
            if (earlier != Wait::TimedOut) owed_ = false;
            if (owed_ && now() - owedSince_ < kRetryMs) return unanswered(name, false);
        }
        unsigned char request[wire::kQueryInfoSize];
        wire::queryInfo(opcode_, root_, request);
        if (!send(request, sizeof request, deadline)) return lose();
        const std::uint16_t sequence = ++sequence_;
        unsigned char reply[32];
        const Wait answer = await(sequence, deadline, true, reply);
        if (answer == Wait::Broken) return unanswered(name, true);
        if (answer == Wait::TimedOut) {
            owed_ = true;
            owedSince_ = now();
            owedSequence_ = sequence;
            return unanswered(name, ++unanswered_ >= kUnansweredMax);
        }
        owed_ = false;
        unanswered_ = 0;
        std::uint32_t idle = 0;
        if (answer != Wait::Answered || !wire::idleMilliseconds(reply, sizeof reply, &idle)) return false;
        *tick = now() - idle;
        return true;
    }

    // The connection, its setup and the extension's opcode, within deadline.
    bool connect(const char* name, const Deadline& deadline) {
        wire::DisplayName display;
        if (std::strlen(name) >= sizeof display_ || !wire::parseDisplay(name, &display)) return false;
        if (!open(display.number)) return false;
        std::memcpy(display_, name, std::strlen(name) + 1);

        unsigned char request[wire::kSetupRequestMax];
        const std::size_t size = wire::setupRequest(cookie(display.number), request);
        if (!send(request, size, deadline)) return false;
        std::size_t have = 0;
        std::size_t needed = 0;
        wire::Setup setup = wire::Setup::Incomplete;
        // Read no further than the reply: what follows is framed as messages.
        while ((setup = wire::parseSetup(setupBytes, have, display.screen, &root_, &needed)) ==
               wire::Setup::Incomplete) {
            std::size_t got = 0;
            if (receiveWithin(socket_, setupBytes + have, needed - have, deadline, &got) != Received::Bytes)
                return false;
            have += got;
        }
        if (setup != wire::Setup::Success) return false;

        unsigned char query[wire::kQueryExtensionSize];
        wire::queryExtension(query);
        if (!send(query, sizeof query, deadline)) return false;
        unsigned char reply[32];
        return await(++sequence_, deadline, true, reply) == Wait::Answered &&
               wire::extensionOpcode(reply, sizeof reply, &opcode_);
    }

    // The server's socket: Linux's abstract name first, as X servers listen
    // on both, then the file.
    bool open(std::uint32_t number) {
        char name[32];
        const int length = std::snprintf(name, sizeof name, "/tmp/.X11-unix/X%u", number);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) return false;
        for (const bool abstract : {true, false}) {
            // Connecting takes no time: a local connect completes at once or
            // fails. So it may be made under the gate, with the field.
            ForkGate gate;
            socket_ = connectLocal(name, static_cast<std::size_t>(length), abstract, Deadline(0));
            if (socket_ >= 0) return true;
        }
        return false;
    }

    // The cookie for this display from XAUTHORITY or ~/.Xauthority, when there is one.
    static wire::Cookie cookie(std::uint32_t number) {
        char path[4096];
        const char* file = variable("XAUTHORITY");
        if (!file) {
            const char* home = variable("HOME");
            const int length = home ? std::snprintf(path, sizeof path, "%s/.Xauthority", home) : -1;
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
            file = path;
        }
        // Non-blocking, so a pipe named there cannot hold the call.
        const int descriptor = ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (descriptor < 0) return {};
        std::size_t size = 0;
        while (size < sizeof setupBytes) {
            const ssize_t got = ::read(descriptor, setupBytes + size, sizeof setupBytes - size);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            size += static_cast<std::size_t>(got);
        }
        ::close(descriptor);
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        return wire::findCookie(setupBytes, size, host, number);
    }

    // All of a request, or false: one written in part leaves the connection unusable.
    bool send(const unsigned char* bytes, std::size_t size, const Deadline& deadline) {
        return sendAll(socket_, bytes, size, deadline);
    }

    // Reads messages until the reply or error of request sequence, whose
    // first 32 bytes go to answer; every other message is dropped, at most
    // kDroppedPerCall bytes of them in a call. waits false reads only what
    // has come, still bounded by the deadline.
    Wait await(std::uint16_t sequence, const Deadline& deadline, bool waits, unsigned char* answer) {
        for (;;) {
            wire::Kind kind = wire::Kind::Incomplete;
            const wire::Scan found = wire::scan(in_, sequence, kDroppedPerCall, answer, &kind);
            if (found == wire::Scan::Answer) return kind == wire::Kind::Reply ? Wait::Answered : Wait::Refused;
            if (found == wire::Scan::Flood) return Wait::Broken;
            if (!waits && !waitFor(socket_, POLLIN, Deadline(0))) return Wait::TimedOut;
            const Received got = in_.fill(socket_, deadline);
            if (got == Received::TimedOut) return Wait::TimedOut;
            if (got != Received::Bytes) return Wait::Broken;
        }
    }

    // A call ends without its answer. With a message left half-read (bytes
    // of it held, or still to pass: a server stopped in the middle of one, or
    // flooding) the connection goes and the display counts as failed, as the
    // rest would hold the next call too; one that broke otherwise (closed, an
    // error, too many requests unanswered) goes and the next call connects
    // again.
    bool unanswered(const char* name, bool broken) {
        if (in_.partial()) {
            disconnect();
            retry_.failed(name);
        } else if (broken) {
            disconnect();
        }
        return false;
    }

    // A connection that broke is closed; the next call connects again, and a
    // display that cannot be reached then counts as failed.
    bool lose() {
        disconnect();
        return false;
    }

    void disconnect() {
        {
            ForkGate gate;
            if (socket_ >= 0) ::close(socket_);
            socket_ = -1;
        }
        forget();
    }

    // All but the socket and the memory of failures, as at the start.
    void forget() {
        display_[0] = '\0';
        sequence_ = 0;
        in_.clear();
        owed_ = false;
        owedSequence_ = 0;
        owedSince_ = 0;
        unanswered_ = 0;
    }

    int socket_ = -1;
    char display_[256] = {};  // the DISPLAY the connection was made for
    std::uint32_t root_ = 0;
    std::uint8_t opcode_ = 0;
    std::uint16_t sequence_ = 0;  // of the last request sent, as the server counts (16 bits)
    // A request whose answer did not come in its call.
    bool owed_ = false;
    std::uint16_t owedSequence_ = 0;
    std::uint32_t owedSince_ = 0;
    int unanswered_ = 0;
    // What has come and is not yet handled, and what is left to pass of a
    // message dropped.
    StreamBuffer in_;
    Retry retry_;
};

XSource source;

}  // namespace

// What its last try found (kept beside the source; the source's steps will
// say why they failed).
Outcome kept;
Outcome& outcome() { return kept; }
bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) {
    const bool known = source.lastInputTick(deadline, tick);
    if (known) {
        outcome().answered();
    } else {
        outcome().failed(Step::Call, "");
    }
    return known;
}
void reset() { source.reset(); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::x11
