/*
 * Connects, writes and reads on local stream sockets with non-blocking calls, sleeping only in
 * waitFor(), whose poll lasts no longer than the Deadline has left. A reader calls
 * StreamBuffer::fill(), which reads through receiveWithin() and hands the new bytes to received(),
 * where those owed to an earlier pass() are dropped. Unread bytes lie between start_ and used_,
 * and passing_ is above 0 only while none are held.
 */
#include "platform/socket_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvat::platform::input {

int connectLocal(const char* name, std::size_t length, bool abstract, const Deadline& deadline) {
    sockaddr_un address{};
    // A path keeps its terminator; an abstract name comes after a NUL.
    if (length + 1 > sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name, length);
    // An abstract name has no terminator, so its length must be exact: extra zero bytes would name
    // another socket. One NUL counts either way, leading or trailing: a 5-byte name adds 6 to the
    // offset.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
    if (connected != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
        // Not what a local socket does today, but bounded if it ever is.
        int error = 0;
        socklen_t errorSize = sizeof error;
        // POLLOUT says only that the attempt has ended; SO_ERROR tells whether it succeeded.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0 ? 0 : -1;
    }
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int count = ::poll(&entry, 1, deadline.remaining());
        if (count > 0) return true;
        // An interrupted wait goes on to the same deadline.
        if (count == 0 || errno != EINTR) return false;
    }
}

bool sendAll(int fd, const void* bytes, std::size_t size, const Deadline& deadline) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t wrote = ::send(fd, from + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // waitFor() polls once even on a spent deadline and may say ready, so without the
            // first test a slowly draining peer could prolong this loop.
            if (deadline.remaining() == 0 || !waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

Received receiveWithin(int fd, void* into, std::size_t size, const Deadline& deadline, std::size_t* count) {
    *count = 0;
    for (;;) {
        if (deadline.remaining() == 0) return Received::TimedOut;
        const ssize_t got = ::recv(fd, into, size, MSG_DONTWAIT);
        if (got > 0) {
            *count = static_cast<std::size_t>(got);
            return Received::Bytes;
        }
        // A size of 0 can give 0 too, so callers need room for a byte.
        if (got == 0) return Received::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Received::Failed;
        if (!waitFor(fd, POLLIN, deadline)) return Received::TimedOut;
    }
}

void StreamBuffer::pass(std::uint64_t n) {
    // With 10 bytes held, pass(25) drops those 10 now and leaves 15 in passing_.
    const std::size_t held = size() < n ? size() : static_cast<std::size_t>(n);
    start_ += held;
    passed_ += held;
    passing_ += n - held;
}

std::uint8_t* StreamBuffer::space() {
    if (start_ > 0) {
        const std::size_t held = size();
        std::memmove(bytes_, bytes_ + start_, held);
        used_ = held;
        start_ = 0;
    }
    return bytes_ + used_;
}

void StreamBuffer::received(std::size_t count) {
    if (count > room()) count = room();
    used_ += count;
    if (passing_ > 0) {
        // With 15 still owed, a read of 20 drops 15 and keeps 5 unread.
        const std::size_t dropped = size() < passing_ ? size() : static_cast<std::size_t>(passing_);
        start_ += dropped;
        passing_ -= dropped;
        passed_ += dropped;
    }
    if (start_ == used_) used_ = start_ = 0;
}

Received StreamBuffer::fill(int fd, const Deadline& deadline) {
    // Must precede room(), which counts consumed bytes as taken until they are moved out: with
    // used_ 4096 and start_ 4000, room() goes from 0 to 4000.
    std::uint8_t* into = space();
    std::size_t count = 0;
    const Received result = receiveWithin(fd, into, room(), deadline, &count);
    if (result == Received::Bytes) received(count);
    return result;
}

}  // namespace korvat::platform::input
