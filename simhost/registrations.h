// What the simulated host decoded from the records the plug-in registered.
// Strings are copied out at registration time; function words are kept as
// addresses so that the host can call them later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simhost {

enum class RegistrationKind { Class, ClassExtension, Method, Module };
const char* kindName(RegistrationKind kind);

struct DecodedAttribute {
    std::string name;
    std::string value;
};

struct DecodedMethod {
    std::uintptr_t function = 0;
    std::uintptr_t setterFunction = 0;
    std::string declaration;
    std::uint32_t flags = 0;
    std::vector<DecodedAttribute> attributes;
};

struct DecodedProperty {
    std::optional<std::string> group;
    std::string name;
    std::string type;
    std::uint32_t flags = 0;
    std::uintptr_t getter = 0;
    std::uintptr_t setter = 0;
    std::uint32_t param = 0;
    std::vector<DecodedAttribute> attributes;
};

struct DecodedEvent {
    std::string declaration;
    std::uintptr_t hostSlot = 0;
};

struct Registration {
    RegistrationKind kind = RegistrationKind::Class;
    const void* record = nullptr;  // the address the host was handed
    std::int32_t version = 0;      // the record's version word (0 for single methods)
    bool olderLayout = false;      // decoded with the older strides (version 9)

    std::string name;
    std::optional<std::string> superName;
    std::int32_t dataSize = 0;
    std::int32_t dataOffset = 0;  // as the host wrote it
    std::uintptr_t constructor = 0;
    std::uintptr_t destructor = 0;
    std::uint32_t flags = 0;

    std::vector<DecodedProperty> properties;
    std::vector<DecodedMethod> methods;  // a single method: exactly one entry
    std::vector<DecodedEvent> events;
    std::vector<std::string> constants;
    std::vector<DecodedAttribute> attributes;
    std::vector<DecodedProperty> sharedProperties;
    std::vector<DecodedMethod> sharedMethods;
    std::int32_t structureCount = 0;
    std::int32_t enumCount = 0;
};

// Decodes a record as a host reads it; what a host could not read is appended
// to errors and left out, never dereferenced blindly.
Registration decodeRegistration(RegistrationKind kind, const void* record, std::vector<std::string>& errors);

nlohmann::json toJson(const Registration& registration);

}  // namespace simhost
