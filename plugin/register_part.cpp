#include "plugin/register_part.h"

#include "api/catalogue.h"
#include "definitions/registration.h"
#include "host/startup.h"
#include "host/versions.h"

namespace korvat {
namespace {

// Entry 4 of the FolderItem table takes the name that the host's own FolderItem
// lacks: NativePath before 2013.0, AbsolutePath from 2019.02; from 3000.0 the
// table goes as stored, with both.
void adaptFolderItemExtension() {
    MethodDefinition& entry4 = folderItemExtensionMethods[4];
    if (hostVersion >= versions::k3000_0) return;
    if (hostVersion < versions::k2013_0) {
        folderItemExtension.methodCount = 5;
        entry4.declaration = "NativePath as string";
        entry4.function = folderItemExtensionMethods[1].function;
    } else if (hostVersion < versions::k2019_02) {
        folderItemExtension.methodCount = 4;
    } else {
        folderItemExtension.methodCount = 5;
        entry4.declaration = "AbsolutePath as string";
        entry4.function = folderItemExtensionMethods[3].function;
    }
}

}  // namespace

// Classes first, so that every class named in a later declaration is known.
// A failed registration never stops the sequence.
void registerPart() {
    adaptFolderItemExtension();
    registerClass(&copyFileClass);
    registerClass(&cgSessionClass);
    registerClass(&permissionsClass);
    registerClass(&folderChangedNotificationClass);
    registerClass(&memoryStatisticsClass);
    registerClassExtension(&windowExtension);
    registerClassExtension(&folderItemExtension);
    registerGlobalMethods(globalMethods, globalMethodCount);
    if (hostVersion >= versions::k2021_03) registerClassExtension(&desktopWindowExtension);
}

}  // namespace korvat
