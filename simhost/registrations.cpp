// Decoding registered records the way a host reads them: the version word
// picks the layout (older strides for 9, current for 10 to 13), every string
// is copied out at once, and every pointer is checked before it is followed.
#include "simhost/registrations.h"

#include <cstdio>

#include "definitions/records.h"

namespace simhost {
namespace {

using namespace korvat;

// More entries than any real table has: a count above it is a stray word.
constexpr std::int32_t kPlausibleCount = 10000;

constexpr std::uintptr_t kInstanceField = ~std::uintptr_t{0};

std::uintptr_t word(FunctionAddress function) { return reinterpret_cast<std::uintptr_t>(function); }

class Decoder {
public:
    explicit Decoder(std::vector<std::string>& errors) : errors_(errors) {}

    void error(const std::string& where, const std::string& what) { errors_.push_back(where + ": " + what); }

    std::string text(const char* s, const std::string& where) {
        if (!s) {
            error(where, "null string");
            return {};
        }
        return s;
    }

    std::optional<std::string> optionalText(const char* s) {
        if (!s) return std::nullopt;
        return std::string(s);
    }

    // True when a list of count records at array may be walked.
    bool listReadable(const void* array, std::int32_t count, const std::string& where) {
        if (count < 0) {
            error(where, "negative count " + std::to_string(count));
            return false;
        }
        if (count > kPlausibleCount) {
            error(where, "implausible count " + std::to_string(count));
            return false;
        }
        if (count > 0 && !array) {
            error(where, "null array with count " + std::to_string(count));
            return false;
        }
        return count > 0;
    }

    std::vector<DecodedAttribute> attributes(const AttributeDefinition* array, std::int32_t count,
                                             const std::string& where) {
        std::vector<DecodedAttribute> out;
        if (!listReadable(array, count, where + " attributes")) return out;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string at = where + " attribute " + std::to_string(i);
            out.push_back({text(array[i].name, at + " name"), text(array[i].value, at + " value")});
        }
        return out;
    }

    template <typename Record>
    DecodedMethod methodCommon(const Record& m, const std::string& where) {
        DecodedMethod d;
        d.function = word(m.function);
        d.setterFunction = word(m.setterFunction);
        d.declaration = text(m.declaration, where + " declaration");
        d.flags = m.flags;
        return d;
    }

    DecodedMethod method(const MethodDefinition& m, const std::string& where) {
        DecodedMethod d = methodCommon(m, where);
        d.attributes = attributes(m.attributes, m.attributeCount, where);
        return d;
    }

    // A member list of a class or module, at the stride its layout implies.
    std::vector<DecodedMethod> methods(const void* array, std::int32_t count, bool older, const std::string& where) {
        std::vector<DecodedMethod> out;
        if (!listReadable(array, count, where)) return out;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string at = where + " " + std::to_string(i);
            if (older)
                out.push_back(methodCommon(static_cast<const MethodDefinitionOlder*>(array)[i], at));
            else
                out.push_back(method(static_cast<const MethodDefinition*>(array)[i], at));
        }
        return out;
    }

    template <typename Record>
    DecodedProperty propertyCommon(const Record& p, const std::string& where) {
        DecodedProperty d;
        d.group = optionalText(p.group);
        d.name = text(p.name, where + " name");
        d.type = text(p.type, where + " type");
        d.flags = p.flags;
        d.getter = word(p.getter);
        d.setter = word(p.setter);
        d.param = p.param;
        return d;
    }

    std::vector<DecodedProperty> properties(const void* array, std::int32_t count, bool older,
                                            const std::string& where) {
        std::vector<DecodedProperty> out;
        if (!listReadable(array, count, where)) return out;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string at = where + " " + std::to_string(i);
            if (older) {
                out.push_back(propertyCommon(static_cast<const PropertyDefinitionOlder*>(array)[i], at));
            } else {
                const PropertyDefinition& p = static_cast<const PropertyDefinition*>(array)[i];
                DecodedProperty d = propertyCommon(p, at);
                d.attributes = attributes(p.attributes, p.attributeCount, at);
                out.push_back(std::move(d));
            }
        }
        return out;
    }

    std::vector<DecodedEvent> events(const void* array, std::int32_t count, bool older, const std::string& where) {
        std::vector<DecodedEvent> out;
        if (!listReadable(array, count, where)) return out;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string at = where + " " + std::to_string(i) + " declaration";
            const char* declaration;
            void* slot;
            if (older) {
                const auto& e = static_cast<const EventDefinitionOlder*>(array)[i];
                declaration = e.declaration;
                slot = e.hostSlot;
            } else {
                const auto& e = static_cast<const EventDefinition*>(array)[i];
                declaration = e.declaration;
                slot = e.hostSlot;
            }
            out.push_back({text(declaration, at), reinterpret_cast<std::uintptr_t>(slot)});
        }
        return out;
    }

    std::vector<std::string> constants(const void* array, std::int32_t count, bool older, const std::string& where) {
        std::vector<std::string> out;
        if (!listReadable(array, count, where)) return out;
        for (std::int32_t i = 0; i < count; ++i) {
            const char* declaration = older ? static_cast<const ConstantDefinitionOlder*>(array)[i].declaration
                                            : static_cast<const ConstantDefinition*>(array)[i].declaration;
            out.push_back(text(declaration, where + " " + std::to_string(i) + " declaration"));
        }
        return out;
    }

    // Structures and enums are counted, not decoded: the plug-in registers none.
    std::int32_t counted(const void* array, std::int32_t count, const std::string& where) {
        return listReadable(array, count, where) ? count : 0;
    }

    bool versionReadable(std::int32_t version, const std::string& where) {
        if (version >= 9 && version <= 13) return true;
        error(where, "unknown version word " + std::to_string(version));
        return false;
    }

private:
    std::vector<std::string>& errors_;
};

void decodeClass(Decoder& d, Registration& r, const ClassDefinition* c) {
    const std::string where = kindName(r.kind);
    r.version = c->version;
    if (!d.versionReadable(c->version, where)) return;
    r.olderLayout = c->version == 9;
    bool older = r.olderLayout;
    r.name = d.text(c->name, where + " name");
    r.superName = d.optionalText(c->superName);
    r.dataSize = c->dataSize;
    r.dataOffset = c->dataOffset;
    r.constructor = word(c->constructor);
    r.destructor = word(c->destructor);
    r.flags = c->flags;
    r.properties = d.properties(c->properties, c->propertyCount, older, where + " property");
    r.methods = d.methods(c->methods, c->methodCount, older, where + " method");
    r.events = d.events(c->events, c->eventCount, older, where + " event");
    r.constants = d.constants(c->constants, c->constantCount, older, where + " constant");
    if (older) {
        // Words 16 and 17 exist in the older layout but must stay empty.
        if (c->attributes || c->attributeCount) d.error(where, "class attributes in the older layout");
    } else {
        r.attributes = d.attributes(c->attributes, c->attributeCount, where);
    }
    r.sharedProperties = d.properties(c->sharedProperties, c->sharedPropertyCount, older, where + " shared property");
    r.sharedMethods = d.methods(c->sharedMethods, c->sharedMethodCount, older, where + " shared method");
}

void decodeModule(Decoder& d, Registration& r, const ModuleDefinition* m) {
    const std::string where = "module";
    r.version = m->version;
    if (!d.versionReadable(m->version, where)) return;
    r.olderLayout = m->version == 9;
    bool older = r.olderLayout;
    r.name = d.text(m->name, where + " name");
    r.methods = d.methods(m->methods, m->methodCount, older, where + " method");
    r.constants = d.constants(m->constants, m->constantCount, older, where + " constant");
    r.properties = d.properties(m->properties, m->propertyCount, older, where + " property");
    r.structureCount = d.counted(m->structures, m->structureCount, where + " structure");
    r.enumCount = d.counted(m->enums, m->enumCount, where + " enum");
    // The module flags lie beyond the older layout's twelve words.
    if (!older) r.flags = m->flags;
}

std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

// Function words say what a host would do with them; addresses change with
// every load, so they are left out.
nlohmann::json functionWord(std::uintptr_t value) {
    if (value == 0) return nullptr;
    if (value == kInstanceField) return "instanceField";
    return "function";
}

nlohmann::json toJson(const std::vector<DecodedAttribute>& attributes) {
    nlohmann::json out = nlohmann::json::array();
    for (const DecodedAttribute& a : attributes) out.push_back({{"name", a.name}, {"value", a.value}});
    return out;
}

nlohmann::json toJson(const DecodedMethod& m) {
    return {{"function", functionWord(m.function)},
            {"setterFunction", functionWord(m.setterFunction)},
            {"declaration", m.declaration},
            {"flags", hex(m.flags)},
            {"attributes", toJson(m.attributes)}};
}

nlohmann::json toJson(const DecodedProperty& p) {
    return {{"group", p.group ? nlohmann::json(*p.group) : nlohmann::json(nullptr)},
            {"name", p.name},
            {"type", p.type},
            {"flags", hex(p.flags)},
            {"getter", functionWord(p.getter)},
            {"setter", functionWord(p.setter)},
            {"param", p.param},
            {"attributes", toJson(p.attributes)}};
}

template <typename Item>
nlohmann::json listJson(const std::vector<Item>& items) {
    nlohmann::json out = nlohmann::json::array();
    for (const Item& item : items) out.push_back(toJson(item));
    return out;
}

}  // namespace

const char* kindName(RegistrationKind kind) {
    switch (kind) {
        case RegistrationKind::Class: return "class";
        case RegistrationKind::ClassExtension: return "class extension";
        case RegistrationKind::Method: return "method";
        case RegistrationKind::Module: return "module";
    }
    return "?";
}

Registration decodeRegistration(RegistrationKind kind, const void* record, std::vector<std::string>& errors) {
    Registration r;
    r.kind = kind;
    r.record = record;
    Decoder d(errors);
    if (!record) {
        d.error(kindName(kind), "null record");
        return r;
    }
    switch (kind) {
        case RegistrationKind::Class:
        case RegistrationKind::ClassExtension: decodeClass(d, r, static_cast<const ClassDefinition*>(record)); break;
        case RegistrationKind::Module: decodeModule(d, r, static_cast<const ModuleDefinition*>(record)); break;
        case RegistrationKind::Method: {
            // A single method is always read in the current layout.
            DecodedMethod m = d.method(*static_cast<const MethodDefinition*>(record), "method");
            r.name = m.declaration;
            r.flags = m.flags;
            r.methods.push_back(std::move(m));
            break;
        }
    }
    return r;
}

nlohmann::json toJson(const Registration& r) {
    nlohmann::json out = {{"kind", kindName(r.kind)}};
    if (r.kind == RegistrationKind::Method) {
        if (!r.methods.empty()) out["method"] = toJson(r.methods.front());
        return out;
    }
    out["version"] = r.version;
    out["layout"] = r.olderLayout ? "older" : "current";
    out["name"] = r.name;
    out["flags"] = hex(r.flags);
    if (r.kind == RegistrationKind::Module) {
        out["methods"] = listJson(r.methods);
        out["properties"] = listJson(r.properties);
        out["constants"] = r.constants;
        out["structureCount"] = r.structureCount;
        out["enumCount"] = r.enumCount;
        return out;
    }
    out["superName"] = r.superName ? nlohmann::json(*r.superName) : nlohmann::json(nullptr);
    out["dataSize"] = r.dataSize;
    out["dataOffset"] = r.dataOffset;
    out["constructor"] = functionWord(r.constructor);
    out["destructor"] = functionWord(r.destructor);
    out["properties"] = listJson(r.properties);
    out["methods"] = listJson(r.methods);
    nlohmann::json events = nlohmann::json::array();
    for (const DecodedEvent& e : r.events)
        events.push_back({{"declaration", e.declaration}, {"hostSlot", e.hostSlot ? nlohmann::json("set") : nlohmann::json(nullptr)}});
    out["events"] = events;
    out["constants"] = r.constants;
    out["attributes"] = toJson(r.attributes);
    out["sharedProperties"] = listJson(r.sharedProperties);
    out["sharedMethods"] = listJson(r.sharedMethods);
    return out;
}

}  // namespace simhost
