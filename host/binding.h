// Host entry-point binding: the one way the plug-in reaches the host.
//
// The host hands REALPluginMain a resolver; every entry point of
// host/entry_points.h is looked up by name on its first use and its address
// cached in a slot of its own. A failed lookup leaves the slot null and is
// asked again next time; a found address is final. A missing entry point is
// never reported: the caller gets the neutral value the table gives (null, 0,
// false, or nothing happens). Methods loaded by declaration get slots the same
// way, by the rule of their kind.
//
// Slots are relaxed atomics: one plain load or store on x86, x86-64 and ARM,
// and defined behaviour when two threads make a first call at the same time
// (both store the same address).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/entry_points.h"

namespace korvat::host {

namespace detail {

enum Slot : int {
#define KORVAT_SLOT_ENTRY(kind, name, result, params, args, missing) slot_##name,
#define KORVAT_SLOT_METHOD(kind, name, declaration, result, params, args) slot_##name,
    KORVAT_HOST_ENTRY_POINTS(KORVAT_SLOT_ENTRY) KORVAT_HOST_LOADED_METHODS(KORVAT_SLOT_METHOD)
#undef KORVAT_SLOT_ENTRY
#undef KORVAT_SLOT_METHOD
        slotCount
};

extern std::atomic<void*> slots[slotCount];

// The first use of a slot: asks the resolver and stores what it answers.
void* bindSlot(Slot slot, const char* name);
// The same, asking for olderName when the host lacks name; for the forwarder
// only, which has found the slot empty.
void* bindSlotOrOlder(Slot slot, const char* name, const char* olderName);

#define KORVAT_OLDER_NAME(name, older) inline constexpr const char* olderNameOf_##name = #older;
KORVAT_HOST_OLDER_NAMES(KORVAT_OLDER_NAME)
#undef KORVAT_OLDER_NAME

}  // namespace detail

// The forwarders are inline so that a bound call costs the caller one load,
// one test and one indirect call, as a call through a plain pointer would,
// plus the test; only a first use leaves the call site. `args` is the table's
// parenthesised argument list, so it stands bare.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KORVAT_FORWARDER(name, result, params, args, missing, bind)                         \
    inline result name params {                                                             \
        void* address = detail::slots[detail::slot_##name].load(std::memory_order_relaxed); \
        if (!address) address = bind;                                                       \
        if (address) return reinterpret_cast<signature::name>(address) args;                \
        return missing;                                                                     \
    }
// NOLINTEND(bugprone-macro-parentheses)
#define KORVAT_DEFINE_startUp(name, result, params, args, missing)
#define KORVAT_DEFINE_wrapped(name, result, params, args, missing)
#define KORVAT_DEFINE_forward(name, result, params, args, missing) \
    KORVAT_FORWARDER(name, result, params, args, missing, detail::bindSlot(detail::slot_##name, #name))
#define KORVAT_DEFINE_withOlderName(name, result, params, args, missing) \
    KORVAT_FORWARDER(name, result, params, args, missing,                \
                     detail::bindSlotOrOlder(detail::slot_##name, #name, detail::olderNameOf_##name))
#define KORVAT_DEFINE(kind, name, result, params, args, missing) \
    KORVAT_DEFINE_##kind(name, result, params, args, missing)
KORVAT_HOST_ENTRY_POINTS(KORVAT_DEFINE)
#undef KORVAT_DEFINE
#undef KORVAT_DEFINE_startUp
#undef KORVAT_DEFINE_wrapped
#undef KORVAT_DEFINE_forward
#undef KORVAT_DEFINE_withOlderName
#undef KORVAT_FORWARDER

// The wrapped entry points: what each adds to the plain call.

// "PluginCallFunctionWithExceptionHandler": the host runs the function and
// returns the exception it raised (owned by the caller) or null. Without the
// entry the function is called directly and null is returned.
HostObject PluginCallFunctionWithExceptionHandler(CallbackWithArgument function, HostWord argument);

// "REALLoadGlobalMethod" with the null receiver the host expects.
void* REALLoadGlobalMethod(const char* declaration);

// "StringGetCString" with the byte length taken first through the host's LenB
// (a loaded method, a host Integer). The length is left untouched when the
// string is null or LenB cannot be loaded; length may be null.
const char* StringGetCString(HostString string, HostInteger* length);

// "REALpathFromFolderItem", null for a null folder item without any lookup.
HostString REALpathFromFolderItem(HostObject folderItem);

// A loaded method of kind rememberMiss: not looked up (null, 0), found (the
// method, 1) or missing (null, 1). The flag is published after the function
// (release/acquire: plain moves on x86 and x86-64, ordered
// loads and stores on ARM), so a reader that sees it set also
// sees what the lookup found.
struct RememberedMethod {
    std::atomic<void*> function{nullptr};
    std::atomic<std::uint8_t> lookedUp{0};
};

// Each loaded method: of kind untilFound, loaded##NAME() gives the method, or
// null while the host has none (asked again on the next call); of kind
// rememberMiss, remembered##NAME holds the one lookup.
#define KORVAT_DECLARE_untilFound(name) void* loaded##name();
#define KORVAT_DECLARE_rememberMiss(name) extern RememberedMethod remembered##name;
#define KORVAT_DECLARE(kind, name, declaration, result, params, args) KORVAT_DECLARE_##kind(name)
KORVAT_HOST_LOADED_METHODS(KORVAT_DECLARE)
#undef KORVAT_DECLARE
#undef KORVAT_DECLARE_untilFound
#undef KORVAT_DECLARE_rememberMiss

// Makes the one lookup of a rememberMiss method: loads it by its declaration,
// stores what came back (null too) and marks it looked up. Returns the method.
void* lookUpRemembered(RememberedMethod& method, const char* declaration);
// Forgets the lookup, as at load (for tests; resetBinding does it for all).
void forgetRemembered(RememberedMethod& method);

// The declaration text of each loaded method.
#define KORVAT_DECLARATION(kind, name, declaration, result, params, args) \
    inline constexpr const char* declarationOf##name = declaration;
KORVAT_HOST_LOADED_METHODS(KORVAT_DECLARATION)
#undef KORVAT_DECLARATION

// The name of every entry as the host's table has it, from the table:
// entryName::NAME. Code that asks for an entry by name takes it from here.
namespace entryName {
#define KORVAT_ENTRY_NAME(kind, name, result, params, args, missing) inline constexpr const char* name = #name;
KORVAT_HOST_ENTRY_POINTS(KORVAT_ENTRY_NAME)
#undef KORVAT_ENTRY_NAME
}  // namespace entryName

// Start-up only: stores the resolver, and asks it for a startUp entry (one
// without a slot, by its entryName). Null without a resolver.
void setResolver(HostResolver resolver);
void* resolveOnce(const char* name);

// Forgets every cached address, every remembered lookup and the resolver, as
// at load. The plug-in never calls it; in-process tests use it to start each
// scenario from a fresh load.
void resetBinding();

}  // namespace korvat::host
