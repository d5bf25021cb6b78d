/*
 * Starts the plug-in in dependency order: the resolver is stored before any lookup, and the host's
 * version is read before the definition version derived from it.
 */
#include "plugin/entry.h"

#include "host/binding.h"
#include "host/startup.h"
#include "plugin/register_part.h"

extern "C" KORVAT_EXPORT void REALPluginMain(korvat::HostResolver resolver) {
    using namespace korvat;
    host::setResolver(resolver);
    if (resolver) {
        if (void* getVersion = host::resolveOnce(host::entryName::REALGetRBVersion))
            hostVersion = reinterpret_cast<host::signature::REALGetRBVersion>(getVersion)();
    }
    definitionVersion = definitionVersionFor(hostVersion);
    // Without a resolver the versions are still set, but nothing is registered.
    if (!resolver) return;
    if (void* registerVersion = host::resolveOnce(host::entryName::RegisterPluginVersion))
        reinterpret_cast<host::signature::RegisterPluginVersion>(registerVersion)(definitionVersion);
    initPart("Korvat");
    registerPart();
}
