#include "plugin/register_part.h"

#include "api/catalogue.h"
#include "definitions/registration.h"
#include "host/startup.h"
#include "host/versions.h"

namespace korvat {
namespace {

// The FolderItem members the catalogue names for this host, in its order; the
// host keeps the list it is given.
MethodDefinition registeredFolderItemMethods[folderItemExtensionMethodCount];

void adaptFolderItemExtension() {
    SignedWord32 count = 0;
    for (int i = 0; i < folderItemExtensionMethodCount; ++i)
        if (folderItemExtensionHosts[i](hostVersion))
            registeredFolderItemMethods[count++] = folderItemExtensionMethods[i];
    folderItemExtension.methods = registeredFolderItemMethods;
    folderItemExtension.methodCount = count;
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
