/* A stand-in for libX11 and libXss together: every function the plug-in binds,
 * passed on to the real libraries, but for what the variant changes (one
 * function missing, or the screen-saver query failing). The plug-in is given
 * it in place of both libraries. */
#include <dlfcn.h>
#include <stddef.h>

typedef struct FakeDisplay FakeDisplay;
typedef void (*ExitHandler)(FakeDisplay* display, void* context);

static void* real(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, name) : NULL;
}

#define PASS_ON(library, name, type) ((type)real(library, #name))

#ifndef KORVAT_FAKE_X_WITHOUT_XOPENDISPLAY
FakeDisplay* XOpenDisplay(const char* name) {
    return PASS_ON("libX11.so.6", XOpenDisplay, FakeDisplay * (*)(const char*))(name);
}
#endif
#ifndef KORVAT_FAKE_X_WITHOUT_XCLOSEDISPLAY
int XCloseDisplay(FakeDisplay* display) {
    return PASS_ON("libX11.so.6", XCloseDisplay, int (*)(FakeDisplay*))(display);
}
#endif
#ifndef KORVAT_FAKE_X_WITHOUT_XCONNECTIONNUMBER
int XConnectionNumber(FakeDisplay* display) {
    return PASS_ON("libX11.so.6", XConnectionNumber, int (*)(FakeDisplay*))(display);
}
#endif
#ifndef KORVAT_FAKE_X_WITHOUT_XDEFAULTROOTWINDOW
unsigned long XDefaultRootWindow(FakeDisplay* display) {
    return PASS_ON("libX11.so.6", XDefaultRootWindow, unsigned long (*)(FakeDisplay*))(display);
}
#endif
#ifndef KORVAT_FAKE_X_WITHOUT_EXIT_HANDLER
void XSetIOErrorExitHandler(FakeDisplay* display, ExitHandler handler, void* context) {
    PASS_ON("libX11.so.6", XSetIOErrorExitHandler, void (*)(FakeDisplay*, ExitHandler, void*))(display, handler, context);
}
#endif
#ifndef KORVAT_FAKE_X_WITHOUT_XSCREENSAVERQUERYEXTENSION
int XScreenSaverQueryExtension(FakeDisplay* display, int* eventBase, int* errorBase) {
    return PASS_ON("libXss.so.1", XScreenSaverQueryExtension, int (*)(FakeDisplay*, int*, int*))(display, eventBase,
                                                                                                  errorBase);
}
#endif
#ifndef KORVAT_FAKE_X_WITHOUT_XSCREENSAVERQUERYINFO
int XScreenSaverQueryInfo(FakeDisplay* display, unsigned long drawable, void* info) {
#ifdef KORVAT_FAKE_X_INFO_FAILS
    /* Filled as a reply would fill it, and failed: what is filled must not count. */
    struct {
        unsigned long window;
        int state;
        int kind;
        unsigned long tilOrSince;
        unsigned long idle;
        unsigned long eventMask;
    }* filled = info;
    filled->idle = 123456;
    (void)display;
    (void)drawable;
    return 0;
#else
    return PASS_ON("libXss.so.1", XScreenSaverQueryInfo, int (*)(FakeDisplay*, unsigned long, void*))(display, drawable,
                                                                                                    info);
#endif
}
#endif
