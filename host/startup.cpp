#include "host/startup.h"

#include <iterator>

#include "host/interface_marker.h"
#include "host/versions.h"

namespace korvat {

double hostVersion = 0.0;
std::int32_t definitionVersion = versions::kStaticRecordVersion;
const char* partName = nullptr;

// Kept in read-only data so that the built library can be identified.
extern const char versionMarkerText[] = KORVAT_INTERFACE_MARKER;
const char* const versionMarker = versionMarkerText;

void initPart(const char* name) { partName = name; }

namespace {

// The first host version of each definition version above the older
// layout's, in order: 10, 11, 12 and the newest, 13.
constexpr double kFirstHostOf[] = {versions::k2012_0, versions::k2013_0, versions::k2013_03, versions::k2013_04};
static_assert(versions::kOlderLayoutVersion + static_cast<std::int32_t>(std::size(kFirstHostOf)) ==
              versions::kNewestDefinitionVersion);

}  // namespace

std::int32_t definitionVersionFor(double version) {
    // A version that compares with nothing (NaN) passes no threshold: the older layout's.
    std::int32_t definition = versions::kOlderLayoutVersion;
    for (double first : kFirstHostOf)
        if (version >= first) ++definition;
    return definition;
}

bool hostUsesModules() { return hostVersion >= versions::k2013_0 && hostVersion < versions::k3000_0; }

}  // namespace korvat
