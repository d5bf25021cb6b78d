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
// on x86, 64-bit on x64. The simulated host reads and passes every Integer
// (results, arguments, byref variables, instance fields) at this full width,
// so a plug-in that keeps one in 32 bits on x64 is caught.
using Integer = std::conditional_t<sizeof(void*) == 8, std::int64_t, std::int32_t>;

// Where instance data starts in every object the simulated host makes: non-zero,
// so that code ignoring the registered dataOffset fails.
inline constexpr std::int32_t kDataOffset = 48;

struct SimString {
    std::uint64_t id = 0;
    int refs = 0;
    bool alive = true;
    std::string bytes;           // without terminator
    TextEncoding encoding = 0;   // the tag
    HighBytes storage;           // bytes plus a terminator unit, what StringGetCString returns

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
    std::int32_t dataSize = 0;                    // instance data after kDataOffset
    std::function<void(HostObject)> onCreate;    // runs after allocation
    std::function<void(HostObject)> onDestroy;   // runs when the last reference goes
};

struct PropertyValue {
    PropertyType type = PropertyType::Integer;
    std::int64_t integer = 0;
    double real = 0.0;
    HostString string = nullptr;  // held with the object's own reference
    HostObject object = nullptr;  // held with the object's own reference
};

struct SimObject {
    std::uint64_t id = 0;
    int refs = 0;
    bool alive = true;
    std::string className;
    std::map<std::string, PropertyValue> properties;
    HighBytes block;  // header + instance data, in high memory; the handle points at it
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
    HighBytes* bytes = nullptr;  // in high memory; null once disposed
    bool disposed = false;
};

class SimHost {
public:
    // version: what "REALGetRBVersion" answers; nullopt removes that entry.
    explicit SimHost(std::optional<double> version = 2021.03);
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    static SimHost* current();

    // ---- scenario configuration ----
    std::optional<double> version;
    // Entry points the resolver does not know (by name).
    std::set<std::string> missing;
    // Names answered with null for the first N asks, then found.
    std::map<std::string, int> nullForFirstAsks;
    // PluginGetStringData hands back bytes without a terminator after them.
    bool omitDataTerminator = false;
    // Classes and global methods the host offers.
    std::map<std::string, SimClass> classes;
    std::map<std::string, void*> globalMethods;  // by exact declaration
    // Every declaration asked for through REALLoadGlobalMethod / REALLoadObjectMethod.
    std::vector<std::string> globalMethodLookups;
    std::vector<std::string> objectMethodLookups;

    // The resolver to hand to REALPluginMain.
    static void* resolve(const char* name);
    korvat::HostResolver resolver() const { return &SimHost::resolve; }
    // Every name asked for, in order.
    std::vector<std::string> resolverLog;
    int resolverAsks(const std::string& name) const;

    // ---- strings (the host side holds one reference to what it makes) ----
    HostString makeString(std::string_view bytes, TextEncoding encoding);
    void lock(HostString string);
    void release(HostString string);
    SimString* find(HostString string, const char* use);  // records a fault when invalid
    std::string textOf(HostString string);                // bytes, "" for null
    TextEncoding encodingOf(HostString string);
    int refsOf(HostString string);
    std::size_t liveStrings() const;
    // Converts a string's bytes to another encoding (nullopt when impossible).
    std::optional<std::string> convert(HostString string, TextEncoding to);

    // ---- objects ----
    HostObject newObject(const std::string& className);  // null when the class is unknown
    void lock(HostObject object);
    void release(HostObject object);
    SimObject* find(HostObject object, const char* use);
    int refsOf(HostObject object);
    std::size_t liveObjects() const;
    unsigned char* instanceData(HostObject object);  // handle + kDataOffset
    PropertyValue* property(HostObject object, const std::string& name);
    void addExceptionClass(const std::string& name);

    // ---- exceptions ----
    // Raise as the host does: inside PluginCallFunctionWithExceptionHandler the
    // running plug-in function is ended at once; elsewhere the exception is
    // pending until the plug-in returns to the host.
    void raise(HostObject exception);
    // The same, taking over the caller's reference (for host code that made the exception).
    void raiseOwned(HostObject exception);
    std::vector<RaisedException> raised;
    void clearRaised();  // gives back the host's references

    // ---- string data records ----
    std::vector<StringDataRecord> stringData;
    std::size_t outstandingStringData() const;

    // ---- registrations ----
    std::optional<std::int32_t> reportedDefinitionVersion;
    std::vector<Registration> registrations;
    const Registration* findRegistration(RegistrationKind kind, const std::string& name) const;

    // ---- faults ----
    std::vector<std::string> faults;
    void fault(std::string message);

    // ---- references taken and given back (opt-in) ----
    // While recordReferences is on, every lock and release of a live string or
    // object, in order: a test switches it on around one call to see what the
    // plug-in took and gave back inside it, not only the balance after it.
    struct ReferenceEvent {
        const void* handle = nullptr;
        bool lock = false;  // false: a release
    };
    bool recordReferences = false;
    std::vector<ReferenceEvent> referenceEvents;

    // Object handles ever made, so checks can walk them.
    std::vector<std::unique_ptr<SimObject>> objects;
    std::vector<std::unique_ptr<SimString>> strings;

    // Handler frames of PluginCallFunctionWithExceptionHandler (innermost last).
    struct HandlerFrame {
        std::jmp_buf jump;
        HostObject exception = nullptr;
    };
    std::vector<HandlerFrame*> handlerFrames;

    // ---- balance ----
    // Faults plus every string/object/record still referenced, as text ("" when balanced).
    std::string balanceReport() const;

private:
    std::map<const void*, SimString*> stringIndex_;
    std::map<const void*, SimObject*> objectIndex_;
    std::uint64_t nextId_ = 1;
    SimHost* previous_ = nullptr;
};

}  // namespace simhost
