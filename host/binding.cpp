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
    address = lookUp(name);
    slots[slot].store(address, std::memory_order_relaxed);
    return address;
}

template <typename Function>
inline Function as(void* address) {
    return reinterpret_cast<Function>(address);
}

extern "C" {
typedef bool (*SetIntegerFunction)(HostObject, const char*, HostInteger);
typedef HostObject (*CallWithHandlerFunction)(CallbackWithArgument, HostWord);
typedef void* (*LoadGlobalFunction)(const void*, const char*);
typedef const char* (*CStringFunction)(HostString);
typedef HostInteger (*LenBFunction)(HostString);
typedef HostString (*PathFunction)(HostObject);
}

}  // namespace

namespace detail {

std::atomic<void*> slots[slotCount];

void* bindSlot(Slot slot, const char* name) { return bind(slot, name); }

}  // namespace detail

bool REALSetPropValueInteger(HostObject object, const char* property, HostInteger value) {
    void* address = slots[slot_REALSetPropValueInteger].load(std::memory_order_relaxed);
    if (!address) {
        address = lookUp("REALSetPropValueInteger");
        if (!address) address = lookUp("REALSetPropValueInt");
        slots[slot_REALSetPropValueInteger].store(address, std::memory_order_relaxed);
    }
    if (!address) return false;
    return as<SetIntegerFunction>(address)(object, property, value);
}

HostObject PluginCallFunctionWithExceptionHandler(CallbackWithArgument function, HostWord argument) {
    if (void* address = bind(slot_PluginCallFunctionWithExceptionHandler, "PluginCallFunctionWithExceptionHandler"))
        return as<CallWithHandlerFunction>(address)(function, argument);
    function(argument);
    return nullptr;
}

void* REALLoadGlobalMethod(const char* declaration) {
    if (void* address = bind(slot_REALLoadGlobalMethod, "REALLoadGlobalMethod"))
        return as<LoadGlobalFunction>(address)(nullptr, declaration);
    return nullptr;
}

const char* StringGetCString(HostString string, HostInteger* length) {
    if (!string) return nullptr;
    void* cString = bind(slot_StringGetCString, "StringGetCString");
    void* lenB = slots[slot_lenBFunction].load(std::memory_order_relaxed);
    if (!lenB) {
        lenB = REALLoadGlobalMethod("LenB( s as string ) as integer");
        slots[slot_lenBFunction].store(lenB, std::memory_order_relaxed);
    }
    // The length is taken before the bytes are fetched.
    if (length && lenB) *length = as<LenBFunction>(lenB)(string);
    return cString ? as<CStringFunction>(cString)(string) : nullptr;
}

HostString REALpathFromFolderItem(HostObject folderItem) {
    if (!folderItem) return nullptr;
    if (void* address = bind(slot_REALpathFromFolderItem, "REALpathFromFolderItem"))
        return as<PathFunction>(address)(folderItem);
    return nullptr;
}

void setResolver(HostResolver r) { resolver.store(r, std::memory_order_relaxed); }

void* resolveOnce(const char* name) { return lookUp(name); }

void resetBinding() {
    resolver.store(nullptr, std::memory_order_relaxed);
    for (auto& slot : slots) slot.store(nullptr, std::memory_order_relaxed);
}

}  // namespace korvat::host
