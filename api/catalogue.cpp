// The definition tables of the whole API. Declarations are the host's own
// language, quoted exactly as the host is to parse them (their case varies).
#include "api/catalogue.h"

#include <cstddef>

#include "api/folder_items.h"
#include "api/instance_data.h"
#include "api/members.h"

// Class records name only the words they set; every other word is zero, as
// the host expects of lists a class does not have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvat {
namespace {

constexpr SignedWord32 staticVersion = kStaticRecordVersion;  // stamped with the definition version when registered

MethodDefinition method(const char* declaration, std::uint32_t flags, FunctionAddress function,
                        AttributeDefinition* attribute = nullptr) {
    return {function, nullptr, declaration, flags, attribute ? 1 : 0, attribute};
}

// A property served by a plug-in function; the host passes no field offset.
PropertyDefinition getterProperty(const char* name, const char* type, std::uint32_t flags, FunctionAddress getter) {
    return {nullptr, name, type, flags, getter, nullptr, 0, {0, 0, 0}, 0, nullptr};
}

// A property the host itself keeps at byte offset `offset` of the instance data.
PropertyDefinition readWriteField(const char* name, const char* type, std::uint32_t flags, std::uint32_t offset) {
    return {nullptr, name, type, flags, instanceField(), instanceField(), offset, {0, 0, 0}, 0, nullptr};
}
PropertyDefinition readOnlyField(const char* name, const char* type, std::uint32_t flags, std::uint32_t offset) {
    return {nullptr, name, type, flags, instanceField(), nullptr, offset, {0, 0, 0}, 0, nullptr};
}

template <typename T, int N>
constexpr std::int32_t countOf(T (&)[N]) {
    return N;
}

// ---- "CopyFileZVK" ----

PropertyDefinition copyFileProperties[] = {
    getterProperty("BytesCopied", "Int64", 6, functionAddress(returnMinusOne64)),
    getterProperty("WasCloned", "Boolean", 6, functionAddress(returnFalse)),
    getterProperty("XAttrName", "String", 6, functionAddress(returnZero)),
    readWriteField("YieldTicks", "Integer", 6, offsetof(CopyFileData, yieldTicks)),
};

MethodDefinition copyFileMethods[] = {
    method("CopyFile(From as String, Dest as String, flags as Integer) as Integer", 4,
           functionAddress(copyFileFromPaths)),
    method("CopyFile(From as FolderItem, Dest as FolderItem, flags as Integer) as Integer", 4,
           functionAddress(copyFileFromFolderItems)),
};

MethodDefinition copyFileSharedMethods[] = {
    method("ErrorMessage(error as Integer) as String", 4, functionAddress(returnZero)),
};

EventDefinition copyFileEvents[] = {
    {"Progress(What as Integer, Stage as Integer, Source as String, Dest as String) as Integer", nullptr, {0, 0}},
};

ConstantDefinition copyFileConstants[] = {
    {"kFlagsACL = 1", {}},
    {"kFlagsStat = 2", {}},
    {"kFlagsXAttr = 4", {}},
    {"kFlagsData = 8", {}},
    {"kFlagsSecurity = 3", {}},
    {"kFlagsMetaData = 7", {}},
    {"kFlagsAll = 15", {}},
    {"kFlagsRecursive = &h8000", {}},
    {"kFlagsCheck = &h10000", {}},
    {"kFlagsExcl = &h20000", {}},
    {"kFlagsNoFollowSource = &h40000", {}},
    {"kFlagsNoFollowDest = &h80000", {}},
    {"kFlagsMove = &h100000", {}},
    {"kFlagsUnlink = &h200000", {}},
    {"kFlagsNoFollow = &hC00000", {}},
    {"kFlagsPack = &h400000", {}},
    {"kFlagsUnpack = &h800000", {}},
    {"kFlagsClone = &h1000000", {}},
    {"kFlagsCloneForce = &h2000000", {}},
    {"kFlagsRunInPlace = &h4000000", {}},
    {"kFlagsDataSparse = &h8000000", {}},
    {"kFlagsVerbose = &h40000000", {}},
    {"kWhatRecurseError = 0", {}},
    {"kWhatRecurseFile = 1", {}},
    {"kWhatRecurseDir = 2", {}},
    {"kWhatRecurseDirCleanup = 3", {}},
    {"kWhatCopyData = 4", {}},
    {"kWhatCopyXAttr = 5", {}},
    {"kStageStart = 1", {}},
    {"kStageFinish = 2", {}},
    {"kStageError = 3", {}},
    {"kStageProgress = 4", {}},
    {"kReturnContinue = 0", {}},
    {"kReturnSkip = 1", {}},
    {"kReturnQuit = 2", {}},
};

// ---- "CGSessionZVK" ----

PropertyDefinition cgSessionProperties[] = {
    readOnlyField("UserID", "Integer", 6, offsetof(CGSessionData, userID)),
    readOnlyField("UserName", "String", 6, offsetof(CGSessionData, userName)),
    readOnlyField("ConsoleSet", "Integer", 6, offsetof(CGSessionData, consoleSet)),
    readOnlyField("OnConsole", "Boolean", 6, offsetof(CGSessionData, onConsole)),
    readOnlyField("LoginDone", "Boolean", 6, offsetof(CGSessionData, loginDone)),
};

// ---- "PermissionsZVK" ----

PropertyDefinition permissionsProperties[] = {
    readWriteField("UserID", "Integer", 6, offsetof(PermissionsData, userID)),
    readWriteField("GroupID", "Integer", 6, offsetof(PermissionsData, groupID)),
    readWriteField("Access", "Integer", 6, offsetof(PermissionsData, access)),
    readWriteField("Mode", "Integer", 6, offsetof(PermissionsData, mode)),
};

MethodDefinition permissionsMethods[] = {
    method("SetPermissions(OldWay as boolean) as integer", 4, functionAddress(returnMinusOne)),
};

// ---- "FolderChangedNotificationZVK" ----

PropertyDefinition folderNotificationProperties[] = {
    readWriteField("Lasterror", "Integer", 0x202, offsetof(FolderChangedNotificationData, lastError)),
    readWriteField("Handle", "Integer", 0x202, offsetof(FolderChangedNotificationData, handle)),
};

MethodDefinition folderNotificationMethods[] = {
    method("Unsubscribe", 0x200, functionAddress(failFolderNotification)),
    method("Directory as folderitem", 0x200, functionAddress(failFolderNotificationDirectory)),
    method("SubscribeByPath(path as string)", 0x200, functionAddress(failFolderNotification)),
    method("Subscribe(dir as folderitem)", 0x200, functionAddress(failFolderNotification)),
    method("SubscribeByPath(path as string, flags as integer)", 0x200, functionAddress(failFolderNotification)),
    method("Subscribe(dir as folderitem, flags as integer)", 0x200, functionAddress(failFolderNotification)),
    method("Notify(dir as folderitem)", 0x200, functionAddress(failFolderNotification)),
    method("NotifyByPath(path as string)", 0x200, functionAddress(failFolderNotification)),
    method("NotifyAll", 0x200, functionAddress(failFolderNotification)),
};

EventDefinition folderNotificationEvents[] = {
    {"DirectoryChanged(message as integer, flags as integer)", nullptr, {0, 0}},
};

// The value names the replacing class, in the host language's quotes.
AttributeDefinition folderNotificationAttributes[] = {
    {"Deprecated", "\"FSEventsZVK\""},
};

// ---- "MemoryStatisticsZVK" ----

PropertyDefinition memoryStatisticsProperties[] = {
    readOnlyField("BytesTotal", "Integer", 6, offsetof(MemoryStatisticsData, bytesTotal)),
    readOnlyField("ChunksUsed", "Integer", 6, offsetof(MemoryStatisticsData, chunksUsed)),
    readOnlyField("BytesUsed", "Integer", 6, offsetof(MemoryStatisticsData, bytesUsed)),
    readOnlyField("ChunksFree", "Integer", 6, offsetof(MemoryStatisticsData, chunksFree)),
    readOnlyField("BytesFree", "Integer", 6, offsetof(MemoryStatisticsData, bytesFree)),
};

// No record constructor: this method is what the host runs for a new instance.
MethodDefinition memoryStatisticsMethods[] = {
    method("Constructor", 4, functionAddress(constructMemoryStatistics)),
};

MethodDefinition memoryStatisticsSharedMethods[] = {
    method("Compact", 4, functionAddress(emptyMethod)),
    method("MemoryStatistics as MemoryStatisticsZVK", 4, functionAddress(returnZero)),
};

}  // namespace

AttributeDefinition deprecatedAttribute = {"Deprecated", ""};

ClassDefinition copyFileClass = {
    .version = staticVersion,
    .name = "CopyFileZVK",
    .dataSize = sizeof(CopyFileData),
    .constructor = functionAddress(constructCopyFile),
    .destructor = functionAddress(emptyMethod),
    .properties = copyFileProperties,
    .propertyCount = countOf(copyFileProperties),
    .methods = copyFileMethods,
    .methodCount = countOf(copyFileMethods),
    .events = copyFileEvents,
    .eventCount = countOf(copyFileEvents),
    .constants = copyFileConstants,
    .constantCount = countOf(copyFileConstants),
    .flags = 4,
    .sharedMethods = copyFileSharedMethods,
    .sharedMethodCount = countOf(copyFileSharedMethods),
};

// No constructor: the instance data starts as the host's zero bytes.
ClassDefinition cgSessionClass = {
    .version = staticVersion,
    .name = "CGSessionZVK",
    .dataSize = sizeof(CGSessionData),
    .destructor = functionAddress(destroyCGSession),
    .properties = cgSessionProperties,
    .propertyCount = countOf(cgSessionProperties),
    .flags = 4,
};

ClassDefinition permissionsClass = {
    .version = staticVersion,
    .name = "PermissionsZVK",
    .dataSize = sizeof(PermissionsData),
    .destructor = functionAddress(destroyPermissions),
    .properties = permissionsProperties,
    .propertyCount = countOf(permissionsProperties),
    .methods = permissionsMethods,
    .methodCount = countOf(permissionsMethods),
    .flags = 4,
};

ClassDefinition folderChangedNotificationClass = {
    .version = staticVersion,
    .name = "FolderChangedNotificationZVK",
    .dataSize = sizeof(FolderChangedNotificationData),
    .constructor = functionAddress(emptyMethod),
    .destructor = functionAddress(emptyMethod),
    .properties = folderNotificationProperties,
    .propertyCount = countOf(folderNotificationProperties),
    .methods = folderNotificationMethods,
    .methodCount = countOf(folderNotificationMethods),
    .events = folderNotificationEvents,
    .eventCount = countOf(folderNotificationEvents),
    .attributes = folderNotificationAttributes,
    .attributeCount = countOf(folderNotificationAttributes),
    .flags = 0x200,
};

ClassDefinition memoryStatisticsClass = {
    .version = staticVersion,
    .name = "MemoryStatisticsZVK",
    .dataSize = sizeof(MemoryStatisticsData),
    .properties = memoryStatisticsProperties,
    .propertyCount = countOf(memoryStatisticsProperties),
    .methods = memoryStatisticsMethods,
    .methodCount = countOf(memoryStatisticsMethods),
    .flags = 4,
    .sharedMethods = memoryStatisticsSharedMethods,
    .sharedMethodCount = countOf(memoryStatisticsSharedMethods),
};

MethodDefinition windowExtensionMethods[windowExtensionMethodCount] = {
    method("UpdateNowZVK", 0x200, functionAddress(emptyMethod)),
    method("UpdateNowRectZVK(left as integer, top as integer, width as integer, height as integer)", 0x200,
           functionAddress(emptyMethod)),
    method("InvalidateShadowZVK", 0x200, functionAddress(emptyMethod)),
};

// Entry 4 and the count are edited by host version before registration.
MethodDefinition folderItemExtensionMethods[folderItemExtensionMethodCount] = {
    method("VolumeSupportsHugeFilesZVK as Integer", 4, functionAddress(returnMinusOne)),
    method("UnixpathZVK as string", 4, functionAddress(folderItemUnixpath)),
    method("PermissionsZVK(OldWay as boolean) as PermissionsZVK", 4, functionAddress(returnZero)),
    method("AbsolutePathZVK as string", 4, functionAddress(folderItemAbsolutePath)),
    method("NativePath as string", 4, functionAddress(folderItemUnixpath)),
    method("AbsolutePath as string", 4, functionAddress(folderItemAbsolutePath)),
};

ClassDefinition windowExtension = {
    .version = staticVersion,
    .name = "Window",
    .methods = windowExtensionMethods,
    .methodCount = windowExtensionMethodCount,
    .flags = 0x200,
};

ClassDefinition desktopWindowExtension = {
    .version = staticVersion,
    .name = "DesktopWindow",
    .methods = windowExtensionMethods,
    .methodCount = windowExtensionMethodCount,
    .flags = 0x200,
};

ClassDefinition folderItemExtension = {
    .version = staticVersion,
    .name = "FolderItem",
    .methods = folderItemExtensionMethods,
    .methodCount = folderItemExtensionMethodCount,
    .flags = 4,
};

MethodDefinition globalMethods[globalMethodCount] = {
    method("MacMountServerVolumeZVK(URL as string, MountDir as String, User as String, Password as String, byref Disk "
           "as FolderItem, flags as Integer) as Integer",
           4, functionAddress(mountServerVolume)),
    method("MacUnmountVolumeZVK(volume as folderItem, Force as Boolean, byref dissenter as Integer) as Integer", 4,
           functionAddress(unmountVolume)),
    method("MacGlobalIdleTimeZVK as UInt64", 0x200, functionAddress(returnZero64)),
    method("GlobalIdleTimeZVK as double", 0x308, functionAddress(globalIdleTime)),
    method("EnableScreenUpdatesZVK", 0x200, functionAddress(emptyMethod)),
    method("DisableScreenUpdatesZVK", 0x200, functionAddress(emptyMethod)),
    method("PathToFolderItemZVK(path as string) as folderitem", 4, functionAddress(returnZero)),
    method("FolderItemToPathZVK(file as folderitem) as string", 4, functionAddress(returnZero)),
    method("CurrentAppearanceThemeZVK as String", 0x200, functionAddress(returnZero)),
    method("CGSessionZVK as CGSessionZVK", 4, functionAddress(returnZero)),
    method("ShowCharacterPaletteZVK", 0x200, functionAddress(emptyMethod)),
    method("StartDictationZVK", 0x200, functionAddress(emptyMethod)),
    method("RunningOnCarbonXZVK as boolean", 0x200, functionAddress(returnFalse)),
    method("OpenKorvatPreferencesPaneZVK(name as string) as integer", 0x200, functionAddress(returnMinusOne)),
    method("GetSystemUIModeZVK as integer", 0x200, functionAddress(returnMinusOne)),
    method("GetSystemUIModeOptionsZVK as integer", 0x200, functionAddress(returnMinusOne)),
    method("SetSystemUIModeZVK(mode as integer, Options as integer)", 0x200, functionAddress(emptyMethod)),
    method("GetHelpTagDelayZVK as integer", 0x200, functionAddress(returnZero), &deprecatedAttribute),
    method("SetHelpTagDelayZVK(value as integer)", 0x200, functionAddress(emptyMethod), &deprecatedAttribute),
    method("GetHelpTagDisplayedZVK as boolean", 0x200, functionAddress(returnFalse), &deprecatedAttribute),
    method("SetHelpTagDisplayedZVK(value as boolean)", 0x200, functionAddress(emptyMethod), &deprecatedAttribute),
    method("NewFolderItemFromAbsolutePathZVK(AbsolutePath as string) as FolderItem", 4,
           functionAddress(NewFolderItemFromAbsolutePath)),
};

}  // namespace korvat
