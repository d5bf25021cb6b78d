// The plug-in's own API as a host program meets it: instances of the classes
// the plug-in registered (instance data at the registered dataOffset, record
// constructor and "Constructor" method run on creation, destructor on the last
// release), and calls of registered members the way a host makes them.
//
// Calling convention, as a host calls a plug-in function: every argument is
// one word; instance methods, constructors, destructors and class-extension
// methods get the instance first; a byref parameter arrives as the address of
// the caller's variable; the result is read by the declared type. A String or
// object result hands its reference to the host: the PluginApi keeps it and
// gives it back when it is destroyed (or on releaseResults).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/simhost.h"

namespace simhost {

using korvat::HostWord;

enum class ValueType { None, Integer, Int64, UInt64, Boolean, Double, String, Object };
const char* valueTypeName(ValueType type);

// A type name of the host language, any case: "Integer", "Int64", "UInt64",
// "Boolean", "Double", "String"; every other name is an object type.
ValueType valueTypeOf(std::string_view typeName);

struct Parameter {
    std::string name;
    std::string typeName;
    ValueType type = ValueType::Integer;
    bool byRef = false;
};

// A declaration as the host reads it: name, parameters, result.
struct Signature {
    std::string name;
    std::vector<Parameter> parameters;
    ValueType result = ValueType::None;
    std::string resultTypeName;
};
// Parses "Name", "Name as T", "Name(a as T, byref b as U = 0) as R"; nullopt when malformed.
std::optional<Signature> parseDeclaration(std::string_view declaration);

// A value crossing the call boundary. handle is the word of a String or an object.
struct Value {
    ValueType type = ValueType::None;
    std::int64_t integer = 0;  // Integer, Int64, UInt64 (as bits), Boolean (0 or 1)
    double real = 0.0;
    HostWord handle = 0;

    HostString string() const { return reinterpret_cast<HostString>(handle); }
    HostObject object() const { return reinterpret_cast<HostObject>(handle); }
};

// Argument words.
inline HostWord word(std::int32_t value) { return static_cast<HostWord>(static_cast<std::intptr_t>(value)); }
inline HostWord word(HostString string) { return reinterpret_cast<HostWord>(string); }
inline HostWord word(HostObject object) { return reinterpret_cast<HostWord>(object); }
inline HostWord word(bool value) { return value ? 1u : 0u; }
template <typename T>
HostWord byRef(T* variable) {
    return reinterpret_cast<HostWord>(variable);
}

// Calls a plug-in function with up to eight argument words, reading the result as type.
Value callFunction(std::uintptr_t function, const std::vector<HostWord>& arguments, ValueType result);

struct CallOutcome {
    bool found = false;  // the member was registered and its function word is set
    Value result;
    // The first exception raised during the call (still held in host.raised).
    std::optional<RaisedException> exception;
};

class PluginApi {
public:
    // Makes every class the plug-in has registered so far creatable in host.
    explicit PluginApi(SimHost& host);
    ~PluginApi();
    PluginApi(const PluginApi&) = delete;
    PluginApi& operator=(const PluginApi&) = delete;

    SimHost& host;

    // What the host decoded.
    const Registration* pluginClass(const std::string& name) const;
    const DecodedMethod* classMethod(const std::string& className, const std::string& declaration) const;
    const DecodedMethod* sharedMethod(const std::string& className, const std::string& declaration) const;
    const DecodedProperty* classProperty(const std::string& className, const std::string& name) const;
    // A single global method, or one of the same declaration in a synthesized module.
    const DecodedMethod* globalMethod(const std::string& declaration) const;
    // A method of a class extension, or its extends-method in a synthesized
    // module (matched by the declaration without the extends parameter).
    const DecodedMethod* extensionMethod(const std::string& extendedClass, const std::string& declaration) const;
    // A property of a synthesized module.
    const DecodedProperty* moduleProperty(const std::string& moduleName, const std::string& name) const;

    // A host program's New: a zeroed instance, the record constructor, then the
    // "Constructor" method if the class declares one. Null (the instance given
    // back) when construction raised; the exception stays in host.raised.
    HostObject newInstance(const std::string& className, CallOutcome* outcome = nullptr);

    // Property access as the host does it: a field at its offset, or the
    // getter (instance, param) / setter (instance, param, value) functions.
    std::optional<Value> getProperty(HostObject instance, const std::string& className, const std::string& name);
    bool setProperty(HostObject instance, const std::string& className, const std::string& name, HostWord value);
    // Module properties: getter(), setter(value).
    std::optional<Value> getModuleProperty(const std::string& moduleName, const std::string& name);
    bool setModuleProperty(const std::string& moduleName, const std::string& name, HostWord value);

    CallOutcome callMethod(HostObject instance, const std::string& className, const std::string& declaration,
                           std::vector<HostWord> arguments = {});
    CallOutcome callShared(const std::string& className, const std::string& declaration,
                           std::vector<HostWord> arguments = {});
    CallOutcome callGlobal(const std::string& declaration, std::vector<HostWord> arguments = {});
    CallOutcome callExtension(const std::string& extendedClass, HostObject target, const std::string& declaration,
                              std::vector<HostWord> arguments = {});
    // Calls a decoded member with exactly these words; the result type comes from its declaration.
    CallOutcome call(const DecodedMethod* method, const std::vector<HostWord>& arguments);

    // Gives back the String and object results the host received.
    void releaseResults();

private:
    std::vector<HostWord> stringResults_;
    std::vector<HostWord> objectResults_;
};

}  // namespace simhost
