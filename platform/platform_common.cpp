// What every system shares: the allocator's limits and the seam's dispatch.
#include <atomic>
#include <cstring>

#include "platform/control.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace korvat::platform {
namespace {

// Adapters give the system primitives the signatures the control table calls for; the context
// argument is ignored, which is why the table below can pass null for it.
void* systemAllocate(void*, std::uint32_t bytes) { return system::allocateZeroed(bytes); }
void systemRelease(void*, void* block) { system::release(block); }
std::uint32_t systemTickCount(void*) { return system::tickCount(); }
int systemLastInputTick(void*, std::uint32_t* tick) { return system::lastInputTick(tick) ? 1 : 0; }

const KorvatPlatformControl systemControl = {
    sizeof(KorvatPlatformControl), nullptr, systemAllocate, systemRelease, systemTickCount, systemLastInputTick};

KorvatPlatformControl installed = systemControl;
// Readers see either the system table or a complete installed copy.
std::atomic<const KorvatPlatformControl*> active{&systemControl};

}  // namespace

const char* systemName() { return system::name(); }

void debugOutput(const char* line) { system::debugOutput(line); }

void* allocateBlock(std::int64_t count) {
    // The upper bound also keeps the cast below lossless: 0x7FFFFFFF passes, while 0x80000000
    // gives null without reaching the table.
    if (count <= 0 || count > 0x7FFFFFFF) return nullptr;
    // Acquire pairs with the release stores in KorvatSetPlatformControl: a reader that gets the
    // installed table also sees the bytes copied into it beforehand.
    const KorvatPlatformControl* c = active.load(std::memory_order_acquire);
    return c->allocate(c->context, static_cast<std::uint32_t>(count));
}

void freeBlock(void* block) {
    if (!block) return;
    // The block goes to the table active now, not the one that allocated it, so blocks must not
    // outlive a change between tables with different allocators.
    const KorvatPlatformControl* c = active.load(std::memory_order_acquire);
    c->release(c->context, block);
}

std::uint32_t tickCount() {
    const KorvatPlatformControl* c = active.load(std::memory_order_acquire);
    return c->tickCount(c->context);
}

bool lastInputTick(std::uint32_t* tick) {
    const KorvatPlatformControl* c = active.load(std::memory_order_acquire);
    return c->lastInputTick(c->context, tick) != 0;
}

int inputSourceStates(InputSourceState (&states)[kMaxInputSources]) { return system::inputSourceStates(states); }

}  // namespace korvat::platform

extern "C" KORVAT_EXPORT void KorvatSetPlatformControl(const KorvatPlatformControl* control) {
    using namespace korvat::platform;
    // Null brings back the system table.
    if (!control) {
        active.store(&systemControl, std::memory_order_release);
        return;
    }
    // A refused table leaves the active one in place; a null context is accepted.
    if (control->size != sizeof(KorvatPlatformControl) || !control->allocate || !control->release ||
        !control->tickCount || !control->lastInputTick)
        return;
    active.store(&systemControl, std::memory_order_release);
    // The caller's struct may go after this call, but its functions and context must remain
    // usable.
    std::memcpy(&installed, control, sizeof installed);
    active.store(&installed, std::memory_order_release);
}
