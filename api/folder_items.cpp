#include "api/folder_items.h"

#include "host/binding.h"
#include "host/startup.h"
#include "host/versions.h"
#include "runtime/log.h"

namespace korvat {

namespace {

const char* const aliasConstructorDeclaration =
    "Constructor(path As String, pathMode As FolderItem.PathModes, followAlias As Boolean)";
const char* const plainConstructorDeclaration = "Constructor(path As String, pathMode As Integer = 0)";

extern "C" {
typedef void (*AliasConstructor)(HostObject instance, HostString path, HostInteger pathMode, HostBoolean followAlias);
typedef void (*PlainConstructor)(HostObject instance, HostString path, HostInteger pathMode);
}

HostObject callGetTrueFolderItem(void* method, HostString path, HostInteger pathMode) {
    return reinterpret_cast<host::signature::GetTrueFolderItem>(method)(path, pathMode);
}

void constructed(folderItemRequest* request, HostObject instance) {
    request->unconstructed = nullptr;
    request->result = instance;
}

HostString folderItemPath(const char* label, HostObject folderItem) {
    if (debugEnabled()) debugMessage(label, static_cast<const void*>(folderItem));
    if (!folderItem) return nullptr;
    return host::REALpathFromFolderItem(folderItem);
}

}  // namespace

HostObject rbGetTrueFolderItem(HostString path, HostInteger pathMode) {
    if (debugEnabled()) debugMessage("rbGetTrueFolderItem", path);
    // Hosts before 2013.0 know no path mode 3; 0.0 (no version) counts as before.
    if (hostVersion < versions::k2013_0 && pathMode == 3) pathMode = 0;
    // Path modes are small enumeration values: the line shows them as 32-bit at both widths.
    if (debugEnabled()) debugMessage("pathmode", static_cast<SignedWord32>(pathMode));

    if (void* method = getTrueFolderItemFunction.load(std::memory_order_relaxed))
        return callGetTrueFolderItem(method, path, pathMode);

    // The flag is published after the function, so a caller that sees it set
    // also sees what the lookup found.
    if (getTrueFolderItemLookedUp.load(std::memory_order_acquire) == 0) {
        void* method = host::lookUpRemembered(host::rememberedGetTrueFolderItem, host::declarationOfGetTrueFolderItem);
        if (method) return callGetTrueFolderItem(method, path, pathMode);
        if (debugEnabled()) debugMessage("GetTrueFolderItem missing");
    } else if (void* method = getTrueFolderItemFunction.load(std::memory_order_relaxed)) {
        // Another thread's first call finished the lookup after this call read the function.
        return callGetTrueFolderItem(method, path, pathMode);
    }
    // The host has no such method: made through a constructor on every call.
    return NewFolderItem(path, pathMode, false);
}

HostObject NewFolderItem(HostString path, HostInteger pathMode, bool followAlias) {
    if (debugEnabled()) debugMessage("NewFolderItem", path);
    folderItemRequest request{};
    request.path = path;
    request.pathMode = pathMode == 0 ? 3 : pathMode;
    request.followAlias = followAlias ? 1 : 0;
    request.result = nullptr;
    request.unconstructed = nullptr;

    HostObject exception =
        host::PluginCallFunctionWithExceptionHandler(NewFolderItemFunc, reinterpret_cast<HostWord>(&request));
    if (debugEnabled()) debugMessage("exception", static_cast<const void*>(exception));
    // The host program sees no exception from this member.
    if (exception) host::REALUnlockObject(exception);
    // Left only when the handler ended a raising constructor: nobody else holds it.
    if (request.unconstructed) host::REALUnlockObject(request.unconstructed);
    return request.result;
}

void resetFolderItemLookup() { host::forgetRemembered(host::rememberedGetTrueFolderItem); }

extern "C" {

void NewFolderItemFunc(HostWord requestAddress) {
    // The host passes the request's address as an integer word.
    auto* request = reinterpret_cast<folderItemRequest*>(requestAddress);  // NOLINT(performance-no-int-to-ptr)
    if (debugEnabled()) debugMessage("NewFolderItemFunc", request->path);

    HostObject instance = host::PluginNewInstance("FolderItem");
    if (!instance) {
        if (debugEnabled()) debugMessage("failed to create FolderItem.");
        return;
    }
    // The instance reaches result only once its constructor has returned; a
    // raising constructor ends this function inside the host's handler and
    // leaves it in unconstructed.
    request->unconstructed = instance;
    if (void* constructor = host::REALLoadObjectMethod(instance, aliasConstructorDeclaration)) {
        reinterpret_cast<AliasConstructor>(constructor)(instance, request->path, request->pathMode,
                                                        request->followAlias);
        constructed(request, instance);
        return;
    }
    if (!request->followAlias) {
        if (void* constructor = host::REALLoadObjectMethod(instance, plainConstructorDeclaration)) {
            reinterpret_cast<PlainConstructor>(constructor)(instance, request->path, request->pathMode);
            constructed(request, instance);
            return;
        }
    }
    if (debugEnabled()) debugMessage("FolderItem constructor not found!?");
    request->unconstructed = nullptr;
    host::REALUnlockObject(instance);
}

HostString folderItemUnixpath(HostObject folderItem) { return folderItemPath("UnixpathZVK", folderItem); }

HostString folderItemAbsolutePath(HostObject folderItem) { return folderItemPath("AbsolutePathZVK", folderItem); }

HostObject NewFolderItemFromAbsolutePath(HostString path) {
    if (!path) return nullptr;
    return rbGetTrueFolderItem(path, 3);
}

}  // extern "C"

}  // namespace korvat
