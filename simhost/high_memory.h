// Memory the simulated host hands to a plug-in: its string and object handles,
// the bytes of StringGetCString and PluginGetStringData, and instance blocks.
//
// On a 64-bit build every block lies above 4 GiB, in regions reserved there
// for the purpose, so a handle or pointer the plug-in kept in 32 bits no longer
// matches anything the host knows. On a 32-bit build blocks come from the
// ordinary heap, where memory checkers follow them.
//
// Blocks are zero-filled and 16-byte aligned. The arena is process-wide and
// thread-safe; a freed block may be handed out again (under AddressSanitizer
// it is poisoned until then, and so is the slack after every block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simhost {

// Every block of this build lies at or above this address.
inline constexpr std::uint64_t kHighFloor = sizeof(void*) == 8 ? 0x1'0000'0000ull : 0;

// Never null: a host that cannot get memory ends the process with a message.
void* highAllocate(std::size_t bytes);
// bytes: what was asked of highAllocate.
void highFree(void* block, std::size_t bytes);

// An owned block of bytes in high memory.
class HighBytes {
public:
    HighBytes() = default;
    explicit HighBytes(std::string_view bytes) { assign(bytes); }
    explicit HighBytes(std::size_t zeroBytes);
    HighBytes(HighBytes&& other) noexcept;
    HighBytes& operator=(HighBytes&& other) noexcept;
    HighBytes(const HighBytes&) = delete;
    HighBytes& operator=(const HighBytes&) = delete;
    ~HighBytes();

    // Replaces the block with a new one holding these bytes.
    void assign(std::string_view bytes);

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    char* begin() { return data_; }
    char* end() { return data_ + size_; }

private:
    void reset();
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace simhost
