// The idle time of a GNOME session: the session bus's
// org.gnome.Mutter.IdleMonitor, whose GetIdletime answers the milliseconds
// since the last input. libdbus is loaded at first use, never linked, and the
// connection is the plug-in's own: private, never the process's shared one,
// which the host or its toolkit may use. What follows is libdbus's binary
// interface, only as far as these calls need it.
#include "platform/glibc_versions_linux.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/input_linux.h"

namespace korvat::platform::input::bus {
namespace {

struct DBusConnection;  // opaque
struct DBusMessage;     // opaque
using DBusBool = std::uint32_t;

struct DBusError {
    const char* name;
    const char* message;
    unsigned int dummy1 : 1;
    unsigned int dummy2 : 1;
    unsigned int dummy3 : 1;
    unsigned int dummy4 : 1;
    unsigned int dummy5 : 1;
    void* padding1;
};
static_assert(sizeof(DBusError) == 4 * sizeof(void*), "DBusError is two names, a word of flags and a pointer");

// Argument types, by their signature characters.
constexpr int kInvalid = 0;
constexpr int kString = 's';
constexpr int kBoolean = 'b';
constexpr int kUint64 = 't';

struct DBusFunctions {
    void (*setChangeSigpipe)(DBusBool change);
    void (*errorInit)(DBusError* error);
    void (*errorFree)(DBusError* error);
    DBusConnection* (*openPrivate)(const char* address, DBusError* error);
    void (*setExitOnDisconnect)(DBusConnection* connection, DBusBool exit);
    void (*close)(DBusConnection* connection);
    void (*unref)(DBusConnection* connection);
    DBusBool (*isConnected)(DBusConnection* connection);
    DBusBool (*getSocket)(DBusConnection* connection, int* socket);
    DBusMessage* (*newMethodCall)(const char* destination, const char* path, const char* interface, const char* method);
    DBusBool (*appendArgs)(DBusMessage* message, int firstType, ...);
    void (*setAutoStart)(DBusMessage* message, DBusBool autoStart);
    DBusMessage* (*sendWithReplyAndBlock)(DBusConnection* connection, DBusMessage* message, int timeout,
                                          DBusError* error);
    DBusBool (*getArgs)(DBusMessage* message, DBusError* error, int firstType, ...);
    void (*messageUnref)(DBusMessage* message);
    DBusBool (*setUniqueName)(DBusConnection* connection, const char* name);
};

constexpr const char* kBusLibrary = "libdbus-1.so.3";
constexpr const char* kMonitor = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kBus = "org.freedesktop.DBus";

class BusSource {
public:
    constexpr BusSource() = default;
    BusSource(const BusSource&) = delete;
    BusSource& operator=(const BusSource&) = delete;

    bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds) {
        char address[256];
        if (!sessionAddress(address, sizeof address)) return false;
        if (connection_ && std::strcmp(address, connected_) != 0) disconnect();
        if (!retry_.allowed(address)) return false;
        if (!connection_) {
            if (!load()) return false;
            if (!connect(address, deadline)) {
                disconnect();
                retry_.failed(address);
                return false;
            }
        }
        const bool answered = monitorOwned(deadline) && askMonitor(deadline, milliseconds);
        if (!answered) {
            // No monitor (not GNOME), an error, or no answer in time: asked
            // again in some seconds. A bus that went away is connected afresh.
            if (!functions_.isConnected(connection_)) disconnect();
            retry_.failed(address);
        } else {
            retry_.clear();
        }
        return answered;
    }

    void reset(const char* library) {
        disconnect();
        retry_.clear();
        tried_ = false;
        bound_ = false;
        name_ = library ? library : kBusLibrary;
    }

    // The parent's connection is the parent's: the child closes its copy of
    // the socket and keeps the record unused (libdbus's locks may be held by
    // a thread the child does not have).
    void afterForkInChild() {
        if (!connection_) return;
        if (socket_ >= 0) ::close(socket_);
        inherited_ = connection_;
        connection_ = nullptr;
    }

private:
    // The session bus's address, as libdbus finds it, without autolaunch
    // (which would start a program): DBUS_SESSION_BUS_ADDRESS, else the bus
    // of XDG_RUNTIME_DIR. Only Unix sockets, which connect at once.
    static bool sessionAddress(char* address, std::size_t size) {
        const char* named = variable("DBUS_SESSION_BUS_ADDRESS");
        if (named) {
            if (std::strncmp(named, "unix:", 5) != 0 || std::strchr(named, ';')) return false;
            return std::snprintf(address, size, "%s", named) < static_cast<int>(size);
        }
        const char* runtime = variable("XDG_RUNTIME_DIR");
        if (!runtime) return false;
        const int length = std::snprintf(address, size, "unix:path=%s/bus", runtime);
        return length > 0 && length < static_cast<int>(size);
    }

public:
    bool load() {
        if (!tried_) {
            tried_ = true;
            void* library = dlopen(name_, RTLD_NOW | RTLD_LOCAL);
            DBusFunctions& f = functions_;
            bound_ = bind(library, "dbus_connection_set_change_sigpipe", f.setChangeSigpipe) &&
                     bind(library, "dbus_error_init", f.errorInit) && bind(library, "dbus_error_free", f.errorFree) &&
                     bind(library, "dbus_connection_open_private", f.openPrivate) &&
                     bind(library, "dbus_connection_set_exit_on_disconnect", f.setExitOnDisconnect) &&
                     bind(library, "dbus_connection_close", f.close) &&
                     bind(library, "dbus_connection_unref", f.unref) &&
                     bind(library, "dbus_connection_get_is_connected", f.isConnected) &&
                     bind(library, "dbus_connection_get_socket", f.getSocket) &&
                     bind(library, "dbus_message_new_method_call", f.newMethodCall) &&
                     bind(library, "dbus_message_append_args", f.appendArgs) &&
                     bind(library, "dbus_message_set_auto_start", f.setAutoStart) &&
                     bind(library, "dbus_connection_send_with_reply_and_block", f.sendWithReplyAndBlock) &&
                     bind(library, "dbus_message_get_args", f.getArgs) &&
                     bind(library, "dbus_message_unref", f.messageUnref) &&
                     bind(library, "dbus_bus_set_unique_name", f.setUniqueName);
            // Before the first connection: libdbus would otherwise set
            // SIGPIPE to ignored for the whole process.
            if (bound_) f.setChangeSigpipe(0);
            // The library stays loaded: libdbus keeps global state of its own.
        }
        return bound_;
    }

private:
    // Opens the connection and says Hello as dbus_bus_register would, but
    // within the call's budget rather than libdbus's 25 seconds.
    bool connect(const char* address, const Deadline& deadline) {
        DBusError error{};
        functions_.errorInit(&error);
        connection_ = functions_.openPrivate(address, &error);
        functions_.errorFree(&error);
        if (!connection_) return false;
        (void)std::snprintf(connected_, sizeof connected_, "%s", address);
        functions_.setExitOnDisconnect(connection_, 0);
        int socket = -1;
        socket_ = functions_.getSocket(connection_, &socket) ? socket : -1;
        DBusMessage* hello = functions_.newMethodCall(kBus, "/org/freedesktop/DBus", kBus, "Hello");
        DBusMessage* reply = call(hello, deadline);
        if (!reply) return false;
        const char* unique = nullptr;
        bool named = false;
        if (read(reply, kString, &unique)) named = functions_.setUniqueName(connection_, unique) != 0;
        functions_.messageUnref(reply);
        return named;
    }

    bool monitorOwned(const Deadline& deadline) {
        DBusMessage* ask = functions_.newMethodCall(kBus, "/org/freedesktop/DBus", kBus, "NameHasOwner");
        const char* name = kMonitor;
        if (ask && !functions_.appendArgs(ask, kString, &name, kInvalid)) {
            functions_.messageUnref(ask);
            return false;
        }
        DBusMessage* reply = call(ask, deadline);
        if (!reply) return false;
        DBusBool owned = 0;
        const bool read = this->read(reply, kBoolean, &owned);
        functions_.messageUnref(reply);
        return read && owned;
    }

    bool askMonitor(const Deadline& deadline, std::uint64_t* milliseconds) {
        DBusMessage* ask =
            functions_.newMethodCall(kMonitor, "/org/gnome/Mutter/IdleMonitor/Core", kMonitor, "GetIdletime");
        DBusMessage* reply = call(ask, deadline);
        if (!reply) return false;
        std::uint64_t value = 0;
        const bool read = this->read(reply, kUint64, &value);
        functions_.messageUnref(reply);
        if (read) *milliseconds = value;
        return read;
    }

    // Sends message (given up here) and waits for its reply within the
    // budget; null without one, or with an error reply.
    DBusMessage* call(DBusMessage* message, const Deadline& deadline) {
        if (!message) return nullptr;
        // Never starts a service: only one already running is asked.
        functions_.setAutoStart(message, 0);
        const int left = deadline.remaining();
        DBusMessage* reply = nullptr;
        if (left > 0) {
            DBusError error{};
            functions_.errorInit(&error);
            reply = functions_.sendWithReplyAndBlock(connection_, message, left, &error);
            functions_.errorFree(&error);
        }
        functions_.messageUnref(message);
        return reply;
    }

    template <typename T>
    bool read(DBusMessage* reply, int type, T* value) {
        DBusError error{};
        functions_.errorInit(&error);
        const bool read = functions_.getArgs(reply, &error, type, value, kInvalid) != 0;
        functions_.errorFree(&error);
        return read;
    }

    void disconnect() {
        if (!connection_) return;
        // A private connection is closed before its last reference goes.
        functions_.close(connection_);
        functions_.unref(connection_);
        connection_ = nullptr;
        socket_ = -1;
    }

    const char* name_ = kBusLibrary;
    bool tried_ = false;
    bool bound_ = false;
    DBusFunctions functions_{};
    DBusConnection* connection_ = nullptr;
    DBusConnection* inherited_ = nullptr;
    int socket_ = -1;
    char connected_[256] = {};
    Retry retry_;
};

BusSource source;

}  // namespace

bool idleMilliseconds(const Deadline& deadline, std::uint64_t* milliseconds) {
    return source.idleMilliseconds(deadline, milliseconds);
}
void load() { source.load(); }
void reset(const char* library) { source.reset(library); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::bus
