/*
 * Exercises the members a plug-in registered, as a host program would, and reports each step
 * through a callback. Walker goes through the registrations in order, builds sample arguments from
 * the parsed declarations, and calls through PluginApi or directly by function address. Reports of
 * calls are framed by begin and finish, which pick out the exceptions, faults and log lines that
 * belong to that step. References made for arguments go back after the call; results the walk has
 * to keep are given back at its end.
 */
#include "simhost/member_walker.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "host/encodings.h"
#include "simhost/record_layouts.h"

namespace simhost {
namespace {

// Stands in a getter or setter slot when the property lives in a field of the instance. It is not
// an address to call, which is why slots are tested with isFunction and not just for null.
constexpr std::uintptr_t kInstanceField = layout::kInstanceFieldMarker;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The shortest text that reads back as the same double.
std::string doubleText(double value) {
    char text[40];
    // 17 significant digits are enough for every finite double. 0.1 stops at the first pass with
    // "0.1", while 1.0 / 3 needs 16 digits. A NaN never compares equal to itself, so it runs
    // through all passes and keeps the last text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Matches only "extends " in lower case directly after the first parenthesis, as in "Size(extends
// f As FolderItem)"; a space before the word or a capital letter makes it an ordinary parameter.
bool isExtendsDeclaration(const std::string& declaration) {
    std::size_t open = declaration.find('(');
    return open != std::string::npos && declaration.compare(open + 1, 8, "extends ") == 0;
}

bool isFunction(std::uintptr_t address) { return address && address != kInstanceField; }

// Storage of one byref variable; the plug-in writes through its address.
struct Variable {
    Integer integer = 0;  // the host's Integer, at its full width
    std::int64_t integer64 = 0;
    korvat::HostBoolean boolean = 0;
    double real = 0.0;
    // A String or object the variable refers to. The plug-in may replace it, so the value found
    // here after the call is the one to give back.
    HostWord handle = 0;
};

// One argument in the form the call needs, with its text for the report. At most one of the two
// owned references is set, and word then holds the same handle; a plain copy of the struct does
// not add a reference, so only one copy may be given back.
struct Argument {
    HostWord word = 0;
    std::optional<HostWord> highWord;  // a 64-bit value on a 32-bit host takes two words
    std::string shown;
    HostString ownedString = nullptr;  // given back after the call
    HostObject ownedObject = nullptr;
};

// The options, samples and callback are held by reference and must outlive the walk. A step must
// be finished before the next one begins, because the starting positions are kept in the walker
// and not in the call.
class Walker {
public:
    Walker(SimHost& host, FolderItemHost& folderItems, const WalkOptions& options,
           const std::function<void(const WalkedCall&)>& onCall)
        : host_(host), folderItems_(folderItems), options_(options), samples_(options.samples), onCall_(onCall),
          api_(host) {}

    WalkSummary run() {
        if (options_.moduleWrites == WalkOptions::ModuleWrites::DebuggingFirst) writeDebuggingFirst();
        for (const Registration& r : host_.registrations) {
            switch (r.kind) {
                case RegistrationKind::Class: walkClass(r); break;
                case RegistrationKind::ClassExtension: walkExtension(r); break;
                case RegistrationKind::Module: walkModule(r); break;
                case RegistrationKind::Method:
                    if (!r.methods.empty())
                        callMethod(r, "global methods", WalkAction::Call, r.methods.front(), nullptr);
                    break;
            }
        }
        // The host program's end: everything it holds goes back.
        api_.releaseResults();
        // These results came from outside PluginApi's keeping, so releaseResults does not cover
        // them. Exceptions are cleared last, after releases that may still run plug-in code.
        for (const Value& v : held_) giveBack(v.type, v.handle);
        held_.clear();
        host_.clearRaised();
        return summary_;
    }

private:
    // ---- reporting ----

    WalkedCall begin(const Registration& r, const std::string& owner, WalkAction action, const std::string& member) {
        WalkedCall call;
        call.registration = &r;
        call.owner = owner;
        call.action = action;
        call.member = member;
        // Only the list lengths are noted here; finish reports what was added beyond them.
        // Clearing the log keeps earlier lines out of this step.
        raisedBefore_ = host_.raised.size();
        faultsBefore_ = host_.faults.size();
        if (options_.log) options_.log->clear();
        return call;
    }

    void finish(WalkedCall& call) {
        call.exceptions.assign(host_.raised.begin() + static_cast<std::ptrdiff_t>(raisedBefore_), host_.raised.end());
        // The exceptions are copied into the report before the host's list is emptied, and the
        // saved position returns to 0 with it. The list of faults is not cleared, so its position
        // stays a true index: with 3 faults before and 5 after, the report gets the last 2.
        host_.clearRaised();
        raisedBefore_ = 0;
        call.faults.assign(host_.faults.begin() + static_cast<std::ptrdiff_t>(faultsBefore_), host_.faults.end());
        if (options_.log) {
            call.log = options_.log->lines();
            options_.log->clear();
        }
        onCall_(call);
    }

    // Ends a step that made no call, so no exceptions, faults or log lines are collected for it.
    void notCalled(WalkedCall& call, NotCalled why) {
        call.notCalled = why;
        onCall_(call);
    }

    void skip(const Registration& r, const std::string& owner, WalkAction action, const std::string& member,
              NotCalled why) {
        WalkedCall call = begin(r, owner, action, member);
        notCalled(call, why);
    }

    // ---- what the walk holds ----

    void giveBack(ValueType type, HostWord handle) {
        if (!handle) return;
        // Values of other types own nothing and fall through both tests.
        if (type == ValueType::String) host_.release(reinterpret_cast<HostString>(handle));
        if (type == ValueType::Object) host_.release(reinterpret_cast<HostObject>(handle));
    }

    void giveBack(const Argument& a) {
        if (a.ownedString) host_.release(a.ownedString);
        if (a.ownedObject) host_.release(a.ownedObject);
    }

    // A String or object the plug-in handed over outside PluginApi's keeping.
    void hold(const std::optional<Value>& v) {
        // Numbers and nil need no release, so only non-null Strings and objects are kept.
        if (v && v->handle && (v->type == ValueType::String || v->type == ValueType::Object)) held_.push_back(*v);
    }

    // ---- arguments ----

    // The host's own class of this name, any case; "" for none or a plug-in class.
    std::string hostClass(const std::string& typeName) const {
        for (const auto& [name, c] : host_.classes) {
            (void)c;
            if (sameName(name, typeName))
                return host_.findRegistration(RegistrationKind::Class, name) ? std::string() : name;
        }
        return {};
    }

    // A FolderItem gets the sample path, another class of the host gets a new empty instance, and
    // all other names, the plug-in's own classes included, get nil. A created object is owned by
    // the argument and lives until the call has returned.
    Argument objectArgument(const std::string& typeName) {
        Argument a;
        std::string className = hostClass(typeName);
        if (className == "FolderItem") {
            a.ownedObject = folderItems_.makeItem(samples_.path);
            a.shown = "FolderItem " + inQuotes(samples_.path);
        } else if (!className.empty()) {
            a.ownedObject = host_.newObject(className);
            a.shown = "a new " + className;
        } else {
            a.shown = "nil";
        }
        a.word = word(a.ownedObject);
        return a;
    }

    Argument valueArgument(const Parameter& p) {
        Argument a;
        switch (p.type) {
            case ValueType::Integer:
                // Going through the signed type keeps a negative sample negative over the whole
                // word, so -1 sets all its bits.
                a.word = static_cast<HostWord>(static_cast<std::intptr_t>(samples_.integer));
                a.shown = std::to_string(samples_.integer);
                break;
            case ValueType::Int64:
            case ValueType::UInt64: {
                auto bits = static_cast<std::uint64_t>(samples_.integer64);
                a.word = static_cast<HostWord>(bits);
                // The low half goes first: 0x0000000100000002 is passed as the word 2 followed by
                // the word 1. Where a word has 64 bits, the first one already holds everything.
                if (sizeof(HostWord) < 8) a.highWord = static_cast<HostWord>(bits >> 32);
                a.shown = std::to_string(samples_.integer64);
                break;
            }
            case ValueType::Boolean:
                a.word = word(samples_.boolean);
                a.shown = samples_.boolean ? "true" : "false";
                break;
            // The word stays 0, and the report says that no sample was used.
            case ValueType::Double: a.shown = "(no sample for a double argument: 0)"; break;
            case ValueType::String:
                a.ownedString = host_.makeString(samples_.text, samples_.textEncoding);
                a.word = word(a.ownedString);
                a.shown = inQuotes(samples_.text);
                break;
            case ValueType::Object: return objectArgument(p.typeName);
            case ValueType::None: break;
        }
        return a;
    }

    Argument propertyArgument(const std::string& name, const std::string& typeName) {
        Parameter p;
        p.name = name;
        p.typeName = typeName;
        p.type = valueTypeOf(typeName);
        return valueArgument(p);
    }

    // A byref parameter: the address of a variable holding the sample value.
    Argument byRefArgument(const Parameter& p, Variable& v) {
        Argument a;
        // Made for every type because its text is shown. For a String or object it also creates
        // the reference that the variable takes over.
        Argument initial = valueArgument(p);
        switch (p.type) {
            case ValueType::Integer:
                v.integer = samples_.integer;
                a.word = byRef(&v.integer);
                break;
            case ValueType::Int64:
            case ValueType::UInt64:
                v.integer64 = samples_.integer64;
                a.word = byRef(&v.integer64);
                break;
            case ValueType::Boolean:
                v.boolean = samples_.boolean;
                a.word = byRef(&v.boolean);
                break;
            case ValueType::Double: a.word = byRef(&v.real); break;
            case ValueType::String:
            case ValueType::Object:
                // The variable owns the initial reference; whatever it holds after the call goes back.
                v.handle = initial.word;
                a.word = byRef(&v.handle);
                break;
            case ValueType::None: break;
        }
        a.shown = "byref " + p.name + " = " + initial.shown;
        // The variable has been filled all the same, so a reference it holds is still found and
        // given back after the call.
        if (options_.nullByRefAddresses) {
            a.word = 0;
            a.shown = "byref " + p.name + " at a null address";
        }
        return a;
    }

    // The words of one call, and the arguments it owns until it returns.
    struct Passed {
        // The words are in the order the function receives them. Receivers given as an instance
        // appear in words only, because the walk does not own them per call.
        std::vector<HostWord> words;
        std::vector<Argument> owned;
    };

    void pass(Passed& passed, WalkedCall& call, const Argument& a) {
        passed.words.push_back(a.word);
        // The high half must follow its low half directly, or all later parameters would shift.
        if (a.highWord) passed.words.push_back(*a.highWord);
        call.arguments.push_back(a.shown);
        passed.owned.push_back(a);
    }

    // The instance (when given) first, then the target (an instance of targetClass, when given).
    void passReceivers(Passed& passed, WalkedCall& call, HostObject instance, const std::string* targetClass) {
        // The instance is passed but not listed among the reported arguments; the target is
        // listed, since it is created for this call alone.
        if (instance) passed.words.push_back(word(instance));
        if (!targetClass) return;
        Argument target = objectArgument(*targetClass);
        target.shown = "target " + target.shown;
        pass(passed, call, target);
    }

    void giveBack(const Passed& passed) {
        for (const Argument& a : passed.owned) giveBack(a);
    }

    static Value variableValue(const Parameter& p, const Variable& v) {
        Value value;
        value.type = p.type;
        switch (p.type) {
            case ValueType::Integer: value.integer = v.integer; break;
            case ValueType::Int64:
            case ValueType::UInt64: value.integer = v.integer64; break;
            case ValueType::Boolean: value.integer = v.boolean; break;
            case ValueType::Double: value.real = v.real; break;
            // Strings and objects are read through the handle, which the plug-in may have
            // exchanged.
            default: value.handle = v.handle; break;
        }
        return value;
    }

    // ---- members ----

    void writeDebuggingFirst() {
        // Runs before the registrations are walked, so the chosen setting applies to all later
        // steps. It ends at the first module with a "Debugging" property that has a setter, and
        // names that module in the summary whether or not the write reached a function.
        for (const Registration& r : host_.registrations) {
            if (r.kind != RegistrationKind::Module) continue;
            for (const DecodedProperty& p : r.properties) {
                if (p.name != "Debugging" || !p.setter) continue;
                WalkedCall call = begin(r, "module " + r.name, WalkAction::Set, p.name);
                call.property = &p;
                call.arguments.push_back(options_.debugging ? "true" : "false");
                if (api_.setModuleProperty(r.name, p.name, word(options_.debugging))) call.functionCalls = 1;
                finish(call);
                summary_.debuggingModule = r.name;
                return;
            }
        }
    }

    // The order matters: properties are read first, while they still show what construction left,
    // then methods run, and setters come last. Shared members need no instance and are walked even
    // when creation failed. An instance that exists is released at the end, after its last use.
    void walkClass(const Registration& r) {
        const std::string owner = "class " + r.name;
        WalkedCall created = begin(r, owner, WalkAction::New, r.name);
        CallOutcome outcome;
        HostObject instance = api_.newInstance(r.name, &outcome);
        created.resultTypeName = r.name;
        if (instance) {
            created.result = outcome.result;
            created.functionCalls = 1;
        }
        finish(created);
        // Without the refusing constructor: the record constructor alone prepares it.
        if (!instance && options_.membersOfRefusedInstances) instance = host_.newObject(r.name);

        if (instance) {
            for (const DecodedProperty& p : r.properties) getProperty(r, owner, instance, p);
            // Only the bare declaration "Constructor" is passed over, without a report; one with a
            // parameter list does not match and is called like any other method.
            for (const DecodedMethod& m : r.methods)
                if (m.declaration != "Constructor") callMethod(r, owner, WalkAction::Call, m, instance);
            for (const DecodedProperty& p : r.properties)
                if (p.setter) setProperty(r, owner, instance, p);
        } else {
            // Without an instance each property and method still gets a report, with the reason in
            // place of a result.
            for (const DecodedProperty& p : r.properties)
                skip(r, owner, WalkAction::Get, p.name, NotCalled::NoInstance);
            for (const DecodedMethod& m : r.methods)
                if (m.declaration != "Constructor")
                    skip(r, owner, WalkAction::Call, m.declaration, NotCalled::NoInstance);
        }
        for (const DecodedProperty& p : r.sharedProperties) sharedProperty(r, owner, p);
        for (const DecodedMethod& m : r.sharedMethods) callMethod(r, owner, WalkAction::CallShared, m, nullptr);
        for (const DecodedEvent& e : r.events) skip(r, owner, WalkAction::Event, e.declaration, NotCalled::Event);
        if (instance) {
            // The release is a step of its own, so exceptions, faults and log lines it causes are
            // not counted towards the last member.
            WalkedCall released = begin(r, owner, WalkAction::Release, r.name);
            host_.release(instance);
            finish(released);
        }
    }

    void walkExtension(const Registration& r) {
        const std::string owner = "class extension " + r.name;
        // An extension needs a class the host itself has. One that names a class of the plug-in
        // gets the same NoHostClass report as an unknown name.
        bool known = !hostClass(r.name).empty();
        for (const DecodedMethod& m : r.methods) {
            // Passing the class name makes callMethod create a new target for each method, so
            // changes to one target do not carry over to the next.
            if (known)
                callMethod(r, owner, WalkAction::Call, m, nullptr, &r.name);
            else
                skip(r, owner, WalkAction::Call, m.declaration, NotCalled::NoHostClass);
        }
    }

    void walkModule(const Registration& r) {
        const std::string owner = "module " + r.name;
        for (const DecodedProperty& p : r.properties) {
            // Each property is written just before it is read, so the following Get shows the
            // effect of the write. Properties without a callable setter are only read.
            if (options_.moduleWrites == WalkOptions::ModuleWrites::EveryProperty && isFunction(p.setter)) {
                WalkedCall call = begin(r, owner, WalkAction::Set, p.name);
                call.property = &p;
                Argument a;
                // Takes the walk's own setting and not the Boolean sample, which could otherwise
                // switch debugging the wrong way in the middle of the walk.
                if (p.name == "Debugging") {
                    a.word = word(options_.debugging);
                    a.shown = options_.debugging ? "true" : "false";
                } else {
                    a = propertyArgument(p.name, p.type);
                }
                call.arguments.push_back(a.shown);
                api_.setModuleProperty(r.name, p.name, a.word);
                call.functionCalls = 1;
                giveBack(a);
                finish(call);
            }
            WalkedCall call = begin(r, owner, WalkAction::Get, p.name);
            call.property = &p;
            call.resultTypeName = p.type;
            call.result = api_.getModuleProperty(r.name, p.name);
            if (call.result) call.functionCalls = 1;
            // Strings and objects from module getters are held until the end of the walk, so their
            // handles remain valid for the callback.
            hold(call.result);
            finish(call);
        }
        for (const DecodedMethod& m : r.methods) callMethod(r, owner, WalkAction::Call, m, nullptr);
    }

    void getProperty(const Registration& r, const std::string& owner, HostObject instance, const DecodedProperty& p) {
        WalkedCall call = begin(r, owner, WalkAction::Get, p.name);
        call.property = &p;
        call.resultTypeName = p.type;
        call.result = api_.getProperty(instance, r.name, p.name);
        // Reading an instance field gives a result without running plug-in code, so it does not
        // count as a function call.
        if (isFunction(p.getter)) call.functionCalls = 1;
        finish(call);
    }

    void setProperty(const Registration& r, const std::string& owner, HostObject instance, const DecodedProperty& p) {
        WalkedCall call = begin(r, owner, WalkAction::Set, p.name);
        call.property = &p;
        ValueType type = valueTypeOf(p.type);
        // Fields of other types are reported and left unwritten. Properties with a real setter
        // function pass this test whatever their type.
        if (p.setter == kInstanceField && type != ValueType::Integer && type != ValueType::Boolean) {
            notCalled(call, NotCalled::FieldType);
            return;
        }
        Argument a = propertyArgument(p.name, p.type);
        call.arguments.push_back(a.shown);
        api_.setProperty(instance, r.name, p.name, a.word);
        if (isFunction(p.setter)) ++call.functionCalls;
        giveBack(a);
        // The getter runs before finish, so its exceptions and faults appear in the same report as
        // the write. With a setter and a getter function, functionCalls becomes 2.
        if (options_.readBackWrites && p.getter) {
            call.resultTypeName = p.type;
            call.readBack = api_.getProperty(instance, r.name, p.name);
            if (isFunction(p.getter)) ++call.functionCalls;
        }
        finish(call);
    }

    // getter(param) and setter(param, value).
    void sharedProperty(const Registration& r, const std::string& owner, const DecodedProperty& p) {
        ValueType type = valueTypeOf(p.type);
        WalkedCall got = begin(r, owner, WalkAction::GetShared, p.name);
        got.property = &p;
        got.resultTypeName = p.type;
        if (isFunction(p.getter)) {
            // The property's param is passed so that one function can serve several properties.
            // There is no instance word, and the result belongs to the walk, which holds it until
            // the end.
            got.result = callFunction(p.getter, {static_cast<HostWord>(p.param)}, type);
            got.functionCalls = 1;
            hold(got.result);
        }
        finish(got);
        // A shared property without a setter function gives one report, the others two.
        if (!isFunction(p.setter)) return;
        WalkedCall set = begin(r, owner, WalkAction::SetShared, p.name);
        set.property = &p;
        Argument a = propertyArgument(p.name, p.type);
        set.arguments.push_back(a.shown);
        callFunction(p.setter, {static_cast<HostWord>(p.param), a.word}, ValueType::None);
        set.functionCalls = 1;
        giveBack(a);
        finish(set);
    }

    // A method with its declared parameters: the instance (when given) first,
    // then the target (an instance of targetClass, when given).
    void callMethod(const Registration& r, const std::string& owner, WalkAction action, const DecodedMethod& m,
                    HostObject instance, const std::string* targetClass = nullptr) {
        WalkedCall call = begin(r, owner, action, m.declaration);
        call.method = &m;
        std::optional<Signature> signature = parseDeclaration(m.declaration);
        // Without a signature neither the parameters nor the type of a setter's value are known,
        // so the setter at the end is left out as well.
        if (!signature) return notCalled(call, NotCalled::Unreadable);
        // A missing function does not end the method: a setter bound to the same declaration is
        // still called below.
        if (!m.function) {
            notCalled(call, NotCalled::NoFunction);
        } else {
            Passed passed;
            // A deque keeps its elements in place when it grows at the end. The addresses of
            // earlier variables are already among the words, and a vector could move those
            // variables.
            std::deque<Variable> variables;
            passReceivers(passed, call, instance, targetClass);
            bool extends = isExtendsDeclaration(m.declaration);
            for (std::size_t i = 0; i < signature->parameters.size(); ++i) {
                const Parameter& p = signature->parameters[i];
                if (p.byRef) {
                    // The variable, not the call, holds what it refers to.
                    Argument a = byRefArgument(p, variables.emplace_back());
                    passed.words.push_back(a.word);
                    call.arguments.push_back(a.shown);
                    continue;
                }
                // The first parameter of an extends declaration is the object the method is called
                // on, so it is built from its class name and shown as the target.
                Argument a = extends && i == 0 ? objectArgument(p.typeName) : valueArgument(p);
                if (extends && i == 0) a.shown = "target " + a.shown;
                pass(passed, call, a);
            }
            CallOutcome outcome = api_.call(&m, passed.words);
            call.resultTypeName = signature->resultTypeName;
            if (outcome.found) {
                call.result = outcome.result;
                call.functionCalls = 1;
            }
            // Counts byref parameters only, in step with the order they were added. For (a, byref
            // b, c, byref d), b is variable 0 and d is variable 1.
            std::size_t v = 0;
            for (const Parameter& p : signature->parameters) {
                if (!p.byRef) continue;
                Value after = variableValue(p, variables[v++]);
                // The text is taken before the reference goes back, because the handle may be dead
                // afterwards.
                call.byRefAfter.push_back(p.name + " = " + shownValue(host_, after));
                giveBack(p.type, after.handle);
            }
            giveBack(passed);
            finish(call);
        }
        // Uses the signature parsed above, since the setter has no declaration of its own.
        if (m.setterFunction) setExtensionProperty(r, owner, m, *signature, instance, targetClass);
    }

    // A class-extension property's setter: setter(instance, value).
    void setExtensionProperty(const Registration& r, const std::string& owner, const DecodedMethod& m,
                              const Signature& signature, HostObject instance, const std::string* targetClass) {
        // Gets a report and receivers of its own, so a target here is not the one the getter saw.
        // The value is a sample of the declared result type: for a declaration ending in "As
        // String" the setter receives the target and then the sample text.
        WalkedCall call = begin(r, owner, WalkAction::Set, m.declaration);
        call.method = &m;
        Passed passed;
        passReceivers(passed, call, instance, targetClass);
        pass(passed, call, propertyArgument(signature.name, signature.resultTypeName));
        callFunction(m.setterFunction, passed.words, ValueType::None);
        call.functionCalls = 1;
        giveBack(passed);
        finish(call);
    }

    SimHost& host_;
    FolderItemHost& folderItems_;
    const WalkOptions& options_;
    const SampleValues& samples_;
    const std::function<void(const WalkedCall&)>& onCall_;
    // Declared after host_, from which it is built, as members are initialised in the order of
    // their declaration.
    PluginApi api_;
    std::vector<Value> held_;
    WalkSummary summary_;
    std::size_t raisedBefore_ = 0;
    std::size_t faultsBefore_ = 0;
};

}  // namespace

const char* actionName(WalkAction action) {
    switch (action) {
        case WalkAction::New: return "new";
        case WalkAction::Get: return "get";
        case WalkAction::Set: return "set";
        case WalkAction::Call: return "call";
        case WalkAction::CallShared: return "call shared";
        case WalkAction::GetShared: return "get shared";
        case WalkAction::SetShared: return "set shared";
        case WalkAction::Event: return "event";
        case WalkAction::Release: return "release";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

std::string WalkedCall::note() const {
    switch (notCalled) {
        // An empty note means the step was carried out.
        case NotCalled::No: return {};
        case NotCalled::NoInstance: return "not called: no instance could be created";
        case NotCalled::Unreadable: return "the declaration cannot be read";
        case NotCalled::NoFunction: return "no function bound";
        case NotCalled::NoHostClass: return "not called: the host has no such class";
        case NotCalled::FieldType: return "not written: the host writes Integer and Boolean fields only";
        case NotCalled::Event: return "raised by the plug-in, never called by the host";
    }
    return {};
}

// The calls given to onCall point into the host's registrations, so the host must keep those
// unchanged during the walk, and a receiver that stores a call must not use it after they are
// gone.
WalkSummary walkMembers(SimHost& host, FolderItemHost& folderItems, const WalkOptions& options,
                        const std::function<void(const WalkedCall&)>& onCall) {
    return Walker(host, folderItems, options, onCall).run();
}

std::string shownValue(SimHost& host, const Value& value) {
    switch (value.type) {
        case ValueType::None: return "(none)";
        case ValueType::Integer:
        case ValueType::Int64: return std::to_string(value.integer);
        // The value is stored signed, so the cast restores the upper half of the range: -1 is
        // shown as 18446744073709551615.
        case ValueType::UInt64: return std::to_string(static_cast<std::uint64_t>(value.integer));
        case ValueType::Boolean: return value.integer ? "true" : "false";
        case ValueType::Double: return doubleText(value.real);
        case ValueType::String:
            // Tells a null handle from a String that exists but has no characters, which is shown
            // as plain quotes.
            if (!value.handle) return "\"\" (nil string)";
            return inQuotes(host.textOf(value.string()));
        case ValueType::Object: {
            if (!value.handle) return "nil";
            SimObject* object = host.find(value.object(), "shown value");
            // A handle the plug-in returned may not belong to a known object; it is then described
            // without being followed.
            if (!object) return "an object the host does not know";
            std::string text = "a " + object->className;
            // Only a FolderItem shows its contents, and only when its path property holds a
            // string.
            if (object->className == "FolderItem")
                if (PropertyValue* path = host.property(value.object(), "NativePath"); path && path->string)
                    text += " with path " + inQuotes(host.textOf(path->string));
            return text;
        }
    }
    return "?";
}

}  // namespace simhost
