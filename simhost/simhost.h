// The simulated host: a strict stand-in for the Xojo host, written from the
// entry-point contracts alone. It keeps real reference counts, real encodings
// and conversions, decodes registered records by the layout their version
// implies, and records every protocol fault (a double release, a use after
// release, an unknown handle, a record it cannot read) instead of forgiving it.
//
// One SimHost is current at a time; the resolver and every entry point
// dispatch to it. Handles stay valid memory for the SimHost's whole life, so a
// use after release is detected, not a crash.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/entry_points.h"
#include "host/handles.h"
#include "simhost/high_memory.h"
#include "simhost/registrations.h"

namespace simhost {

using korvat::HostObject;
using korvat::HostString;
using korvat::HostStringData;
using korvat::TextEncoding;

// Every name the resolver can answer, in the order of the host's table.
const std::vector<std::string>& entryPointNames();

// The host language's Integer in a host program of this build's width: 32-bit
// in a 32-bit build, 64-bit in a 64-bit one. The simulated host reads and passes every Integer
// (results, arguments, byref variables, instance fields) at this full width,
// so a plug-in that keeps one in 32 bits in a 64-bit build is caught.
using Integer = std::conditional_t<sizeof(void*) == 8, std::int64_t, std::int32_t>;

// Where instance data starts in every object the simulated host makes: non-zero,
// so that code ignoring the registered dataOffset fails.
inline constexpr std::int32_t kDataOffset = 48;

// What the host writes over memory it has given back, so a later read shows.
inline constexpr unsigned char kDeadPattern = 0xDD;

struct SimString {
    static constexpr const char* kKind = "string";
    std::uint64_t id = 0;
    int refs = 0;
    bool alive = true;
    std::string bytes;          // without terminator
    TextEncoding encoding = 0;  // the tag
    HighBytes storage;          // bytes plus a terminator unit, what StringGetCString returns

    std::string label() const { return "string #" + std::to_string(id); }

    // The handle is the record's own address, so it lies in high memory too.
    static void* operator new(std::size_t bytes) { return highAllocate(bytes); }
    static void operator delete(void* record, std::size_t bytes) { highFree(record, bytes); }
};

enum class PropertyType { Integer, String, Boolean, Double, Object };

struct SimClass {
    std::string name;
    bool creatable = true;
    std::map<std::string, PropertyType> properties;
    // Object methods by exact declaration; called with the instance first.
    std::map<std::string, void*> methods;
    std::int32_t dataSize = 0;                  // instance data after kDataOffset
    std::function<void(HostObject)> onCreate;   // runs after allocation
    std::function<void(HostObject)> onDestroy;  // runs when the last reference goes
};

struct PropertyValue {
    PropertyType type = PropertyType::Integer;
    std::int64_t integer = 0;
    double real = 0.0;
    HostString string = nullptr;  // held with the object's own reference
    HostObject object = nullptr;  // held with the object's own reference
};

struct SimObject {
    static constexpr const char* kKind = "object";
    std::uint64_t id = 0;
    int refs = 0;
    bool alive = true;
    std::string className;
    std::map<std::string, PropertyValue> properties;
    HighBytes block;  // header + instance data, in high memory; the handle points at it

    std::string label() const { return "object #" + std::to_string(id) + " (" + className + ")"; }
};

struct RaisedException {
    std::string className;
    std::optional<std::string> message;  // null Message string -> nullopt
    std::int32_t errorNumber = 0;
    bool errorNumberSet = false;
    HostObject object = nullptr;  // the host's own reference, released by the SimHost
};

// Outstanding "PluginGetStringData" records.
struct StringDataRecord {
    std::uint64_t token = 0;
    HostString string = nullptr;
    std::unique_ptr<HighBytes> bytes;  // in high memory; null once disposed
    bool disposed = false;
};

// The records of one kind of handle (strings, objects) by their handle. They
// stay for the SimHost's whole life, so a use after release is found, not a crash.
template <typename Record>
class HandleTable {
public:
    void add(const void* handle, std::unique_ptr<Record> record) {
        index_[handle] = record.get();
        records_.push_back(std::move(record));
    }
    // Released records too; null for a handle the host never made.
    Record* find(const void* handle) const {
        auto it = index_.find(handle);
        return it == index_.end() ? nullptr : it->second;
    }
    // References held; -1 for a handle the host never made.
    int refsOf(const void* handle) const {
        const Record* r = find(handle);
        return r ? r->refs : -1;
    }
    std::size_t live() const {
        std::size_t n = 0;
        for (const auto& r : records_) n += r->alive;
        return n;
    }
    // In the order they were made.
    const std::vector<std::unique_ptr<Record>>& records() const { return records_; }

private:
    std::vector<std::unique_ptr<Record>> records_;
    std::map<const void*, Record*> index_;
};

class SimHost {
public:
    // version: what "REALGetRBVersion" answers; nullopt removes that entry.
    explicit SimHost(std::optional<double> version = 2021.03);
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    static SimHost* current();

    // The resolver to hand to REALPluginMain.
    static void* resolve(const char* name);
    korvat::HostResolver resolver() const { return &SimHost::resolve; }

    // ======== Configuration: what a test sets ========

    std::optional<double> version;
    // Entry points the resolver does not know (by name).
    std::set<std::string> missing;
    // Names answered with null for the first N asks, then found.
    std::map<std::string, int> nullForFirstAsks;
    // PluginGetStringData hands back bytes without a terminator after them.
    bool omitDataTerminator = false;
    // Ways a host may misbehave. A builder given the bytes of one of the
    // host's live strings hands back that string (with a new reference)
    // instead of a new one; PluginGetStringData reports success, and the
    // length, with no bytes.
    bool builderHandsBackSource = false;
    bool stringDataWithoutBytes = false;
    // What LenB answers for every string instead of its byte count: a host
    // program's length no byte count can be (negative, or past 32 bits).
    std::optional<Integer> lenBAnswer;
    // Classes and global methods the host offers.
    std::map<std::string, SimClass> classes;
    std::map<std::string, void*> globalMethods;  // by exact declaration
    void addExceptionClass(const std::string& name);
    // While on, every lock and release of a live string or object is kept in
    // referenceEvents, in order: a test switches it on around one call to see
    // what the plug-in took and gave back inside it, not only the balance after it.
    bool recordReferences = false;

    // ======== The host's services, as its entry points give them ========

    // Strings (the host side holds one reference to what it makes).
    HostString makeString(std::string_view bytes, TextEncoding encoding);
    void lock(HostString string);
    void release(HostString string);
    SimString* find(HostString string, const char* use);  // records a fault when invalid
    // The live string whose own bytes (what StringGetCString gives) these are, or null.
    HostString ownerOfBytes(const char* bytes, std::size_t count) const;
    std::string textOf(HostString string);  // bytes, "" for null
    TextEncoding encodingOf(HostString string);
    // Converts a string's bytes to another encoding (nullopt when impossible).
    std::optional<std::string> convert(HostString string, TextEncoding to);

    // Objects.
    HostObject newObject(const std::string& className);  // null when the class is unknown
    void lock(HostObject object);
    void release(HostObject object);
    SimObject* find(HostObject object, const char* use);
    unsigned char* instanceData(HostObject object);  // handle + kDataOffset
    PropertyValue* property(HostObject object, const std::string& name);

    // Exceptions. Raise as the host does: inside
    // PluginCallFunctionWithExceptionHandler the running plug-in function is
    // ended at once; elsewhere the exception is pending in `raised` until the
    // plug-in returns to the host.
    void raise(HostObject exception);
    // The same, taking over the caller's reference (for host code that made the exception).
    void raiseOwned(HostObject exception);
    // RuntimeRaiseException: the plug-in keeps its own reference; the raise
    // takes effect when it returns.
    void raiseFromPlugin(HostObject exception);
    // PluginCallFunctionWithExceptionHandler: the exception that ended function, or null.
    HostObject callWithExceptionHandler(korvat::host::CallbackWithArgument function, korvat::HostWord argument);
    void clearRaised();  // gives back the host's references

    void fault(std::string message);

    // ======== Observation: what a test reads ========

    // Every name asked of the resolver, in order.
    std::vector<std::string> resolverLog;
    int resolverAsks(const std::string& name) const;
    // Every declaration asked for through REALLoadGlobalMethod / REALLoadObjectMethod.
    std::vector<std::string> globalMethodLookups;
    std::vector<std::string> objectMethodLookups;

    // What the plug-in registered.
    std::optional<std::int32_t> reportedDefinitionVersion;
    std::vector<Registration> registrations;
    const Registration* findRegistration(RegistrationKind kind, const std::string& name) const;

    // Exceptions pending with the host, each holding the host's reference.
    std::vector<RaisedException> raised;

    // Protocol faults, in order.
    std::vector<std::string> faults;

    // References: counts, live handles, and the events while recordReferences is on.
    struct ReferenceEvent {
        const void* handle = nullptr;
        bool lock = false;  // false: a release
    };
    std::vector<ReferenceEvent> referenceEvents;
    int refsOf(HostString string) const { return strings_.refsOf(string); }
    int refsOf(HostObject object) const { return objects_.refsOf(object); }
    std::size_t liveStrings() const { return strings_.live(); }
    std::size_t liveObjects() const { return objects_.live(); }

    // Every "PluginGetStringData" record handed out, by token - 1.
    std::vector<StringDataRecord> stringData;
    std::size_t outstandingStringData() const;

    // Faults plus every string/object/record still referenced, as text ("" when balanced).
    std::string balanceReport() const;

private:
    // The live record of a handle; a fault when it is null, unknown or released.
    template <typename Record>
    Record* findLive(const HandleTable<Record>& table, const void* handle, const char* use);
    // Takes a reference; the record when there was one to take.
    template <typename Record>
    void take(const HandleTable<Record>& table, const void* handle, const char* use);
    // Gives one back; the record when that was its last reference.
    template <typename Record>
    Record* drop(const HandleTable<Record>& table, const void* handle, const char* use);

    // Keeps an exception pending with the host (its reference already taken).
    void recordRaised(HostObject exception);

    HandleTable<SimString> strings_;
    HandleTable<SimObject> objects_;
    // Frames of PluginCallFunctionWithExceptionHandler (innermost last).
    struct HandlerFrame {
        std::jmp_buf jump;
        HostObject exception = nullptr;
    };
    std::vector<HandlerFrame*> handlerFrames_;
    std::uint64_t nextId_ = 1;
    SimHost* previous_ = nullptr;
};

}  // namespace simhost
