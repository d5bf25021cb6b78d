// What changes between the registrations two hosts of different versions
// receive: registrations added and removed, and, for those both receive,
// changed record words and members added, removed or changed (flags,
// attributes, types, access). Function addresses are never compared, only
// whether a function is bound.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/inspect/report.h"

namespace inspect {

// A registration or a member reduced to what a host can tell apart. A field
// is a JSON value of the type the start-up report gives it: record versions,
// data sizes and counts are numbers, flags and words are strings.
struct Item {
    std::string key;                               // "class CopyFileZVK", "method \"Unsubscribe\""
    std::map<std::string, nlohmann::json> fields;  // "flags" -> "0x4", "record version" -> 13, ...
};

struct Container {
    Item item;
    std::vector<Item> members;
};

// The registrations of a report, as containers; single global methods form
// one container, "global methods".
std::vector<Container> containersOf(const StartUpReport& report);

// A field's value as the text report shows it: strings as they are, numbers as numbers.
std::string fieldText(const nlohmann::json& value);

struct FieldChange {
    std::string field;
    std::optional<nlohmann::json> from;  // nullopt: not present on that side
    std::optional<nlohmann::json> to;
};

struct MemberChange {
    std::string member;
    std::vector<FieldChange> fields;
};

struct ContainerChange {
    std::string container;
    std::vector<FieldChange> fields;
    std::vector<Item> addedMembers;
    std::vector<Item> removedMembers;
    std::vector<MemberChange> changedMembers;
};

struct VersionDiff {
    std::optional<double> from;
    std::optional<double> to;
    std::optional<std::int32_t> fromDefinitionVersion;
    std::optional<std::int32_t> toDefinitionVersion;
    std::vector<Container> added;
    std::vector<Container> removed;
    std::vector<ContainerChange> changed;
};

VersionDiff diff(const StartUpReport& from, const StartUpReport& to);

void printText(std::ostream& out, const VersionDiff& diff);
nlohmann::json toJson(const VersionDiff& diff);

}  // namespace inspect
