// Start-up values: written once by REALPluginMain, read by every layer.
#pragma once

#include <cstdint>

namespace korvat {

// The host's version, 0.0 when it reports none.
extern double hostVersion;
// Layout version of the definition records this host reads (from
// kOlderLayoutVersion to kNewestDefinitionVersion after start-up;
// kStaticRecordVersion, the static records' own value, before it: see
// host/versions.h).
extern std::int32_t definitionVersion;
// The part's name, null until start-up sets it.
extern const char* partName;

// The version marker kept in read-only data.
extern const char* const versionMarker;

// Stores the part's name.
void initPart(const char* name);

// The definition version a host of this version understands.
std::int32_t definitionVersionFor(double version);

// True for hosts from 2013.0 up to (not including) 3000.0, which receive
// synthesized modules instead of class extensions and single methods.
bool hostUsesModules();

}  // namespace korvat
