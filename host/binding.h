// Host entry-point binding: the one way the plug-in reaches the host.
//
// The host hands REALPluginMain a resolver; every entry point is looked up by
// name on its first use and its address cached in a slot of its own. A failed
// lookup leaves the slot null and is asked again next time; a found address is
// final. A missing entry point is never reported: the caller gets the neutral
// value the table below gives (null, 0, false, or nothing happens).
//
// Slots are relaxed atomics: one plain load or store on x86, and defined
// behaviour when two threads make a first call at the same time (both store
// the same address).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/handles.h"

namespace korvat {
struct ClassDefinition;
struct MethodDefinition;
struct ModuleDefinition;
}  // namespace korvat

namespace korvat::host {

// A plug-in function the host calls back with one argument word.
extern "C" {
typedef void (*CallbackWithArgument)(HostWord argument);
}

// Plain forwarding entry points: NAME, result, parameters, argument names,
// value when the host lacks the entry.
#define KORVAT_VALUE_ENTRY_POINTS(X)                                                                              \
    X(REALBuildString, HostString, (const char* bytes, std::int32_t count), (bytes, count), nullptr)             \
    X(REALBuildStringWithEncoding, HostString, (const char* bytes, std::int32_t count, TextEncoding encoding),   \
      (bytes, count, encoding), nullptr)                                                                         \
    X(REALConvertString, HostString, (HostString string, TextEncoding encoding), (string, encoding), nullptr)     \
    X(REALGetStringEncoding, TextEncoding, (HostString string), (string), 0u)                                     \
    X(PluginGetStringData, bool, (HostString string, TextEncoding encoding, HostStringData * data),               \
      (string, encoding, data), false)                                                                           \
    X(PluginNewInstance, HostObject, (const char* className), (className), nullptr)                               \
    X(REALLoadObjectMethod, void*, (HostObject object, const char* declaration), (object, declaration), nullptr)  \
    X(REALSetPropValueString, bool, (HostObject object, const char* property, HostString value),                  \
      (object, property, value), false)

// Entry points without a result: NAME, parameters, argument names.
#define KORVAT_ACTION_ENTRY_POINTS(X)                                                                          \
    X(PluginRegisterClass, (ClassDefinition * definition), (definition))                                       \
    X(PluginRegisterClassExtension, (ClassDefinition * definition), (definition))                              \
    X(PluginRegisterMethod, (MethodDefinition * definition), (definition))                                     \
    X(PluginRegisterModule, (ModuleDefinition * definition), (definition))                                     \
    X(REALSetStringEncoding, (HostString string, TextEncoding encoding), (string, encoding))                   \
    X(PluginDisposeStringData, (HostStringData * data), (data))                                                \
    X(REALLockString, (HostString string), (string))                                                           \
    X(REALUnlockString, (HostString string), (string))                                                         \
    X(REALLockObject, (HostObject object), (object))                                                           \
    X(REALUnlockObject, (HostObject object), (object))                                                         \
    X(RuntimeRaiseException, (HostObject exception), (exception))

namespace detail {

enum Slot : int {
#define KORVAT_SLOT_VALUE(name, result, params, args, missing) slot_##name,
#define KORVAT_SLOT_ACTION(name, params, args) slot_##name,
    KORVAT_VALUE_ENTRY_POINTS(KORVAT_SLOT_VALUE) KORVAT_ACTION_ENTRY_POINTS(KORVAT_SLOT_ACTION)
#undef KORVAT_SLOT_VALUE
#undef KORVAT_SLOT_ACTION
    slot_REALSetPropValueInteger,  // shared by both setter names
    slot_PluginCallFunctionWithExceptionHandler,
    slot_REALLoadGlobalMethod,  // shared by the wrapper and the LenB lookup
    slot_StringGetCString,
    slot_REALpathFromFolderItem,
    slot_lenBFunction,  // not an entry point: the host's LenB, loaded by declaration
    slotCount
};

extern std::atomic<void*> slots[slotCount];

// The first use of a slot: asks the resolver and stores what it answers.
void* bindSlot(Slot slot, const char* name);

}  // namespace detail

// The plain forwarders are inline so that a bound call costs the caller one
// load, one test and one indirect call, as a call through a plain pointer
// would, plus the test; only a first use leaves the call site.
#define KORVAT_DEFINE_VALUE(name, result, params, args, missing)                                 \
    inline result name params {                                                                  \
        using Function = result(*) params;                                                       \
        void* address = detail::slots[detail::slot_##name].load(std::memory_order_relaxed);      \
        if (!address) address = detail::bindSlot(detail::slot_##name, #name);                    \
        if (address) return reinterpret_cast<Function>(address) args;                            \
        return missing;                                                                          \
    }
#define KORVAT_DEFINE_ACTION(name, params, args)                                                 \
    inline void name params {                                                                    \
        using Function = void(*) params;                                                         \
        void* address = detail::slots[detail::slot_##name].load(std::memory_order_relaxed);      \
        if (!address) address = detail::bindSlot(detail::slot_##name, #name);                    \
        if (address) reinterpret_cast<Function>(address) args;                                   \
    }
KORVAT_VALUE_ENTRY_POINTS(KORVAT_DEFINE_VALUE)
KORVAT_ACTION_ENTRY_POINTS(KORVAT_DEFINE_ACTION)
#undef KORVAT_DEFINE_VALUE
#undef KORVAT_DEFINE_ACTION

// Entry points that do more than forward.

// "REALSetPropValueInteger", falling back to its older name "REALSetPropValueInt"
// in the same slot. False when the host has neither.
bool REALSetPropValueInteger(HostObject object, const char* property, HostInteger value);

// "PluginCallFunctionWithExceptionHandler": the host runs the function and
// returns the exception it raised (owned by the caller) or null. Without the
// entry the function is called directly and null is returned.
HostObject PluginCallFunctionWithExceptionHandler(CallbackWithArgument function, HostWord argument);

// "REALLoadGlobalMethod" with the null first argument the host expects.
void* REALLoadGlobalMethod(const char* declaration);

// "StringGetCString" with the byte length taken first through the host's
// "LenB( s as string ) as integer" (loaded once; a host Integer). The length is
// left untouched when the string is null or LenB cannot be bound; length may be null.
const char* StringGetCString(HostString string, HostInteger* length);

// "REALpathFromFolderItem", null for a null folder item without any lookup.
HostString REALpathFromFolderItem(HostObject folderItem);

// Start-up only: stores the resolver, and asks it for an entry point that has no
// slot ("REALGetRBVersion", "RegisterPluginVersion"). Null without a resolver.
void setResolver(HostResolver resolver);
void* resolveOnce(const char* name);

// Forgets every cached address and the resolver, as at load. The plug-in never
// calls it; in-process tests use it to start each scenario from a fresh load.
void resetBinding();

}  // namespace korvat::host
