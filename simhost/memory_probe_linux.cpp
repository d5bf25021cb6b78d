// Linux: the kernel reads the page on our behalf (process_vm_readv on our
// own process) and answers EFAULT instead of raising SIGSEGV. Where that call
// is not permitted, write() of the byte into a pipe answers the same way.
#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "simhost/memory_probe.h"

namespace simhost {
namespace {

enum class Answer { Readable, Unreadable, Unknown };

Answer byKernelRead(const void* address) {
    unsigned char byte;
    iovec local{&byte, 1};
    iovec remote{const_cast<void*>(address), 1};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1) return Answer::Readable;
    return errno == EFAULT ? Answer::Unreadable : Answer::Unknown;
}

bool byPipeWrite(const void* address) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    bool readable = write(ends[1], address, 1) == 1;
    close(ends[0]);
    close(ends[1]);
    return readable;
}

bool pageReadable(std::uintptr_t page) {
    const void* address = reinterpret_cast<const void*>(page);
    switch (byKernelRead(address)) {
        case Answer::Readable: return true;
        case Answer::Unreadable: return false;
        case Answer::Unknown: break;
    }
    return byPipeWrite(address);
}

}  // namespace

bool readableMemory(const void* address, std::size_t bytes) {
    // One byte of each page tells.
    return everyPageReadable(reinterpret_cast<std::uintptr_t>(address), bytes, pageReadable);
}

}  // namespace simhost
