// The idle time of an X session: the X server of DISPLAY, through its
// screen-saver extension. Both libraries are loaded at first use, never
// linked: the plug-in must load on systems without X. What follows is the
// libraries' binary interface, only as far as the idle time needs it.
#include "platform/glibc_versions_linux.h"

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/input_linux.h"
#include "platform/system.h"

namespace korvat::platform::input::x11 {
namespace {

struct XDisplay;  // opaque
using XId = unsigned long;

struct XScreenSaverInfo {
    XId window;
    int state;
    int kind;
    unsigned long tilOrSince;
    unsigned long idle;  // milliseconds since the last input
    unsigned long eventMask;
};
static_assert(sizeof(long) == 8 ? sizeof(XScreenSaverInfo) == 40 && offsetof(XScreenSaverInfo, idle) == 24
                                : sizeof(XScreenSaverInfo) == 24 && offsetof(XScreenSaverInfo, idle) == 16,
              "XScreenSaverInfo is an XID, two ints and three unsigned longs");

using ExitHandler = void (*)(XDisplay* display, void* context);

struct XFunctions {
    XDisplay* (*openDisplay)(const char* name);
    int (*closeDisplay)(XDisplay* display);
    int (*connectionNumber)(XDisplay* display);
    XId (*defaultRootWindow)(XDisplay* display);
    int (*queryExtension)(XDisplay* display, int* eventBase, int* errorBase);
    int (*queryInfo)(XDisplay* display, XId drawable, XScreenSaverInfo* info);
    // libX11 1.7 and later; absent before.
    void (*setIOErrorExitHandler)(XDisplay* display, ExitHandler handler, void* context);
};

constexpr const char* kX11Library = "libX11.so.6";
constexpr const char* kScreenSaverLibrary = "libXss.so.1";

// One connection per load of the plug-in, opened at the first call and kept.
//
// Failures are remembered so that a call costs no repeated search or
// connection attempt: libraries that did not load are not looked for again,
// and a display that could not be opened, or lacks the extension, is tried
// again only once DISPLAY changes or some seconds have passed. Without
// DISPLAY a call only reads the environment.
class XSource {
public:
    constexpr XSource() = default;
    XSource(const XSource&) = delete;
    XSource& operator=(const XSource&) = delete;

    bool lastInputTick(std::uint32_t* tick) {
        if (!display_ && !open()) return false;
        if (!alive()) {
            abandon();
            return false;
        }
        XScreenSaverInfo info{};
        const int answered = x_.queryInfo(display_, x_.defaultRootWindow(display_), &info);
        // The server went away while the call waited: Xlib has given up the
        // connection and called the exit handler instead of ending the process.
        if (broken_) {
            abandon();
            return false;
        }
        if (!answered) return false;
        *tick = now() - static_cast<std::uint32_t>(info.idle);
        return true;
    }

    void reset(const char* x11Library, const char* screenSaverLibrary) {
        forget();
        x11Name_ = x11Library ? x11Library : kX11Library;
        screenSaverName_ = screenSaverLibrary ? screenSaverLibrary : kScreenSaverLibrary;
    }

    // The parent's connection is the parent's: the child lets go of its copy
    // of the socket and keeps the record unused.
    void afterForkInChild() {
        if (!display_) return;
        ::close(socket_);
        keep(display_);
        display_ = nullptr;
    }

private:
    bool open() {
        const char* name = variable("DISPLAY");
        if (!name || !retry_.allowed(name)) return false;
        if (!loadLibraries()) return false;
        // Every record of a lost connection is kept for the life of the
        // process; once all places are taken, no new connection is made.
        if (abandoned_[kKept - 1]) return false;
        display_ = x_.openDisplay(name);
        int eventBase = 0;
        int errorBase = 0;
        if (display_ && !x_.queryExtension(display_, &eventBase, &errorBase)) {
            x_.closeDisplay(display_);
            display_ = nullptr;
        }
        if (!display_) {
            retry_.failed(name);
            return false;
        }
        socket_ = x_.connectionNumber(display_);
        broken_ = false;
        // A broken connection then gives 0.0, not the end of the process. The
        // handler is the connection's own: Xlib's global ones are the host's.
        if (x_.setIOErrorExitHandler) x_.setIOErrorExitHandler(display_, onBroken, this);
        return true;
    }

    static void onBroken(XDisplay*, void* context) { static_cast<XSource*>(context)->broken_ = true; }

    bool loadLibraries() {
        if (!librariesTried_) {
            librariesTried_ = true;
            void* x11 = dlopen(x11Name_, RTLD_NOW | RTLD_LOCAL);
            void* screenSaver = dlopen(screenSaverName_, RTLD_NOW | RTLD_LOCAL);
            bound_ = x11 && screenSaver && bind(x11, "XOpenDisplay", x_.openDisplay) &&
                     bind(x11, "XCloseDisplay", x_.closeDisplay) &&
                     bind(x11, "XConnectionNumber", x_.connectionNumber) &&
                     bind(x11, "XDefaultRootWindow", x_.defaultRootWindow) &&
                     bind(screenSaver, "XScreenSaverQueryExtension", x_.queryExtension) &&
                     bind(screenSaver, "XScreenSaverQueryInfo", x_.queryInfo);
            if (bound_) bind(x11, "XSetIOErrorExitHandler", x_.setIOErrorExitHandler);
            // The libraries stay loaded (a new dlopen only counts up): Xlib
            // keeps blocks of its own behind its globals, lost if unloaded.
        }
        return bound_;
    }

    // A server that has gone away must not be spoken to: without the exit
    // handler Xlib ends the process on a broken connection.
    bool alive() const {
        pollfd connection{socket_, POLLRDHUP, 0};
        if (::poll(&connection, 1, 0) <= 0) return true;
        return (connection.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) == 0;
    }

    // Xlib cannot close a broken connection without speaking on it: its
    // socket is closed, its record kept, and the next call connects again.
    void abandon() {
        ::close(socket_);
        keep(display_);
        display_ = nullptr;
        broken_ = false;
    }

    void keep(XDisplay* display) {
        for (XDisplay*& slot : abandoned_) {
            if (!slot) {
                slot = display;
                return;
            }
        }
    }

    void forget() {
        // A live connection is closed; a broken one only loses its socket.
        if (display_ && alive() && !broken_) {
            x_.closeDisplay(display_);
            display_ = nullptr;
        }
        if (display_) abandon();
        librariesTried_ = false;
        bound_ = false;
        x_ = XFunctions{};
        retry_.clear();
    }

    static constexpr int kKept = 8;
    const char* x11Name_ = kX11Library;
    const char* screenSaverName_ = kScreenSaverLibrary;
    bool librariesTried_ = false;
    bool bound_ = false;
    XFunctions x_{};
    XDisplay* display_ = nullptr;
    int socket_ = -1;
    bool broken_ = false;
    XDisplay* abandoned_[kKept] = {};
    Retry retry_;
};

XSource source;

}  // namespace

bool lastInputTick(std::uint32_t* tick) { return source.lastInputTick(tick); }
void reset(const char* x11Library, const char* screenSaverLibrary) { source.reset(x11Library, screenSaverLibrary); }
void afterForkInChild() { source.afterForkInChild(); }

}  // namespace korvat::platform::input::x11
