// The version a plug-in binary declares about itself.
#pragma once

#include <optional>
#include <string>

namespace inspect {

// The version the binary declares: a DLL's ProductVersion from its version
// resource, a Linux library's from its version note (cmake/LinuxImage.cmake);
// nullopt when it has none.
std::optional<std::string> pluginVersion(const std::string& path);

// The version of the project this inspector was built from.
const char* inspectorVersion();

}  // namespace inspect
