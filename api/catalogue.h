// The part's public API as static definition records: five classes, the
// Window, DesktopWindow and FolderItem extensions and the 22 global methods.
// Registration adapts the records in place (flags, version, dataSize, and by
// host version the count and entry 4 of the FolderItem table); the host
// writes each class's dataOffset. Nothing here is ever freed.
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
inline constexpr int folderItemExtensionMethodCount = 6;  // as stored, before the edit by host version
inline constexpr int globalMethodCount = 22;

extern MethodDefinition windowExtensionMethods[windowExtensionMethodCount];
extern MethodDefinition folderItemExtensionMethods[folderItemExtensionMethodCount];
extern MethodDefinition globalMethods[globalMethodCount];

// "Deprecated" with the empty value, shared by the four help-tag global methods.
extern AttributeDefinition deprecatedAttribute;

}  // namespace korvat
