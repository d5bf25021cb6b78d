/* libwayland-client on a connection that finds the compositor's socket full,
 * as when the compositor has stopped reading: wl_display_connect_to_fd makes
 * the descriptor's send buffer as small as the system allows and fills it
 * (with bytes a deaf peer never reads) before the real library takes it, so
 * every flush of the plug-in's connect fails with EAGAIN and must wait.
 * Everything else is the real library's, which this one needs, so a lookup in
 * it finds them there. korvat_full_socket_filled() is how many bytes the last
 * connection was given. */
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

struct wl_display;

static long filled = 0;

long korvat_full_socket_filled(void) { return filled; }

struct wl_display* wl_display_connect_to_fd(int fd) {
    static struct wl_display* (*forward)(int);
    if (!forward) {
        void* real = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (real) forward = (struct wl_display * (*)(int)) dlsym(real, "wl_display_connect_to_fd");
        if (!forward) {
            close(fd); /* as the library does with a connection that failed */
            return NULL;
        }
    }
    const int smallest = 1; /* raised to the system's least */
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    static const char filler[256];
    filled = 0;
    ssize_t sent;
    while ((sent = send(fd, filler, sizeof filler, MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) filled += sent;
    return forward(fd);
}
