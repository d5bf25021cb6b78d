/*
 * Plays the host program for a loaded plug-in: it finds registered members by name or declaration
 * text, works out the result type from that text, and calls the raw function address with
 * word-sized arguments. Constructing a PluginApi first fills host.classes from the registrations,
 * which newInstance relies on. The call helpers put the instance in front where one is needed and
 * end in call, which notes exceptions by watching host.raised grow. String and object results
 * received by call and by property getters are held until releaseResults.
 */
#include "simhost/plugin_classes.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "simhost/record_layouts.h"

namespace simhost {
namespace {

// A getter or setter word equal to this is a marker, not an address: the property is then a field
// at byte offset param. It has to be compared before any call through the word.
constexpr std::uintptr_t kInstanceField = layout::kInstanceFieldMarker;

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// " as T" at the start of text (after trimming), or nullopt.
std::optional<std::string> asClause(std::string_view text) {
    text = trim(text);
    // Empty text is well formed and means no type. The empty string says so, while nullopt is kept
    // for malformed text.
    if (text.empty()) return std::string();
    if (lower(text.substr(0, 3)) != "as ") return std::nullopt;
    std::string_view type = trim(text.substr(3));
    // A type name is a single word, so "as Integer x" is rejected here.
    if (type.empty() || type.find(' ') != std::string_view::npos) return std::nullopt;
    return std::string(type);
}

std::optional<Parameter> parseParameter(std::string_view text) {
    text = trim(text);
    Parameter p;
    // substr clamps to the text's length, so a shorter parameter simply compares unequal. For
    // "byref b as Integer" the text becomes "b as Integer".
    if (lower(text.substr(0, 6)) == "byref ") {
        p.byRef = true;
        text = trim(text.substr(6));
    }
    // A default value ("= 0") changes nothing about the slot.
    if (std::size_t equals = text.find('='); equals != std::string_view::npos) text = trim(text.substr(0, equals));
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    p.name = std::string(text.substr(0, space));
    std::string_view rest = trim(text.substr(space));
    // "extends ref as X": the instance slot of an extends-method.
    if (p.name == "extends") {
        // Here name is "extends" and rest is "ref as X". The next word, "ref", becomes the name
        // and "as X" goes on to asClause like any other parameter.
        std::size_t next = rest.find(' ');
        if (next == std::string_view::npos) return std::nullopt;
        p.name = std::string(rest.substr(0, next));
        rest = trim(rest.substr(next));
    }
    std::optional<std::string> type = asClause(rest);
    // A parameter must have a type. Only a declaration's result may leave the clause out.
    if (!type || type->empty()) return std::nullopt;
    p.typeName = *type;
    p.type = valueTypeOf(p.typeName);
    return p;
}

template <typename R, std::size_t... I>
R invoke(std::uintptr_t function, const HostWord* arguments, std::index_sequence<I...>) {
    using Function = R (*)(decltype((void)I, HostWord{})...);
    return reinterpret_cast<Function>(function)(arguments[I]...);
}

// The number of parameters is part of the function type and must be known at compile time, so the
// switch turns the vector's size into a constant index sequence. Returning a void expression is
// legal in C++, which lets the same lines serve R = void.
template <typename R>
R invokeWords(std::uintptr_t function, const std::vector<HostWord>& arguments) {
    const HostWord* a = arguments.data();
    switch (arguments.size()) {
        case 0: return invoke<R>(function, a, std::make_index_sequence<0>{});
        case 1: return invoke<R>(function, a, std::make_index_sequence<1>{});
        case 2: return invoke<R>(function, a, std::make_index_sequence<2>{});
        case 3: return invoke<R>(function, a, std::make_index_sequence<3>{});
        case 4: return invoke<R>(function, a, std::make_index_sequence<4>{});
        case 5: return invoke<R>(function, a, std::make_index_sequence<5>{});
        case 6: return invoke<R>(function, a, std::make_index_sequence<6>{});
        case 7: return invoke<R>(function, a, std::make_index_sequence<7>{});
        default: return invoke<R>(function, a, std::make_index_sequence<8>{});
    }
}

// The declaration of an extends-method without its extends parameter, as the
// host program writes the call; nullopt when it extends another class.
std::optional<std::string> withoutExtends(const std::string& declaration, const std::string& extendedClass) {
    // The match is on exact text, so case, spacing and the parameter name "ref" must all agree.
    const std::string marker = "(extends ref as " + extendedClass;
    std::size_t at = declaration.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::size_t after = at + marker.size();
    // Keeps the parenthesis and drops the comma: for class X, "Foo(extends ref as X, a as
    // Integer)" becomes "Foo(a as Integer)".
    if (declaration.compare(after, 2, ", ") == 0) return declaration.substr(0, at + 1) + declaration.substr(after + 2);
    // The extends parameter was the only one, so both parentheses go: "Foo(extends ref as X) as
    // String" becomes "Foo as String".
    if (declaration.compare(after, 1, ")") == 0) return declaration.substr(0, at) + declaration.substr(after + 1);
    // Another character after the name means a longer class name: searching for X in "extends ref
    // as XY" ends here.
    return std::nullopt;
}

}  // namespace

const char* valueTypeName(ValueType type) {
    switch (type) {
        case ValueType::None: return "none";
        case ValueType::Integer: return "Integer";
        case ValueType::Int64: return "Int64";
        case ValueType::UInt64: return "UInt64";
        case ValueType::Boolean: return "Boolean";
        case ValueType::Double: return "Double";
        case ValueType::String: return "String";
        case ValueType::Object: return "object";
    }
    return "?";
}

ValueType valueTypeOf(std::string_view typeName) {
    std::string t = lower(typeName);
    if (t == "integer") return ValueType::Integer;
    if (t == "int64") return ValueType::Int64;
    if (t == "uint64") return ValueType::UInt64;
    if (t == "boolean") return ValueType::Boolean;
    if (t == "double") return ValueType::Double;
    if (t == "string") return ValueType::String;
    // Even an empty name lands here, so a caller for whom empty means "no result" must test for
    // that first, as parseDeclaration does.
    return ValueType::Object;
}

std::optional<Signature> parseDeclaration(std::string_view declaration) {
    Signature s;
    std::size_t open = declaration.find('(');
    std::size_t space = declaration.find(' ');
    std::string_view rest;
    // A parenthesis opens a parameter list only when it comes before the first space. "Name as T"
    // takes the next branch, and a bare "Name" the last.
    if (open != std::string_view::npos && (space == std::string_view::npos || open < space)) {
        s.name = std::string(declaration.substr(0, open));
        std::size_t close = declaration.find(')', open);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view list = declaration.substr(open + 1, close - open - 1);
        // "Name()" has a blank list and skips the loop. In "Add(a as Integer, b as Integer) as
        // Integer" the first pass takes "a as Integer", the second takes " b as Integer" and finds
        // no comma, and " as Integer" is left as the rest.
        while (!trim(list).empty()) {
            std::size_t comma = list.find(',');
            // With no comma left, npos as the length takes all the remaining text, so the last
            // parameter needs no case of its own.
            std::optional<Parameter> p = parseParameter(list.substr(0, comma));
            if (!p) return std::nullopt;
            s.parameters.push_back(*p);
            if (comma == std::string_view::npos) break;
            list = list.substr(comma + 1);
        }
        rest = declaration.substr(close + 1);
    } else if (space != std::string_view::npos) {
        s.name = std::string(declaration.substr(0, space));
        rest = declaration.substr(space);
    } else {
        s.name = std::string(declaration);
    }
    if (s.name.empty()) return std::nullopt;
    std::optional<std::string> result = asClause(rest);
    // Text after the name or the closing parenthesis that is not an "as T" clause makes the whole
    // declaration malformed.
    if (!result) return std::nullopt;
    s.resultTypeName = *result;
    s.result = result->empty() ? ValueType::None : valueTypeOf(*result);
    return s;
}

// The result type chooses the C++ return type of the call and so where the result is read from:
// the usual 64-bit conventions return a double in a floating-point register and integers in a
// general one. The field of Value that gets filled follows the same choice, and the others stay
// zero.
Value callFunction(std::uintptr_t function, const std::vector<HostWord>& arguments, ValueType result) {
    Value v;
    v.type = result;
    switch (result) {
        case ValueType::None: invokeWords<void>(function, arguments); break;
        // All of the register: a 64-bit host reads an Integer result whole.
        case ValueType::Integer: v.integer = invokeWords<Integer>(function, arguments); break;
        case ValueType::Int64: v.integer = invokeWords<std::int64_t>(function, arguments); break;
        case ValueType::UInt64:
            // The bits are kept, not the magnitude: the largest UInt64 is stored as -1, and
            // casting back to an unsigned type restores it.
            v.integer = static_cast<std::int64_t>(invokeWords<std::uint64_t>(function, arguments));
            break;
        case ValueType::Boolean: v.integer = invokeWords<korvat::HostBoolean>(function, arguments); break;
        case ValueType::Double: v.real = invokeWords<double>(function, arguments); break;
        case ValueType::String:
        case ValueType::Object: v.handle = invokeWords<HostWord>(function, arguments); break;
    }
    return v;
}

PluginApi::PluginApi(SimHost& h) : host(h) {
    for (const Registration& r : host.registrations) {
        if (r.kind != RegistrationKind::Class) continue;
        // Subscripting creates the entry or reuses one of that name, so making another PluginApi
        // on the same host overwrites these settings.
        SimClass& c = host.classes[r.name];
        c.name = r.name;
        c.creatable = true;
        c.dataSize = r.dataSize;
        if (r.dataOffset != kDataOffset)
            host.fault("class " + r.name + " registered with dataOffset " + std::to_string(r.dataOffset));
        // Copied to locals so the lambdas below hold the address itself and do not depend on the
        // registration staying where it is.
        std::uintptr_t constructor = r.constructor;
        std::uintptr_t destructor = r.destructor;
        // Cleared first, so a reused entry does not keep a hook when this registration has none.
        c.onCreate = nullptr;
        c.onDestroy = nullptr;
        if (constructor)
            c.onCreate = [constructor](HostObject o) { callFunction(constructor, {word(o)}, ValueType::None); };
        if (destructor)
            c.onDestroy = [destructor](HostObject o) { callFunction(destructor, {word(o)}, ValueType::None); };
    }
}

// Results go back to the host here, so the host must outlive this object.
PluginApi::~PluginApi() { releaseResults(); }

void PluginApi::releaseResults() {
    for (HostWord s : stringResults_) host.release(reinterpret_cast<HostString>(s));
    for (HostWord o : objectResults_) host.release(reinterpret_cast<HostObject>(o));
    // Emptying both lists keeps a later call, the destructor's included, from giving a reference
    // back twice. Handles taken from earlier outcomes must not be used after this unless the
    // caller holds its own reference.
    stringResults_.clear();
    objectResults_.clear();
}

const Registration* PluginApi::pluginClass(const std::string& name) const {
    return host.findRegistration(RegistrationKind::Class, name);
}

// The declaration is compared as a whole string, so "Foo(a as Integer)" does not match "foo(a as
// integer)" or a bare "Foo". The result points into the host's registration and is not the
// caller's to free.
const DecodedMethod* PluginApi::classMethod(const std::string& className, const std::string& declaration) const {
    if (const Registration* r = pluginClass(className))
        for (const DecodedMethod& m : r->methods)
            if (m.declaration == declaration) return &m;
    return nullptr;
}

const DecodedMethod* PluginApi::sharedMethod(const std::string& className, const std::string& declaration) const {
    if (const Registration* r = pluginClass(className))
        for (const DecodedMethod& m : r->sharedMethods)
            if (m.declaration == declaration) return &m;
    return nullptr;
}

const DecodedProperty* PluginApi::classProperty(const std::string& className, const std::string& name) const {
    if (const Registration* r = pluginClass(className))
        for (const DecodedProperty& p : r->properties)
            if (p.name == name) return &p;
    return nullptr;
}

const DecodedMethod* PluginApi::globalMethod(const std::string& declaration) const {
    for (const Registration& r : host.registrations) {
        // A registration of kind Method carries its method as the first entry; the emptiness test
        // must come before the index.
        if (r.kind == RegistrationKind::Method && !r.methods.empty() && r.methods[0].declaration == declaration)
            return &r.methods[0];
        if (r.kind == RegistrationKind::Module)
            for (const DecodedMethod& m : r.methods)
                if (m.declaration == declaration) return &m;
    }
    return nullptr;
}

const DecodedMethod* PluginApi::extensionMethod(const std::string& extendedClass,
                                                const std::string& declaration) const {
    for (const Registration& r : host.registrations) {
        if (r.kind == RegistrationKind::ClassExtension && r.name == extendedClass) {
            for (const DecodedMethod& m : r.methods)
                if (m.declaration == declaration) return &m;
        }
        if (r.kind == RegistrationKind::Module) {
            // An optional holding nothing compares unequal to every string, so methods that extend
            // another class, or none, are passed over.
            for (const DecodedMethod& m : r.methods)
                if (withoutExtends(m.declaration, extendedClass) == declaration) return &m;
        }
    }
    return nullptr;
}

const DecodedProperty* PluginApi::moduleProperty(const std::string& moduleName, const std::string& name) const {
    if (const Registration* r = host.findRegistration(RegistrationKind::Module, moduleName))
        for (const DecodedProperty& p : r->properties)
            if (p.name == name) return &p;
    return nullptr;
}

CallOutcome PluginApi::call(const DecodedMethod* method, const std::vector<HostWord>& arguments) {
    CallOutcome outcome;
    // The lookups' null is passed straight in by the wrappers, so an unregistered member ends here
    // with found still false.
    if (!method || !method->function) return outcome;
    std::optional<Signature> signature = parseDeclaration(method->declaration);
    if (!signature) {
        host.fault("cannot parse the declaration \"" + method->declaration + "\"");
        return outcome;
    }
    outcome.found = true;
    // host.raised keeps exceptions from earlier calls, so only growth counts. With 2 entries
    // before and 4 after, index 2 is the first one raised by this call.
    std::size_t raisedBefore = host.raised.size();
    outcome.result = callFunction(method->function, arguments, signature->result);
    // A null String or object carries no reference, so it is not entered for release.
    if (outcome.result.handle) {
        if (outcome.result.type == ValueType::String) stringResults_.push_back(outcome.result.handle);
        if (outcome.result.type == ValueType::Object) objectResults_.push_back(outcome.result.handle);
    }
    if (host.raised.size() > raisedBefore) outcome.exception = host.raised[raisedBefore];
    return outcome;
}

CallOutcome PluginApi::callMethod(HostObject instance, const std::string& className, const std::string& declaration,
                                  std::vector<HostWord> arguments) {
    // The vector was taken by value, so putting the instance in front leaves the caller's own
    // arguments alone.
    arguments.insert(arguments.begin(), word(instance));
    return call(classMethod(className, declaration), arguments);
}

CallOutcome PluginApi::callShared(const std::string& className, const std::string& declaration,
                                  std::vector<HostWord> arguments) {
    // Shared methods get no instance word; the arguments go through as given.
    return call(sharedMethod(className, declaration), arguments);
}

CallOutcome PluginApi::callGlobal(const std::string& declaration, std::vector<HostWord> arguments) {
    return call(globalMethod(declaration), arguments);
}

CallOutcome PluginApi::callExtension(const std::string& extendedClass, HostObject target,
                                     const std::string& declaration, std::vector<HostWord> arguments) {
    arguments.insert(arguments.begin(), word(target));
    return call(extensionMethod(extendedClass, declaration), arguments);
}

HostObject PluginApi::newInstance(const std::string& className, CallOutcome* outcome) {
    CallOutcome local;
    CallOutcome& o = outcome ? *outcome : local;
    // Wipes what an earlier use left in the caller's outcome, so each early return below reports a
    // clean state.
    o = CallOutcome{};
    if (!pluginClass(className)) return nullptr;
    o.found = true;
    // Taken before newObject, because the record constructor runs as part of creation and may
    // raise as well.
    std::size_t raisedBefore = host.raised.size();
    HostObject instance = host.newObject(className);
    if (!instance) return nullptr;
    // Only a method declared exactly as "Constructor", without parameters, is run here.
    if (const DecodedMethod* constructor = classMethod(className, "Constructor")) call(constructor, {word(instance)});
    if (host.raised.size() > raisedBefore) {
        // The host program's New ends with the exception: no instance.
        o.exception = host.raised[raisedBefore];
        host.release(instance);
        return nullptr;
    }
    o.result.type = ValueType::Object;
    // The instance is not entered in objectResults_, so releaseResults leaves it alone and giving
    // it back is up to the caller.
    o.result.handle = word(instance);
    return instance;
}

std::optional<Value> PluginApi::getProperty(HostObject instance, const std::string& className,
                                            const std::string& name) {
    const DecodedProperty* p = classProperty(className, name);
    if (!p || !p->getter) return std::nullopt;
    ValueType type = valueTypeOf(p->type);
    if (p->getter != kInstanceField) {
        // param travels as the second word, which lets one getter function serve several
        // properties.
        Value v = callFunction(p->getter, {word(instance), static_cast<HostWord>(p->param)}, type);
        if (v.handle && type == ValueType::String) stringResults_.push_back(v.handle);
        if (v.handle && type == ValueType::Object) objectResults_.push_back(v.handle);
        return v;
    }
    unsigned char* data = host.instanceData(instance);
    if (!data) return std::nullopt;
    // For a field, param is the byte offset inside the instance data.
    unsigned char* field = data + p->param;
    Value v;
    v.type = type;
    switch (type) {
        case ValueType::Integer: {
            Integer x;
            std::memcpy(&x, field, sizeof x);
            v.integer = x;
            break;
        }
        case ValueType::Int64:
        case ValueType::UInt64: std::memcpy(&v.integer, field, sizeof v.integer); break;
        // A Boolean field is read as one byte, and any non-zero value becomes 1.
        case ValueType::Boolean: v.integer = field[0] != 0; break;
        case ValueType::Double: std::memcpy(&v.real, field, sizeof v.real); break;
        case ValueType::String:
        // Copies the handle without taking or recording a reference; it still belongs to the
        // instance, so entering it for release would give back a reference the host never
        // received.
        case ValueType::Object: std::memcpy(&v.handle, field, sizeof v.handle); break;
        case ValueType::None: break;
    }
    return v;
}

bool PluginApi::setProperty(HostObject instance, const std::string& className, const std::string& name,
                            HostWord value) {
    const DecodedProperty* p = classProperty(className, name);
    if (!p || !p->setter) return false;
    ValueType type = valueTypeOf(p->type);
    if (p->setter != kInstanceField) {
        callFunction(p->setter, {word(instance), static_cast<HostWord>(p->param), value}, ValueType::None);
        // True says that the setter was called. An exception it raised shows only in host.raised.
        return true;
    }
    unsigned char* data = host.instanceData(instance);
    if (!data) return false;
    unsigned char* field = data + p->param;
    switch (type) {
        case ValueType::Integer: {
            // Going through the signed type keeps negative numbers: word(-1) has all bits set and
            // is stored as -1.
            auto x = static_cast<Integer>(static_cast<std::intptr_t>(value));
            std::memcpy(field, &x, sizeof x);
            return true;
        }
        // Writes one byte and turns any non-zero word into 1, matching how getProperty reads it.
        case ValueType::Boolean: field[0] = value ? 1 : 0; return true;
        default:
            // Only the value fields this plug-in declares writable are supported.
            host.fault("setProperty: no field write for type " + p->type);
            return false;
    }
}

std::optional<Value> PluginApi::getModuleProperty(const std::string& moduleName, const std::string& name) {
    const DecodedProperty* p = moduleProperty(moduleName, name);
    // A module has no instance data, so the field marker cannot be served and must not be called
    // as an address.
    if (!p || !p->getter || p->getter == kInstanceField) return std::nullopt;
    return callFunction(p->getter, {}, valueTypeOf(p->type));
}

bool PluginApi::setModuleProperty(const std::string& moduleName, const std::string& name, HostWord value) {
    const DecodedProperty* p = moduleProperty(moduleName, name);
    if (!p || !p->setter || p->setter == kInstanceField) return false;
    callFunction(p->setter, {value}, ValueType::None);
    return true;
}

}  // namespace simhost
