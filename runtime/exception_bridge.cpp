#include "runtime/exception_bridge.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "host/binding.h"
#include "host/encodings.h"
#include "platform/platform.h"
#include "runtime/host_strings.h"
#include "runtime/log.h"

namespace korvat {
namespace {

// The message's growable byte string takes its blocks from the plug-in's own
// allocator, like every other block the plug-in allocates. A block that cannot
// be had ends the building with std::bad_alloc, caught where the message is built.
template <typename T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(0x7FFFFFFF) / sizeof(T)) throw std::bad_alloc();
        void* block = platform::allocateBlock(static_cast<std::int64_t>(n * sizeof(T)));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { platform::freeBlock(block); }
    template <typename U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        return true;
    }
};

using MessageText = std::basic_string<char, std::char_traits<char>, BlockAllocator<char>>;

struct Translation {
    const char* hostClass;
    const char* baseText;
};

// First match wins, so derived classes come before their bases.
Translation translationFor(const std::exception& caught) {
    if (dynamic_cast<const std::bad_alloc*>(&caught)) return {"OutOfMemoryException", "Failed to allocate memory"};
    // A range error and an out-of-range error read the same to the host program.
    if (dynamic_cast<const std::range_error*>(&caught)) return {"OutOfBoundsException", "C++ reports range error"};
    if (dynamic_cast<const std::out_of_range*>(&caught)) return {"OutOfBoundsException", "C++ reports range error"};
    if (dynamic_cast<const std::overflow_error*>(&caught))
        return {"OutOfBoundsException", "C++ reports overflow error"};
    if (dynamic_cast<const std::underflow_error*>(&caught))
        return {"OutOfBoundsException", "C++ reports underflow error"};
    if (dynamic_cast<const std::bad_cast*>(&caught)) return {"IllegalCastException", "C++ Illegal Cast Exception"};
    return {"RuntimeException", "C++ Exception"};
}

// Building a message runs through the exception guard, which raises in turn
// when the host's builder throws. Such a nested raise is dropped, so that a
// builder failing every time cannot recurse without end: the outer exception
// is raised without its message instead.
thread_local int messagesInProgress = 0;

HostString buildMessage(const char* message) {
    ++messagesInProgress;
    HostString text = CString2RB(message, kREALTextEncodingUTF8);
    --messagesInProgress;
    return text;
}

}  // namespace

void raiseHostException(const char* className, const char* message) {
    if (messagesInProgress != 0) return;
    // The message is built first and given back last, after the raise.
    HostString text = buildMessage(message);
    HostObject exception = host::PluginNewInstance(className);
    if (!exception) exception = host::PluginNewInstance("RuntimeException");
    if (exception) {
        host::REALSetPropValueString(exception, "Message", text);
        host::REALSetPropValueInteger(exception, "ErrorNumber", 0);
        host::RuntimeRaiseException(exception);
        host::REALUnlockObject(exception);
    }
    if (text) host::REALUnlockString(text);
}

void translateStdException(const std::exception& caught) {
    const char* what = caught.what();
    std::size_t length = what ? std::strlen(what) : 0;
    Translation row = translationFor(caught);

    // Building the message may itself run out of memory; then the host program
    // still gets the right class, with the base text alone.
    MessageText message;
    bool built = false;
    try {
        message.reserve(std::strlen(row.baseText) + 2 + length);
        message.append(row.baseText);
        if (length != 0) {
            message.append(": ");
            message.append(what, length);
        } else {
            message.append(".");
        }
        built = true;
    } catch (...) {}
    raiseHostException(row.hostClass, built ? message.c_str() : row.baseText);
}

void raiseUnnamedException() {
    if (debugEnabled()) debugMessage("Unnamed C++ Exception.");
    raiseHostException("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
}

}  // namespace korvat
