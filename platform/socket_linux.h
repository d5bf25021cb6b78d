// The local stream sockets every idle source speaks on, and the one bounded
// receive they share: never blocking, each wait a poll on the call's
// deadline, so that no peer, however it behaves, holds a call past it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/deadline_linux.h"

namespace korvat::platform::input {

// Connects to a path, or to a name in Linux's abstract namespace (length
// bytes, without the leading NUL); the descriptor (close-on-exec, never
// blocking), or -1. A listener whose backlog is full refuses at once
// (EAGAIN): a failure, never a wait.
int connectLocal(const char* name, std::size_t length, bool abstract, const Deadline& deadline);
// True once fd is ready for events (an error or hang-up shows in the next read
// or write); false when the deadline passes first. A spent deadline still
// looks once, without waiting.
bool waitFor(int fd, short events, const Deadline& deadline);
// Writes all of bytes within the deadline; MSG_NOSIGNAL, so a peer gone is an
// error here, never SIGPIPE. False leaves a message written in part.
bool sendAll(int fd, const void* bytes, std::size_t size, const Deadline& deadline);

enum class Received {
    Bytes,     // *count > 0 bytes read
    TimedOut,  // none within the deadline
    Closed,    // the peer closed its end
    Failed,    // the connection failed (reset, an error)
};
// At most size bytes into into, within the deadline. The deadline is checked
// before every read, so a peer that never pauses is read until the deadline
// and no longer; a spent deadline reads nothing.
Received receiveWithin(int fd, void* into, std::size_t size, const Deadline& deadline, std::size_t* count);

// A stream's bytes between reads: at most kCapacity held, the unread ones
// kept at the front. A message longer than that is passed over as its bytes
// come (pass), never stored. No system call here: the readers frame what it
// holds, and fill() is the only read.
class StreamBuffer {
public:
    static constexpr std::size_t kCapacity = 4096;

    // The bytes held and not yet consumed.
    const std::uint8_t* data() const { return bytes_ + start_; }
    std::size_t size() const { return used_ - start_; }
    // The first n bytes held are handled.
    void consume(std::size_t n) { start_ += n < size() ? n : size(); }
    // The next n bytes of the stream, held or still to come, are dropped unread.
    void pass(std::uint64_t n);
    // Still bytes of a passed message to come.
    bool passing() const { return passing_ > 0; }
    // Bytes dropped by pass since the last clear() or startCount().
    std::uint64_t passed() const { return passed_; }
    void startCount() { passed_ = 0; }
    // True while a message is only partly here (held in part or being passed).
    bool partial() const { return passing_ > 0 || size() > 0; }
    void clear() {
        used_ = start_ = 0;
        passing_ = 0;
        passed_ = 0;
    }

    // Where the next bytes go: unread ones moved to the front first, so the
    // room is all but what is held. Never 0 unless kCapacity bytes are held.
    std::uint8_t* space();
    std::size_t room() const { return kCapacity - used_; }
    // count bytes were written at space(); those of a message being passed go at once.
    void received(std::size_t count);

    // One bounded read into space() (receiveWithin).
    Received fill(int fd, const Deadline& deadline);

private:
    std::size_t used_ = 0;
    std::size_t start_ = 0;
    std::uint64_t passing_ = 0;
    std::uint64_t passed_ = 0;
    std::uint8_t bytes_[kCapacity] = {};  // last: a write past it leaves the object
};

}  // namespace korvat::platform::input
