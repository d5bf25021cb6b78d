/* libwayland-client as the plug-in sees it, but for the calls its listener
 * makes (prepare_read, read_events, dispatch_pending, flush, cancel_read),
 * which are counted while they run: a fork test reads the count in the child,
 * where it is what it was at the moment of fork. Requests sent with
 * wl_proxy_marshal (the plug-in's destructors, which have no arguments) are
 * noted as INTERFACE:OPCODE. Everything else (the constructors, the
 * interfaces) is the real library's, which this one needs, so a lookup in it
 * finds them there. */
#define _GNU_SOURCE /* gettid */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct wl_display;
struct wl_proxy;
union wl_argument;

static char sent[4096];

/* The requests sent with wl_proxy_marshal so far, "" after a reset. */
const char* korvat_spy_sent(void) { return sent; }
void korvat_spy_forget_sent(void) { sent[0] = '\0'; }

static volatile int inside = 0;
static volatile int elsewhere = 0;
static volatile int delayMs = 0;
static volatile int delaying = 0;

/* Calls of the counted functions made on threads other than the process's first. */
int korvat_spy_calls_elsewhere(void) { return __atomic_load_n(&elsewhere, __ATOMIC_SEQ_CST); }
/* Calls of the counted functions in progress. */
int korvat_spy_inside(void) { return __atomic_load_n(&inside, __ATOMIC_SEQ_CST); }
/* The next read_events waits this long inside, korvat_spy_delaying() true meanwhile. */
void korvat_spy_delay_next_read(int milliseconds) { __atomic_store_n(&delayMs, milliseconds, __ATOMIC_SEQ_CST); }
int korvat_spy_delaying(void) { return __atomic_load_n(&delaying, __ATOMIC_SEQ_CST); }

static void* real(const char* name) {
    void* handle = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    return handle ? dlsym(handle, name) : NULL;
}

#define COUNTED(name, call)                                                   \
    int name(struct wl_display* display) {                                   \
        static int (*forward)(struct wl_display*);                           \
        if (!forward) forward = (int (*)(struct wl_display*))real(#name);    \
        __atomic_add_fetch(&inside, 1, __ATOMIC_SEQ_CST);                     \
        if (gettid() != getpid()) __atomic_add_fetch(&elsewhere, 1, __ATOMIC_SEQ_CST); \
        call;                                                                 \
        const int result = forward(display);                                 \
        __atomic_sub_fetch(&inside, 1, __ATOMIC_SEQ_CST);                     \
        return result;                                                        \
    }

static void delayOnce(void) {
    const int milliseconds = __atomic_exchange_n(&delayMs, 0, __ATOMIC_SEQ_CST);
    if (milliseconds <= 0) return;
    __atomic_store_n(&delaying, 1, __ATOMIC_SEQ_CST);
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {}
    __atomic_store_n(&delaying, 0, __ATOMIC_SEQ_CST);
}

COUNTED(wl_display_prepare_read, (void)0)
COUNTED(wl_display_read_events, delayOnce())
COUNTED(wl_display_dispatch_pending, (void)0)
COUNTED(wl_display_flush, (void)0)

void wl_display_cancel_read(struct wl_display* display) {
    static void (*forward)(struct wl_display*);
    if (!forward) forward = (void (*)(struct wl_display*))real("wl_display_cancel_read");
    __atomic_add_fetch(&inside, 1, __ATOMIC_SEQ_CST);
    forward(display);
    __atomic_sub_fetch(&inside, 1, __ATOMIC_SEQ_CST);
}

/* Only requests without arguments: the array form is given none. */
void wl_proxy_marshal(struct wl_proxy* proxy, uint32_t opcode, ...) {
    static void (*forward)(struct wl_proxy*, uint32_t, union wl_argument*);
    static const char* (*className)(struct wl_proxy*);
    if (!forward) forward = (void (*)(struct wl_proxy*, uint32_t, union wl_argument*))real("wl_proxy_marshal_array");
    if (!className) className = (const char* (*)(struct wl_proxy*))real("wl_proxy_get_class");
    const size_t used = strlen(sent);
    snprintf(sent + used, sizeof sent - used, "%s%s:%u", used ? " " : "", className(proxy), (unsigned)opcode);
    forward(proxy, opcode, NULL);
}
