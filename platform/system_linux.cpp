// Before any use of the loader's functions: binds them to their first glibc
// versions, so the library loads on systems older than glibc 2.34.
#include "platform/glibc_versions_linux.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

namespace korvat::platform::system {

const char* name() { return "Linux"; }

void debugOutput(const char* line) {
    // One write per line so lines of different threads never interleave; the
    // line end is the sink's, not part of the text.
    char stackLine[4097];
    std::size_t length = std::strlen(line);
    if (length > 4095) length = 4095;
    std::memcpy(stackLine, line, length);  // NOLINT(bugprone-not-null-terminated-result): ends in '\n', not NUL
    stackLine[length] = '\n';
    ssize_t ignored = ::write(2, stackLine, length + 1);
    (void)ignored;
}

void* allocateZeroed(std::uint32_t bytes) { return std::calloc(1, bytes); }

void release(void* block) { std::free(block); }

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

namespace {

// The input time comes from the X server's screen-saver extension. Both
// libraries are loaded at first use, never linked: the plug-in must load on
// systems without X. What follows is the libraries' binary interface, only as
// far as the idle time needs it.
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

struct XFunctions {
    XDisplay* (*openDisplay)(const char* name);
    int (*closeDisplay)(XDisplay* display);
    int (*connectionNumber)(XDisplay* display);
    XId (*defaultRootWindow)(XDisplay* display);
    int (*queryExtension)(XDisplay* display, int* eventBase, int* errorBase);
    int (*queryInfo)(XDisplay* display, XId drawable, XScreenSaverInfo* info);
};

template <typename F>
bool bind(void* library, const char* symbol, F& slot) {
    void* address = dlsym(library, symbol);
    slot = reinterpret_cast<F>(address);
    return address != nullptr;
}

constexpr const char* kX11Library = "libX11.so.6";
constexpr const char* kScreenSaverLibrary = "libXss.so.1";

// Holds a pthread mutex for a scope.
class Hold {
public:
    explicit Hold(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Hold() { pthread_mutex_unlock(&mutex_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& mutex_;
};

// One connection per load of the plug-in, opened at the first call and kept;
// every call holds the lock, so the connection is used by one thread at a time.
//
// Failures are remembered so that a call costs no repeated search or
// connection attempt: libraries that did not load are not looked for again,
// and a display that could not be opened, or lacks the extension, is not
// tried again while DISPLAY keeps that value. Without DISPLAY a call only
// reads the environment, so a DISPLAY set later is still found.
class InputSource {
public:
    constexpr InputSource() = default;
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;
    // The connection goes with the plug-in when it is unloaded.
    ~InputSource() { forget(); }

    bool lastInputTick(std::uint32_t* tick) {
        Hold hold(lock_);
        if (!display_ && !open()) return false;
        if (!alive()) {
            abandon();
            return false;
        }
        XScreenSaverInfo info{};
        if (!x_.queryInfo(display_, x_.defaultRootWindow(display_), &info)) return false;
        // Milliseconds before now on the tick clock, wrapping as it does.
        *tick = tickCount() - static_cast<std::uint32_t>(info.idle);
        return true;
    }

    void reset(const char* x11Library, const char* screenSaverLibrary) {
        Hold hold(lock_);
        forget();
        x11Name_ = x11Library ? x11Library : kX11Library;
        screenSaverName_ = screenSaverLibrary ? screenSaverLibrary : kScreenSaverLibrary;
    }

private:
    bool open() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return false;
        if (failedDisplay_[0] && std::strncmp(name, failedDisplay_, sizeof failedDisplay_ - 1) == 0) return false;
        if (!loadLibraries()) return false;
        display_ = x_.openDisplay(name);
        int eventBase = 0;
        int errorBase = 0;
        if (display_ && !x_.queryExtension(display_, &eventBase, &errorBase)) {
            x_.closeDisplay(display_);
            display_ = nullptr;
        }
        if (!display_) std::strncpy(failedDisplay_, name, sizeof failedDisplay_ - 1);
        return display_ != nullptr;
    }

    bool loadLibraries() {
        if (!librariesTried_) {
            librariesTried_ = true;
            x11_ = dlopen(x11Name_, RTLD_NOW | RTLD_LOCAL);
            screenSaver_ = dlopen(screenSaverName_, RTLD_NOW | RTLD_LOCAL);
            bound_ = x11_ && screenSaver_ && bind(x11_, "XOpenDisplay", x_.openDisplay) &&
                     bind(x11_, "XCloseDisplay", x_.closeDisplay) &&
                     bind(x11_, "XConnectionNumber", x_.connectionNumber) &&
                     bind(x11_, "XDefaultRootWindow", x_.defaultRootWindow) &&
                     bind(screenSaver_, "XScreenSaverQueryExtension", x_.queryExtension) &&
                     bind(screenSaver_, "XScreenSaverQueryInfo", x_.queryInfo);
        }
        return bound_;
    }

    // A server that has gone away must not be spoken to: Xlib ends the
    // process on a broken connection.
    bool alive() {
        pollfd connection{x_.connectionNumber(display_), POLLRDHUP, 0};
        if (::poll(&connection, 1, 0) <= 0) return true;
        return (connection.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) == 0;
    }

    // Xlib cannot close a broken connection without ending the process either:
    // its socket is closed, its record kept for the life of the process (a few
    // kept, the rest dropped), and the next call connects again.
    void abandon() {
        ::close(x_.connectionNumber(display_));
        for (XDisplay*& slot : abandoned_) {
            if (!slot) {
                slot = display_;
                break;
            }
        }
        display_ = nullptr;
    }

    void forget() {
        // A live connection is closed; a broken one only loses its socket.
        if (display_ && alive()) {
            x_.closeDisplay(display_);
            display_ = nullptr;
        }
        if (display_) abandon();
        // The libraries stay loaded (a new dlopen only counts up): Xlib keeps
        // blocks of its own behind its globals, lost if it were unloaded.
        screenSaver_ = nullptr;
        x11_ = nullptr;
        librariesTried_ = false;
        bound_ = false;
        failedDisplay_[0] = '\0';
    }

    // A pthread mutex, not std::mutex: the library then needs only the oldest
    // libstdc++ symbol version.
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    const char* x11Name_ = kX11Library;
    const char* screenSaverName_ = kScreenSaverLibrary;
    bool librariesTried_ = false;
    bool bound_ = false;
    void* x11_ = nullptr;
    void* screenSaver_ = nullptr;
    XFunctions x_{};
    XDisplay* display_ = nullptr;
    XDisplay* abandoned_[8] = {};
    char failedDisplay_[256] = {};
};

InputSource inputSource;

}  // namespace

bool lastInputTick(std::uint32_t* tick) { return inputSource.lastInputTick(tick); }

void resetInputSource(const char* x11Library, const char* screenSaverLibrary) {
    inputSource.reset(x11Library, screenSaverLibrary);
}

}  // namespace korvat::platform::system
