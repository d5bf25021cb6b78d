#include "simhost/simhost.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "host/binding.h"
#include "host/encodings.h"
#include "host/entry_points.h"
#include "simhost/encodings.h"
#include "simhost/memory_probe.h"
#include "simhost/record_layouts.h"

namespace simhost {
namespace {

SimHost* currentHost = nullptr;

constexpr unsigned char kHeaderPattern = 0xA5;
constexpr unsigned char kDeadPattern = 0xDD;
constexpr std::uintptr_t kStringDataMagic = 0x53444154;  // "SDAT"

SimHost& host() {
    // Entry points are only reachable through a current host's resolver.
    return *currentHost;
}

std::string hexAddress(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// ---- entry points, as the plug-in calls them ----

double entryGetVersion() { return host().version.value_or(0.0); }

void entryRegisterPluginVersion(std::int32_t version) { host().reportedDefinitionVersion = version; }

// A 32-bit word of a record the plug-in owns, at the host's offset for it.
template <const layout::Record& R>
void writeWord(void* record, layout::FieldOf<R, layout::Width::Word32> field, std::int32_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + layout::offsetOf(R, field.index), &value, sizeof value);
}

template <const layout::Record& R>
void writeAddress(void* record, layout::FieldOf<R, layout::Width::Address> field, std::uintptr_t value) {
    std::memcpy(static_cast<unsigned char*>(record) + layout::offsetOf(R, field.index), &value, sizeof value);
}

template <const layout::Record& R>
std::uintptr_t readAddress(const void* record, layout::FieldOf<R, layout::Width::Address> field) {
    std::uintptr_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + layout::offsetOf(R, field.index), sizeof value);
    return value;
}

void registerRecord(RegistrationKind kind, void* record, const char* entry) {
    SimHost& h = host();
    if (!record) {
        h.fault(std::string(entry) + " called with a null record");
        return;
    }
    if (kind == RegistrationKind::Class && readableMemory(record, layout::sizeOf(layout::kClass, true))) {
        // A real host places the instance data behind its own header and says where.
        writeWord<layout::kClass>(record, "dataOffset", kDataOffset);
    }
    std::vector<std::string> errors;
    Registration decoded = decodeRegistration(kind, record, errors);
    for (auto& e : errors) h.fault(std::string(entry) + ": " + e);
    h.registrations.push_back(std::move(decoded));
}

// The record types are only declared here: the host reads the bytes behind
// them by its own layouts.
void entryRegisterClass(korvat::ClassDefinition* d) {
    registerRecord(RegistrationKind::Class, d, "PluginRegisterClass");
}
void entryRegisterClassExtension(korvat::ClassDefinition* d) {
    registerRecord(RegistrationKind::ClassExtension, d, "PluginRegisterClassExtension");
}
void entryRegisterMethod(korvat::MethodDefinition* d) {
    registerRecord(RegistrationKind::Method, d, "PluginRegisterMethod");
}
void entryRegisterModule(korvat::ModuleDefinition* d) {
    registerRecord(RegistrationKind::Module, d, "PluginRegisterModule");
}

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
    return h.makeString(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(count)), encoding);
}

HostString entryBuildString(const char* bytes, std::int32_t count) {
    // Bytes without an encoding until REALSetStringEncoding tags them.
    return buildString(bytes, count, korvat::kREALTextEncodingUnknown, "REALBuildString");
}

HostString entryBuildStringWithEncoding(const char* bytes, std::int32_t count, TextEncoding encoding) {
    return buildString(bytes, count, encoding, "REALBuildStringWithEncoding");
}

void entrySetStringEncoding(HostString s, TextEncoding encoding) {
    if (SimString* string = host().find(s, "REALSetStringEncoding")) {
        string->encoding = encoding;
        std::size_t unit = unitSize(encoding);
        string->storage.assign(string->bytes + std::string(unit, '\0'));
    }
}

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

const char* entryStringGetCString(HostString s) {
    SimString* string = host().find(s, "StringGetCString");
    return string ? string->storage.data() : nullptr;
}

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
    if (!readableMemory(data, layout::sizeOf(layout::kStringData, false))) {
        h.fault("PluginGetStringData called with an unreadable record");
        return false;
    }
    if (!h.find(s, "PluginGetStringData")) return false;
    std::optional<std::string> converted = h.convert(s, encoding);
    if (!converted) return false;
    StringDataRecord record;
    record.token = h.stringData.size() + 1;
    record.string = s;
    std::size_t length = converted->size();
    if (h.omitDataTerminator) {
        // The byte after the text is not a terminator (but is readable).
        record.bytes = std::make_unique<HighBytes>(*converted + "Z");
    } else {
        record.bytes = std::make_unique<HighBytes>(*converted + std::string(unitSize(encoding), '\0'));
    }
    using layout::kStringData;
    writeAddress<kStringData>(data, "bytes", reinterpret_cast<std::uintptr_t>(record.bytes->data()));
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
    if (readAddress<kStringData>(data, "host 3") != kStringDataMagic || token == 0 || token > h.stringData.size()) {
        h.fault("PluginDisposeStringData called with a record the host never filled");
        return;
    }
    StringDataRecord& record = h.stringData[token - 1];
    if (record.disposed) {
        h.fault("PluginDisposeStringData called twice for one record");
        return;
    }
    if (readAddress<kStringData>(data, "bytes") != reinterpret_cast<std::uintptr_t>(record.bytes->data()))
        h.fault("PluginDisposeStringData: the record's bytes were changed");
    record.disposed = true;
    // Poison what the plug-in might still read, then free it.
    std::fill(record.bytes->begin(), record.bytes->end(), static_cast<char>(kDeadPattern));
    record.bytes.reset();
}

// Reference entry points: a null handle is a protocol fault, not a no-op.
template <typename Handle, bool lock>
void referenceEntry(Handle handle, const char* entry) {
    if (!handle) {
        host().fault(std::string(entry) + " called with null");
        return;
    }
    if (lock)
        host().lock(handle);
    else
        host().release(handle);
}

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
    h.objectMethodLookups.push_back(declaration);
    auto c = h.classes.find(object->className);
    if (c == h.classes.end()) return nullptr;
    auto m = c->second.methods.find(declaration);
    return m == c->second.methods.end() ? nullptr : m->second;
}

void* entryLoadGlobalMethod(const void* first, const char* declaration) {
    SimHost& h = host();
    if (first) h.fault("REALLoadGlobalMethod called with a non-null first argument");
    if (!declaration) {
        h.fault("REALLoadGlobalMethod called with a null declaration");
        return nullptr;
    }
    h.globalMethodLookups.push_back(declaration);
    auto m = h.globalMethods.find(declaration);
    return m == h.globalMethods.end() ? nullptr : m->second;
}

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

bool entrySetPropInteger(HostObject o, const char* name, Integer value) {
    PropertyValue* p = settableProperty(o, name, PropertyType::Integer, "REALSetPropValueInteger");
    if (!p) return false;
    p->integer = value;
    return true;
}

bool entrySetPropString(HostObject o, const char* name, HostString value) {
    SimHost& h = host();
    PropertyValue* p = settableProperty(o, name, PropertyType::String, "REALSetPropValueString");
    if (!p) return false;
    if (value) {
        if (!h.find(value, "REALSetPropValueString")) return false;
        h.lock(value);
    }
    if (p->string) h.release(p->string);
    p->string = value;
    return true;
}

void entryRaiseException(HostObject o) {
    SimHost& h = host();
    if (h.find(o, "RuntimeRaiseException")) h.raiseFromPlugin(o);
}

HostObject entryCallWithHandler(korvat::host::CallbackWithArgument function, korvat::HostWord argument) {
    SimHost& h = host();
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
    return h.makeString(h.textOf(path->string), h.encodingOf(path->string));
}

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
template <typename Signature>
struct HostSide;
template <typename Result, typename... Parameters>
struct HostSide<Result (*)(Parameters...)> {
    using type = Result (*)(typename AsHostTakesIt<Parameters>::type...);
};

template <typename Signature, typename Function>
constexpr EntryPoint entry(const char* name, Function function) {
    static_assert(std::is_same_v<Signature, Function> || std::is_same_v<typename HostSide<Signature>::type, Function>,
                  "not the host's signature for this entry point");
    return {name, reinterpret_cast<void*>(function)};
}
#define KORVAT_SIM_ENTRY(name, function) entry<korvat::host::signature::name>(#name, &function)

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
#define KORVAT_OLDER(name, older) \
    if (entry == #name) n.push_back(#older);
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

SimHost::SimHost(std::optional<double> v) : version(v) {
    previous_ = currentHost;
    currentHost = this;
    for (const char* name : {"RuntimeException", "OutOfMemoryException", "OutOfBoundsException", "IllegalCastException",
                             "PlatformNotSupportedException"})
        addExceptionClass(name);
    classes["FolderItem"].name = "FolderItem";
    classes["FolderItem"].properties["NativePath"] = PropertyType::String;
    classes["Window"].name = "Window";
    classes["DesktopWindow"].name = "DesktopWindow";
    globalMethods[korvat::host::declarationOfLenB] = entry<korvat::host::signature::LenB>("LenB", &globalLenB).address;
}

SimHost::~SimHost() {
    clearRaised();
    currentHost = previous_;
}

SimHost* SimHost::current() { return currentHost; }

void* SimHost::resolve(const char* name) {
    SimHost* h = currentHost;
    if (!h) return nullptr;
    if (!name) {
        h->fault("resolver called with a null name");
        return nullptr;
    }
    h->resolverLog.push_back(name);
    std::string n = name;
    if (h->missing.count(n)) return nullptr;
    if (n == "REALGetRBVersion" && !h->version) return nullptr;
    if (auto it = h->nullForFirstAsks.find(n); it != h->nullForFirstAsks.end() && it->second > 0) {
        --it->second;
        return nullptr;
    }
    for (const EntryPoint& e : entryPoints())
        if (n == e.name) return e.address;
    return nullptr;
}

int SimHost::resolverAsks(const std::string& name) const {
    return static_cast<int>(std::count(resolverLog.begin(), resolverLog.end(), name));
}

void SimHost::fault(std::string message) { faults.push_back(std::move(message)); }

// ---- strings ----

// ---- handles of every kind ----

template <typename Record>
Record* SimHost::findLive(const HandleTable<Record>& table, const void* handle, const char* use) {
    const std::string kind = Record::kKind;
    if (!handle) {
        fault(std::string(use) + ": null " + kind + " handle");
        return nullptr;
    }
    Record* record = table.find(handle);
    if (!record) {
        fault(std::string(use) + ": unknown " + kind + " handle " + hexAddress(handle));
        return nullptr;
    }
    if (!record->alive) {
        fault(std::string(use) + ": " + record->label() + " used after its release");
        return nullptr;
    }
    return record;
}

template <typename Record>
void SimHost::take(const HandleTable<Record>& table, const void* handle, const char* use) {
    Record* record = findLive(table, handle, use);
    if (!record) return;
    if (recordReferences) referenceEvents.push_back({handle, true});
    ++record->refs;
}

template <typename Record>
Record* SimHost::drop(const HandleTable<Record>& table, const void* handle, const char* use) {
    Record* record = findLive(table, handle, use);
    if (!record) return nullptr;
    if (recordReferences) referenceEvents.push_back({handle, false});
    return --record->refs == 0 ? record : nullptr;
}

// ---- strings ----

HostString SimHost::makeString(std::string_view bytes, TextEncoding encoding) {
    auto s = std::make_unique<SimString>();
    s->id = nextId_++;
    s->refs = 1;
    s->bytes.assign(bytes.data(), bytes.size());
    s->encoding = encoding;
    s->storage.assign(s->bytes + std::string(unitSize(encoding), '\0'));
    auto handle = reinterpret_cast<HostString>(s.get());
    strings_.add(handle, std::move(s));
    return handle;
}

SimString* SimHost::find(HostString handle, const char* use) { return findLive(strings_, handle, use); }

void SimHost::lock(HostString handle) { take(strings_, handle, "lock string"); }

void SimHost::release(HostString handle) {
    if (SimString* s = drop(strings_, handle, "release string")) {
        s->alive = false;
        std::fill(s->storage.begin(), s->storage.end(), static_cast<char>(kDeadPattern));
    }
}

std::string SimHost::textOf(HostString handle) {
    if (!handle) return {};
    SimString* s = find(handle, "textOf");
    return s ? s->bytes : std::string();
}

TextEncoding SimHost::encodingOf(HostString handle) {
    SimString* s = find(handle, "encodingOf");
    return s ? s->encoding : 0;
}

std::optional<std::string> SimHost::convert(HostString handle, TextEncoding to) {
    SimString* s = find(handle, "convert");
    if (!s) return std::nullopt;
    if (s->encoding == to) return s->bytes;
    return convertText(s->bytes, s->encoding, to);
}

// ---- objects ----

void SimHost::addExceptionClass(const std::string& name) {
    SimClass& c = classes[name];
    c.name = name;
    c.properties["Message"] = PropertyType::String;
    c.properties["ErrorNumber"] = PropertyType::Integer;
}

HostObject SimHost::newObject(const std::string& className) {
    auto c = classes.find(className);
    if (c == classes.end()) return nullptr;
    auto o = std::make_unique<SimObject>();
    o->id = nextId_++;
    o->refs = 1;
    o->className = className;
    o->block = HighBytes(kDataOffset + static_cast<std::size_t>(std::max(c->second.dataSize, 0)));
    std::fill(o->block.begin(), o->block.begin() + kDataOffset, static_cast<char>(kHeaderPattern));
    for (auto& [name, type] : c->second.properties) o->properties[name].type = type;
    auto handle = reinterpret_cast<HostObject>(o->block.data());
    objects_.add(handle, std::move(o));
    if (c->second.onCreate) c->second.onCreate(handle);
    return handle;
}

SimObject* SimHost::find(HostObject handle, const char* use) { return findLive(objects_, handle, use); }

void SimHost::lock(HostObject handle) { take(objects_, handle, "lock object"); }

void SimHost::release(HostObject handle) {
    SimObject* o = drop(objects_, handle, "release object");
    if (!o) return;
    auto c = classes.find(o->className);
    if (c != classes.end() && c->second.onDestroy) c->second.onDestroy(handle);
    o->alive = false;
    for (auto& [name, value] : o->properties) {
        if (value.string) release(value.string);
        if (value.object) release(value.object);
        value.string = nullptr;
        value.object = nullptr;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(kDataOffset); ++i)
        if (static_cast<unsigned char>(o->block.data()[i]) != kHeaderPattern) {
            fault("object #" + std::to_string(o->id) + " (" + o->className + "): host header overwritten");
            break;
        }
    std::fill(o->block.begin(), o->block.end(), static_cast<char>(kDeadPattern));
}

unsigned char* SimHost::instanceData(HostObject handle) {
    SimObject* o = find(handle, "instanceData");
    return o ? reinterpret_cast<unsigned char*>(o->block.data()) + kDataOffset : nullptr;
}

PropertyValue* SimHost::property(HostObject handle, const std::string& name) {
    SimObject* o = find(handle, "property");
    if (!o) return nullptr;
    auto it = o->properties.find(name);
    return it == o->properties.end() ? nullptr : &it->second;
}

void SimHost::raise(HostObject exception) {
    lock(exception);
    raiseOwned(exception);
}

void SimHost::raiseOwned(HostObject exception) {
    SimObject* o = find(exception, "raise");
    if (!o) return;
    if (!handlerFrames_.empty()) {
        HandlerFrame* frame = handlerFrames_.back();
        if (frame->exception) release(frame->exception);
        frame->exception = exception;
        std::longjmp(frame->jump, 1);
    }
    recordRaised(exception);
}

void SimHost::recordRaised(HostObject exception) {
    SimObject* o = find(exception, "raise");
    if (!o) return;
    raised.push_back({});
    RaisedException& r = raised.back();
    r.object = exception;
    r.className = o->className;
    if (PropertyValue* m = property(exception, "Message"); m && m->string) r.message = textOf(m->string);
    if (PropertyValue* n = property(exception, "ErrorNumber")) {
        r.errorNumber = static_cast<std::int32_t>(n->integer);
        r.errorNumberSet = true;
    }
}

void SimHost::raiseFromPlugin(HostObject exception) {
    lock(exception);
    if (!handlerFrames_.empty()) {
        // The first exception of a handler frame ends it when the plug-in returns.
        HandlerFrame* frame = handlerFrames_.back();
        if (frame->exception)
            release(exception);
        else
            frame->exception = exception;
        return;
    }
    recordRaised(exception);
}

HostObject SimHost::callWithExceptionHandler(korvat::host::CallbackWithArgument function, korvat::HostWord argument) {
    HandlerFrame frame;
    handlerFrames_.push_back(&frame);
    if (setjmp(frame.jump) == 0) function(argument);
    handlerFrames_.pop_back();
    return frame.exception;
}

void SimHost::clearRaised() {
    for (auto& r : raised)
        if (r.object) release(r.object);
    raised.clear();
}

std::size_t SimHost::outstandingStringData() const {
    return static_cast<std::size_t>(
        std::count_if(stringData.begin(), stringData.end(), [](const StringDataRecord& r) { return !r.disposed; }));
}

const Registration* SimHost::findRegistration(RegistrationKind kind, const std::string& name) const {
    for (const Registration& r : registrations)
        if (r.kind == kind && r.name == name) return &r;
    return nullptr;
}

std::string SimHost::balanceReport() const {
    std::ostringstream out;
    for (const std::string& f : faults) out << "fault: " << f << "\n";
    for (const auto& s : strings_.records())
        if (s->alive)
            out << "string #" << s->id << " \"" << s->bytes << "\" still has " << s->refs << " reference(s)\n";
    for (const auto& o : objects_.records())
        if (o->alive)
            out << "object #" << o->id << " (" << o->className << ") still has " << o->refs << " reference(s)\n";
    for (const auto& r : stringData)
        if (!r.disposed) out << "string data record " << r.token << " never disposed\n";
    return out.str();
}

}  // namespace simhost
