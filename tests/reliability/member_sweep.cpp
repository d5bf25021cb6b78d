#include "tests/reliability/member_sweep.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "definitions/records.h"
#include "simhost/plugin_classes.h"

namespace reliability {
namespace {

using simhost::CallOutcome;
using simhost::DecodedMethod;
using simhost::DecodedProperty;
using simhost::HostObject;
using simhost::HostString;
using simhost::Registration;
using simhost::RegistrationKind;
using simhost::SimHost;
using simhost::Value;
using simhost::ValueType;
using korvat::HostWord;

constexpr std::uintptr_t kInstanceField = korvat::kInstanceFieldMarker;
constexpr korvat::TextEncoding kUTF8 = 0x08000100u;

std::string describe(const Value& v) {
    switch (v.type) {
        case ValueType::None: return "none";
        case ValueType::Double: return v.real == 0.0 ? "d:0" : "d:" + std::to_string(v.real);
        case ValueType::String: return v.handle ? "s:" + SimHost::current()->textOf(v.string()) : "s:null";
        case ValueType::Object: return v.handle ? "o:object" : "o:null";
        default: return "i:" + std::to_string(v.integer);
    }
}

class Sweep {
public:
    Sweep(SimHost& host, const SweepOptions& options) : host_(host), options_(options), api_(host) {}

    ~Sweep() {
        api_.releaseResults();
        // byref results handed to the caller, then the sweep's own values.
        for (HostObject o : ownedObjects_) host_.release(o);
        for (HostString s : ownedStrings_) host_.release(s);
        host_.clearRaised();
    }

    SweepResult run() {
        text_ = own(host_.makeString(options_.path, kUTF8));
        for (const Registration& r : host_.registrations) {
            switch (r.kind) {
                case RegistrationKind::Class: sweepClass(r); break;
                case RegistrationKind::ClassExtension: sweepExtension(r); break;
                case RegistrationKind::Method:
                    for (const DecodedMethod& m : r.methods) callMember(m, std::nullopt, "method");
                    break;
                case RegistrationKind::Module: sweepModule(r); break;
            }
        }
        return result_;
    }

private:
    HostString own(HostString s) {
        if (s) ownedStrings_.push_back(s);
        return s;
    }
    HostObject own(HostObject o) {
        if (o) ownedObjects_.push_back(o);
        return o;
    }
    void problem(std::string text) { result_.problems.push_back(std::move(text)); }

    // An instance of a host class (a target of an extends-method or an object argument).
    HostObject target(const std::string& className) {
        auto found = targets_.find(className);
        if (found != targets_.end()) return found->second;
        HostObject o = nullptr;
        if (host_.classes.count(className) && !isPluginClass(className)) {
            o = own(host_.newObject(className));
            if (o && className == "FolderItem")
                if (simhost::PropertyValue* p = host_.property(o, "NativePath"))
                    p->string = host_.makeString(options_.path, kUTF8);
        }
        targets_[className] = o;
        return o;
    }

    bool isPluginClass(const std::string& name) const {
        return host_.findRegistration(RegistrationKind::Class, name) != nullptr;
    }

    // A neutral argument word for a parameter.
    HostWord argument(const simhost::Parameter& p) {
        if (p.byRef) {
            slots_.push_back(std::make_unique<Slot>());
            Slot* slot = slots_.back().get();
            slot->type = p.type;
            return simhost::byRef(&slot->value);
        }
        switch (p.type) {
            case ValueType::String: return simhost::word(text_);
            case ValueType::Object: return simhost::word(target(lowerCaseClass(p.typeName)));
            default: return 0;
        }
    }

    // Host class names in declarations come in any case ("folderitem").
    std::string lowerCaseClass(const std::string& typeName) const {
        for (const auto& [name, c] : host_.classes) {
            (void)c;
            if (name.size() == typeName.size() &&
                std::equal(name.begin(), name.end(), typeName.begin(),
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                       std::tolower(static_cast<unsigned char>(b)); }))
                return name;
        }
        return typeName;
    }

    // What a byref argument received becomes the caller's.
    void collectByRef() {
        for (auto& slot : slots_) {
            if (!slot->value) continue;
            if (slot->type == ValueType::Object) {
                auto o = reinterpret_cast<HostObject>(static_cast<std::uintptr_t>(slot->value));
                if (host_.find(o, "byref result")) own(o);
            } else if (slot->type == ValueType::String) {
                auto s = reinterpret_cast<HostString>(static_cast<std::uintptr_t>(slot->value));
                if (host_.find(s, "byref result")) own(s);
            }
        }
        slots_.clear();
    }

    void checkResult(const CallOutcome& outcome, const std::string& what) {
        if (!outcome.found) return;
        ++result_.calls;
        const Value& v = outcome.result;
        if (v.handle && v.type == ValueType::String && !host_.find(v.string(), what.c_str()))
            problem(what + ": returned an unknown string");
        if (v.handle && v.type == ValueType::Object && !host_.find(v.object(), what.c_str()))
            problem(what + ": returned an unknown object");
        result_.results[what] = describe(v);
        collectByRef();
    }

    // A member with its declared parameters; instance (when given) goes first.
    void callMember(const DecodedMethod& m, std::optional<HostObject> instance, const std::string& where) {
        std::optional<simhost::Signature> signature = simhost::parseDeclaration(m.declaration);
        if (!signature) {
            problem(where + ": cannot parse \"" + m.declaration + "\"");
            return;
        }
        std::vector<HostWord> words;
        if (instance) words.push_back(simhost::word(*instance));
        for (const simhost::Parameter& p : signature->parameters) words.push_back(argument(p));
        if (m.function) checkResult(api_.call(&m, words), where + " \"" + m.declaration + "\"");
        if (m.setterFunction) {
            // A class-extension property: setter(instance, value).
            std::vector<HostWord> setter;
            if (instance) setter.push_back(simhost::word(*instance));
            setter.push_back(signature->result == ValueType::String ? simhost::word(text_) : HostWord{0});
            simhost::callFunction(m.setterFunction, setter, ValueType::None);
            ++result_.calls;
        }
        collectByRef();
    }

    void sweepClassProperty(const DecodedProperty& p, HostObject instance, const std::string& className) {
        ValueType type = simhost::valueTypeOf(p.type);
        if (p.getter) {
            std::optional<Value> v = api_.getProperty(instance, className, p.name);
            if (p.getter != kInstanceField) ++result_.calls;
            if (v && v->handle && type == ValueType::String && p.getter != kInstanceField &&
                !host_.find(v->string(), "property getter"))
                problem(className + "." + p.name + ": getter returned an unknown string");
        }
        if (p.setter) {
            bool fieldWrite = p.setter == kInstanceField;
            if (fieldWrite && type != ValueType::Integer && type != ValueType::Boolean) return;
            HostWord value = type == ValueType::String ? simhost::word(text_) : HostWord{0};
            api_.setProperty(instance, className, p.name, value);
            if (!fieldWrite) ++result_.calls;
        }
    }

    void sweepClass(const Registration& r) {
        CallOutcome made;
        HostObject instance = own(api_.newInstance(r.name, &made));
        if (instance) {
            ++result_.instances;
            if (made.found) ++result_.calls;
        } else {
            // A refusing constructor: the members are still reached on an
            // instance the record constructor alone prepared.
            ++result_.refusedInstances;
            instance = own(host_.newObject(r.name));
            if (!instance) {
                problem("class " + r.name + ": no instance");
                return;
            }
        }
        for (const DecodedProperty& p : r.properties) sweepClassProperty(p, instance, r.name);
        for (const DecodedMethod& m : r.methods)
            if (m.declaration != "Constructor") callMember(m, instance, "class " + r.name);
        for (const DecodedMethod& m : r.sharedMethods) callMember(m, std::nullopt, "shared " + r.name);
        for (const DecodedProperty& p : r.sharedProperties) {
            ValueType type = simhost::valueTypeOf(p.type);
            if (p.getter && p.getter != kInstanceField) {
                Value v = simhost::callFunction(p.getter, {static_cast<HostWord>(p.param)}, type);
                ++result_.calls;
                if (v.handle && type == ValueType::String) own(v.string());
                if (v.handle && type == ValueType::Object) own(v.object());
            }
            if (p.setter && p.setter != kInstanceField) {
                HostWord value = type == ValueType::String ? simhost::word(text_) : HostWord{0};
                simhost::callFunction(p.setter, {static_cast<HostWord>(p.param), value}, ValueType::None);
                ++result_.calls;
            }
        }
    }

    void sweepExtension(const Registration& r) {
        HostObject instance = target(r.name);
        if (!instance) {
            problem("extension of " + r.name + ": the host has no such class");
            return;
        }
        for (const DecodedMethod& m : r.methods) callMember(m, instance, "extension " + r.name);
    }

    void sweepModule(const Registration& r) {
        for (const DecodedProperty& p : r.properties) {
            if (p.setter && p.setter != kInstanceField) {
                bool on = p.name == "Debugging" ? options_.debugging : false;
                simhost::callFunction(p.setter, {simhost::word(on)}, ValueType::None);
                ++result_.calls;
            }
            if (p.getter && p.getter != kInstanceField) {
                Value v = simhost::callFunction(p.getter, {}, simhost::valueTypeOf(p.type));
                ++result_.calls;
                if (p.name == "Debugging" && (v.integer != 0) != options_.debugging)
                    problem("module " + r.name + ": Debugging reads back wrong");
            }
        }
        // Extends-methods carry their target as the first declared parameter,
        // which argument() fills with an instance of the extended class.
        for (const DecodedMethod& m : r.methods) callMember(m, std::nullopt, "module " + r.name);
    }

    struct Slot {
        ValueType type = ValueType::Integer;
        std::uint64_t value = 0;  // room for any word
    };

    SimHost& host_;
    const SweepOptions& options_;
    simhost::PluginApi api_;
    SweepResult result_;
    HostString text_ = nullptr;
    std::map<std::string, HostObject> targets_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<HostObject> ownedObjects_;
    std::vector<HostString> ownedStrings_;
};

}  // namespace

SweepResult sweepMembers(SimHost& host, const SweepOptions& options) {
    SweepResult result;
    {
        Sweep sweep(host, options);
        result = sweep.run();
    }
    return result;
}

}  // namespace reliability

#include "simhost/folder_item.h"
#include "simhost/log_capture.h"
#include "simhost/platform_control.h"
#include "simhost/plugin_library.h"

namespace reliability {

bool neutralResult(const std::string& result) {
    return result == "none" || result == "i:0" || result == "i:-1" || result == "d:0" || result == "s:null" ||
           result == "o:null";
}

HostRun runHost(const HostSetup& setup) {
    HostRun run;
    simhost::SimHost host(setup.version);
    if (setup.onlyVersionEntry) {
        for (const std::string& name : simhost::entryPointNames())
            if (name != "REALGetRBVersion") host.missing.insert(name);
    }
    host.missing.insert(setup.missing.begin(), setup.missing.end());
    simhost::FolderItemHost folderItems(host);
    simhost::PlatformControl platform;
    std::unique_ptr<simhost::LogCapture> log;
    if (setup.captureLog) log = std::make_unique<simhost::LogCapture>();
    {
        simhost::PluginLibrary library(setup.pluginPath);
        run.loaded = library.loaded();
        run.error = library.error();
        if (run.loaded) {
            if (library.entries().setPlatformControl) {
                KorvatPlatformControl table = platform.table();
                library.entries().setPlatformControl(&table);
            }
            platform.failAt = setup.failAllocation;
            library.entries().main(host.resolver());
            run.allocationsAtStartUp = platform.allocations;
            if (setup.sweep && !host.registrations.empty()) run.sweep = sweepMembers(host, setup.sweepOptions);
            run.allocations = platform.allocations;
            run.failures = platform.failures;
            // Blocks the plug-in keeps go back with the simulated process.
            if (library.entries().setPlatformControl) library.entries().setPlatformControl(nullptr);
        }
        host.clearRaised();
        run.balance = host.balanceReport();
    }
    for (const simhost::Registration& r : host.registrations)
        run.registrations.push_back(std::string(simhost::kindName(r.kind)) + " " +
                                    (r.kind == RegistrationKind::Method && !r.methods.empty()
                                         ? r.methods.front().declaration
                                         : r.name));
    run.faults = host.faults;
    if (log) run.lines = log->lines();
    return run;
}

}  // namespace reliability
