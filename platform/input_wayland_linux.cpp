// The idle time from a Wayland compositor that offers ext-idle-notify-v1
// (KWin 5.27, sway 1.8, Hyprland and the other wlroots compositors) or else
// KDE's older org_kde_kwin_idle (sway 1.7, Plasma before 5.27): a
// notification on the seat with a short timeout, whose idle and resumed
// events tell when the user stopped and started again. The two protocols have
// the same shape, so one table describes each and one code path serves both.
// The events carry no time, so a listener thread of the plug-in's own reads
// them as they come and notes the tick in atomics; a call only reads that
// note, taking no lock the listener holds, so a compositor flooding events
// never holds a call.
// libwayland-client is loaded at first use, never linked, on a connection of
// the plug-in's own; its binary interface and the protocols' tables are in
// wayland_protocols_linux.h.
#include "platform/glibc_versions_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/input_linux.h"
#include "platform/wayland_protocols_linux.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KORVAT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KORVAT_SANITIZED 1
#endif
#endif

namespace korvat::platform::input::wayland {
namespace {

class WaylandSource {
public:
    constexpr WaylandSource() = default;
    WaylandSource(const WaylandSource&) = delete;
    WaylandSource& operator=(const WaylandSource&) = delete;

    bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) {
        char path[sizeof(sockaddr_un::sun_path)];
        if (!socketPath(path, sizeof path)) {
            const char* name = variable("WAYLAND_DISPLAY");
            if (name && (name[0] == '/' || variable("XDG_RUNTIME_DIR"))) {
                outcome_.failedErrno(Step::Connect, name, ENAMETOOLONG);
            } else {
                outcome_.failed(Step::NoVariable, name ? "XDG_RUNTIME_DIR is unset" : "WAYLAND_DISPLAY is unset");
            }
            return false;
        }
        if (display_ && std::strcmp(path, connected_) != 0) disconnect();
        if (display_) {
            const bool broken = broken_.load(std::memory_order_acquire);
            const bool idled = idled_.load(std::memory_order_acquire);
            // (An idled note newer than the flag read: a later idle, as right.)
            const std::uint32_t idledAt = idledAt_.load(std::memory_order_relaxed);
            if (!broken) {
                // Not idle: input within the last second, as of the call's start.
                *tick = idled ? idledAt - kTimeoutMs : deadline.start();
                outcome_.answered();
                return true;
            }
            // The compositor went away (or took back what the notification
            // hangs on): a fresh connection at a later call.
            const int withdrawn = withdrawn_.load(std::memory_order_relaxed);
            if (withdrawn == kSeatWithdrawn) {
                outcome_.failed(Step::Listener, "the compositor withdrew its wl_seat");
            } else if (withdrawn > kSeatWithdrawn) {
                char cause[64];
                (void)std::snprintf(cause, sizeof cause, "the compositor withdrew %s",
                                    kProtocols[withdrawn - kSeatWithdrawn - 1].manager->name);
                outcome_.failed(Step::Listener, cause);
            } else {
                outcome_.failed(Step::Listener, "the compositor closed the connection or broke the protocol");
            }
            disconnect();
            retry_.failed(path);
            return false;
        }
        if (!retry_.allowed(path)) {
            outcome_.retrying();
            return false;
        }
        if (!load()) {
            outcome_.failed(Step::Library, loadFailure_);
            return false;
        }
        // A budget spent on the bus is no failure of the compositor's.
        if (deadline.remaining() == 0) {
            outcome_.failed(Step::Connect, "no time left after the bus");
            return false;
        }
        if (!connect(path, deadline)) {
            disconnect();
            retry_.failed(path);
            return false;
        }
        *tick = now();
        outcome_.answered();
        return true;
    }

    void reset(const char* library) {
        disconnect();
        retry_.clear();
        tried_ = false;
        bound_ = false;
        name_ = library ? library : kWaylandLibrary;
    }

    // Every thread is inside the library only with the fork gate held (the
    // listener lets go of it for its poll), so a fork never finds one inside
    // (whose allocations, and a sanitizer's, take locks of their own that the
    // child would wait for). The listener thread is not in the child, and the
    // connection is the parent's, perhaps half-used: the child never calls
    // the library on it (its lock may be held by a thread that is not
    // there), closes its copies of the sockets and keeps the record unused.
    void afterForkInChild() {
        if (socket_ >= 0) ::close(socket_);
        for (int& end : stop_) {
            if (end >= 0) ::close(end);
            end = -1;
        }
        if (display_) inherited_ = display_;
        display_ = nullptr;
        registry_ = seat_ = manager_ = notification_ = nullptr;
        protocol_ = nullptr;
        listening_ = false;
        socket_ = -1;
        connected_[0] = '\0';
        idled_.store(false, std::memory_order_relaxed);
        broken_.store(false, std::memory_order_relaxed);
        withdrawn_.store(0, std::memory_order_relaxed);
        retry_.clear();
    }

private:
    // WAYLAND_DISPLAY names the socket, absolute or in XDG_RUNTIME_DIR.
    // (Asked at every call: joined by hand, as a format costs more than all
    // the rest of a steady call.)
    static bool socketPath(char* path, std::size_t size) {
        const char* name = variable("WAYLAND_DISPLAY");
        if (!name) return false;
        const char* folder = nullptr;
        std::size_t folderLength = 0;
        if (name[0] != '/') {
            folder = variable("XDG_RUNTIME_DIR");
            if (!folder) return false;
            folderLength = std::strlen(folder);
        }
        const std::size_t nameLength = std::strlen(name);
        const std::size_t length = folder ? folderLength + 1 + nameLength : nameLength;
        if (length >= size) return false;
        char* at = path;
        if (folder) {
            std::memcpy(at, folder, folderLength);
            at += folderLength;
            *at++ = '/';
        }
        std::memcpy(at, name, nameLength + 1);
        return true;
    }

public:
    Outcome& outcome() { return outcome_; }
    bool loaded() const { return tried_; }

    bool load() {
        if (!tried_) {
            // The loader's work is the library's: no fork finds it half done.
            ForkGate gate;
            tried_ = true;
            void* library = dlopen(name_, RTLD_NOW | RTLD_LOCAL);
            (void)std::snprintf(loadFailure_, sizeof loadFailure_,
                                library ? "%s lacks a function it needs" : "%s not found", name_);
            WlFunctions& f = functions_;
            bound_ =
                bind(library, "wl_display_connect_to_fd", f.connectToFd) &&
                bind(library, "wl_display_disconnect", f.disconnect) && bind(library, "wl_display_flush", f.flush) &&
                bind(library, "wl_display_prepare_read", f.prepareRead) &&
                bind(library, "wl_display_read_events", f.readEvents) &&
                bind(library, "wl_display_cancel_read", f.cancelRead) &&
                bind(library, "wl_display_dispatch_pending", f.dispatchPending) &&
                bind(library, "wl_proxy_marshal_constructor", f.marshalConstructor) &&
                bind(library, "wl_proxy_marshal_constructor_versioned", f.marshalConstructorVersioned) &&
                bind(library, "wl_proxy_marshal", f.marshal) && bind(library, "wl_proxy_add_listener", f.addListener) &&
                bind(library, "wl_proxy_destroy", f.destroy) &&
                bind(library, "wl_registry_interface", f.registryInterface) &&
                bind(library, "wl_callback_interface", f.callbackInterface) &&
                bind(library, "wl_seat_interface", f.seatInterface) && bindThreads(library);
            if (bound_) {
                for (const IdleProtocol& protocol : kProtocols) {
                    protocol.types[0] = protocol.notification;
                    protocol.types[protocol.seatFirst ? 1 : 2] = f.seatInterface;
                }
            }
            // The library stays loaded: a thread of an older load may have
            // left its code only just.
        }
        return bound_;
    }

private:
    bool bindThreads(void* library) {
#if KORVAT_SANITIZED
        // A sanitizer must see the thread start, and dlsym does not find its
        // interceptors: instrumented test builds link the functions.
        (void)library;
        functions_.createThread = pthread_create;
        functions_.joinThread = pthread_join;
        return true;
#else
        return (bind(RTLD_DEFAULT, "pthread_create", functions_.createThread) ||
                bind(library, "pthread_create", functions_.createThread)) &&
               (bind(RTLD_DEFAULT, "pthread_join", functions_.joinThread) ||
                bind(library, "pthread_join", functions_.joinThread));
#endif
    }

    // Connects, finds the seat and an idle protocol, asks for the
    // notification and starts the listener, all within the budget.
    //
    // libwayland's writes are its own (MSG_NOSIGNAL in the versions known,
    // not relied upon): SIGPIPE is kept from the host on this thread while
    // the library may write, at the connection and at its end only.
    bool connect(const char* path, const Deadline& deadline) {
        const QuietPipe quiet;
        {
            ForkGate gate;
            const int fd = connectLocal(path, std::strlen(path), false, deadline);
            if (fd < 0) {
                outcome_.failedErrno(Step::Connect, path, errno);
                return false;
            }
            // The display owns the socket from here, whether it connects or
            // not: a failed connection has closed it already.
            display_ = functions_.connectToFd(fd);
            if (!display_) {
                outcome_.failedErrno(Step::Connect, "wl_display_connect_to_fd", errno);
                return false;
            }
            socket_ = fd;
        }
        (void)std::snprintf(connected_, sizeof connected_, "%s", path);
        seatName_ = 0;
        for (Global& global : globals_) global = {};
        withdrawnEarly_ = 0;
        withdrawn_.store(0, std::memory_order_relaxed);
        idled_.store(false, std::memory_order_relaxed);
        broken_.store(false, std::memory_order_relaxed);

        {
            ForkGate gate;
            registry_ = functions_.marshalConstructor(proxy(display_), kDisplayGetRegistry,
                                                      functions_.registryInterface, nullptr);
            if (!registry_) {
                outcome_.failed(Step::Bind, "no registry");
                return false;
            }
            functions_.addListener(
                registry_, reinterpret_cast<void (**)()>(const_cast<RegistryListener*>(&registryListener)), this);
        }
        if (!roundtrip(deadline, Step::Bind)) return false;
        // What the compositor lacks most, first: an idle protocol, then a seat.
        bool offered = false;
        for (const Global& global : globals_) offered = offered || global.name != 0;
        if (!offered) {
            // (One it offered and took back before the bind is not bound.)
            const char* cause = "offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle";
            char withdrew[80];
            for (std::size_t i = kProtocolCount; i-- > 0;) {
                if (!(withdrawnEarly_ & withdrawnBit(i))) continue;
                (void)std::snprintf(withdrew, sizeof withdrew, "the compositor withdrew %s before it was bound",
                                    kProtocols[i].manager->name);
                cause = withdrew;
            }
            outcome_.failed(Step::Bind, cause);
            return false;
        }
        if (!seatName_) {
            outcome_.failed(Step::Seat, withdrawnEarly_ & kSeatBit
                                            ? "the compositor withdrew its wl_seat before it was bound"
                                            : "offers no wl_seat");
            return false;
        }
        if (!bindNotification()) return false;
        // The compositor has taken the requests when it answers the next sync.
        if (!roundtrip(deadline, Step::Bind)) return false;
        return startListening(deadline);
    }

    // Binds the seat and the preferred idle protocol the registry offered
    // (connect has made sure there is one), and asks for the notification
    // (queued: the next round trip sends it).
    bool bindNotification() {
        std::size_t chosen = 0;
        while (!globals_[chosen].name) ++chosen;
        protocol_ = &kProtocols[chosen];
        const IdleProtocol& p = *protocol_;

        const ForkGate gate;
        seat_ = functions_.marshalConstructorVersioned(registry_, kRegistryBind, functions_.seatInterface, 1, seatName_,
                                                       functions_.seatInterface->name, 1, nullptr);
        // No higher version than this code knows, whatever the compositor offers.
        const std::uint32_t offered = globals_[chosen].version;
        const std::uint32_t known = static_cast<std::uint32_t>(p.manager->version);
        const std::uint32_t version = offered < known ? offered : known;
        manager_ = functions_.marshalConstructorVersioned(registry_, kRegistryBind, p.manager, version,
                                                          globals_[chosen].name, p.manager->name, version, nullptr);
        if (!seat_ || !manager_) {
            outcome_.failed(Step::Bind, "the library made no proxy");
            return false;
        }
        const std::uint32_t request = version >= 2 ? p.requestFrom2 : p.request;
        notification_ =
            p.seatFirst ? functions_.marshalConstructor(manager_, request, p.notification, nullptr, seat_, kTimeoutMs)
                        : functions_.marshalConstructor(manager_, request, p.notification, nullptr, kTimeoutMs, seat_);
        if (!notification_) {
            outcome_.failed(Step::Bind, "the library made no proxy");
            return false;
        }
        functions_.addListener(notification_,
                               reinterpret_cast<void (**)()>(const_cast<NotificationListener*>(&notificationListener)),
                               this);
        return true;
    }

    static WlProxy* proxy(WlDisplay* display) { return reinterpret_cast<WlProxy*>(display); }

    // Sends what is queued; false when the connection failed. *waiting: the
    // socket took only part of it (never blocking: the rest goes when it can).
    bool flush(bool* waiting) {
        const bool sent = functions_.flush(display_) >= 0;
        *waiting = !sent && errno == EAGAIN;
        return sent || *waiting;
    }

    // A sync request and its done event, read on this thread before the
    // listener starts; false when the budget ends first or the connection
    // fails. Every wait is the poll below, so a peer that never reads, never
    // answers or stops halfway through a message costs the budget at most;
    // the library is called with the fork gate held, the poll without.
    bool roundtrip(const Deadline& deadline, Step step) {
        bool done = false;
        WlProxy* callback = nullptr;
        bool waiting = false;
        bool failed = false;
        {
            const ForkGate gate;
            callback =
                functions_.marshalConstructor(proxy(display_), kDisplaySync, functions_.callbackInterface, nullptr);
            if (!callback) {
                outcome_.failed(step, "the library made no proxy");
                return false;
            }
            functions_.addListener(
                callback, reinterpret_cast<void (**)()>(const_cast<CallbackListener*>(&callbackListener)), &done);
            failed = !flush(&waiting);
        }
        while (!done && !failed) {
            {
                const ForkGate gate;
                if (functions_.prepareRead(display_) != 0) {
                    failed = functions_.dispatchPending(display_) < 0;
                    continue;
                }
            }
            pollfd ready{socket_, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0};
            const int left = deadline.remaining();
            const int polled = left > 0 ? ::poll(&ready, 1, left) : 0;
            const int pollError = errno;
            const ForkGate gate;
            if (polled <= 0 || !(ready.revents & (POLLIN | POLLHUP | POLLERR))) {
                functions_.cancelRead(display_);
                failed = polled == 0 || (polled < 0 && pollError != EINTR) || !flush(&waiting);
                continue;
            }
            failed = functions_.readEvents(display_) < 0 || functions_.dispatchPending(display_) < 0 ||
                     (waiting && !flush(&waiting));
        }
        const ForkGate gate;
        functions_.destroy(callback);
        if (!done && deadline.remaining() == 0) {
            outcome_.timedOut(step, deadline.budget());
        } else if (!done) {
            outcome_.failed(step, "the compositor closed the connection or broke the protocol");
        }
        return done;
    }

    // stop_ is a socket pair between the call ([1]) and the listener ([0]).
    // The listener says kAlive first thing and kWaiting at its first wait;
    // the call says kStop, and once the listener has said kDone (it is out of
    // the library for good), kGo, with the gate held until the thread has
    // ended. A thread's start and end take the C library's (and a
    // sanitizer's) locks, which a forked child would find held: so no fork
    // is made while one starts or ends.
    static constexpr char kAlive = 'a';
    static constexpr char kWaiting = 'w';
    static constexpr char kStop = 's';
    static constexpr char kDone = 'd';
    static constexpr char kGo = 'g';
    // How long a stop waits for the listener to leave the library: it is
    // never inside for more than one read (a fork may hold it at the gate).
    static constexpr int kStopMs = 1000;

    bool startListening(const Deadline& deadline) {
        {
            const ForkGate gate;
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop_) != 0) {
                outcome_.failedErrno(Step::Listener, "socketpair", errno);
                stop_[0] = stop_[1] = -1;
                return false;
            }
            // The thread takes no signal of the host's: all are blocked for it.
            sigset_t all;
            sigset_t saved;
            sigfillset(&all);
            sigprocmask(SIG_SETMASK, &all, &saved);
            listening_ = functions_.createThread(&thread_, nullptr, listen, this) == 0;
            sigprocmask(SIG_SETMASK, &saved, nullptr);
            // Its start is over once it speaks. (Should the budget end first,
            // it starts all the same.)
            if (listening_) (void)awaitByte(kAlive, Deadline(kStopMs));
        }
        // The call returns once the listener is at its first wait, having
        // called the library. (Or the budget has ended.)
        if (listening_) {
            (void)awaitByte(kWaiting, deadline);
        } else {
            outcome_.failed(Step::Listener, "no thread could be started");
        }
        return listening_;
    }

    // Reads stop_[1] until byte comes (true) or the deadline passes.
    bool awaitByte(char byte, const Deadline& deadline) {
        for (;;) {
            char got = 0;
            std::size_t count = 0;
            const Received received = receiveWithin(stop_[1], &got, 1, deadline, &count);
            if (received != Received::Bytes) return received != Received::TimedOut;
            if (got == byte) return true;
        }
    }

    void say(char byte) { (void)::send(stop_[0], &byte, 1, MSG_NOSIGNAL); }

    static void* listen(void* self) {
        auto* source = static_cast<WaylandSource*>(self);
        source->say(kAlive);
        source->listenUntilStopped();
        // Out of the library for good; the thread ends once the call says so.
        source->say(kDone);
        pollfd go{source->stop_[0], POLLIN, 0};
        for (;;) {
            char got = 0;
            if (::poll(&go, 1, -1) < 0 && errno == EINTR) continue;
            const ssize_t read = ::recv(source->stop_[0], &got, 1, 0);
            if (read <= 0 || got == kGo) break;
        }
        return nullptr;
    }

    // The listener: the only user of the connection while it runs. It is
    // inside the library only with the fork gate held (the events' callbacks
    // run there too, and note what they see in atomics); it waits in its poll
    // without it. Returns when told to stop, or once the connection has
    // failed and then the stop comes.
    void listenUntilStopped() {
        bool waiting = false;
        bool told = false;
        for (;;) {
            {
                const ForkGate gate;
                bool failed = false;
                while (!failed && functions_.prepareRead(display_) != 0)
                    failed = functions_.dispatchPending(display_) < 0;
                if (failed) break;
                if (!flush(&waiting)) {
                    functions_.cancelRead(display_);
                    break;
                }
            }
            if (!told) {
                say(kWaiting);
                told = true;
            }
            pollfd ready[2] = {{socket_, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0},
                               {stop_[0], POLLIN, 0}};
            const int polled = ::poll(ready, 2, -1);
            const bool interrupted = polled < 0 && errno == EINTR;
            const ForkGate gate;
            if ((polled < 0 && !interrupted) || ready[1].revents) {
                functions_.cancelRead(display_);
                return;
            }
            if (polled <= 0 || !(ready[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                functions_.cancelRead(display_);
                continue;
            }
            if (functions_.readEvents(display_) < 0 || functions_.dispatchPending(display_) < 0) break;
        }
        broken_.store(true, std::memory_order_release);
        if (!told) say(kWaiting);
        // Nothing more to read: waits to be stopped.
        pollfd stop{stop_[0], POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {}
    }

    void disconnect() {
        if (listening_) {
            const char stop = kStop;
            (void)::send(stop_[1], &stop, 1, MSG_NOSIGNAL);
            // It always comes (the listener is never inside the library for
            // long); the gate below must not be held while it may still need it.
            while (!awaitByte(kDone, Deadline(kStopMs))) {}
            const ForkGate gate;
            const char go = kGo;
            (void)::send(stop_[1], &go, 1, MSG_NOSIGNAL);
            functions_.joinThread(thread_, nullptr);
            listening_ = false;
        }
        const QuietPipe quiet;
        const ForkGate gate;
        if (stop_[0] >= 0) {
            ::close(stop_[0]);
            ::close(stop_[1]);
            stop_[0] = stop_[1] = -1;
        }
        if (!display_) return;
        // The notification released first, then the manager (if its protocol has a destructor).
        if (notification_) {
            functions_.marshal(notification_, kNotificationDestroy);
            functions_.destroy(notification_);
            notification_ = nullptr;
        }
        if (manager_) {
            if (protocol_->managerDestroyed) functions_.marshal(manager_, 0);
            functions_.destroy(manager_);
            manager_ = nullptr;
        }
        for (WlProxy** object : {&seat_, &registry_}) {
            if (*object) functions_.destroy(*object);
            *object = nullptr;
        }
        functions_.flush(display_);
        functions_.disconnect(display_);
        display_ = nullptr;
        protocol_ = nullptr;
        socket_ = -1;
    }

    // Listeners: tables of functions in the order of the interface's events.
    struct RegistryListener {
        void (*global)(void* data, WlProxy* registry, std::uint32_t name, const char* interface, std::uint32_t version);
        void (*globalRemove)(void* data, WlProxy* registry, std::uint32_t name);
    };
    struct CallbackListener {
        void (*done)(void* data, WlProxy* callback, std::uint32_t serial);
    };
    struct NotificationListener {
        void (*idled)(void* data, WlProxy* notification);
        void (*resumed)(void* data, WlProxy* notification);
    };

    static void onGlobal(void* data, WlProxy*, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto* self = static_cast<WaylandSource*>(data);
        if (std::strcmp(interface, "wl_seat") == 0 && !self->seatName_) self->seatName_ = name;
        for (std::size_t i = 0; i < kProtocolCount; ++i) {
            if (std::strcmp(interface, kProtocols[i].manager->name) == 0) self->globals_[i] = {name, version};
        }
    }
    // A global taken back. Before the bind it is not bound (a compositor
    // destroys it soon after: binding it then is a protocol error). After,
    // the notification may never speak again (a seat gone leaves it inert,
    // its last word idle for ever): the connection is given up as a broken
    // one. Then on the listener, so only atomics are written.
    static void onGlobalRemove(void* data, WlProxy*, std::uint32_t name) {
        auto* self = static_cast<WaylandSource*>(data);
        if (self->notification_) {
            const std::size_t bound = static_cast<std::size_t>(self->protocol_ - kProtocols);
            const int withdrawn = name == self->seatName_              ? kSeatWithdrawn
                                  : name == self->globals_[bound].name ? kSeatWithdrawn + 1 + static_cast<int>(bound)
                                                                       : 0;
            if (!withdrawn) return;
            self->withdrawn_.store(withdrawn, std::memory_order_relaxed);
            self->broken_.store(true, std::memory_order_release);
            return;
        }
        if (name == self->seatName_) {
            self->seatName_ = 0;
            self->withdrawnEarly_ |= kSeatBit;
        }
        for (std::size_t i = 0; i < kProtocolCount; ++i) {
            if (self->globals_[i].name != name) continue;
            self->globals_[i] = {};
            self->withdrawnEarly_ |= withdrawnBit(i);
        }
    }
    // What was withdrawn: the seat, or protocol i (withdrawn_ kSeatWithdrawn
    // + 1 + i; withdrawnEarly_ its bit).
    static constexpr int kSeatWithdrawn = 1;
    static constexpr unsigned kSeatBit = 1;
    static constexpr unsigned withdrawnBit(std::size_t protocol) { return 2u << protocol; }
    static void onDone(void* data, WlProxy*, std::uint32_t) { *static_cast<bool*>(data) = true; }
    // On the listener, or on the calling thread before the listener starts.
    static void onIdled(void* data, WlProxy*) {
        auto* self = static_cast<WaylandSource*>(data);
        self->idledAt_.store(now(), std::memory_order_relaxed);
        self->idled_.store(true, std::memory_order_release);
    }
    static void onResumed(void* data, WlProxy*) {
        static_cast<WaylandSource*>(data)->idled_.store(false, std::memory_order_release);
    }
    static constexpr RegistryListener registryListener = {onGlobal, onGlobalRemove};
    static constexpr CallbackListener callbackListener = {onDone};
    static constexpr NotificationListener notificationListener = {onIdled, onResumed};

    struct Global {
        std::uint32_t name;
        std::uint32_t version;
    };

    const char* name_ = kWaylandLibrary;
    char loadFailure_[128] = {};
    Outcome outcome_;
    bool tried_ = false;
    bool bound_ = false;
    WlFunctions functions_{};
    WlDisplay* display_ = nullptr;
    WlDisplay* inherited_ = nullptr;
    WlProxy* registry_ = nullptr;
    WlProxy* seat_ = nullptr;
    WlProxy* manager_ = nullptr;
    WlProxy* notification_ = nullptr;
    const IdleProtocol* protocol_ = nullptr;
    int socket_ = -1;
    char connected_[sizeof(sockaddr_un::sun_path)] = {};
    std::uint32_t seatName_ = 0;
    unsigned withdrawnEarly_ = 0;
    Global globals_[kProtocolCount] = {};
    int stop_[2] = {-1, -1};
    pthread_t thread_{};
    bool listening_ = false;
    Retry retry_;

    // What the listener noted, read by calls without a lock.
    std::atomic<bool> idled_{false};
    std::atomic<std::uint32_t> idledAt_{0};
    std::atomic<bool> broken_{false};
    std::atomic<int> withdrawn_{0};
};

WaylandSource source;

}  // namespace

bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) { return source.lastInputTick(deadline, tick); }
Outcome& outcome() { return source.outcome(); }
bool loaded() { return source.loaded(); }
void load() { source.load(); }
void reset(const char* library) { source.reset(library); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::wayland
