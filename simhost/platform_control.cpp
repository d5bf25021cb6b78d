/*
 * Callbacks behind the plug-in's platform table, all working on the PlatformControl they get back
 * as the context word. allocate counts and may refuse an attempt, then enters the block in
 * outstanding; release takes it out again, and the destructor frees what is still entered.
 */
#include "simhost/platform_control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace simhost {
namespace {

// The same primitives as the plug-in's own, so that blocks made before the
// control was installed may be given back through it and the other way round.
void* systemAllocate(std::uint32_t bytes) {
#if defined(_WIN32)
    return GlobalAlloc(GMEM_ZEROINIT, bytes);
#else
    return std::calloc(1, bytes);
#endif
}

void systemRelease(void* block) {
#if defined(_WIN32)
    GlobalFree(block);
#else
    std::free(block);
#endif
}

void* allocate(void* context, std::uint32_t bytes) {
    auto* c = static_cast<PlatformControl*>(context);
    ++c->allocations;
    // The counter has already moved, so failAt = 3 refuses the third attempt, and just that one,
    // since refused attempts count too.
    if (c->failAll || (c->failAt != 0 && c->allocations == c->failAt)) {
        ++c->failures;
        return nullptr;
    }
    void* block = systemAllocate(bytes);
    if (block) c->outstanding[block] = bytes;
    return block;
}

void release(void* context, void* block) {
    auto* c = static_cast<PlatformControl*>(context);
    // Erasing an unknown key does nothing, so a block made before the install passes through here
    // as well.
    c->outstanding.erase(block);
    systemRelease(block);
}

std::uint32_t tickCount(void* context) { return static_cast<PlatformControl*>(context)->tick; }

int lastInputTick(void* context, std::uint32_t* tick) {
    auto* c = static_cast<PlatformControl*>(context);
    // The clock moves even when the answer is 0.
    if (c->tickAfterLastInput) c->tick = *c->tickAfterLastInput;
    if (!c->lastInput) return 0;
    *tick = *c->lastInput;
    return 1;
}

}  // namespace

PlatformControl::~PlatformControl() {
    for (auto& [block, bytes] : outstanding) systemRelease(block);
}

KorvatPlatformControl PlatformControl::table() {
    return KorvatPlatformControl{sizeof(KorvatPlatformControl), this, allocate, release, tickCount, lastInputTick};
}

}  // namespace simhost
