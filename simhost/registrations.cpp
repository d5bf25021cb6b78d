// Decoding registered records the way a host reads them: the version word
// picks the layout (older strides for 9, current for 10 to 13), every string
// is copied out at once, and every pointer is checked before it is followed.
// The layouts are the host's own (simhost/record_layouts.h): a record the
// plug-in laid out differently reads as faults, not as what it meant.
#include "simhost/registrations.h"

#include <cstdio>

#include "host/versions.h"
#include "simhost/memory_probe.h"
#include "simhost/record_layouts.h"

namespace simhost {
namespace {

using layout::kAttribute;
using layout::kClass;
using layout::kConstant;
using layout::kEnum;
using layout::kEvent;
using layout::kMethod;
using layout::kModule;
using layout::kProperty;
using layout::kStructure;
using layout::Record;
using layout::View;

// More entries than any real table has: a count above it is a stray word.
constexpr std::int32_t kPlausibleCount = 10000;

// On a 32-bit build this equals kMarkerAt32Bits, so function() tests this value first and looks
// for the other only on a 64-bit one.
constexpr std::uintptr_t kInstanceField = layout::kInstanceFieldMarker;
// The marker kept in 32 bits, as a 64-bit host would find it zero-extended.
constexpr std::uintptr_t kMarkerAt32Bits = 0xFFFFFFFFu;

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so the buffer cannot
// truncate a 64-bit value.
std::string hexWord(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

// Reads records, lists and strings out of plug-in memory and turns them into owned values. A fault
// is noted in the caller's error list and the bad part becomes zero, empty or absent, so decoding
// carries on and one pass can report several faults. Reads and probes of plug-in memory go through
// reader_, and no method follows a raw pointer itself.
class Decoder {
public:
    explicit Decoder(std::vector<std::string>& errors) : errors_(errors) {}

    // The where texts grow as decoding descends, so a bad getter in the third property of a class
    // is reported under "class property 2 getter".
    void error(const std::string& where, const std::string& what) { errors_.push_back(where + ": " + what); }

    // One record's bytes, or nothing (and a fault) when they cannot be read.
    // Reserved words must be zero.
    template <const Record& R>
    std::optional<View<R>> record(std::uintptr_t at, bool older, const std::string& where) {
        // Sized for the current layout, which is the larger one. An older record fills only the
        // front, and View copies just that part.
        unsigned char bytes[View<R>::kMaxSize];
        // Only the chosen layout's size is read. Asking for the current size of an older record
        // would run into whatever follows it and could fail at the end of readable memory.
        if (!reader_.read(bytes, at, layout::sizeOf(R, older))) {
            error(where, "unreadable record at " + hexWord(at));
            return std::nullopt;
        }
        View<R> view(bytes, older);
        // The loop stops at the layout's own fields: an older constant has reserved 1 and 2
        // checked, a current one also 3 and 4. A non-zero word is reported, but the record is
        // still returned and decoded.
        for (std::size_t i = 0; i < layout::fieldCount(R, older); ++i)
            if (layout::isReserved(R.fields[i]) && view.at(i) != 0)
                error(where + " " + R.fields[i].name, "is " + hexWord(view.at(i)) + ", not zero");
        return view;
    }

    // The version has to be read alone first, because the size of the whole record depends on it.
    // The class layout serves for modules too, since version is field 0, at offset 0, in both.
    std::optional<std::int32_t> versionWord(std::uintptr_t at, const std::string& where) {
        std::uint32_t version;
        if (!reader_.read(&version, at + layout::offsetOf(kClass, 0), sizeof version)) {
            error(where, "unreadable record at " + hexWord(at));
            return std::nullopt;
        }
        // Signed, so a stray 0xFFFFFFFF becomes -1 and falls below the accepted range in
        // versionReadable().
        return static_cast<std::int32_t>(version);
    }

    // For strings that must be present. Each failure returns an empty string, so only the error
    // list tells a bad string from one that is really empty.
    std::string text(std::uintptr_t s, const std::string& where) {
        if (!s) {
            error(where, "null string");
            return {};
        }
        std::string out;
        // Both failure cases leave the switch and return an empty string, so nothing that out may
        // hold from a failed read gets through.
        switch (reader_.readText(s, out)) {
            case MemoryReader::Text::Read: return out;
            case MemoryReader::Text::Unreadable: error(where, "unreadable string at " + hexWord(s)); break;
            case MemoryReader::Text::Unterminated: error(where, "unterminated string at " + hexWord(s)); break;
        }
        return {};
    }

    // Null means absent here and is no fault. A non-null address that cannot be read gives an
    // empty string and a fault, not nullopt.
    std::optional<std::string> optionalText(std::uintptr_t s, const std::string& where) {
        if (!s) return std::nullopt;
        return text(s, where);
    }

    // A function word as a host would call it; what it cannot call is left out.
    // Accessors may also hold the instance-field marker, all ones at address
    // width.
    std::uintptr_t function(std::uintptr_t value, const std::string& where, bool accessor = false) {
        // Zero means the plug-in supplies no such function, which is allowed and raises no fault.
        if (value == 0) return 0;
        // This has to come before the readability probe, which would otherwise treat the marker as
        // an ordinary address.
        if (accessor && value == kInstanceField) return value;
        // On a 64-bit host the true marker is 0xFFFFFFFFFFFFFFFF, so 0xFFFFFFFF gets a fault that
        // names the mistake instead of the general one below. On a 32-bit host the two are equal
        // and the line above has already returned.
        if (accessor && layout::kHost64 && value == kMarkerAt32Bits) {
            error(where, "marker at 32 bits (0xFFFFFFFF), not all ones");
            return 0;
        }
        if (!reader_.readable(value, 1)) {
            error(where, "unreadable function address " + hexWord(value));
            return 0;
        }
        return value;
    }

    // A pointer word that a host may follow later: null or readable.
    std::uintptr_t pointer(std::uintptr_t value, const std::string& where) {
        // Returns the address unchanged or 0, and probes one byte without reading what is stored
        // there.
        if (value == 0 || reader_.readable(value, 1)) return value;
        error(where, "unreadable pointer " + hexWord(value));
        return 0;
    }

    // True when a list of count records of this stride at array may be walked.
    bool listReadable(std::uintptr_t array, std::int32_t count, std::size_t stride, const std::string& where) {
        // The order of these checks matters: a negative count must be gone before the cast to
        // size_t below, where it would turn into a huge number.
        if (count < 0) {
            error(where, "negative count " + std::to_string(count));
            return false;
        }
        // The limit also keeps the byte count small: 10000 current properties of 96 bytes are
        // 960,000 bytes, far from overflowing even a 32-bit size. A count of exactly 10000 still
        // passes.
        if (count > kPlausibleCount) {
            error(where, "implausible count " + std::to_string(count));
            return false;
        }
        // A null array with count 0 is the normal empty list and passes without a fault.
        if (count > 0 && !array) {
            error(where, "null array with count " + std::to_string(count));
            return false;
        }
        // Even an empty list's pointer must lead somewhere.
        std::size_t bytes = count > 0 ? stride * static_cast<std::size_t>(count) : 1;
        // The whole span is probed at once: three older methods on a 64-bit host are 3 * 32 = 96
        // bytes.
        if (array && !reader_.readable(array, bytes)) {
            error(where, "unreadable array at " + hexWord(array) + " for " + std::to_string(count) + " records");
            return false;
        }
        // False for an empty list as well, so false tells the caller not to walk the list, not
        // that a fault was found.
        return count > 0;
    }

    // Walks a list at the stride of its layout, handing each record's view on;
    // the list is named by where, its records by item and their index.
    template <const Record& R, typename Visit>
    void each(std::uintptr_t array, std::int32_t count, bool older, const std::string& where, const std::string& item,
              Visit visit) {
        // The stride must match the layout the plug-in used. On a 64-bit host a method takes 40
        // bytes now and 32 in the older layout, so the wrong choice would start the second record
        // 8 bytes off.
        const std::size_t stride = layout::sizeOf(R, older);
        if (!listReadable(array, count, stride, where)) return;
        // A record that cannot be read is reported and skipped while the rest are still visited,
        // so positions in the decoded vector can differ from the indices in the fault texts.
        for (std::int32_t i = 0; i < count; ++i) {
            std::string at = item + " " + std::to_string(i);
            if (auto view = record<R>(array + stride * static_cast<std::size_t>(i), older, at)) visit(*view, at);
        }
    }

    // For lists whose records share the list's name: the list "class method" holds "class method
    // 0", "class method 1" and so on.
    template <const Record& R, typename Visit>
    void each(std::uintptr_t array, std::int32_t count, bool older, const std::string& where, Visit visit) {
        each<R>(array, count, older, where, where, visit);
    }

    // The stride is the same in both layouts, as both of an attribute's fields belong to the older
    // one. The callers decide whether the enclosing record has an attribute list at all.
    std::vector<DecodedAttribute> attributes(std::uintptr_t array, std::int32_t count, const std::string& where) {
        std::vector<DecodedAttribute> out;
        each<kAttribute>(
            array, count, false, where + " attributes", where + " attribute",
            [&](const View<kAttribute>& a, const std::string& at) {
                // Braced initialisers are evaluated left to right, so a fault in the name is
                // listed before one in the value.
                out.push_back({text(a.address("name"), at + " name"), text(a.address("value"), at + " value")});
            });
        return out;
    }

    // Serves both the entries of a method list and a method registered on its own.
    DecodedMethod method(const View<kMethod>& m, const std::string& where) {
        DecodedMethod d;
        d.function = function(m.address("function"), where + " function");
        // Not passed as an accessor, so the instance-field marker is not accepted here and is
        // probed like any other address.
        d.setterFunction = function(m.address("setterFunction"), where + " setter function");
        d.declaration = text(m.address("declaration"), where + " declaration");
        d.flags = m.word("flags");
        // An older method ends after flags, its fourth field. The attribute count and array are
        // not part of it, so the list stays empty.
        if (!m.older()) d.attributes = attributes(m.address("attributes"), m.signedWord("attributeCount"), where);
        return d;
    }

    // A member list of a class or module, at the stride its layout implies.
    std::vector<DecodedMethod> methods(std::uintptr_t array, std::int32_t count, bool older, const std::string& where) {
        std::vector<DecodedMethod> out;
        each<kMethod>(array, count, older, where,
                      [&](const View<kMethod>& m, const std::string& at) { out.push_back(method(m, at)); });
        return out;
    }

    std::vector<DecodedProperty> properties(std::uintptr_t array, std::int32_t count, bool older,
                                            const std::string& where) {
        std::vector<DecodedProperty> out;
        // The group may be null, but a null name or type is a fault. The property is kept either
        // way, with the bad text left empty.
        each<kProperty>(array, count, older, where, [&](const View<kProperty>& p, const std::string& at) {
            DecodedProperty d;
            d.group = optionalText(p.address("group"), at + " group");
            d.name = text(p.address("name"), at + " name");
            d.type = text(p.address("type"), at + " type");
            d.flags = p.word("flags");
            // Getter and setter are the two words that may hold the instance-field marker, hence
            // the true argument.
            d.getter = function(p.address("getter"), at + " getter", true);
            d.setter = function(p.address("setter"), at + " setter", true);
            d.param = p.word("param");
            // An older property stops after its tenth field, reserved 9, just before the attribute
            // count.
            if (!older) d.attributes = attributes(p.address("attributes"), p.signedWord("attributeCount"), at);
            out.push_back(std::move(d));
        });
        return out;
    }

    std::vector<DecodedEvent> events(std::uintptr_t array, std::int32_t count, bool older, const std::string& where) {
        std::vector<DecodedEvent> out;
        // The host slot is kept as an address and its contents are not read here. A null slot is
        // accepted.
        each<kEvent>(array, count, older, where, [&](const View<kEvent>& e, const std::string& at) {
            out.push_back({text(e.address("declaration"), at + " declaration"),
                           pointer(e.address("hostSlot"), at + " host slot")});
        });
        return out;
    }

    std::vector<std::string> constants(std::uintptr_t array, std::int32_t count, bool older, const std::string& where) {
        std::vector<std::string> out;
        // The declaration is the one field kept; record() has already checked the reserved words
        // around it.
        each<kConstant>(array, count, older, where, [&](const View<kConstant>& c, const std::string& at) {
            out.push_back(text(c.address("declaration"), at + " declaration"));
        });
        return out;
    }

    // Structures and enums are counted, not decoded: the plug-in registers none.
    template <const Record& R>
    std::int32_t counted(std::uintptr_t array, std::int32_t count, bool older, const std::string& where) {
        // The stride is still needed so that the whole array is probed: two current enums on a
        // 64-bit host are 2 * 56 = 112 bytes. An empty list and a faulty one both give 0, and only
        // the latter adds an error.
        return listReadable(array, count, layout::sizeOf(R, older), where) ? count : 0;
    }

    // Both ends are included. A version outside the range has no known layout, so the callers stop
    // before reading the rest of the record.
    bool versionReadable(std::int32_t version, const std::string& where) {
        if (version >= korvat::versions::kOlderLayoutVersion && version <= korvat::versions::kNewestDefinitionVersion)
            return true;
        error(where, "unknown version word " + std::to_string(version));
        return false;
    }

private:
    // A reference to the caller's list, which must outlive the decoder.
    std::vector<std::string>& errors_;
    MemoryReader reader_;
};

// Fills r in place and returns early when the version or the record cannot be used, leaving the
// remaining members at their defaults. Once the record itself is read, a fault in one member does
// not stop the others.
void decodeClass(Decoder& d, Registration& r, std::uintptr_t at) {
    // The kind's name starts each fault text, so faults in an extension begin with "class
    // extension" and can be told from those of a class.
    const std::string where = kindName(r.kind);
    std::optional<std::int32_t> version = d.versionWord(at, where);
    if (!version) return;
    // Stored before it is checked, so a rejected version still shows in the registration.
    r.version = *version;
    if (!d.versionReadable(r.version, where)) return;
    r.olderLayout = r.version == korvat::versions::kOlderLayoutVersion;
    bool older = r.olderLayout;
    auto record = d.record<kClass>(at, older, where);
    if (!record) return;
    const View<kClass>& c = *record;
    r.name = d.text(c.address("name"), where + " name");
    r.superName = d.optionalText(c.address("superName"), where + " superName");
    r.dataSize = c.signedWord("dataSize");
    r.dataOffset = c.signedWord("dataOffset");
    r.constructor = d.function(c.address("constructor"), where + " constructor");
    r.destructor = d.function(c.address("destructor"), where + " destructor");
    r.flags = c.word("flags");
    r.properties = d.properties(c.address("properties"), c.signedWord("propertyCount"), older, where + " property");
    r.methods = d.methods(c.address("methods"), c.signedWord("methodCount"), older, where + " method");
    r.events = d.events(c.address("events"), c.signedWord("eventCount"), older, where + " event");
    r.constants = d.constants(c.address("constants"), c.signedWord("constantCount"), older, where + " constant");
    if (older) {
        // Words 16 and 17 exist in the older layout but must stay empty.
        if (c.address("attributes") || c.signedWord("attributeCount"))
            d.error(where, "class attributes in the older layout");
    } else {
        r.attributes = d.attributes(c.address("attributes"), c.signedWord("attributeCount"), where);
    }
    // The shared lists are read in both layouts, as their four words are the last of the older
    // layout's 25 fields.
    r.sharedProperties = d.properties(c.address("sharedProperties"), c.signedWord("sharedPropertyCount"), older,
                                      where + " shared property");
    r.sharedMethods =
        d.methods(c.address("sharedMethods"), c.signedWord("sharedMethodCount"), older, where + " shared method");
    // The results are dropped: these two words are checked only so that an unreadable pointer is
    // reported.
    d.pointer(c.address("eventInstances"), where + " event instances");
    d.pointer(c.address("interfaces"), where + " interfaces");
}

// Follows the same steps as decodeClass(): version alone, then layout, then the full record, then
// its lists.
void decodeModule(Decoder& d, Registration& r, std::uintptr_t at) {
    const std::string where = "module";
    std::optional<std::int32_t> version = d.versionWord(at, where);
    if (!version) return;
    r.version = *version;
    if (!d.versionReadable(r.version, where)) return;
    r.olderLayout = r.version == korvat::versions::kOlderLayoutVersion;
    bool older = r.olderLayout;
    auto record = d.record<kModule>(at, older, where);
    if (!record) return;
    const View<kModule>& m = *record;
    r.name = d.text(m.address("name"), where + " name");
    r.methods = d.methods(m.address("methods"), m.signedWord("methodCount"), older, where + " method");
    r.constants = d.constants(m.address("constants"), m.signedWord("constantCount"), older, where + " constant");
    r.properties = d.properties(m.address("properties"), m.signedWord("propertyCount"), older, where + " property");
    // These four words, fields 8 to 11, are the last of the older layout, so both versions have
    // them.
    r.structureCount =
        d.counted<kStructure>(m.address("structures"), m.signedWord("structureCount"), older, where + " structure");
    r.enumCount = d.counted<kEnum>(m.address("enums"), m.signedWord("enumCount"), older, where + " enum");
    // The module flags lie beyond the older layout's twelve words.
    if (!older) r.flags = m.word("flags");
}

// For 32-bit flag words: at most "0xFFFFFFFF", 11 bytes with the terminator. Zero prints as "0x0".
std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

// Function words say what a host would do with them; addresses change with
// every load, so they are left out.
nlohmann::json functionWord(std::uintptr_t value) {
    // A word that function() rejected was stored as 0, so it appears as null here, just like an
    // absent one; the error list holds the difference.
    if (value == 0) return nullptr;
    if (value == kInstanceField) return "instanceField";
    return "function";
}

nlohmann::json toJson(const std::vector<DecodedAttribute>& attributes) {
    // Created as an array explicitly, because a default JSON value is null and an empty list would
    // then print as null instead of [].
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
    // Both arms are wrapped as JSON values because the conditional operator needs a common type.
    // An absent group prints as null, an empty one as "".
    return {{"group", p.group ? nlohmann::json(*p.group) : nlohmann::json(nullptr)},
            {"name", p.name},
            {"type", p.type},
            {"flags", hex(p.flags)},
            {"getter", functionWord(p.getter)},
            {"setter", functionWord(p.setter)},
            {"param", p.param},
            {"attributes", toJson(p.attributes)}};
}

// Overloading picks the toJson() for the item type, so one template serves both methods and
// properties.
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
    // Reached only when the value is none of the four enumerators, as after a cast from a stray
    // integer.
    return "?";
}

// Always returns a registration, however little could be decoded, so callers must look at errors
// to learn whether it is complete. Faults are appended and the list is not cleared, so it can
// gather those of several calls.
Registration decodeRegistration(RegistrationKind kind, const void* record, std::vector<std::string>& errors) {
    Registration r;
    r.kind = kind;
    r.record = record;
    Decoder d(errors);
    if (!record) {
        d.error(kindName(kind), "null record");
        return r;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(record);
    switch (kind) {
        // An extension uses the same record as a class, and only the kind and the fault texts
        // differ.
        case RegistrationKind::Class:
        case RegistrationKind::ClassExtension: decodeClass(d, r, at); break;
        case RegistrationKind::Module: decodeModule(d, r, at); break;
        case RegistrationKind::Method: {
            // A single method is always read in the current layout.
            auto view = d.record<kMethod>(at, false, "method");
            // Leaves methods empty, a case toJson() checks for.
            if (!view) break;
            DecodedMethod m = d.method(*view, "method");
            // The declaration doubles as the registration's name. It must be copied before m is
            // moved into the list below.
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
    // A single method has no version word or layout to show, so it gets just its kind and the
    // method itself.
    if (r.kind == RegistrationKind::Method) {
        // The key is left out when the record could not be read, since front() on an empty vector
        // is undefined.
        if (!r.methods.empty()) out["method"] = toJson(r.methods.front());
        return out;
    }
    out["version"] = r.version;
    out["layout"] = r.olderLayout ? "older" : "current";
    out["name"] = r.name;
    out["flags"] = hex(r.flags);
    // Modules end here; the keys below apply to classes and class extensions.
    if (r.kind == RegistrationKind::Module) {
        out["methods"] = listJson(r.methods);
        out["properties"] = listJson(r.properties);
        out["constants"] = r.constants;
        out["structureCount"] = r.structureCount;
        out["enumCount"] = r.enumCount;
        return out;
    }
    // Null when the record names no super class; an empty string can mean that the text was
    // unreadable.
    out["superName"] = r.superName ? nlohmann::json(*r.superName) : nlohmann::json(nullptr);
    out["dataSize"] = r.dataSize;
    out["dataOffset"] = r.dataOffset;
    out["constructor"] = functionWord(r.constructor);
    out["destructor"] = functionWord(r.destructor);
    out["properties"] = listJson(r.properties);
    out["methods"] = listJson(r.methods);
    // The slot is reduced to "set" or null for the same reason as function words: its address can
    // differ from one load to the next.
    nlohmann::json events = nlohmann::json::array();
    for (const DecodedEvent& e : r.events)
        events.push_back({{"declaration", e.declaration},
                          {"hostSlot", e.hostSlot ? nlohmann::json("set") : nlohmann::json(nullptr)}});
    out["events"] = events;
    out["constants"] = r.constants;
    out["attributes"] = toJson(r.attributes);
    out["sharedProperties"] = listJson(r.sharedProperties);
    out["sharedMethods"] = listJson(r.sharedMethods);
    return out;
}

}  // namespace simhost
