// The idle time from a Wayland compositor that offers ext-idle-notify-v1
// (KWin, sway, Hyprland and the other wlroots compositors): a notification on
// the seat with a short timeout, whose idled and resumed events tell when the
// user stopped and started again. The events carry no time, so a listener
// thread of the plug-in's own reads them as they come and notes the tick; a
// call only reads that note. libwayland-client is loaded at first use, never
// linked, on a connection of the plug-in's own. What follows is its binary
// interface and the protocol's tables, only as far as this needs them.
#include "platform/glibc_versions_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/input_linux.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KORVAT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KORVAT_SANITIZED 1
#endif
#endif

namespace korvat::platform::input::wayland {
namespace {

struct WlProxy;    // opaque
struct WlDisplay;  // opaque; a proxy too

struct WlInterface;
struct WlMessage {
    const char* name;
    const char* signature;
    const WlInterface** types;
};
struct WlInterface {
    const char* name;
    int version;
    int methodCount;
    const WlMessage* methods;
    int eventCount;
    const WlMessage* events;
};
static_assert(sizeof(WlInterface) == (sizeof(void*) == 8 ? 40 : 24), "wl_interface: a name, three counts, two tables");

struct WlFunctions {
    WlDisplay* (*connectToFd)(int fd);
    void (*disconnect)(WlDisplay* display);
    int (*flush)(WlDisplay* display);
    int (*prepareRead)(WlDisplay* display);
    int (*readEvents)(WlDisplay* display);
    void (*cancelRead)(WlDisplay* display);
    int (*dispatchPending)(WlDisplay* display);
    WlProxy* (*marshalConstructor)(WlProxy* proxy, std::uint32_t opcode, const WlInterface* interface, ...);
    WlProxy* (*marshalConstructorVersioned)(WlProxy* proxy, std::uint32_t opcode, const WlInterface* interface,
                                            std::uint32_t version, ...);
    void (*marshal)(WlProxy* proxy, std::uint32_t opcode, ...);
    int (*addListener)(WlProxy* proxy, void (**listener)(), void* data);
    void (*destroy)(WlProxy* proxy);
    const WlInterface* registryInterface;
    const WlInterface* callbackInterface;
    const WlInterface* seatInterface;
    // Found in the process or through libwayland-client's own needs, so that
    // the library needs no thread library of its own.
    int (*createThread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument);
    int (*joinThread)(pthread_t thread, void** result);
};

constexpr const char* kWaylandLibrary = "libwayland-client.so.0";
// The notification's timeout: the idle time is 0.0 for the first second
// after an input, then exact (the timeout plus the time since idled).
constexpr std::uint32_t kTimeoutMs = 1000;

// Request opcodes.
constexpr std::uint32_t kDisplaySync = 0;
constexpr std::uint32_t kDisplayGetRegistry = 1;
constexpr std::uint32_t kRegistryBind = 0;
constexpr std::uint32_t kDestroy = 0;  // the notifier's and the notification's
constexpr std::uint32_t kGetIdleNotification = 1;
constexpr std::uint32_t kGetInputIdleNotification = 2;  // version 2: not held back by idle inhibitors

// ext-idle-notify-v1, versions 1 and 2. The seat's interface is the
// library's, so the tables that name it are filled once it is loaded.
const WlInterface* notificationTypes[] = {nullptr, nullptr, nullptr};
const WlMessage notifierRequests[] = {{"destroy", "", nullptr},
                                      {"get_idle_notification", "nuo", notificationTypes},
                                      {"get_input_idle_notification", "2nuo", notificationTypes}};
const WlMessage notificationRequests[] = {{"destroy", "", nullptr}};
const WlMessage notificationEvents[] = {{"idled", "", nullptr}, {"resumed", "", nullptr}};
const WlInterface notifierInterface = {"ext_idle_notifier_v1", 2, 3, notifierRequests, 0, nullptr};
const WlInterface notificationInterface = {"ext_idle_notification_v1", 2, 1,
                                           notificationRequests,       2, notificationEvents};

class WaylandSource {
public:
    constexpr WaylandSource() = default;
    WaylandSource(const WaylandSource&) = delete;
    WaylandSource& operator=(const WaylandSource&) = delete;

    bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) {
        char path[sizeof(sockaddr_un::sun_path)];
        if (!socketPath(path, sizeof path)) return false;
        if (display_ && std::strcmp(path, connected_) != 0) disconnect();
        if (display_) {
            bool broken = false;
            bool idled = false;
            std::uint32_t idledAt = 0;
            {
                Hold hold(state_);
                broken = broken_;
                idled = idled_;
                idledAt = idledAt_;
            }
            if (!broken) {
                *tick = idled ? idledAt - kTimeoutMs : now();
                return true;
            }
            // The compositor went away: a fresh connection at a later call.
            disconnect();
            retry_.failed(path);
            return false;
        }
        // A budget spent on the bus is no failure of the compositor's.
        if (!retry_.allowed(path) || !load() || deadline.remaining() == 0) return false;
        if (!connect(path, deadline)) {
            disconnect();
            retry_.failed(path);
            return false;
        }
        *tick = now();
        return true;
    }

    void reset(const char* library) {
        disconnect();
        retry_.clear();
        tried_ = false;
        bound_ = false;
        name_ = library ? library : kWaylandLibrary;
    }

    void beforeFork() { pthread_mutex_lock(&state_); }
    void afterForkInParent() { pthread_mutex_unlock(&state_); }
    // The listener thread is not in the child, and the connection is the
    // parent's: the child closes its copies of the sockets and keeps the
    // record unused.
    void afterForkInChild() {
        if (display_) {
            ::close(socket_);
            if (stop_[0] >= 0) {
                ::close(stop_[0]);
                ::close(stop_[1]);
            }
            inherited_ = display_;
            display_ = nullptr;
            listening_ = false;
            stop_[0] = stop_[1] = -1;
            socket_ = -1;
        }
        pthread_mutex_unlock(&state_);
    }

private:
    // WAYLAND_DISPLAY names the socket, absolute or in XDG_RUNTIME_DIR.
    static bool socketPath(char* path, std::size_t size) {
        const char* name = variable("WAYLAND_DISPLAY");
        if (!name) return false;
        int length = 0;
        if (name[0] == '/') {
            length = std::snprintf(path, size, "%s", name);
        } else {
            const char* runtime = variable("XDG_RUNTIME_DIR");
            if (!runtime) return false;
            length = std::snprintf(path, size, "%s/%s", runtime, name);
        }
        return length > 0 && length < static_cast<int>(size);
    }

public:
    bool load() {
        if (!tried_) {
            tried_ = true;
            void* library = dlopen(name_, RTLD_NOW | RTLD_LOCAL);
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
                notificationTypes[0] = &notificationInterface;
                notificationTypes[2] = f.seatInterface;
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

    // Connects, finds the seat and the notifier, asks for the notification
    // and starts the listener, all within the budget.
    bool connect(const char* path, const Deadline& deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path, std::strlen(path) + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        // The display owns the socket from here.
        display_ = functions_.connectToFd(fd);
        if (!display_) {
            ::close(fd);
            return false;
        }
        socket_ = fd;
        (void)std::snprintf(connected_, sizeof connected_, "%s", path);
        seatName_ = notifierName_ = notifierVersion_ = 0;
        idled_ = broken_ = false;

        registry_ =
            functions_.marshalConstructor(proxy(display_), kDisplayGetRegistry, functions_.registryInterface, nullptr);
        if (!registry_) return false;
        functions_.addListener(registry_,
                               reinterpret_cast<void (**)()>(const_cast<RegistryListener*>(&registryListener)), this);
        if (!roundtrip(deadline) || !seatName_ || !notifierName_) return false;

        seat_ = functions_.marshalConstructorVersioned(registry_, kRegistryBind, functions_.seatInterface, 1, seatName_,
                                                       functions_.seatInterface->name, 1, nullptr);
        const std::uint32_t version = notifierVersion_ >= 2 ? 2 : 1;
        notifier_ = functions_.marshalConstructorVersioned(registry_, kRegistryBind, &notifierInterface, version,
                                                           notifierName_, notifierInterface.name, version, nullptr);
        if (!seat_ || !notifier_) return false;
        notification_ =
            functions_.marshalConstructor(notifier_, version >= 2 ? kGetInputIdleNotification : kGetIdleNotification,
                                          &notificationInterface, nullptr, kTimeoutMs, seat_);
        if (!notification_) return false;
        functions_.addListener(notification_,
                               reinterpret_cast<void (**)()>(const_cast<NotificationListener*>(&notificationListener)),
                               this);
        // The compositor has taken the requests when it answers the next sync.
        if (!roundtrip(deadline)) return false;
        return startListening();
    }

    static WlProxy* proxy(WlDisplay* display) { return reinterpret_cast<WlProxy*>(display); }

    // A sync request and its done event, read on this thread before the
    // listener starts; false when the budget ends first or the connection fails.
    bool roundtrip(const Deadline& deadline) {
        bool done = false;
        WlProxy* callback =
            functions_.marshalConstructor(proxy(display_), kDisplaySync, functions_.callbackInterface, nullptr);
        if (!callback) return false;
        functions_.addListener(callback,
                               reinterpret_cast<void (**)()>(const_cast<CallbackListener*>(&callbackListener)), &done);
        bool failed = functions_.flush(display_) < 0 && errno != EAGAIN;
        while (!done && !failed) {
            if (functions_.prepareRead(display_) != 0) {
                failed = functions_.dispatchPending(display_) < 0;
                continue;
            }
            pollfd ready{socket_, POLLIN, 0};
            const int left = deadline.remaining();
            const int polled = left > 0 ? ::poll(&ready, 1, left) : 0;
            if (polled <= 0) {
                functions_.cancelRead(display_);
                failed = !(polled < 0 && errno == EINTR);
                continue;
            }
            failed = functions_.readEvents(display_) < 0 || functions_.dispatchPending(display_) < 0;
        }
        functions_.destroy(callback);
        return done;
    }

    bool startListening() {
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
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
        return listening_;
    }

    static void* listen(void* self) {
        static_cast<WaylandSource*>(self)->listenUntilStopped();
        return nullptr;
    }

    // The listener: the only user of the connection while it runs.
    void listenUntilStopped() {
        for (;;) {
            while (functions_.prepareRead(display_) != 0) {
                if (functions_.dispatchPending(display_) < 0) return markBroken();
            }
            functions_.flush(display_);
            pollfd ready[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            const int polled = ::poll(ready, 2, -1);
            if (polled < 0 && errno == EINTR) {
                functions_.cancelRead(display_);
                continue;
            }
            if (polled < 0 || ready[1].revents) {
                functions_.cancelRead(display_);
                return;
            }
            if (functions_.readEvents(display_) < 0 || functions_.dispatchPending(display_) < 0) return markBroken();
        }
    }

    void markBroken() {
        Hold hold(state_);
        broken_ = true;
    }

    void disconnect() {
        if (listening_) {
            const char stop = 1;
            ssize_t written = ::write(stop_[1], &stop, 1);
            (void)written;
            functions_.joinThread(thread_, nullptr);
            listening_ = false;
        }
        if (stop_[0] >= 0) {
            ::close(stop_[0]);
            ::close(stop_[1]);
            stop_[0] = stop_[1] = -1;
        }
        if (!display_) return;
        for (WlProxy** object : {&notification_, &notifier_}) {
            if (*object) {
                functions_.marshal(*object, kDestroy);
                functions_.destroy(*object);
                *object = nullptr;
            }
        }
        for (WlProxy** object : {&seat_, &registry_}) {
            if (*object) functions_.destroy(*object);
            *object = nullptr;
        }
        functions_.flush(display_);
        functions_.disconnect(display_);
        display_ = nullptr;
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
        if (std::strcmp(interface, notifierInterface.name) == 0) {
            self->notifierName_ = name;
            self->notifierVersion_ = version;
        }
    }
    static void onGlobalRemove(void*, WlProxy*, std::uint32_t) {}
    static void onDone(void* data, WlProxy*, std::uint32_t) { *static_cast<bool*>(data) = true; }
    static void onIdled(void* data, WlProxy*) {
        auto* self = static_cast<WaylandSource*>(data);
        Hold hold(self->state_);
        self->idled_ = true;
        self->idledAt_ = now();
    }
    static void onResumed(void* data, WlProxy*) {
        auto* self = static_cast<WaylandSource*>(data);
        Hold hold(self->state_);
        self->idled_ = false;
    }
    static constexpr RegistryListener registryListener = {onGlobal, onGlobalRemove};
    static constexpr CallbackListener callbackListener = {onDone};
    static constexpr NotificationListener notificationListener = {onIdled, onResumed};

    const char* name_ = kWaylandLibrary;
    bool tried_ = false;
    bool bound_ = false;
    WlFunctions functions_{};
    WlDisplay* display_ = nullptr;
    WlDisplay* inherited_ = nullptr;
    WlProxy* registry_ = nullptr;
    WlProxy* seat_ = nullptr;
    WlProxy* notifier_ = nullptr;
    WlProxy* notification_ = nullptr;
    int socket_ = -1;
    char connected_[sizeof(sockaddr_un::sun_path)] = {};
    std::uint32_t seatName_ = 0;
    std::uint32_t notifierName_ = 0;
    std::uint32_t notifierVersion_ = 0;
    int stop_[2] = {-1, -1};
    pthread_t thread_{};
    bool listening_ = false;
    Retry retry_;

    // What the listener notes, and whether the connection broke.
    pthread_mutex_t state_ = PTHREAD_MUTEX_INITIALIZER;
    bool idled_ = false;
    std::uint32_t idledAt_ = 0;
    bool broken_ = false;
};

WaylandSource source;

}  // namespace

bool lastInputTick(const Deadline& deadline, std::uint32_t* tick) { return source.lastInputTick(deadline, tick); }
void load() { source.load(); }
void reset(const char* library) { source.reset(library); }
void beforeFork() { source.beforeFork(); }
void afterForkInParent() { source.afterForkInParent(); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::wayland
