// libwayland-client's binary interface, as far as the compositor's idle
// source needs it (the library is loaded at run time, never linked, so its
// headers are not used), and the two idle protocols' tables: what a protocol's
// XML would generate, written here from the protocols.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace korvat::platform::input::wayland {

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

inline constexpr const char* kWaylandLibrary = "libwayland-client.so.0";
// The notification's timeout: the idle time is 0.0 for the first second
// after an input, then exact (the timeout plus the time since idled).
inline constexpr std::uint32_t kTimeoutMs = 1000;

// Request opcodes of the core protocol.
inline constexpr std::uint32_t kDisplaySync = 0;
inline constexpr std::uint32_t kDisplayGetRegistry = 1;
inline constexpr std::uint32_t kRegistryBind = 0;
// The notification's destructor (ext's destroy, KDE's release) is its first request.
inline constexpr std::uint32_t kNotificationDestroy = 0;

// ext-idle-notify-v1 (versions 1 and 2) and KDE's idle.xml (version 1). The
// seat's interface is the library's, so the tables that name it are filled
// once it is loaded.
inline const WlInterface* extTypes[] = {nullptr, nullptr, nullptr};  // new notification, timeout, seat
inline const WlInterface* kdeTypes[] = {nullptr, nullptr, nullptr};  // new timeout, seat, timeout
inline const WlMessage extNotifierRequests[] = {{"destroy", "", nullptr},
                                                {"get_idle_notification", "nuo", extTypes},
                                                {"get_input_idle_notification", "2nuo", extTypes}};
inline const WlMessage extNotificationRequests[] = {{"destroy", "", nullptr}};
inline const WlMessage extNotificationEvents[] = {{"idled", "", nullptr}, {"resumed", "", nullptr}};
inline const WlInterface extNotifierInterface = {"ext_idle_notifier_v1", 2, 3, extNotifierRequests, 0, nullptr};
inline const WlInterface extNotificationInterface = {"ext_idle_notification_v1", 2, 1,
                                                     extNotificationRequests,    2, extNotificationEvents};
inline const WlMessage kdeIdleRequests[] = {{"get_idle_timeout", "nou", kdeTypes}};
inline const WlMessage kdeTimeoutRequests[] = {{"release", "", nullptr}, {"simulate_user_activity", "", nullptr}};
inline const WlMessage kdeTimeoutEvents[] = {{"idle", "", nullptr}, {"resumed", "", nullptr}};
inline const WlInterface kdeIdleInterface = {"org_kde_kwin_idle", 1, 1, kdeIdleRequests, 0, nullptr};
inline const WlInterface kdeTimeoutInterface = {"org_kde_kwin_idle_timeout", 1, 2,
                                                kdeTimeoutRequests,          2, kdeTimeoutEvents};

// An idle protocol: its global, the object it makes, how that is asked for.
// Both notifications have the idle event first and the resumed event second.
struct IdleProtocol {
    const WlInterface* manager;
    const WlInterface* notification;
    const WlInterface** types;   // of the request, filled with the seat at load
    std::uint32_t request;       // the request that makes the notification
    std::uint32_t requestFrom2;  // ... on a manager of version 2 or more
    bool seatFirst;              // the request's arguments: seat, timeout (else timeout, seat)
    bool managerDestroyed;       // the manager has a destructor (request 0)
};
// In the order they are preferred. Version 2 of ext's notifier asks for a
// notification that idle inhibitors (a playing video) do not hold back.
inline constexpr IdleProtocol kProtocols[] = {
    {&extNotifierInterface, &extNotificationInterface, extTypes, 1, 2, false, true},
    {&kdeIdleInterface, &kdeTimeoutInterface, kdeTypes, 0, 0, true, false},
};
inline constexpr std::size_t kProtocolCount = sizeof kProtocols / sizeof kProtocols[0];

}  // namespace korvat::platform::input::wayland
