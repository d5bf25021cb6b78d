// The idle time of an X session: the X server of DISPLAY, through its
// MIT-SCREEN-SAVER extension, spoken to on a socket of the plug-in's own.
// No X library is loaded: Xlib's handlers of a lost server are process-wide
// (the host's), and neither Xlib nor xcb bounds its wait for the connection
// setup. So every wait here is a poll on the call's deadline, whatever the
// server does (every read is receiveWithin's, which checks the deadline
// first, so a server that never pauses is read until the deadline and no
// longer), and a lost or stopped server is an error of this connection only.
// The protocol's pieces are in input_x11_wire_linux.cpp.
//
// Each try ends with its outcome: answered, or the step where it gave up and
// why, in the server's words where it gave any (the log's and the
// inspector's "failed at setup: no valid cookie").
#include <fcntl.h>
#include <poll.h>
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

// The setup reply is read here whole (at most its own bound: a server's
// description of its screens and visuals), and before it the authorization
// file an entry at a time. Used by one call at a time, as the source is.
constexpr std::size_t kBufferSize =
    wire::kSetupReplyMax > wire::kAuthorityEntryMax ? wire::kSetupReplyMax : wire::kAuthorityEntryMax;
unsigned char buffer[kBufferSize];

// An authorization file is read to its end, every entry looked at as it
// comes (so a file of any length needs no more memory than its longest
// entry), but no further than this: a device or a pipe without end stops here.
constexpr std::size_t kAuthorityReadMax = std::size_t{16} << 20;

// What a call may read of messages it does not want (events, replies of
// earlier requests) before it takes the connection for a flood: counted as
// the bytes are passed, so one endless message ends the call as soon as
// many short ones do.
constexpr std::uint64_t kDroppedPerCall = 1 << 20;
// Requests that went unanswered in a row before the connection is given up.
constexpr int kUnansweredMax = 8;

// How a wait for an answer ended.
enum class Wait { Answered, Refused, TimedOut, Closed, Failed, Flood };

// The X server's socket: where the display name says it is.
struct Socket {
    char path[sizeof(sockaddr_un::sun_path) + 1] = {};
    std::size_t length = 0;
    std::uint32_t screen = 0;
};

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
// may find the server well again. So does a flood.
//
// The socket and the field naming it change together under the fork gate,
// so that a child forked at any moment knows which descriptor is its copy.
class XSource {
public:
    constexpr XSource() = default;
    XSource(const XSource&) = delete;
    XSource& operator=(const XSource&) = delete;

    // (errno is kept for the host by the dispatcher, around every source.)
    // The call's own copy of the deadline: reading a file is not waiting for
    // the server, and lengthens it.
    bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) {
        Deadline own = deadline;
        return ask(own, tick);
    }

    Outcome& outcome() { return outcome_; }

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
    bool ask(Deadline& deadline, std::uint32_t* tick) {
        const char* name = variable("DISPLAY");
        if (socket_ >= 0 && (!name || std::strcmp(name, display_) != 0)) disconnect();
        if (!name) {
            outcome_.failed(Step::NoVariable, "DISPLAY is unset");
            return false;
        }
        in_.startCount();
        if (socket_ < 0) {
            if (!retry_.allowed(name)) {
                outcome_.retrying();
                return false;
            }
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
            if (earlier != Wait::Answered && earlier != Wait::Refused && earlier != Wait::TimedOut)
                return unanswered(name, earlier, deadline);
            if (earlier != Wait::TimedOut) owed_ = false;
            if (owed_ && now() - owedSince_ < kRetryMs) {
                if (in_.partial()) return unanswered(name, Wait::TimedOut, deadline);
                outcome_.retrying();
                return false;
            }
        }
        unsigned char request[wire::kQueryInfoSize];
        wire::queryInfo(opcode_, root_, request);
        if (!send(Step::Call, request, sizeof request, deadline)) {
            disconnect();
            return false;
        }
        const std::uint16_t sequence = ++sequence_;
        unsigned char reply[32];
        const Wait answer = await(sequence, deadline, true, reply);
        if (answer == Wait::TimedOut) {
            owed_ = true;
            owedSince_ = now();
            owedSequence_ = sequence;
            ++unanswered_;
        }
        if (answer != Wait::Answered && answer != Wait::Refused) return unanswered(name, answer, deadline);
        owed_ = false;
        unanswered_ = 0;
        std::uint32_t idle = 0;
        if (answer == Wait::Refused || !wire::idleMilliseconds(reply, sizeof reply, &idle)) {
            refused(Step::Call, reply);
            return false;
        }
        *tick = now() - idle;
        outcome_.answered();
        return true;
    }

    // The connection, its setup and the extension's opcode, within deadline
    // (lengthened by the time the authorization file takes); false with the
    // outcome saying why.
    bool connect(const char* name, Deadline& deadline) {
        char quoted[128];
        (void)std::snprintf(quoted, sizeof quoted, "%s", name);
        const std::size_t length = std::strlen(name);
        const wire::DisplayName display = wire::parseDisplay(length < sizeof display_ ? name : nullptr);
        if (display.reach == wire::Reach::Invalid) return fail(Step::Connect, "not a display name: ", quoted);
        if (display.reach == wire::Reach::Network) return fail(Step::Connect, "a TCP display is not reached: ", quoted);
        Socket where;
        if (!locate(name, display, &where) || !open(where)) return false;
        std::memcpy(display_, name, length + 1);

        // Reading the file is not waiting for the server: its time is not the call's.
        const std::uint32_t before = now();
        const wire::Cookie found = cookie(display.number);
        deadline.extend(now() - before);

        unsigned char request[wire::kSetupRequestMax];
        const std::size_t size = wire::setupRequest(found, request);
        if (!send(Step::Setup, request, size, deadline)) return false;
        if (!setup(where.screen, deadline)) return false;

        unsigned char query[wire::kQueryExtensionSize];
        wire::queryExtension(query);
        if (!send(Step::Extension, query, sizeof query, deadline)) return false;
        unsigned char reply[32];
        const Wait answer = await(++sequence_, deadline, true, reply);
        if (answer == Wait::Refused) return refused(Step::Extension, reply);
        if (answer != Wait::Answered) return broke(Step::Extension, answer, deadline);
        if (!wire::extensionOpcode(reply, sizeof reply, &opcode_))
            return fail(Step::Extension, "the server lacks MIT-SCREEN-SAVER", "");
        return true;
    }

    // The setup reply, read no further than its end (what follows is framed
    // as messages): screen's root window, or false with the server's reason.
    bool setup(std::uint32_t screen, const Deadline& deadline) {
        std::size_t have = 0;
        std::size_t needed = 0;
        wire::Setup state = wire::Setup::Incomplete;
        while ((state = wire::parseSetup(buffer, have, screen, &root_, &needed)) == wire::Setup::Incomplete) {
            std::size_t got = 0;
            const Received received = receiveWithin(socket_, buffer + have, needed - have, deadline, &got);
            if (received != Received::Bytes) {
                error_ = errno;
                return broke(Step::Setup,
                             received == Received::TimedOut ? Wait::TimedOut
                             : received == Received::Closed ? Wait::Closed
                                                            : Wait::Failed,
                             deadline);
            }
            have += got;
        }
        switch (state) {
            case wire::Setup::Success: return true;
            case wire::Setup::Failed: {
                char reason[128];
                if (!wire::setupFailure(buffer, have, reason, sizeof reason))
                    return fail(Step::Setup, "the server refused the connection", "");
                return fail(Step::Setup, reason, "");
            }
            case wire::Setup::Authenticate: return fail(Step::Setup, "authorization required", "");
            case wire::Setup::NoScreen: {
                char which[16];
                (void)std::snprintf(which, sizeof which, "%u", screen);
                return fail(Step::Setup, "the server has no screen ", which);
            }
            default: return fail(Step::Setup, "malformed setup reply", "");
        }
    }

    // Where the server listens, as libxcb finds it: for a path, the file of
    // the whole name when it is there, else the one without the ".S".
    bool locate(const char* name, const wire::DisplayName& display, Socket* where) {
        if (display.reach == wire::Reach::Local) {
            const int length = std::snprintf(where->path, sizeof where->path, "/tmp/.X11-unix/X%u", display.number);
            where->length = length > 0 ? static_cast<std::size_t>(length) : 0;
            where->screen = display.screen;
            return true;
        }
        // (access, not stat: glibc's stat is versioned 2.33. Either follows
        // links and fails alike when the file is not there.)
        const std::size_t length = std::strlen(name);
        if (::access(name, F_OK) != 0) {
            const int error = errno;
            if ((error != ENOENT && error != ENOTDIR) || display.screenPathLength == 0) {
                outcome_.failedErrno(Step::Connect, name, error);
                return false;
            }
            char shorter[sizeof display_];
            std::memcpy(shorter, name, display.screenPathLength);
            shorter[display.screenPathLength] = '\0';
            if (::access(shorter, F_OK) != 0) {
                outcome_.failedErrno(Step::Connect, name, errno);
                return false;
            }
            return place(shorter, display.screenPathLength, display.pathScreen, where);
        }
        return place(name, length, 0, where);
    }

    bool place(const char* path, std::size_t length, std::uint32_t screen, Socket* where) {
        if (length >= sizeof(sockaddr_un::sun_path)) {
            outcome_.failedErrno(Step::Connect, path, ENAMETOOLONG);
            return false;
        }
        std::memcpy(where->path, path, length);
        where->path[length] = '\0';
        where->length = length;
        where->screen = screen;
        return true;
    }

    // Linux's abstract name first, as X servers listen on both, then the
    // file; as libxcb, the file only when no abstract socket is there or it
    // refuses.
    bool open(const Socket& where) {
        int error = 0;
        {
            // Connecting takes no time: a local connect completes at once or
            // fails. So it may be made under the gate, with the field.
            ForkGate gate;
            socket_ = connectLocal(where.path, where.length, true, Deadline(0));
            if (socket_ >= 0) return true;
            error = errno;
        }
        if (error != ENOENT && error != ECONNREFUSED) {
            char abstract[sizeof where.path + 1];
            (void)std::snprintf(abstract, sizeof abstract, "@%s", where.path);
            outcome_.failedErrno(Step::Connect, abstract, error);
            return false;
        }
        {
            ForkGate gate;
            socket_ = connectLocal(where.path, where.length, false, Deadline(0));
            if (socket_ >= 0) return true;
            error = errno;
        }
        outcome_.failedErrno(Step::Connect, where.path, error);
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
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        wire::Cookie found;
        // Each read goes after what is left of an entry not all there.
        std::size_t held = 0;
        for (std::size_t total = 0; !found.found && total < kAuthorityReadMax;) {
            std::size_t want = sizeof buffer - held;
            if (want > kAuthorityReadMax - total) want = kAuthorityReadMax - total;
            const ssize_t got = ::read(descriptor, buffer + held, want);
            if (got < 0 && errno == EINTR) continue;
            // The end, or a pipe with nothing in it now: nothing more is waited for.
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
            held = wire::scanAuthority(buffer, held + static_cast<std::size_t>(got), host, number, &found);
        }
        ::close(descriptor);
        return found;
    }

    // All of a request, or false with the outcome saying why: one written in
    // part leaves the connection unusable.
    bool send(Step step, const unsigned char* bytes, std::size_t size, const Deadline& deadline) {
        if (sendAll(socket_, bytes, size, deadline)) return true;
        error_ = errno;
        if (deadline.remaining() == 0) return broke(step, Wait::TimedOut, deadline);
        if (error_ == EPIPE) return broke(step, Wait::Closed, deadline);
        outcome_.failedErrno(step, "a request", error_);
        return false;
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
            if (found == wire::Scan::Flood) return Wait::Flood;
            if (!waits && !waitFor(socket_, POLLIN, Deadline(0))) return Wait::TimedOut;
            const Received got = in_.fill(socket_, deadline);
            if (got == Received::Bytes) continue;
            error_ = errno;
            if (got == Received::TimedOut) return Wait::TimedOut;
            return got == Received::Closed ? Wait::Closed : Wait::Failed;
        }
    }

    // The request's call ends without its answer. With a message left
    // half-read (bytes of it held, or still to pass: a server stopped in the
    // middle of one) or a flood, the connection goes and the display counts
    // as failed, as the rest would hold the next call too; one that broke
    // otherwise (closed, an error, too many requests unanswered) goes and the
    // next call connects again.
    bool unanswered(const char* name, Wait wait, const Deadline& deadline) {
        if (wait == Wait::Flood || in_.partial()) {
            if (wait == Wait::Flood) {
                broke(Step::Call, wait, deadline);
            } else {
                outcome_.failed(Step::Call, "a message was left half-read: the connection is made afresh");
            }
            disconnect();
            retry_.failed(name);
        } else if (wait != Wait::TimedOut) {
            broke(Step::Call, wait, deadline);
            disconnect();
        } else if (unanswered_ >= kUnansweredMax) {
            char cause[48];
            (void)std::snprintf(cause, sizeof cause, "%d requests unanswered", unanswered_);
            outcome_.failed(Step::Call, cause);
            disconnect();
        } else {
            broke(Step::Call, wait, deadline);
        }
        return false;
    }

    // Sets why a wait at step ended without an answer; false.
    bool broke(Step step, Wait wait, const Deadline& deadline) {
        switch (wait) {
            case Wait::TimedOut: outcome_.timedOut(step, deadline.budget()); break;
            case Wait::Closed: outcome_.failed(step, "the server closed the connection"); break;
            case Wait::Flood: outcome_.failed(step, "over 1 MiB of other messages"); break;
            default: outcome_.failedErrno(step, "the connection", error_); break;
        }
        return false;
    }

    // Sets the X error that answered a request at step; false.
    bool refused(Step step, const unsigned char* error) {
        const std::uint8_t code = wire::errorCode(error);
        const char* known = wire::errorName(code);
        char cause[48];
        if (*known) {
            (void)std::snprintf(cause, sizeof cause, "X error %u (%s)", code, known);
        } else {
            (void)std::snprintf(cause, sizeof cause, "X error %u", code);
        }
        outcome_.failed(step, cause);
        return false;
    }

    bool fail(Step step, const char* cause, const char* more) {
        char text[192];
        (void)std::snprintf(text, sizeof text, "%s%s", cause, more);
        outcome_.failed(step, text);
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

    // All but the socket, the memory of failures and the outcome, as at the start.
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
    int error_ = 0;  // errno of the last read or write that failed
    // What has come and is not yet handled, and what is left to pass of a
    // message dropped.
    StreamBuffer in_;
    Retry retry_;
    Outcome outcome_;
};

XSource source;

}  // namespace

Outcome& outcome() { return source.outcome(); }
bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) { return source.lastInputTick(deadline, tick); }
void reset() { source.reset(); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::x11
