// The API reference page: for each host version, what the host receives from
// the plug-in at start-up, as Markdown. Written from the inspector's reports
// only, with no paths or addresses in it, so that every build of the same
// plug-in (Windows DLL, Linux 32 or 64 bit) gives the same page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/inspect/report.h"

namespace inspect {

// The host versions the page covers: one per row of the version table of the
// API, from a host that reports none to one of 3000.0.
const std::vector<std::optional<double>>& referenceVersions();

// reports: one per host version, in the order of the page.
std::string referencePage(const std::vector<StartUpReport>& reports);

}  // namespace inspect
