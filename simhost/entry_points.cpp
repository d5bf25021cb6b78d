/*
 * Plays the host's side of the plug-in interface: free functions that act on the current SimHost,
 * found by name through entryPointAddress. A call checks its arguments, records misuse as a fault
 * on the SimHost and returns an empty result instead of stopping the program. Records that the
 * plug-in owns are written at the host's own offsets. String data has a fixed order of calls:
 * PluginGetStringData fills a record and keeps its bytes in SimHost::stringData, and
 * PluginDisposeStringData finds them again by token and frees them once. A SimHost must be current
 * throughout, since host() dereferences it untested.
 */
#include "simhost/entry_points.h"

#include <algorithm>
#include <cstring>

#include "host/binding.h"
#include "host/encodings.h"
#include "host/entry_points.h"
#include "simhost/encodings.h"
#include "simhost/memory_probe.h"
#include "simhost/record_layouts.h"
#include "simhost/simhost.h"

namespace simhost {
namespace {

// Written into a record's "host 3" field when it is filled and demanded back on disposal, which
// tells a filled record from one the host never touched. It has the type of an address because the
// field is as wide as one.
constexpr std::uintptr_t kStringDataMagic = 0x53444154;  // "SDAT"

SimHost& host() {
    // Entry points are only reachable through a current host's resolver.
    return *SimHost::current();
}

// A host without a version answers 0.0.
double entryGetVersion() { return host().version.value_or(0.0); }

// A later call overwrites the number of an earlier one.
void entryRegisterPluginVersion(std::int32_t version) { host().reportedDefinitionVersion = version; }

// A 32-bit word of a record the plug-in owns, at the host's offset for it.
template <const layout::Record& R>
void writeWord(void* record, layout::FieldOf<R, layout::Width::Word32> field, std::int32_t value) {
    // memcpy works at whatever offset the host's layout gives, with no need for alignment or for a
    // typed object at that place. The caller must know that the record reaches that far.
    std::memcpy(static_cast<unsigned char*>(record) + layout::offsetOf(R, field.index), &value, sizeof value);
}

// Writes a field as wide as a pointer: eight bytes in a 64-bit build, four in a 32-bit one.
template <const layout::Record& R>
void writeAddress(void* record, layout::FieldOf<R, layout::Width::Address> field, std::uintptr_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + layout::offsetOf(R, field.index), &value, sizeof value);
}

// Copies the bytes without checking the memory, so entryDisposeStringData probes the record before
// its first read.
template <const layout::Record& R>
std::uintptr_t readAddress(const void* record, layout::FieldOf<R, layout::Width::Address> field) {
    std::uintptr_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + layout::offsetOf(R, field.index), sizeof value);
    return value;
}

// The common path of the four registration calls. Errors found while decoding become faults, but
// the decoded registration is stored all the same, so h.registrations holds one item per call with
// a non-null record, in the order of the calls.
void registerRecord(RegistrationKind kind, void* record, const char* entry) {
    SimHost& h = host();
    if (!record) {
        h.fault(std::string(entry) + " called with a null record");
        return;
    }
    // The probe comes first because writing through a bad address would crash. A record that fails
    // it is left unwritten and still goes on to decodeRegistration.
    if (kind == RegistrationKind::Class && readableMemory(record, layout::sizeOf(layout::kClass, true))) {
        // A real host places the instance data behind its own header and says where.
        writeWord<layout::kClass>(record, "dataOffset", kDataOffset);
    }
    std::vector<std::string> errors;
    Registration decoded = decodeRegistration(kind, record, errors);
    // The entry's name is put in front because the four calls share this code, and the fault has
    // to say which one brought the record.
    for (auto& e : errors) h.fault(std::string(entry) + ": " + e);
    h.registrations.push_back(std::move(decoded));
}

// The record types are only declared here: the host reads the bytes behind
// them by its own layouts.
void entryRegisterClass(korvat::ClassDefinition* d) {
    registerRecord(RegistrationKind::Class, d, "PluginRegisterClass");
}
// Takes the same record type as a class, but the other kind keeps registerRecord from writing a
// dataOffset into it.
void entryRegisterClassExtension(korvat::ClassDefinition* d) {
    registerRecord(RegistrationKind::ClassExtension, d, "PluginRegisterClassExtension");
}
void entryRegisterMethod(korvat::MethodDefinition* d) {
    registerRecord(RegistrationKind::Method, d, "PluginRegisterMethod");
}
void entryRegisterModule(korvat::ModuleDefinition* d) {
    registerRecord(RegistrationKind::Module, d, "PluginRegisterModule");
}

// Null bytes with a count of 0 make an empty string; null with a positive count is a fault. The
// negative test has to come before the casts to size_t, where -1 would become a huge length.
HostString buildString(const char* bytes, std::int32_t count, TextEncoding encoding, const char* entry) {
    SimHost& h = host();
    if (count < 0) {
        h.fault(std::string(entry) + " called with a negative count");
        return nullptr;
    }
    if (!bytes && count > 0) {
        h.fault(std::string(entry) + " called with null bytes and a count");
        return nullptr;
    }
    // With this switch on, a string that ownerOfBytes finds for the bytes is handed back itself.
    // It gets one more lock, so that the caller has a reference to give up, as with a new string.
    // Its encoding stays what it was, whatever the caller asked for.
    if (h.builderHandsBackSource && bytes) {
        if (HostString source = h.ownerOfBytes(bytes, static_cast<std::size_t>(count))) {
            h.lock(source);
            return source;
        }
    }
    return h.makeString(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(count)), encoding);
}

HostString entryBuildString(const char* bytes, std::int32_t count) {
    // Bytes without an encoding until REALSetStringEncoding tags them.
    return buildString(bytes, count, korvat::kREALTextEncodingUnknown, "REALBuildString");
}

HostString entryBuildStringWithEncoding(const char* bytes, std::int32_t count, TextEncoding encoding) {
    return buildString(bytes, count, encoding, "REALBuildStringWithEncoding");
}

// Changes the tag and leaves the bytes alone. The terminator is as wide as one unit of the
// encoding, so storage is built anew: three bytes take four with the UTF-8 tag and five with the
// UTF-16 tag. A pointer that StringGetCString gave out earlier must not be relied on afterwards.
void entrySetStringEncoding(HostString s, TextEncoding encoding) {
    if (SimString* string = host().find(s, "REALSetStringEncoding")) {
        string->encoding = encoding;
        std::size_t unit = unitSize(encoding);
        string->storage.assign(string->bytes + std::string(unit, '\0'));
    }
}

// Null converts to null without a fault. A failed conversion is also null, so the caller cannot
// tell the two apart by the result. The source keeps its bytes and encoding, and a success is a
// separate string tagged with the new encoding.
HostString entryConvertString(HostString s, TextEncoding encoding) {
    SimHost& h = host();
    if (!s) return nullptr;
    if (!h.find(s, "REALConvertString")) return nullptr;
    std::optional<std::string> converted = h.convert(s, encoding);
    if (!converted) return nullptr;
    return h.makeString(*converted, encoding);
}

TextEncoding entryGetStringEncoding(HostString s) {
    SimString* string = host().find(s, "REALGetStringEncoding");
    return string ? string->encoding : 0;
}

// Hands out the string's storage, which carries the terminator that bytes lacks. It is no copy, so
// the pointer is good only while the string lives and its storage is not rewritten.
const char* entryStringGetCString(HostString s) {
    SimString* string = host().find(s, "StringGetCString");
    return string ? string->storage.data() : nullptr;
}

// Counts bytes without the terminator, so two UTF-16 units give 4. A null handle is an empty
// string here and no fault. lenBAnswer replaces the count only once the handle has been found, so
// a bad handle gives 0 even with an answer set.
Integer globalLenB(HostString s) {
    if (!s) return 0;
    SimHost& h = host();
    SimString* string = h.find(s, "LenB");
    if (!string) return 0;
    return h.lenBAnswer ? *h.lenBAnswer : static_cast<Integer>(string->bytes.size());
}

// The record is filled at the host's own offsets, not through the plug-in's struct.
bool entryGetStringData(HostString s, TextEncoding encoding, HostStringData* data) {
    SimHost& h = host();
    if (!data) {
        h.fault("PluginGetStringData called with a null record");
        return false;
    }
    // The returns of false all come before the first write, so a failed call leaves the plug-in's
    // record as it was.
    if (!readableMemory(data, layout::sizeOf(layout::kStringData, false))) {
        h.fault("PluginGetStringData called with an unreadable record");
        return false;
    }
    if (!h.find(s, "PluginGetStringData")) return false;
    std::optional<std::string> converted = h.convert(s, encoding);
    if (!converted) return false;
    StringDataRecord record;
    // The token is the position the record is about to take in h.stringData, plus one: the first
    // record gets 1, and 0 stays free for a record never filled. Erasing or reordering entries
    // would make tokens already handed out point to the wrong record.
    record.token = h.stringData.size() + 1;
    record.string = s;
    // Taken before a terminator is added: "ab" as UTF-16 has length 4, while its buffer holds 6
    // bytes.
    std::size_t length = converted->size();
    if (h.omitDataTerminator) {
        // The byte after the text is not a terminator (but is readable).
        record.bytes = std::make_unique<HighBytes>(*converted + "Z");
    } else {
        record.bytes = std::make_unique<HighBytes>(*converted + std::string(unitSize(encoding), '\0'));
    }
    // Only the bytes are dropped. The plug-in then sees a null address beside the length of the
    // text, which can be above zero.
    if (h.stringDataWithoutBytes) record.bytes.reset();
    using layout::kStringData;
    // The buffer belongs to a unique_ptr, so its address stays the same when the record is moved
    // into the vector below and when the vector grows.
    writeAddress<kStringData>(data, "bytes", record.bytes ? reinterpret_cast<std::uintptr_t>(record.bytes->data()) : 0);
    writeWord<kStringData>(data, "length", static_cast<std::int32_t>(length));
    writeAddress<kStringData>(data, "host 2", static_cast<std::uintptr_t>(record.token));
    writeAddress<kStringData>(data, "host 3", kStringDataMagic);
    writeAddress<kStringData>(data, "host 4", 0);
    h.stringData.push_back(std::move(record));
    return true;
}

void entryDisposeStringData(HostStringData* data) {
    SimHost& h = host();
    using layout::kStringData;
    if (!data) {
        h.fault("PluginDisposeStringData called with a null record");
        return;
    }
    if (!readableMemory(data, layout::sizeOf(kStringData, false))) {
        h.fault("PluginDisposeStringData called with an unreadable record");
        return;
    }
    std::uintptr_t token = readAddress<kStringData>(data, "host 2");
    // These tests must pass before the token is used as an index. Token 0 would wrap around to a
    // huge index, and one above the size would lie past the end; with two records handed out, only
    // 1 and 2 go on.
    if (readAddress<kStringData>(data, "host 3") != kStringDataMagic || token == 0 || token > h.stringData.size()) {
        h.fault("PluginDisposeStringData called with a record the host never filled");
        return;
    }
    StringDataRecord& record = h.stringData[token - 1];
    if (record.disposed) {
        h.fault("PluginDisposeStringData called twice for one record");
        return;
    }
    const std::uintptr_t handedOut = record.bytes ? reinterpret_cast<std::uintptr_t>(record.bytes->data()) : 0;
    // A changed address is reported but does not end the call. What is freed is the host's own
    // buffer, found by token, and not whatever the plug-in's record points to. For a record filled
    // without bytes, the address expected is 0.
    if (readAddress<kStringData>(data, "bytes") != handedOut)
        h.fault("PluginDisposeStringData: the record's bytes were changed");
    // The entry stays in the vector, since tokens are positions in it, and this flag is how a
    // second call for the same record is recognised.
    record.disposed = true;
    // Poison what the plug-in might still read, then free it.
    if (record.bytes) std::fill(record.bytes->begin(), record.bytes->end(), static_cast<char>(kDeadPattern));
    record.bytes.reset();
}

// Reference entry points: a null handle is a protocol fault, not a no-op.
template <typename Handle, bool lock>
void referenceEntry(Handle handle, const char* entry) {
    if (!handle) {
        host().fault(std::string(entry) + " called with null");
        return;
    }
    // Both branches are compiled for either handle type, so SimHost must offer lock and release
    // for strings and for objects.
    if (lock)
        host().lock(handle);
    else
        host().release(handle);
}

// The four wrappers fix the handle type, the direction and the name used in a fault; they are
// plain functions so that the table can take their addresses.
void entryLockString(HostString s) { referenceEntry<HostString, true>(s, "REALLockString"); }
void entryUnlockString(HostString s) { referenceEntry<HostString, false>(s, "REALUnlockString"); }
void entryLockObject(HostObject o) { referenceEntry<HostObject, true>(o, "REALLockObject"); }
void entryUnlockObject(HostObject o) { referenceEntry<HostObject, false>(o, "REALUnlockObject"); }

HostObject entryNewInstance(const char* className) {
    SimHost& h = host();
    if (!className) {
        h.fault("PluginNewInstance called with a null class name");
        return nullptr;
    }
    auto it = h.classes.find(className);
    // An unknown class and one not marked creatable give null without a fault; only a null name
    // counts as misuse.
    if (it == h.classes.end() || !it->second.creatable) return nullptr;
    return h.newObject(className);
}

void* entryLoadObjectMethod(HostObject o, const char* declaration) {
    SimHost& h = host();
    SimObject* object = h.find(o, "REALLoadObjectMethod");
    if (!object) return nullptr;
    if (!declaration) {
        h.fault("REALLoadObjectMethod called with a null declaration");
        return nullptr;
    }
    // Noted before the search, so the list also holds declarations that were not found.
    h.objectMethodLookups.push_back(declaration);
    auto c = h.classes.find(object->className);
    if (c == h.classes.end()) return nullptr;
    auto m = c->second.methods.find(declaration);
    return m == c->second.methods.end() ? nullptr : m->second;
}

void* entryLoadGlobalMethod(const void* first, const char* declaration) {
    SimHost& h = host();
    // A fault, but the lookup still goes on; a null declaration ends it.
    if (first) h.fault("REALLoadGlobalMethod called with a non-null first argument");
    if (!declaration) {
        h.fault("REALLoadGlobalMethod called with a null declaration");
        return nullptr;
    }
    h.globalMethodLookups.push_back(declaration);
    auto m = h.globalMethods.find(declaration);
    return m == h.globalMethods.end() ? nullptr : m->second;
}

// Finds the property for a setter, or null if it cannot be set. A missing property or one of
// another type is a plain refusal with no fault recorded here, and the setter returns false. Types
// must match exactly: an integer is not converted for a string property.
PropertyValue* settableProperty(HostObject o, const char* name, PropertyType type, const char* entry) {
    SimHost& h = host();
    SimObject* object = h.find(o, entry);
    if (!object) return nullptr;
    if (!name) {
        h.fault(std::string(entry) + " called with a null property name");
        return nullptr;
    }
    PropertyValue* value = h.property(o, name);
    if (!value || value->type != type) return nullptr;
    return value;
}

// Stands in the table under two names, REALSetPropValueInteger and REALSetPropValueInt. Its faults
// carry the first name whichever of them was called.
bool entrySetPropInteger(HostObject o, const char* name, Integer value) {
    PropertyValue* p = settableProperty(o, name, PropertyType::Integer, "REALSetPropValueInteger");
    if (!p) return false;
    p->integer = value;
    return true;
}

// The property holds a reference of its own to its string. Null is a valid value and clears the
// property; a handle that find rejects leaves the old value in place.
bool entrySetPropString(HostObject o, const char* name, HostString value) {
    SimHost& h = host();
    PropertyValue* p = settableProperty(o, name, PropertyType::String, "REALSetPropValueString");
    if (!p) return false;
    if (value) {
        if (!h.find(value, "REALSetPropValueString")) return false;
        // Locked before the old value is released: when both are the same string and the property
        // has the last reference, releasing first could destroy it while it is being stored.
        h.lock(value);
    }
    if (p->string) h.release(p->string);
    p->string = value;
    return true;
}

void entryRaiseException(HostObject o) {
    SimHost& h = host();
    // For an object that find rejects nothing is raised, and the call returns to the plug-in.
    if (h.find(o, "RuntimeRaiseException")) h.raiseFromPlugin(o);
}

HostObject entryCallWithHandler(korvat::host::CallbackWithArgument function, korvat::HostWord argument) {
    SimHost& h = host();
    // Stopped here because the handler would otherwise have a null function to call.
    if (!function) {
        h.fault("PluginCallFunctionWithExceptionHandler called with a null function");
        return nullptr;
    }
    return h.callWithExceptionHandler(function, argument);
}

HostString entryPathFromFolderItem(HostObject o) {
    SimHost& h = host();
    if (!o) {
        h.fault("REALpathFromFolderItem called with null");
        return nullptr;
    }
    SimObject* object = h.find(o, "REALpathFromFolderItem");
    if (!object) return nullptr;
    PropertyValue* path = h.property(o, "NativePath");
    if (!path || !path->string) return nullptr;
    // Makes a new string instead of returning the property's own handle, so the caller can unlock
    // the result without taking away the reference that the property holds.
    return h.makeString(h.textOf(path->string), h.encodingOf(path->string));
}

// name points to a string literal made by KORVAT_SIM_ENTRY, so nobody has to free it. address has
// lost its function type, which entry() compares before the cast.
struct EntryPoint {
    const char* name;
    void* address;
};

// The simulated host's function for a name of the plug-in's table of entry
// points, which must have the host's signature for it: a function whose
// parameter or result has another width or type does not compile. The
// records the host decodes by its own layouts it takes as plain addresses.
template <typename T>
struct AsHostTakesIt {
    using type = T;
};
// Lets a host function declare void* where the signature has this record pointer. Types without a
// specialization map to themselves and must match exactly.
template <>
struct AsHostTakesIt<korvat::ClassDefinition*> {
    using type = void*;
};
template <>
struct AsHostTakesIt<korvat::MethodDefinition*> {
    using type = void*;
};
template <>
struct AsHostTakesIt<korvat::ModuleDefinition*> {
    using type = void*;
};
template <>
struct AsHostTakesIt<HostStringData*> {
    using type = void*;
};
// Left without a body, so a signature that is not a function pointer does not compile.
template <typename Signature>
struct HostSide;
// Replaces the parameters one by one and keeps the result type: a parameter of type
// HostStringData* becomes void*, while HostString stays as it is.
template <typename Result, typename... Parameters>
struct HostSide<Result (*)(Parameters...)> {
    using type = Result (*)(typename AsHostTakesIt<Parameters>::type...);
};

template <typename Signature, typename Function>
constexpr EntryPoint entry(const char* name, Function function) {
    // Has to happen before the cast below, which discards the type. A parameter of the wrong width
    // would otherwise show up only when a plug-in makes the call.
    static_assert(std::is_same_v<Signature, Function> || std::is_same_v<typename HostSide<Signature>::type, Function>,
                  "not the host's signature for this entry point");
    return {name, reinterpret_cast<void*>(function)};
}
// The one name is used both to pick the signature and as the text to search for, so a row cannot
// pair a name with the signature of another.
#define KORVAT_SIM_ENTRY(name, function) entry<korvat::host::signature::name>(#name, &function)

// The rows are first an array, because the static_assert needs their number at compile time, and
// are then copied once into the vector that callers share.
const std::vector<EntryPoint>& entryPoints() {
    static const EntryPoint table[] = {
        KORVAT_SIM_ENTRY(REALGetRBVersion, entryGetVersion),
        KORVAT_SIM_ENTRY(RegisterPluginVersion, entryRegisterPluginVersion),
        KORVAT_SIM_ENTRY(PluginRegisterClass, entryRegisterClass),
        KORVAT_SIM_ENTRY(PluginRegisterClassExtension, entryRegisterClassExtension),
        KORVAT_SIM_ENTRY(PluginRegisterMethod, entryRegisterMethod),
        KORVAT_SIM_ENTRY(PluginRegisterModule, entryRegisterModule),
        KORVAT_SIM_ENTRY(REALBuildString, entryBuildString),
        KORVAT_SIM_ENTRY(REALBuildStringWithEncoding, entryBuildStringWithEncoding),
        KORVAT_SIM_ENTRY(REALSetStringEncoding, entrySetStringEncoding),
        KORVAT_SIM_ENTRY(REALConvertString, entryConvertString),
        KORVAT_SIM_ENTRY(REALGetStringEncoding, entryGetStringEncoding),
        KORVAT_SIM_ENTRY(StringGetCString, entryStringGetCString),
        KORVAT_SIM_ENTRY(PluginGetStringData, entryGetStringData),
        KORVAT_SIM_ENTRY(PluginDisposeStringData, entryDisposeStringData),
        KORVAT_SIM_ENTRY(REALLockString, entryLockString),
        KORVAT_SIM_ENTRY(REALUnlockString, entryUnlockString),
        KORVAT_SIM_ENTRY(REALLockObject, entryLockObject),
        KORVAT_SIM_ENTRY(REALUnlockObject, entryUnlockObject),
        KORVAT_SIM_ENTRY(PluginNewInstance, entryNewInstance),
        KORVAT_SIM_ENTRY(REALLoadObjectMethod, entryLoadObjectMethod),
        KORVAT_SIM_ENTRY(REALLoadGlobalMethod, entryLoadGlobalMethod),
        KORVAT_SIM_ENTRY(REALSetPropValueInteger, entrySetPropInteger),
        KORVAT_SIM_ENTRY(REALSetPropValueInt, entrySetPropInteger),
        KORVAT_SIM_ENTRY(REALSetPropValueString, entrySetPropString),
        KORVAT_SIM_ENTRY(RuntimeRaiseException, entryRaiseException),
        KORVAT_SIM_ENTRY(PluginCallFunctionWithExceptionHandler, entryCallWithHandler),
        KORVAT_SIM_ENTRY(REALpathFromFolderItem, entryPathFromFolderItem),
    };
    // Every name of the table once: with the signature checks above, exactly the table.
    static_assert(std::size(table) == korvat::host::kEntryNameCount, "an entry point is missing or doubled");
    static const std::vector<EntryPoint> entries(std::begin(table), std::end(table));
    return entries;
}

}  // namespace

// In the order of the host's table, each older name after its entry.
const std::vector<std::string>& entryPointNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
// Used inside the block that KORVAT_NAME opens, where entry is the current name as a string. Pairs
// that belong to other names fail the comparison and add nothing.
#define KORVAT_OLDER(name, older) \
    if (entry == #name) n.push_back(#older);
// Runs through the whole list of older names for every entry, which puts the matching ones
// directly behind it. The braces give each expansion an entry variable of its own.
#define KORVAT_NAME(kind, name, result, params, args, missing) \
    {                                                          \
        const std::string entry = #name;                       \
        n.push_back(entry);                                    \
        KORVAT_HOST_OLDER_NAMES(KORVAT_OLDER)                  \
    }
        KORVAT_HOST_ENTRY_POINTS(KORVAT_NAME)
#undef KORVAT_NAME
#undef KORVAT_OLDER
        return n;
    }();
    return names;
}

// Searches the table for the exact name. An older name is not translated to its present entry
// here, so without a row of its own it gives null.
void* entryPointAddress(const std::string& name) {
    for (const EntryPoint& e : entryPoints())
        if (name == e.name) return e.address;
    return nullptr;
}

// LenB has no row in the table, so entryPointAddress does not find it. Going through entry() gives
// it the same signature check before only the address is kept.
void* lenBMethod() { return entry<korvat::host::signature::LenB>("LenB", &globalLenB).address; }

}  // namespace simhost
