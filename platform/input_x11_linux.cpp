// The idle time of an X session: the X server of DISPLAY, through its
// MIT-SCREEN-SAVER extension, spoken to on a socket of the plug-in's own.
// No X library is loaded: Xlib's handlers of a lost server are process-wide
// (the host's), and neither Xlib nor xcb bounds its wait for the connection
// setup. So every wait here is a poll on the call's deadline, whatever the
// server does, and a lost or stopped server is an error of this connection
// only. The protocol's pieces are in input_x11_wire_linux.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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
// screens and visuals). Used with the dispatcher's lock held.
unsigned char setupBytes[wire::kSetupReplyMax];

// What a call may read of messages it does not want (events, replies of
// earlier requests) before it takes the connection for a flood.
constexpr std::size_t kDroppedPerCall = 1 << 20;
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
    void afterForkInChild() { disconnect(); }

private:
    bool ask(const Deadline& deadline, std::uint32_t* tick) {
        const char* name = variable("DISPLAY");
        if (socket_ >= 0 && (!name || std::strcmp(name, display_) != 0)) disconnect();
        if (!name) return false;
        if (socket_ < 0) {
            if (!retry_.allowed(name)) return false;
            if (!connect(name, deadline)) {
                disconnect();
                retry_.failed(name);
                return false;
            }
        }
        if (owed_) {
            // The answer of an earlier call may have come since: read what is there.
            unsigned char ignored[32];
            const Wait earlier = await(owedSequence_, Deadline(0), ignored);
            if (earlier == Wait::Broken) return lose();
            if (earlier != Wait::TimedOut) owed_ = false;
            if (owed_ && now() - owedSince_ < kRetryMs) return false;
        }
        unsigned char request[wire::kQueryInfoSize];
        wire::queryInfo(opcode_, root_, request);
        if (!send(request, sizeof request, deadline)) return lose();
        const std::uint16_t sequence = ++sequence_;
        unsigned char reply[32];
        const Wait answer = await(sequence, deadline, reply);
        if (answer == Wait::Broken) return lose();
        if (answer == Wait::TimedOut) {
            owed_ = true;
            owedSince_ = now();
            owedSequence_ = sequence;
            if (++unanswered_ >= kUnansweredMax) return lose();
            return false;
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
            if (!waitFor(socket_, POLLIN, deadline)) return false;
            const ssize_t got = ::recv(socket_, setupBytes + have, needed - have, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
            if (got > 0) have += static_cast<std::size_t>(got);
        }
        if (setup != wire::Setup::Success) return false;

        unsigned char query[wire::kQueryExtensionSize];
        wire::queryExtension(query);
        if (!send(query, sizeof query, deadline)) return false;
        unsigned char reply[32];
        return await(++sequence_, deadline, reply) == Wait::Answered &&
               wire::extensionOpcode(reply, sizeof reply, &opcode_);
    }

    // The server's socket: Linux's abstract name first, as X servers listen
    // on both, then the file.
    bool open(std::uint32_t number) {
        char name[32];
        const int length = std::snprintf(name, sizeof name, "/tmp/.X11-unix/X%u", number);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) return false;
        for (const bool abstract : {true, false}) {
            // Connecting takes no time: a local connect completes at once or fails.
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
    // first 32 bytes go to answer; every other message is dropped.
    Wait await(std::uint16_t sequence, const Deadline& deadline, unsigned char* answer) {
        std::size_t dropped = 0;
        for (;;) {
            // What has come: the rest of a message being dropped, then whole headers.
            while (have_ > 0) {
                if (skip_ > 0) {
                    const std::size_t n = skip_ < have_ ? static_cast<std::size_t>(skip_) : have_;
                    consume(n);
                    skip_ -= n;
                    dropped += n;
                    continue;
                }
                const wire::Message message = wire::frame(buffer_, have_);
                if (message.kind == wire::Kind::Incomplete) break;
                const bool ours = message.kind != wire::Kind::Event && message.sequence == sequence;
                if (ours) std::memcpy(answer, buffer_, 32);
                skip_ = message.size;
                if (ours) return message.kind == wire::Kind::Reply ? Wait::Answered : Wait::Refused;
                if (dropped > kDroppedPerCall) return Wait::Broken;
            }
            if (!waitFor(socket_, POLLIN, deadline)) return Wait::TimedOut;
            const ssize_t got = ::recv(socket_, buffer_ + have_, sizeof buffer_ - have_, MSG_DONTWAIT);
            if (got > 0) {
                have_ += static_cast<std::size_t>(got);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return Wait::Broken;
            }
        }
    }

    void consume(std::size_t n) {
        std::memmove(buffer_, buffer_ + n, have_ - n);
        have_ -= n;
    }

    // A connection that broke (closed, an error, a flood, too many requests
    // unanswered) is closed; the next call connects again, and a display that
    // cannot be reached then counts as failed.
    bool lose() {
        disconnect();
        return false;
    }

    void disconnect() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        display_[0] = '\0';
        sequence_ = 0;
        have_ = 0;
        skip_ = 0;
        owed_ = false;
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
    // What has come and is not yet handled; bytes of a message being dropped.
    unsigned char buffer_[4096] = {};
    std::size_t have_ = 0;
    std::uint64_t skip_ = 0;
    Retry retry_;
};

XSource source;

}  // namespace

bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) { return source.lastInputTick(deadline, tick); }
void reset() { source.reset(); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::x11
