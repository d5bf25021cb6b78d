// The version a plug-in binary declares about itself.
#pragma once

#include <optional>
#include <string>

namespace inspect {

// ProductVersion from the binary's version resource; nullopt when it has none
// (every Linux build, or a DLL built without one).
std::optional<std::string> pluginVersion(const std::string& path);

// The version of the project this inspector was built from.
const char* inspectorVersion();

}  // namespace inspect
