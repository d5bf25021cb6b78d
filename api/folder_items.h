// Folder item services: paths of folder items, and folder items made from
// paths through the host's own FolderItem class. The plug-in never touches the
// file system itself. Nothing here raises in the host program: every failure
// yields null, with a diagnostic line while debugging is on.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/binding.h"
#include "host/handles.h"

namespace korvat {

// The parameter block NewFolderItem hands to NewFolderItemFunc through the
// host's exception handler; it lives on NewFolderItem's stack and only the
// plug-in reads it.
struct folderItemRequest {
    HostString path;          // borrowed from the caller
    HostInteger pathMode;     // passed to the constructor as it is
    HostBoolean followAlias;  // the lowest byte of its word
    std::uint8_t unused[3];
    HostObject result;  // null until a constructor has returned
    // The FolderItem made but not yet constructed: when the host's handler ends
    // a raising constructor, NewFolderItem gives it back from here.
    HostObject unconstructed;
};
#if !KORVAT_WIDTH_64
static_assert(sizeof(folderItemRequest) == 20, "five 32-bit words");
#endif

// The host's GetTrueFolderItem, looked up once on first use (the binding's
// remembered method): not looked up (null, 0), found (the method, 1) or
// missing (null, 1).
inline std::atomic<void*>& getTrueFolderItemFunction = host::rememberedGetTrueFolderItem.function;
inline std::atomic<std::uint8_t>& getTrueFolderItemLookedUp = host::rememberedGetTrueFolderItem.lookedUp;

// A new folder item for path (owned by the caller), or null. Path mode 3
// becomes 0 for hosts below 2013.0.
HostObject rbGetTrueFolderItem(HostString path, HostInteger pathMode);

// A FolderItem constructed under the host's exception handler (owned by the
// caller), or null; an exception of the constructor is dropped. Path mode 0 becomes 3.
HostObject NewFolderItem(HostString path, HostInteger pathMode, bool followAlias);

// Forgets the GetTrueFolderItem lookup, as at load. The plug-in never calls
// it; in-process tests use it to start from a fresh load.
void resetFolderItemLookup();

extern "C" {

// Called only through "PluginCallFunctionWithExceptionHandler" with the
// address of a folderItemRequest; its outcome is the request's result.
void NewFolderItemFunc(HostWord request);

// The FolderItem extension methods: the host's path of the item (a new
// string whose reference passes to the host), null for the empty string.
HostString folderItemUnixpath(HostObject folderItem);
HostString folderItemAbsolutePath(HostObject folderItem);

// "NewFolderItemFromAbsolutePathZVK": null for the empty path without asking the host.
HostObject NewFolderItemFromAbsolutePath(HostString path);

}  // extern "C"

}  // namespace korvat
