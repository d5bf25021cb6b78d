/* A stand-in for libwayland-client whose connection starts a helper process,
 * as a library may do from inside the plug-in's call: wl_display_connect_to_fd
 * forks (the child ends at once), reaps the child and fails, closing the
 * descriptor it was given as libwayland does on failure (the caller must not
 * close it again). Every other function the plug-in binds is there and is
 * never reached. */
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int forked;
static int reaped;
static int reopened = -1;

/* Children started and children reaped that ended with status 0. */
int korvat_fake_wayland_forked(void) { return forked; }
int korvat_fake_wayland_reaped(void) { return reaped; }
/* The descriptor opened at the number of the failed connection's, or -1. */
int korvat_fake_wayland_reopened(void) { return reopened; }

void* wl_display_connect_to_fd(int fd) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) {
        ++forked;
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++reaped;
    }
    close(fd);
    /* As another thread of the host may do at once: the number is taken
     * again, by a descriptor the plug-in must leave alone. */
    reopened = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (reopened >= 0 && reopened != fd) {
        dup2(reopened, fd);
        close(reopened);
        reopened = fd;
    }
    return NULL;
}

void wl_display_disconnect(void* display) { (void)display; }
int wl_display_flush(void* display) { return display ? 0 : -1; }
int wl_display_prepare_read(void* display) { return display ? 0 : -1; }
int wl_display_read_events(void* display) { return display ? 0 : -1; }
void wl_display_cancel_read(void* display) { (void)display; }
int wl_display_dispatch_pending(void* display) { return display ? 0 : -1; }
void* wl_proxy_marshal_constructor(void* proxy, unsigned opcode, const void* interface, ...) {
    (void)proxy;
    (void)opcode;
    (void)interface;
    return NULL;
}
void* wl_proxy_marshal_constructor_versioned(void* proxy, unsigned opcode, const void* interface, unsigned version,
                                             ...) {
    (void)proxy;
    (void)opcode;
    (void)interface;
    (void)version;
    return NULL;
}
void wl_proxy_marshal(void* proxy, unsigned opcode, ...) {
    (void)proxy;
    (void)opcode;
}
int wl_proxy_add_listener(void* proxy, void (**implementation)(void), void* data) {
    (void)proxy;
    (void)implementation;
    (void)data;
    return -1;
}
void wl_proxy_destroy(void* proxy) { (void)proxy; }

/* Never read: no connection is made. */
const char wl_registry_interface[64] = {0};
const char wl_callback_interface[64] = {0};
const char wl_seat_interface[64] = {0};
