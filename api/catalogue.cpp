// The definition tables of the whole API. Declarations are the host's own
// language, quoted exactly as the host is to parse them (their case varies).
#include "api/catalogue.h"

#include <cstddef>

#include "host/versions.h"

#include "api/folder_items.h"
#include "api/instance_data.h"
#include "api/members.h"

namespace korvat {
namespace {

// The eight class and extension records below start from this one value, so stamping the
// definition version at registration has to reach every record separately.
constexpr SignedWord32 staticVersion = kStaticRecordVersion;  // stamped with the definition version when registered

// The flag words the catalogue stores (what the bits mean is the host's; the
// plug-in rewrites some of them by host version when it registers).
constexpr Word32 kPlain = memberFlags::kReplacement;
// Of the tables here only GlobalIdleTimeZVK in globalMethods carries this marking.
constexpr Word32 kNewer = memberFlags::kNewerMarking;
// Marks the whole folder notification class, the window extensions and part of globalMethods. A
// class and its members are flagged separately, so changing a class's marking means changing its
// property and method tables too.
constexpr Word32 kKept = memberFlags::kKeptMarking;
// Property tables need the property bit on top of the marking; methods and class records take the
// bare word.
constexpr Word32 kPlainProperty = kPlain | memberFlags::kPropertyBit;
constexpr Word32 kKeptProperty = kKept | memberFlags::kPropertyBit;

// The record keeps the declaration and attribute pointers as given, so both must live as long as
// the tables; string literals and namespace-scope records do. This function is not constexpr, so
// the tables built with it may be filled in during dynamic initialisation, and no static
// initialiser in another source file may rely on their contents.
MethodDefinition method(const char* declaration, std::uint32_t flags, FunctionAddress function,
                        AttributeDefinition* attribute = nullptr) {
    // The attribute argument is treated as a single record: null gives a count of 0, anything else
    // a count of 1. An array of two attributes passed here would lose its second entry.
    return {.function = function,
            .declaration = declaration,
            .flags = flags,
            .attributeCount = attribute ? 1 : 0,
            .attributes = attribute};
}

// A property served by a plug-in function; the host passes no field offset.
PropertyDefinition getterProperty(const char* name, const char* type, std::uint32_t flags, FunctionAddress getter) {
    // Setter and param keep their defaults, which makes the property read-only. The getter's
    // return type must match the declared type in width: an Int64 needs returnMinusOne64, a
    // Boolean returnFalse.
    return {.name = name, .type = type, .flags = flags, .getter = getter};
}

// A property the host itself keeps at byte offset `offset` of the instance data.
PropertyDefinition readWriteField(const char* name, const char* type, std::uint32_t flags, std::uint32_t offset) {
    // instanceField() stands where a function address would and tells the host to go to the data
    // itself; param then says where. YieldTicks, for instance, gets param 4 in a 32-bit build and
    // 8 in a 64-bit one, counted from the start of CopyFileData and not from the start of the
    // instance.
    return {.name = name,
            .type = type,
            .flags = flags,
            .getter = instanceField(),
            .setter = instanceField(),
            .param = offset};
}
// Same as readWriteField but with no setter, so the host program can read the field and has no way
// to assign it.
PropertyDefinition readOnlyField(const char* name, const char* type, std::uint32_t flags, std::uint32_t offset) {
    return {.name = name, .type = type, .flags = flags, .getter = instanceField(), .param = offset};
}

// The array is taken by reference so that its length is deduced at compile time:
// copyFileProperties gives 4. A pointer does not match the parameter, so passing one fails to
// compile instead of yielding a wrong count.
template <typename T, int N>
constexpr std::int32_t countOf(T (&)[N]) {
    return N;
}

// ---- "CopyFileZVK" ----

PropertyDefinition copyFileProperties[] = {
    getterProperty("BytesCopied", "Int64", kPlainProperty, functionAddress(returnMinusOne64)),
    getterProperty("WasCloned", "Boolean", kPlainProperty, functionAddress(returnFalse)),
    getterProperty("XAttrName", "String", kPlainProperty, functionAddress(returnZero)),
    readWriteField("YieldTicks", "Integer", kPlainProperty, offsetof(CopyFileData, yieldTicks)),
};

// The two overloads need separate functions because the host passes strings to one and objects to
// the other, and each holds its arguments by their own type. Both then go through the same helper,
// which clears the instance's state word and returns -1; the flags argument is ignored.
MethodDefinition copyFileMethods[] = {
    method("CopyFile(From as String, Dest as String, flags as Integer) as Integer", kPlain,
           functionAddress(copyFileFromPaths)),
    method("CopyFile(From as FolderItem, Dest as FolderItem, flags as Integer) as Integer", kPlain,
           functionAddress(copyFileFromFolderItems)),
};

// Shared methods are called on the class, without an instance. The zero word that returnZero gives
// is a null string, which the host reads as the empty string, so the error number makes no
// difference.
MethodDefinition copyFileSharedMethods[] = {
    method("ErrorMessage(error as Integer) as String", kPlain, functionAddress(returnZero)),
};

EventDefinition copyFileEvents[] = {
    {"Progress(What as Integer, Stage as Integer, Source as String, Dest as String) as Integer", nullptr, {0, 0}},
};

// The low flags are single bits and their unions: kFlagsSecurity is 1 + 2 = 3, kFlagsMetaData is 3
// + 4 = 7 and kFlagsAll is 7 + 8 = 15. The kWhat, kStage and kReturn groups are plain sequences,
// to be compared and not combined. The prefix &h is the host language's hexadecimal notation.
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
    readOnlyField("UserID", "Integer", kPlainProperty, offsetof(CGSessionData, userID)),
    readOnlyField("UserName", "String", kPlainProperty, offsetof(CGSessionData, userName)),
    readOnlyField("ConsoleSet", "Integer", kPlainProperty, offsetof(CGSessionData, consoleSet)),
    readOnlyField("OnConsole", "Boolean", kPlainProperty, offsetof(CGSessionData, onConsole)),
    readOnlyField("LoginDone", "Boolean", kPlainProperty, offsetof(CGSessionData, loginDone)),
};

// ---- "PermissionsZVK" ----

PropertyDefinition permissionsProperties[] = {
    readWriteField("UserID", "Integer", kPlainProperty, offsetof(PermissionsData, userID)),
    readWriteField("GroupID", "Integer", kPlainProperty, offsetof(PermissionsData, groupID)),
    readWriteField("Access", "Integer", kPlainProperty, offsetof(PermissionsData, access)),
    readWriteField("Mode", "Integer", kPlainProperty, offsetof(PermissionsData, mode)),
};

// returnMinusOne takes no parameters, so neither the instance nor OldWay has an effect: the four
// properties are not read and the answer is -1.
MethodDefinition permissionsMethods[] = {
    method("SetPermissions(OldWay as boolean) as integer", kPlain, functionAddress(returnMinusOne)),
};

// ---- "FolderChangedNotificationZVK" ----

PropertyDefinition folderNotificationProperties[] = {
    readWriteField("Lasterror", "Integer", kKeptProperty, offsetof(FolderChangedNotificationData, lastError)),
    readWriteField("Handle", "Integer", kKeptProperty, offsetof(FolderChangedNotificationData, handle)),
};

// Overloads with different parameters can share failFolderNotification because it looks at nothing
// but the instance, which comes first. It sets lastError to -1, so Lasterror reads -1 after a call
// to any of these, while Handle is left as it was. Directory has its own function because it must
// also return a nil object; that one calls failFolderNotification first.
MethodDefinition folderNotificationMethods[] = {
    method("Unsubscribe", kKept, functionAddress(failFolderNotification)),
    method("Directory as folderitem", kKept, functionAddress(failFolderNotificationDirectory)),
    method("SubscribeByPath(path as string)", kKept, functionAddress(failFolderNotification)),
    method("Subscribe(dir as folderitem)", kKept, functionAddress(failFolderNotification)),
    method("SubscribeByPath(path as string, flags as integer)", kKept, functionAddress(failFolderNotification)),
    method("Subscribe(dir as folderitem, flags as integer)", kKept, functionAddress(failFolderNotification)),
    method("Notify(dir as folderitem)", kKept, functionAddress(failFolderNotification)),
    method("NotifyByPath(path as string)", kKept, functionAddress(failFolderNotification)),
    method("NotifyAll", kKept, functionAddress(failFolderNotification)),
};

// None of the methods above raises this event; they do no more than record the failure in
// lastError.
EventDefinition folderNotificationEvents[] = {
    {"DirectoryChanged(message as integer, flags as integer)", nullptr, {0, 0}},
};

// The value names the replacing class, in the host language's quotes.
AttributeDefinition folderNotificationAttributes[] = {
    {"Deprecated", "\"FSEventsZVK\""},
};

// ---- "MemoryStatisticsZVK" ----

PropertyDefinition memoryStatisticsProperties[] = {
    readOnlyField("BytesTotal", "Integer", kPlainProperty, offsetof(MemoryStatisticsData, bytesTotal)),
    readOnlyField("ChunksUsed", "Integer", kPlainProperty, offsetof(MemoryStatisticsData, chunksUsed)),
    readOnlyField("BytesUsed", "Integer", kPlainProperty, offsetof(MemoryStatisticsData, bytesUsed)),
    readOnlyField("ChunksFree", "Integer", kPlainProperty, offsetof(MemoryStatisticsData, chunksFree)),
    readOnlyField("BytesFree", "Integer", kPlainProperty, offsetof(MemoryStatisticsData, bytesFree)),
};

// No record constructor: this method is what the host runs for a new instance.
MethodDefinition memoryStatisticsMethods[] = {
    method("Constructor", kPlain, functionAddress(constructMemoryStatistics)),
};

// These two work without an instance and so do not meet the exception that the instance
// constructor raises: Compact does nothing and MemoryStatistics returns nil.
MethodDefinition memoryStatisticsSharedMethods[] = {
    method("Compact", kPlain, functionAddress(emptyMethod)),
    method("MemoryStatistics as MemoryStatisticsZVK", kPlain, functionAddress(returnZero)),
};

}  // namespace

// Four entries of globalMethods store this record's address, so a change to it shows in all four.
// It stands outside the unnamed namespace because the header declares it extern.
AttributeDefinition deprecatedAttribute = {"Deprecated", ""};

// The record is writable and must stay the single copy: the host writes dataOffset into it, and
// the member functions find an instance's CopyFileData by adding that offset to the instance
// address. No member function may therefore run before registration. The constructor sets
// yieldTicks to 30 and reserved to 0; the destructor is empty because the data holds no
// references. The designated initialisers here and below must follow the order in which
// ClassDefinition declares its members.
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
    .flags = kPlain,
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
    .flags = kPlain,
};

// With no constructor either, the held reference depends on the data starting as zero bytes:
// destroyPermissions unlocks whatever non-null object it finds there, then clears the field.
ClassDefinition permissionsClass = {
    .version = staticVersion,
    .name = "PermissionsZVK",
    .dataSize = sizeof(PermissionsData),
    .destructor = functionAddress(destroyPermissions),
    .properties = permissionsProperties,
    .propertyCount = countOf(permissionsProperties),
    .methods = permissionsMethods,
    .methodCount = countOf(permissionsMethods),
    .flags = kPlain,
};

// Both lifetime functions are empty because the data is two integers with nothing to set up or
// release. The deprecation is attached to the class as a whole, not to its methods.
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
    .flags = kKept,
};

// No destructor is needed, as the data is five integers. Creating an instance from the host
// program ends in the PlatformNotSupportedException that constructMemoryStatistics raises.
ClassDefinition memoryStatisticsClass = {
    .version = staticVersion,
    .name = "MemoryStatisticsZVK",
    .dataSize = sizeof(MemoryStatisticsData),
    .properties = memoryStatisticsProperties,
    .propertyCount = countOf(memoryStatisticsProperties),
    .methods = memoryStatisticsMethods,
    .methodCount = countOf(memoryStatisticsMethods),
    .flags = kPlain,
    .sharedMethods = memoryStatisticsSharedMethods,
    .sharedMethodCount = countOf(memoryStatisticsSharedMethods),
};

// Two extension records point to this one table, so flags rewritten in place for Window are
// rewritten for DesktopWindow as well. The bound comes from the header: an extra entry fails to
// compile, but a missing one leaves an empty record that is still counted.
MethodDefinition windowExtensionMethods[windowExtensionMethodCount] = {
    method("UpdateNowZVK", kKept, functionAddress(emptyMethod)),
    method("UpdateNowRectZVK(left as integer, top as integer, width as integer, height as integer)", kKept,
           functionAddress(emptyMethod)),
    method("InvalidateShadowZVK", kKept, functionAddress(emptyMethod)),
};

// Each member is registered for the host versions folderItemExtensionHosts
// names at its place.
MethodDefinition folderItemExtensionMethods[folderItemExtensionMethodCount] = {
    method("VolumeSupportsHugeFilesZVK as Integer", kPlain, functionAddress(returnMinusOne)),
    method("UnixpathZVK as string", kPlain, functionAddress(folderItemUnixpath)),
    method("PermissionsZVK(OldWay as boolean) as PermissionsZVK", kPlain, functionAddress(returnZero)),
    method("AbsolutePathZVK as string", kPlain, functionAddress(folderItemAbsolutePath)),
    method("NativePath as string", kPlain, functionAddress(folderItemUnixpath)),
    method("AbsolutePath as string", kPlain, functionAddress(folderItemAbsolutePath)),
};

namespace {

// Fills the places of members that need no version test, so that the table below has a callable
// function at each index.
bool everyHost(double) { return true; }
// The host's own FolderItem has NativePath from 2013.0 on; from 3000.0 the
// plug-in's is registered again.
bool withoutOwnNativePath(double version) { return version < versions::k2013_0 || version >= versions::k3000_0; }
// The host's own FolderItem lacks AbsolutePath from 2019.02 on. "Not before":
// a version that compares with nothing (NaN) is given it too.
bool withoutOwnAbsolutePath(double version) { return !(version < versions::k2019_02); }

}  // namespace

// Matched to folderItemExtensionMethods purely by index, so both tables must be reordered or
// extended together. A 2015.0 host gets the first four members: it is neither below 2013.0 nor at
// 3000.0, and it is below 2019.02. A 2020.0 host gets AbsolutePath too, and a 3000.0 host gets all
// six. The extern declaration in the header is what gives this const array external linkage.
const RegisteredFor folderItemExtensionHosts[folderItemExtensionMethodCount] = {
    everyHost, everyHost, everyHost, everyHost, withoutOwnNativePath, withoutOwnAbsolutePath,
};

// The name is that of a class the host already has. An extension adds methods to it and brings no
// instance data, constructor or destructor, so those members stay at their defaults.
ClassDefinition windowExtension = {
    .version = staticVersion,
    .name = "Window",
    .methods = windowExtensionMethods,
    .methodCount = windowExtensionMethodCount,
    .flags = kKept,
};

// A separate record because a record carries one class name; apart from that name it equals
// windowExtension.
ClassDefinition desktopWindowExtension = {
    .version = staticVersion,
    .name = "DesktopWindow",
    .methods = windowExtensionMethods,
    .methodCount = windowExtensionMethodCount,
    .flags = kKept,
};

// The count covers the table as stored, before the version tests are applied. Its four path
// members give the same result, since both functions behind them pass the item to one helper and
// differ only in the label of the debug line.
ClassDefinition folderItemExtension = {
    .version = staticVersion,
    .name = "FolderItem",
    .methods = folderItemExtensionMethods,
    .methodCount = folderItemExtensionMethodCount,
    .flags = kPlain,
};

// Global methods receive no instance, so the first declared parameter is the function's first
// argument. Placeholders are chosen by result type: returnZero for nil objects, empty strings and
// a zero Integer, returnZero64 for the UInt64, which is wider than a word in a 32-bit build,
// returnFalse for Booleans and returnMinusOne for failing status results. Mounting also sets Disk
// to nil and unmounting sets dissenter to 0 before returning -1. GlobalIdleTimeZVK gives seconds:
// ticks of 5000 now and 3500 at the last input make 1.5. The array must hold exactly
// globalMethodCount entries.
MethodDefinition globalMethods[globalMethodCount] = {
    method("MacMountServerVolumeZVK(URL as string, MountDir as String, User as String, Password as String, byref Disk "
           "as FolderItem, flags as Integer) as Integer",
           kPlain, functionAddress(mountServerVolume)),
    method("MacUnmountVolumeZVK(volume as folderItem, Force as Boolean, byref dissenter as Integer) as Integer", kPlain,
           functionAddress(unmountVolume)),
    method("MacGlobalIdleTimeZVK as UInt64", kKept, functionAddress(returnZero64)),
    method("GlobalIdleTimeZVK as double", kNewer, functionAddress(globalIdleTime)),
    method("EnableScreenUpdatesZVK", kKept, functionAddress(emptyMethod)),
    method("DisableScreenUpdatesZVK", kKept, functionAddress(emptyMethod)),
    method("PathToFolderItemZVK(path as string) as folderitem", kPlain, functionAddress(returnZero)),
    method("FolderItemToPathZVK(file as folderitem) as string", kPlain, functionAddress(returnZero)),
    method("CurrentAppearanceThemeZVK as String", kKept, functionAddress(returnZero)),
    method("CGSessionZVK as CGSessionZVK", kPlain, functionAddress(returnZero)),
    method("ShowCharacterPaletteZVK", kKept, functionAddress(emptyMethod)),
    method("StartDictationZVK", kKept, functionAddress(emptyMethod)),
    method("RunningOnCarbonXZVK as boolean", kKept, functionAddress(returnFalse)),
    method("OpenKorvatPreferencesPaneZVK(name as string) as integer", kKept, functionAddress(returnMinusOne)),
    method("GetSystemUIModeZVK as integer", kKept, functionAddress(returnMinusOne)),
    method("GetSystemUIModeOptionsZVK as integer", kKept, functionAddress(returnMinusOne)),
    method("SetSystemUIModeZVK(mode as integer, Options as integer)", kKept, functionAddress(emptyMethod)),
    method("GetHelpTagDelayZVK as integer", kKept, functionAddress(returnZero), &deprecatedAttribute),
    method("SetHelpTagDelayZVK(value as integer)", kKept, functionAddress(emptyMethod), &deprecatedAttribute),
    method("GetHelpTagDisplayedZVK as boolean", kKept, functionAddress(returnFalse), &deprecatedAttribute),
    method("SetHelpTagDisplayedZVK(value as boolean)", kKept, functionAddress(emptyMethod), &deprecatedAttribute),
    method("NewFolderItemFromAbsolutePathZVK(AbsolutePath as string) as FolderItem", kPlain,
           functionAddress(NewFolderItemFromAbsolutePath)),
};

}  // namespace korvat
