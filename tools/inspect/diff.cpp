/*
 * Compares two start-up reports by first reducing each to containers of keyed items, whose fields
 * hold just what should count as a difference. diff matches containers and then members by key: a
 * key found on one side is an addition or a removal, and a key found on both has its fields
 * compared. The choice between key and field therefore decides how a change is shown. The
 * resulting VersionDiff is written as text or JSON from the same data.
 */
#include "tools/inspect/diff.h"

#include <set>

#include "definitions/records.h"

namespace inspect {
namespace {

// Two different addresses both give "bound" and so compare equal. The marker has to be tested
// before the fallback, or a property kept in instance data would look like one with a real
// accessor; a move from one to the other shows as instance data -> bound.
const char* bound(std::uintptr_t function) {
    if (function == 0) return "none";
    if (function == korvat::kInstanceFieldMarker) return "instance data";
    return "bound";
}

// Attributes A without a value and B with value 1 give "A, B = 1". The order is kept, so the same
// attributes in another order count as a change.
std::string attributesText(const std::vector<simhost::DecodedAttribute>& attributes) {
    std::string text;
    for (const simhost::DecodedAttribute& a : attributes) {
        if (!text.empty()) text += ", ";
        text += a.name;
        if (!a.value.empty()) text += " = " + a.value;
    }
    return text.empty() ? "none" : text;
}

// The declaration is part of the key, so a method whose declaration changes is shown as one
// removed and one added, not as changed.
Item methodItem(const char* what, const simhost::DecodedMethod& m) {
    Item item;
    item.key = std::string(what) + " \"" + m.declaration + "\"";
    item.fields["flags"] = hexFlags(m.flags);
    item.fields["function"] = bound(m.function);
    // The field exists just for methods that have a setter function, so gaining one reads: setter
    // function (absent) -> bound.
    if (m.setterFunction) item.fields["setter function"] = bound(m.setterFunction);
    item.fields["attributes"] = attributesText(m.attributes);
    return item;
}

// The name alone forms the key and the type is a field, so a property that changes type is shown
// as changed, unlike a method with a new declaration.
Item propertyItem(const char* what, const simhost::DecodedProperty& p) {
    Item item;
    item.key = std::string(what) + " " + p.name;
    item.fields["type"] = p.type;
    item.fields["flags"] = hexFlags(p.flags);
    item.fields["getter"] = bound(p.getter);
    item.fields["setter"] = bound(p.setter);
    item.fields["param"] = p.param;
    if (p.group) item.fields["group"] = *p.group;
    item.fields["attributes"] = attributesText(p.attributes);
    return item;
}

// Keys stay unique within a container even if a declaration repeats.
void add(std::vector<Item>& members, Item item) {
    // Three items with key K become K, K #2 and K #3. The suffix is built from the saved original
    // key, so it does not pile up. Numbers follow the order of adding, which means repeated
    // declarations are matched between two reports by position.
    std::string key = item.key;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const Item& m : members) taken |= m.key == item.key;
        if (!taken) break;
        item.key = key + " #" + std::to_string(n);
    }
    members.push_back(std::move(item));
}

// Gathers the names of both sides in a set, so each is compared once, a field present on one side
// is still seen, and the changes come out sorted by name.
std::vector<FieldChange> compareFields(const std::map<std::string, nlohmann::json>& a,
                                       const std::map<std::string, nlohmann::json>& b) {
    std::vector<FieldChange> changes;
    std::set<std::string> names;
    for (const auto& [k, v] : a) names.insert(k);
    for (const auto& [k, v] : b) names.insert(k);
    for (const std::string& name : names) {
        auto x = a.find(name);
        auto y = b.find(name);
        std::optional<nlohmann::json> from = x == a.end() ? std::nullopt : std::optional<nlohmann::json>(x->second);
        std::optional<nlohmann::json> to = y == b.end() ? std::nullopt : std::optional<nlohmann::json>(y->second);
        // An absent field is nullopt, which differs from any value present, so gaining or losing a
        // field counts as a change too.
        if (from != to) changes.push_back({name, from, to});
    }
    return changes;
}

// Returns a pointer into the given vector, or nullptr when no key matches. It is valid while that
// vector stays unchanged, which holds in diff, where both lists are complete before the first
// search.
const Item* findItem(const std::vector<Item>& items, const std::string& key) {
    for (const Item& i : items)
        if (i.key == key) return &i;
    return nullptr;
}

const Container* findContainer(const std::vector<Container>& containers, const std::string& key) {
    for (const Container& c : containers)
        if (c.item.key == key) return &c;
    return nullptr;
}

std::string versionOrNone(const std::optional<double>& v) { return v ? versionText(*v) : std::string("none"); }

// Each field brings its own two leading spaces, so the text can follow a key directly, as in "
// flags 0x4  function bound". An item without fields gives an empty string.
std::string fieldsText(const Item& item) {
    std::string text;
    for (const auto& [name, value] : item.fields) text += "  " + name + " " + fieldText(value);
    return text;
}

// A data size going from 16 to 24 reads: dataSize 16 -> 24.
std::string changeText(const FieldChange& c) {
    return c.field + " " + (c.from ? fieldText(*c.from) : std::string("(absent)")) + " -> " +
           (c.to ? fieldText(*c.to) : std::string("(absent)"));
}

nlohmann::json itemJson(const Item& item) { return {{"key", item.key}, {"fields", item.fields}}; }

// A side without the field is written as null, where the text report says (absent).
nlohmann::json changesJson(const std::vector<FieldChange>& changes) {
    nlohmann::json out = nlohmann::json::array();
    for (const FieldChange& c : changes)
        out.push_back({{"field", c.field},
                       {"from", c.from ? *c.from : nlohmann::json(nullptr)},
                       {"to", c.to ? *c.to : nlohmann::json(nullptr)}});
    return out;
}

nlohmann::json containerJson(const Container& c) {
    nlohmann::json members = nlohmann::json::array();
    for (const Item& m : c.members) members.push_back(itemJson(m));
    nlohmann::json out = itemJson(c.item);
    out["members"] = members;
    return out;
}

}  // namespace

// dump would put quotes around a string, so strings are taken out as they are: 0x4 stays 0x4, and
// the number 13 becomes 13.
std::string fieldText(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Containers keep the order of registration, except that the global methods are gathered into one
// container placed last.
std::vector<Container> containersOf(const StartUpReport& report) {
    using simhost::RegistrationKind;
    std::vector<Container> out;
    Container globals;
    globals.item.key = "global methods";
    for (const simhost::Registration& r : report.registrations) {
        if (r.kind == RegistrationKind::Method) {
            // A method registration contributes its first method; the test for an empty list must
            // stay ahead of front, which is undefined on an empty vector.
            if (!r.methods.empty()) add(globals.members, methodItem("method", r.methods.front()));
            continue;
        }
        Container c;
        c.item.key = std::string(simhost::kindName(r.kind)) + " " + r.name;
        c.item.fields["record version"] = r.version;
        c.item.fields["layout"] = r.olderLayout ? "older" : "current";
        c.item.fields["flags"] = hexFlags(r.flags);
        // These fields are added for classes alone, so the reports do not show them as empty or
        // zero on other kinds.
        if (r.kind == RegistrationKind::Class) {
            c.item.fields["super"] = r.superName ? *r.superName : "(none)";
            c.item.fields["dataSize"] = r.dataSize;
            c.item.fields["constructor"] = bound(r.constructor);
            c.item.fields["destructor"] = bound(r.destructor);
        }
        if (r.kind != RegistrationKind::Module) c.item.fields["attributes"] = attributesText(r.attributes);
        // A zero count leaves the field out, so going from none to two structures reads:
        // structures (absent) -> 2.
        if (r.structureCount) c.item.fields["structures"] = r.structureCount;
        if (r.enumCount) c.item.fields["enums"] = r.enumCount;
        // The word in front of each key keeps a property and a shared property of the same name
        // apart, since all members share one list.
        for (const auto& p : r.properties) add(c.members, propertyItem("property", p));
        for (const auto& m : r.methods) add(c.members, methodItem("method", m));
        for (const auto& e : r.events) {
            Item item;
            item.key = "event \"" + e.declaration + "\"";
            // The slot is reduced to set or zero, so its actual value does not show up as a
            // difference.
            item.fields["host slot"] = e.hostSlot ? "set" : "zero";
            add(c.members, item);
        }
        // A constant carries no fields, so it can be added or removed but not changed.
        for (const auto& k : r.constants) add(c.members, Item{"constant \"" + k + "\"", {}});
        for (const auto& p : r.sharedProperties) add(c.members, propertyItem("shared property", p));
        for (const auto& m : r.sharedMethods) add(c.members, methodItem("shared method", m));
        out.push_back(std::move(c));
    }
    // Left out when empty, so if one host receives global methods and the other none, the whole
    // container shows as added or removed.
    if (!globals.members.empty()) out.push_back(std::move(globals));
    return out;
}

// Removals follow the order of the first report, additions and changes that of the second. A
// container found on one side is copied with its members, and these are not listed again as member
// changes.
VersionDiff diff(const StartUpReport& from, const StartUpReport& to) {
    VersionDiff d;
    d.from = from.hostVersion;
    d.to = to.hostVersion;
    d.fromDefinitionVersion = from.definitionVersion;
    d.toDefinitionVersion = to.definitionVersion;
    std::vector<Container> a = containersOf(from);
    std::vector<Container> b = containersOf(to);
    for (const Container& c : a)
        if (!findContainer(b, c.item.key)) d.removed.push_back(c);
    for (const Container& c : b) {
        const Container* old = findContainer(a, c.item.key);
        if (!old) {
            d.added.push_back(c);
            continue;
        }
        ContainerChange change;
        change.container = c.item.key;
        change.fields = compareFields(old->item.fields, c.item.fields);
        for (const Item& m : old->members)
            if (!findItem(c.members, m.key)) change.removedMembers.push_back(m);
        for (const Item& m : c.members) {
            const Item* was = findItem(old->members, m.key);
            if (!was) {
                change.addedMembers.push_back(m);
                continue;
            }
            std::vector<FieldChange> fields = compareFields(was->fields, m.fields);
            if (!fields.empty()) change.changedMembers.push_back({m.key, fields});
        }
        // A container present on both sides is kept if at least one of the four lists has an
        // entry; identical ones are dropped, which lets printText recognise an empty diff.
        if (!change.fields.empty() || !change.addedMembers.empty() || !change.removedMembers.empty() ||
            !change.changedMembers.empty())
            d.changed.push_back(std::move(change));
    }
    return d;
}

void printText(std::ostream& out, const VersionDiff& d) {
    out << "Host version " << versionOrNone(d.from) << " -> " << versionOrNone(d.to) << "\n";
    auto definition = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
    out << "Definition version reported: " << definition(d.fromDefinitionVersion) << " -> "
        << definition(d.toDefinitionVersion) << "\n";
    // The version lines above are printed in any case, so two versions can differ and still be
    // followed by this message. Otherwise all three sections appear, even with a count of 0.
    if (d.added.empty() && d.removed.empty() && d.changed.empty()) {
        out << "\nNo differences in what the two hosts receive.\n";
        return;
    }
    out << "\nRemoved registrations (" << d.removed.size() << "):\n";
    for (const Container& c : d.removed) {
        out << "  - " << c.item.key << fieldsText(c.item) << "\n";
        for (const Item& m : c.members) out << "      - " << m.key << fieldsText(m) << "\n";
    }
    out << "\nAdded registrations (" << d.added.size() << "):\n";
    for (const Container& c : d.added) {
        out << "  + " << c.item.key << fieldsText(c.item) << "\n";
        for (const Item& m : c.members) out << "      + " << m.key << fieldsText(m) << "\n";
    }
    out << "\nChanged registrations (" << d.changed.size() << "):\n";
    for (const ContainerChange& c : d.changed) {
        out << "  ~ " << c.container << "\n";
        for (const FieldChange& f : c.fields) out << "      " << changeText(f) << "\n";
        for (const Item& m : c.removedMembers) out << "      - " << m.key << fieldsText(m) << "\n";
        for (const Item& m : c.addedMembers) out << "      + " << m.key << fieldsText(m) << "\n";
        for (const MemberChange& m : c.changedMembers) {
            out << "      ~ " << m.member << "\n";
            for (const FieldChange& f : m.fields) out << "          " << changeText(f) << "\n";
        }
    }
}

// Unlike the text form, this has no shortcut for an empty diff: the three lists are written as
// empty arrays, and an unknown version as null.
nlohmann::json toJson(const VersionDiff& d) {
    auto version = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    auto definition = [](const std::optional<std::int32_t>& v) {
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    nlohmann::json added = nlohmann::json::array();
    nlohmann::json removed = nlohmann::json::array();
    nlohmann::json changed = nlohmann::json::array();
    for (const Container& c : d.added) added.push_back(containerJson(c));
    for (const Container& c : d.removed) removed.push_back(containerJson(c));
    for (const ContainerChange& c : d.changed) {
        nlohmann::json addedMembers = nlohmann::json::array();
        nlohmann::json removedMembers = nlohmann::json::array();
        nlohmann::json changedMembers = nlohmann::json::array();
        for (const Item& m : c.addedMembers) addedMembers.push_back(itemJson(m));
        for (const Item& m : c.removedMembers) removedMembers.push_back(itemJson(m));
        for (const MemberChange& m : c.changedMembers)
            changedMembers.push_back({{"member", m.member}, {"fields", changesJson(m.fields)}});
        changed.push_back({{"container", c.container},
                           {"fields", changesJson(c.fields)},
                           {"addedMembers", addedMembers},
                           {"removedMembers", removedMembers},
                           {"changedMembers", changedMembers}});
    }
    return {{"from", {{"hostVersion", version(d.from)}, {"definitionVersion", definition(d.fromDefinitionVersion)}}},
            {"to", {{"hostVersion", version(d.to)}, {"definitionVersion", definition(d.toDefinitionVersion)}}},
            {"removed", removed},
            {"added", added},
            {"changed", changed}};
}

}  // namespace inspect
