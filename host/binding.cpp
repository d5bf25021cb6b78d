/*
 * Turns entry point and method names into callable addresses and caches them. A lookup goes from a
 * slot to the resolver, and a null slot means "not bound yet". Methods loaded by declaration take
 * a second hop: REALLoadGlobalMethod is itself bound through a slot, then asks the host for the
 * method. The resolver has to be stored before the first call; until then lookups give null and
 * callers get their fallback.
 */
#include "host/binding.h"

#include <atomic>

namespace korvat::host {
namespace {

using namespace detail;

std::atomic<HostResolver> resolver{nullptr};

void* lookUp(const char* name) {
    HostResolver r = resolver.load(std::memory_order_relaxed);
    return r ? r(name) : nullptr;
}

// Step 1 of every binding: the cached address, else ask the resolver and store
// whatever it answers (null stays null, so the next call asks again).
inline void* bind(Slot slot, const char* name) {
    void* address = slots[slot].load(std::memory_order_relaxed);
    if (address) return address;
    // Two threads may both get here with an empty slot; each asks the resolver and stores its own
    // answer, so no lock is needed.
    address = lookUp(name);
    slots[slot].store(address, std::memory_order_relaxed);
    return address;
}

template <typename Function>
inline Function as(void* address) {
    return reinterpret_cast<Function>(address);
}

}  // namespace

namespace detail {

std::atomic<void*> slots[slotCount];

void* bindSlot(Slot slot, const char* name) { return bind(slot, name); }

void* bindSlotOrOlder(Slot slot, const char* name, const char* olderName) {
    // Does not read the slot first, as the caller has just found it empty. On a host with only
    // REALSetPropValueInt, the first lookup gives null, the second finds the address, and it lands
    // in the slot of REALSetPropValueInteger, so later calls ask for neither name.
    void* address = lookUp(name);
    if (!address) address = lookUp(olderName);
    slots[slot].store(address, std::memory_order_relaxed);
    return address;
}

}  // namespace detail

#define KORVAT_DEFINE_untilFound(name)                                     \
    void* loaded##name() {                                                 \
        void* method = slots[slot_##name].load(std::memory_order_relaxed); \
        if (!method) {                                                     \
            method = REALLoadGlobalMethod(declarationOf##name);            \
            slots[slot_##name].store(method, std::memory_order_relaxed);   \
        }                                                                  \
        return method;                                                     \
    }
#define KORVAT_DEFINE_rememberMiss(name) RememberedMethod remembered##name;
#define KORVAT_DEFINE(kind, name, declaration, result, params, args) KORVAT_DEFINE_##kind(name)
KORVAT_HOST_LOADED_METHODS(KORVAT_DEFINE)
#undef KORVAT_DEFINE
#undef KORVAT_DEFINE_untilFound
#undef KORVAT_DEFINE_rememberMiss

void forgetRemembered(RememberedMethod& method) {
    method.function.store(nullptr, std::memory_order_relaxed);
    method.lookedUp.store(0, std::memory_order_relaxed);
}

// A null answer is kept as well, so a call made before the resolver is set would record the method
// as missing until forgetRemembered runs.
void* lookUpRemembered(RememberedMethod& method, const char* declaration) {
    void* found = REALLoadGlobalMethod(declaration);
    method.function.store(found, std::memory_order_relaxed);
    method.lookedUp.store(1, std::memory_order_release);
    return found;
}

HostObject PluginCallFunctionWithExceptionHandler(CallbackWithArgument function, HostWord argument) {
    if (void* address =
            bind(slot_PluginCallFunctionWithExceptionHandler, entryName::PluginCallFunctionWithExceptionHandler))
        return as<signature::PluginCallFunctionWithExceptionHandler>(address)(function, argument);
    // No handler surrounds this call, so the null below does not prove that the function raised
    // nothing.
    function(argument);
    return nullptr;
}

void* REALLoadGlobalMethod(const char* declaration) {
    if (void* address = bind(slot_REALLoadGlobalMethod, entryName::REALLoadGlobalMethod))
        return as<signature::REALLoadGlobalMethod>(address)(nullptr, declaration);
    return nullptr;
}

const char* StringGetCString(HostString string, HostInteger* length) {
    if (!string) return nullptr;
    void* cString = bind(slot_StringGetCString, entryName::StringGetCString);
    // Loaded even when length is null. As the two lookups are independent, length can be set
    // although the function returns null.
    void* lenB = loadedLenB();
    // The length is taken before the bytes are fetched.
    if (length && lenB) *length = as<signature::LenB>(lenB)(string);
    return cString ? as<signature::StringGetCString>(cString)(string) : nullptr;
}

HostString REALpathFromFolderItem(HostObject folderItem) {
    if (!folderItem) return nullptr;
    if (void* address = bind(slot_REALpathFromFolderItem, entryName::REALpathFromFolderItem))
        return as<signature::REALpathFromFolderItem>(address)(folderItem);
    return nullptr;
}

// Leaves filled slots alone: addresses found through an earlier resolver stay in use unless
// resetBinding runs first.
void setResolver(HostResolver r) { resolver.store(r, std::memory_order_relaxed); }

void* resolveOnce(const char* name) { return lookUp(name); }

void resetBinding() {
    resolver.store(nullptr, std::memory_order_relaxed);
    for (auto& slot : slots) slot.store(nullptr, std::memory_order_relaxed);
// Expands to nothing because untilFound methods cache in slots, which the loop above has already
// cleared.
#define KORVAT_RESET_untilFound(name)
#define KORVAT_RESET_rememberMiss(name) forgetRemembered(remembered##name);
#define KORVAT_RESET(kind, name, declaration, result, params, args) KORVAT_RESET_##kind(name)
    KORVAT_HOST_LOADED_METHODS(KORVAT_RESET)
#undef KORVAT_RESET
#undef KORVAT_RESET_untilFound
#undef KORVAT_RESET_rememberMiss
}

}  // namespace korvat::host
