#include "host/startup.h"

#include "host/versions.h"

namespace korvat {

double hostVersion = 0.0;
std::int32_t definitionVersion = versions::kStaticRecordVersion;
const char* partName = nullptr;

// Kept in read-only data so that the built library can be identified.
extern const char versionMarkerText[] = "$$ Plugin version: 22.4 (2022) $$";
const char* const versionMarker = versionMarkerText;

void initPart(const char* name) { partName = name; }

std::int32_t definitionVersionFor(double version) {
    // Ordered tests; a version that compares with nothing (NaN) falls through to 9.
    if (version >= versions::k2013_04) return 13;
    if (version >= versions::k2013_03) return 12;
    if (version >= versions::k2013_0) return 11;
    if (version >= versions::k2012_0) return 10;
    return versions::kOlderLayoutVersion;
}

bool hostUsesModules() { return hostVersion >= versions::k2013_0 && hostVersion < versions::k3000_0; }

}  // namespace korvat
