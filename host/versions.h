// The fixed host-version thresholds, and the definition versions that name
// record layouts. Every decision by host version compares hostVersion with one
// of these doubles (each the double nearest the decimal).
#pragma once

#include <cstdint>

namespace korvat::versions {

// The `version` word of the static definition records, before registration
// stamps the host's definition version into it.
inline constexpr std::int32_t kStaticRecordVersion = 15;
// The definition versions hosts read: from the older record layouts' up to
// the newest, one step for each host threshold (definitionVersionFor).
inline constexpr std::int32_t kOlderLayoutVersion = 9;
inline constexpr std::int32_t kNewestDefinitionVersion = 13;

inline constexpr double k2010_029 = 2010.029;
inline constexpr double k2012_0 = 2012.0;
inline constexpr double k2013_0 = 2013.0;
inline constexpr double k2013_03 = 2013.03;
inline constexpr double k2013_04 = 2013.04;
inline constexpr double k2019_02 = 2019.02;
inline constexpr double k2020_02 = 2020.02;
inline constexpr double k2021_03 = 2021.03;
inline constexpr double k3000_0 = 3000.0;

}  // namespace korvat::versions
