// What a host of one version received from the plug-in at start-up, as text
// or as JSON. Each piece prints on its own so that other commands (calling
// members, comparing two hosts) can reuse them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simhost/registrations.h"

namespace inspect {

class Session;

struct StartUpReport {
    std::string plugin;
    std::optional<std::string> pluginVersion;       // its version resource or note; nullopt: none
    std::optional<double> hostVersion;              // nullopt: the host reported none
    std::optional<std::int32_t> definitionVersion;  // as reported through "RegisterPluginVersion"
    std::vector<std::string> resolverCalls;         // every name asked for, in order
    std::vector<simhost::Registration> registrations;
    std::vector<std::string> logLines;
    std::vector<std::string> faults;  // what the host could not accept
};

// Collects the report from a session that has run start-up.
StartUpReport collect(Session& session);

// "0x308": flags as the tables write them.
std::string hexFlags(std::uint32_t flags);
// The version as the shortest decimal that reads back as the same double.
std::string versionText(double version);

void printRegistration(std::ostream& out, const simhost::Registration& registration);
void printText(std::ostream& out, const StartUpReport& report);
nlohmann::json toJson(const StartUpReport& report);

}  // namespace inspect
