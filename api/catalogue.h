// The part's public API as static definition records: five classes, the
// Window, DesktopWindow and FolderItem extensions and the global methods.
// Registration adapts the records in place (flags, version, dataSize); the
// FolderItem extension registers the members its table names for the host's
// version (folderItemExtensionHosts); the host writes each class's
// dataOffset. Nothing here is ever freed.
#pragma once

#include "definitions/records.h"

namespace korvat {

// The five classes, in the order they are registered.
extern ClassDefinition copyFileClass;
extern ClassDefinition cgSessionClass;
extern ClassDefinition permissionsClass;
extern ClassDefinition folderChangedNotificationClass;
extern ClassDefinition memoryStatisticsClass;

// The class extensions. Window and DesktopWindow share windowExtensionMethods.
extern ClassDefinition windowExtension;
extern ClassDefinition desktopWindowExtension;
extern ClassDefinition folderItemExtension;

inline constexpr int windowExtensionMethodCount = 3;
inline constexpr int folderItemExtensionMethodCount = 6;  // as stored, for every host version
inline constexpr int globalMethodCount = 22;

extern MethodDefinition windowExtensionMethods[windowExtensionMethodCount];
extern MethodDefinition folderItemExtensionMethods[folderItemExtensionMethodCount];
extern MethodDefinition globalMethods[globalMethodCount];

// Whether a host of this version is given the FolderItem member at the same
// place of folderItemExtensionMethods (a host's own FolderItem may already
// have a member of that name).
using RegisteredFor = bool (*)(double hostVersion);
extern const RegisteredFor folderItemExtensionHosts[folderItemExtensionMethodCount];

// "Deprecated" with the empty value, shared by the four help-tag global methods.
extern AttributeDefinition deprecatedAttribute;

}  // namespace korvat
