// Every host entry point the plug-in reaches, declared once: its name, its
// signature as the host defines it, and how the binding reaches it. The
// binding (host/binding.h), the simulated host's entry list (checked against
// these signatures when it compiles) and every list of entry names derive
// from these tables.
#pragma once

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

// X(kind, NAME, result, parameters, arguments, value when the host lacks it),
// in the order of the host's own table. Kinds:
//   startUp       asked once by REALPluginMain; no slot
//   forward       bound on first use and forwarded as it is
//   withOlderName bound on first use under its name or, the host lacking
//                 that, under its older name (KORVAT_HOST_OLDER_NAMES), in one slot
//   wrapped       bound on first use; a function of the binding adds to the
//                 call (see host/binding.h)
// The tables below are laid out by hand, one entry a line.
// clang-format off
#define KORVAT_HOST_ENTRY_POINTS(X)                                                                                    \
    X(startUp, REALGetRBVersion, double, (), (), 0.0)                                                                  \
    X(startUp, RegisterPluginVersion, void, (std::int32_t definitionVersion), (definitionVersion), )                   \
    X(forward, PluginRegisterClass, void, (ClassDefinition * definition), (definition), )                              \
    X(forward, PluginRegisterClassExtension, void, (ClassDefinition * definition), (definition), )                     \
    X(forward, PluginRegisterMethod, void, (MethodDefinition * definition), (definition), )                            \
    X(forward, PluginRegisterModule, void, (ModuleDefinition * definition), (definition), )                            \
    X(forward, REALBuildString, HostString, (const char* bytes, std::int32_t count), (bytes, count), nullptr)          \
    X(forward, REALBuildStringWithEncoding, HostString,                                                                \
      (const char* bytes, std::int32_t count, TextEncoding encoding), (bytes, count, encoding), nullptr)               \
    X(forward, REALSetStringEncoding, void, (HostString string, TextEncoding encoding), (string, encoding), )          \
    X(forward, REALConvertString, HostString, (HostString string, TextEncoding encoding), (string, encoding), nullptr) \
    X(forward, REALGetStringEncoding, TextEncoding, (HostString string), (string), 0u)                                 \
    X(wrapped, StringGetCString, const char*, (HostString string), (string), nullptr)                                  \
    X(forward, PluginGetStringData, bool, (HostString string, TextEncoding encoding, HostStringData * data),           \
      (string, encoding, data), false)                                                                                 \
    X(forward, PluginDisposeStringData, void, (HostStringData * data), (data), )                                       \
    X(forward, REALLockString, void, (HostString string), (string), )                                                  \
    X(forward, REALUnlockString, void, (HostString string), (string), )                                                \
    X(forward, REALLockObject, void, (HostObject object), (object), )                                                  \
    X(forward, REALUnlockObject, void, (HostObject object), (object), )                                                \
    X(forward, PluginNewInstance, HostObject, (const char* className), (className), nullptr)                           \
    X(forward, REALLoadObjectMethod, void*, (HostObject object, const char* declaration), (object, declaration),       \
      nullptr)                                                                                                         \
    X(wrapped, REALLoadGlobalMethod, void*, (const void* receiver, const char* declaration), (receiver, declaration),  \
      nullptr)                                                                                                         \
    X(withOlderName, REALSetPropValueInteger, bool, (HostObject object, const char* property, HostInteger value),      \
      (object, property, value), false)                                                                                \
    X(forward, REALSetPropValueString, bool, (HostObject object, const char* property, HostString value),              \
      (object, property, value), false)                                                                                \
    X(forward, RuntimeRaiseException, void, (HostObject exception), (exception), )                                     \
    X(wrapped, PluginCallFunctionWithExceptionHandler, HostObject, (CallbackWithArgument function, HostWord argument), \
      (function, argument), nullptr)                                                                                   \
    X(wrapped, REALpathFromFolderItem, HostString, (HostObject folderItem), (folderItem), nullptr)

// X(NAME, older name): an entry the host may offer only under an older name,
// with the same signature. The older name comes right after NAME in the host's table.
#define KORVAT_HOST_OLDER_NAMES(X) X(REALSetPropValueInteger, REALSetPropValueInt)

// Methods of the host program's language that the plug-in loads by their
// declaration through REALLoadGlobalMethod, each into a slot of its own:
// X(kind, NAME, declaration, result, parameters, arguments). Kinds:
//   untilFound    loaded on first use; a miss is asked again on the next use
//   rememberMiss  loaded on first use only: found or missing, the answer is kept
#define KORVAT_HOST_LOADED_METHODS(X)                                                                          \
    X(untilFound, LenB, "LenB( s as string ) as integer", HostInteger, (HostString s), (s))                    \
    X(rememberMiss, GetTrueFolderItem, "GetTrueFolderItem(path As String, pathMode As Integer) As FolderItem", \
      HostObject, (HostString path, HostInteger pathMode), (path, pathMode))
// clang-format on

// The host's signature of every entry and loaded method: signature::NAME.
namespace signature {
extern "C" {
// `params` is the table's parenthesised parameter list and `name` a new type
// name: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KORVAT_SIGNATURE_ENTRY(kind, name, result, params, args, missing) typedef result(*name) params;
#define KORVAT_SIGNATURE_METHOD(kind, name, declaration, result, params, args) typedef result(*name) params;
#define KORVAT_SIGNATURE_OLDER(name, older) typedef name older;
// NOLINTEND(bugprone-macro-parentheses)
KORVAT_HOST_ENTRY_POINTS(KORVAT_SIGNATURE_ENTRY)
KORVAT_HOST_OLDER_NAMES(KORVAT_SIGNATURE_OLDER)
KORVAT_HOST_LOADED_METHODS(KORVAT_SIGNATURE_METHOD)
#undef KORVAT_SIGNATURE_ENTRY
#undef KORVAT_SIGNATURE_OLDER
#undef KORVAT_SIGNATURE_METHOD
}
}  // namespace signature

// How many names the host's table has: every entry and every older name.
#define KORVAT_COUNT_ENTRY(...) +1  // NOLINT(bugprone-macro-parentheses): one term of a sum
inline constexpr int kEntryNameCount =
    0 KORVAT_HOST_ENTRY_POINTS(KORVAT_COUNT_ENTRY) KORVAT_HOST_OLDER_NAMES(KORVAT_COUNT_ENTRY);
#undef KORVAT_COUNT_ENTRY

}  // namespace korvat::host
