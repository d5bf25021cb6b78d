// A size-class arena over regions reserved above 4 GiB (64-bit builds), or
// the heap (32-bit builds). Blocks are small and many (one per host string and
// object), so regions are carved by bumping and freed blocks go to a free list
// of their class; a block larger than a class gets a region of its own.
#include "simhost/high_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KORVAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAT_ASAN 1
#endif
#endif

#if defined(KORVAT_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KORVAT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KORVAT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// Heap blocks reachable only from the arena (a host string's text) are not leaks.
#define KORVAT_ROOT_REGION(p, n) __lsan_register_root_region(p, n)
#define KORVAT_UNROOT_REGION(p, n) __lsan_unregister_root_region(p, n)
#else
#define KORVAT_POISON(p, n) ((void)(p), (void)(n))
#define KORVAT_UNPOISON(p, n) ((void)(p), (void)(n))
#define KORVAT_ROOT_REGION(p, n) ((void)(p), (void)(n))
#define KORVAT_UNROOT_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace simhost {
namespace {

[[noreturn]] void outOfMemory(std::size_t bytes) {
    std::fprintf(stderr, "simulated host: no memory above 4 GiB for %zu bytes\n", bytes);
    std::abort();
}

constexpr bool kArena = sizeof(void*) == 8;
constexpr std::align_val_t kAlignment{16};
constexpr std::size_t kRegion = std::size_t{16} << 20;
constexpr std::size_t kSmallestClass = 32;
constexpr std::size_t kLargestClass = kRegion / 16;
// Bytes after every block that no caller may touch (poisoned under ASan).
constexpr std::size_t kSlack = 16;

bool isHigh(const void* p, std::size_t bytes) {
    auto at = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return at >= kHighFloor && at + bytes > at;
}

#if defined(_WIN32)
void* reserveHigh(std::size_t bytes) {
    // VirtualAlloc takes an address hint and fails when it is taken: walk up
    // from 4 GiB in steps of the region size until one is free.
    static std::uint64_t hint = kHighFloor;
    for (int attempt = 0; attempt < 4096; ++attempt, hint += kRegion) {
        void* p = VirtualAlloc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hint)), bytes,
                               MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p) continue;
        if (isHigh(p, bytes)) {
            hint = reinterpret_cast<std::uintptr_t>(p) + bytes;
            return p;
        }
        VirtualFree(p, 0, MEM_RELEASE);
    }
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
    if (p && isHigh(p, bytes)) return p;
    if (p) VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
}

void unreserve(void* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }
#else
void* reserveHigh(std::size_t bytes) {
    // mmap treats the address as a hint: where it is taken the kernel picks
    // another place, which on x86-64 is above 4 GiB too; anything lower is
    // given back and the next hint tried.
    static std::uint64_t hint = kHighFloor * 2;
    for (int attempt = 0; attempt < 64; ++attempt, hint += kHighFloor) {
        void* p = mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hint)), bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (isHigh(p, bytes)) return p;
        munmap(p, bytes);
    }
    return nullptr;
}

void unreserve(void* p, std::size_t bytes) { munmap(p, bytes); }
#endif

std::size_t classIndex(std::size_t bytes) {
    std::size_t index = 0;
    for (std::size_t size = kSmallestClass; size < bytes + kSlack; size <<= 1) ++index;
    return index;
}

constexpr std::size_t classSize(std::size_t index) { return kSmallestClass << index; }

class Arena {
public:
    void* allocate(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes + kSlack > kLargestClass) return large(bytes);
        std::size_t index = classIndex(bytes);
        if (index >= free_.size()) free_.resize(index + 1);
        void* block;
        if (!free_[index].empty()) {
            block = free_[index].back();
            free_[index].pop_back();
        } else {
            block = carve(classSize(index));
        }
        KORVAT_UNPOISON(block, bytes);
        std::memset(block, 0, bytes);
        return block;
    }

    void release(void* block, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes + kSlack > kLargestClass) {
            KORVAT_UNROOT_REGION(block, bytes);
            unreserve(block, bytes);
            return;
        }
        std::size_t index = classIndex(bytes);
        KORVAT_POISON(block, classSize(index));
        free_[index].push_back(block);
    }

private:
    void* large(std::size_t bytes) {
        void* p = reserveHigh(bytes);
        if (!p) outOfMemory(bytes);
        KORVAT_ROOT_REGION(p, bytes);
        return p;
    }

    void* carve(std::size_t size) {
        if (left_ < size) {
            void* region = reserveHigh(kRegion);
            if (!region) outOfMemory(kRegion);
            KORVAT_ROOT_REGION(region, kRegion);
            KORVAT_POISON(region, kRegion);
            next_ = static_cast<unsigned char*>(region);
            left_ = kRegion;
            // A block at a multiple of 4 GiB would truncate to null, a fault
            // of another kind: keep the low half of every address non-zero.
            if ((reinterpret_cast<std::uintptr_t>(region) & 0xFFFFFFFFu) == 0) {
                next_ += kSmallestClass;
                left_ -= kSmallestClass;
            }
        }
        void* block = next_;
        next_ += size;
        left_ -= size;
        return block;
    }

    std::mutex mutex_;
    unsigned char* next_ = nullptr;
    std::size_t left_ = 0;
    std::vector<std::vector<void*>> free_;
};

Arena& arena() {
    // Never destroyed: blocks may still be freed while the process ends.
    static Arena* instance = new Arena;
    return *instance;
}

}  // namespace

void* highAllocate(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if constexpr (!kArena) {
        // Not every C library aligns malloc to 16 (32-bit Windows gives 8).
        void* p = ::operator new(bytes, kAlignment, std::nothrow);
        if (!p) outOfMemory(bytes);
        std::memset(p, 0, bytes);
        return p;
    }
    return arena().allocate(bytes);
}

void highFree(void* block, std::size_t bytes) {
    if (!block) return;
    if (bytes == 0) bytes = 1;
    if constexpr (!kArena) {
        ::operator delete(block, kAlignment);
        return;
    }
    arena().release(block, bytes);
}

HighBytes::HighBytes(std::size_t zeroBytes) : data_(static_cast<char*>(highAllocate(zeroBytes))), size_(zeroBytes) {}

HighBytes::HighBytes(HighBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HighBytes& HighBytes::operator=(HighBytes&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

HighBytes::~HighBytes() { reset(); }

void HighBytes::reset() {
    highFree(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

void HighBytes::assign(std::string_view bytes) {
    char* block = static_cast<char*>(highAllocate(bytes.size()));
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    reset();
    data_ = block;
    size_ = bytes.size();
}

}  // namespace simhost
