#include "tools/inspect/caller.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "host/encodings.h"
#include "simhost/folder_item.h"
#include "simhost/plugin_classes.h"
#include "tools/inspect/session.h"

namespace inspect {
namespace {

using simhost::HostObject;
using simhost::HostString;
using simhost::HostWord;
using simhost::ValueType;

constexpr const char* kSampleText = "sample";
constexpr const char* kSamplePath = "C:\\Korvat\\sample.txt";
// Ten seconds after start, last input at four: an idle time of 6 seconds.
constexpr std::uint32_t kTick = 10000;
constexpr std::uint32_t kLastInput = 4000;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string doubleText(double value) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

bool isExtendsDeclaration(const std::string& declaration) {
    std::size_t open = declaration.find('(');
    return open != std::string::npos && declaration.compare(open + 1, 8, "extends ") == 0;
}

// Storage of one byref variable; the plug-in writes through its address.
struct Variable {
    simhost::Integer integer = 0;  // the host's Integer, at its full width
    std::int64_t integer64 = 0;
    korvat::HostBoolean boolean = 0;
    double real = 0.0;
    HostWord handle = 0;
};

class Caller {
public:
    explicit Caller(Session& session)
        : session_(session), host_(session.host), folderItems_(session.host), api_(session.host) {}

    CallReport run() {
        CallReport report;
        report.startUp = collect(session_);
        session_.platform.tick = kTick;
        session_.platform.lastInput = kLastInput;
        report.tick = kTick;
        report.lastInput = kLastInput;
        report.folderItemPath = kSamplePath;
        session_.log.clear();

        switchDebuggingOn(report);
        for (const simhost::Registration& r : host_.registrations) {
            switch (r.kind) {
                case simhost::RegistrationKind::Class: callClass(r); break;
                case simhost::RegistrationKind::ClassExtension: callExtension(r); break;
                case simhost::RegistrationKind::Module: callModule(r); break;
                case simhost::RegistrationKind::Method:
                    if (!r.methods.empty()) callMethod("global methods", "call", r.methods.front(), nullptr);
                    break;
            }
        }
        report.calls = std::move(calls_);

        // The host program's end: everything it holds goes back, then the
        // host tells whether the plug-in gave back what it took.
        api_.releaseResults();
        host_.clearRaised();
        report.balance = host_.balanceReport();
        return report;
    }

private:
    void switchDebuggingOn(CallReport& report) {
        for (const simhost::Registration& r : host_.registrations) {
            if (r.kind != simhost::RegistrationKind::Module) continue;
            for (const simhost::DecodedProperty& p : r.properties) {
                if (p.name != "Debugging" || !p.setter) continue;
                MemberCall call = begin("module " + r.name, "set", "Debugging");
                call.arguments.push_back("true");
                api_.setModuleProperty(r.name, "Debugging", simhost::word(true));
                finish(call);
                report.debuggingOn = true;
                report.debuggingNote = "switched on through the Debugging property of module " + r.name;
                return;
            }
        }
        report.debuggingOn = false;
        report.debuggingNote =
            "this host version has no modules, so the Debugging property is not registered: "
            "diagnostic lines stay off";
    }

    void callClass(const simhost::Registration& r) {
        const std::string owner = "class " + r.name;
        bool hasConstructorMethod = false;
        for (const simhost::DecodedMethod& m : r.methods) hasConstructorMethod |= m.declaration == "Constructor";

        MemberCall created = begin(owner, "new", r.name);
        std::string steps = r.constructor ? "zeroed instance data, the record constructor" : "zeroed instance data";
        created.note = hasConstructorMethod ? steps + ", then the \"Constructor\" method" : steps;
        simhost::CallOutcome outcome;
        HostObject instance = api_.newInstance(r.name, &outcome);
        created.result = instance ? describe(outcome.result, r.name) : std::string("no instance");
        finish(created);

        if (instance) {
            for (const simhost::DecodedProperty& p : r.properties) getProperty(owner, r.name, instance, p);
            for (const simhost::DecodedMethod& m : r.methods)
                if (m.declaration != "Constructor") callMethod(owner, "call", m, instance);
            for (const simhost::DecodedProperty& p : r.properties)
                if (p.setter) setProperty(owner, r.name, instance, p);
        } else {
            for (const simhost::DecodedProperty& p : r.properties) notCalled(owner, "get", p.name);
            for (const simhost::DecodedMethod& m : r.methods)
                if (m.declaration != "Constructor") notCalled(owner, "call", m.declaration);
        }
        for (const simhost::DecodedProperty& p : r.sharedProperties) {
            MemberCall call = begin(owner, "get shared", p.name);
            call.called = false;
            call.note = "not read: shared properties are not called by this inspector";
            calls_.push_back(call);
        }
        for (const simhost::DecodedMethod& m : r.sharedMethods) callMethod(owner, "call shared", m, nullptr);
        for (const simhost::DecodedEvent& e : r.events) {
            MemberCall call = begin(owner, "event", e.declaration);
            call.called = false;
            call.note = "raised by the plug-in, never called by the host";
            calls_.push_back(call);
        }
        if (instance) {
            MemberCall released = begin(owner, "release", r.name);
            released.note = "last reference given back: the record destructor runs";
            host_.release(instance);
            finish(released);
        }
    }

    void callExtension(const simhost::Registration& r) {
        const std::string owner = "class extension " + r.name;
        for (const simhost::DecodedMethod& m : r.methods) {
            Argument target = objectArgument(r.name);
            callMethod(owner, "call", m, nullptr, &target);
        }
    }

    void callModule(const simhost::Registration& r) {
        const std::string owner = "module " + r.name;
        for (const simhost::DecodedProperty& p : r.properties) {
            MemberCall call = begin(owner, "get", p.name);
            std::optional<simhost::Value> value = api_.getModuleProperty(r.name, p.name);
            call.result = value ? describe(*value, p.type) : std::string("(no getter)");
            finish(call);
        }
        for (const simhost::DecodedMethod& m : r.methods) callMethod(owner, "call", m, nullptr);
    }

    // ---- arguments ----

    struct Argument {
        HostWord word = 0;
        bool twoWords = false;  // a 64-bit value on a 32-bit build: low word, then high word 0
        std::string shown;
        HostString ownedString = nullptr;  // given back after the call
        HostObject ownedObject = nullptr;
    };

    Argument objectArgument(const std::string& typeName) {
        Argument a;
        std::string lower;
        for (char c : typeName) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "folderitem") {
            a.ownedObject = folderItems_.makeItem(kSamplePath);
            a.shown = "FolderItem " + inQuotes(kSamplePath);
        } else if (host_.classes.count(typeName) && !api_.pluginClass(typeName)) {
            a.ownedObject = host_.newObject(typeName);
            a.shown = "a new " + typeName;
        } else {
            a.shown = "nil";
        }
        a.word = simhost::word(a.ownedObject);
        return a;
    }

    Argument valueArgument(const simhost::Parameter& p) {
        Argument a;
        switch (p.type) {
            // Negative, so that every bit of the word matters: a plug-in that
            // keeps it in fewer bits than the host's Integer shows it.
            case ValueType::Integer:
                a.word = simhost::word(std::int32_t{-1});
                a.shown = "-1";
                break;
            case ValueType::Int64:
            case ValueType::UInt64:
                a.word = 1;
                a.twoWords = sizeof(HostWord) < 8;
                a.shown = "1";
                break;
            case ValueType::Boolean:
                a.word = simhost::word(true);
                a.shown = "true";
                break;
            case ValueType::Double:
                a.shown = "(no sample for a double argument: 0)";
                break;
            case ValueType::String:
                a.ownedString = host_.makeString(kSampleText, korvat::kREALTextEncodingUTF8);
                a.word = simhost::word(a.ownedString);
                a.shown = inQuotes(kSampleText);
                break;
            case ValueType::Object: return objectArgument(p.typeName);
            case ValueType::None: break;
        }
        return a;
    }

    // A byref parameter: the address of a variable holding the sample value.
    Argument byRefArgument(const simhost::Parameter& p, Variable& v) {
        Argument a;
        Argument initial = valueArgument(p);
        switch (p.type) {
            case ValueType::Integer: v.integer = -1; a.word = simhost::byRef(&v.integer); break;
            case ValueType::Int64:
            case ValueType::UInt64: v.integer64 = 1; a.word = simhost::byRef(&v.integer64); break;
            case ValueType::Boolean: v.boolean = 1; a.word = simhost::byRef(&v.boolean); break;
            case ValueType::Double: a.word = simhost::byRef(&v.real); break;
            case ValueType::String:
            case ValueType::Object:
                // The variable owns the initial reference; whatever it holds after the call goes back.
                v.handle = initial.word;
                a.word = simhost::byRef(&v.handle);
                break;
            case ValueType::None: break;
        }
        a.shown = "byref " + p.name + " = " + initial.shown;
        return a;
    }

    std::string variableText(const simhost::Parameter& p, const Variable& v) {
        simhost::Value value;
        value.type = p.type;
        switch (p.type) {
            case ValueType::Integer: value.integer = v.integer; break;
            case ValueType::Int64:
            case ValueType::UInt64: value.integer = v.integer64; break;
            case ValueType::Boolean: value.integer = v.boolean; break;
            case ValueType::Double: value.real = v.real; break;
            default: value.handle = v.handle; break;
        }
        return p.name + " = " + describe(value, p.typeName);
    }

    // ---- calls ----

    void callMethod(const std::string& owner, const std::string& action, const simhost::DecodedMethod& m,
                    HostObject instance, Argument* target = nullptr) {
        MemberCall call = begin(owner, action, m.declaration);
        std::optional<simhost::Signature> signature = simhost::parseDeclaration(m.declaration);
        if (!signature || !m.function) {
            call.called = false;
            call.note = signature ? "no function bound" : "the declaration cannot be read";
            calls_.push_back(call);
            return;
        }
        std::vector<HostWord> words;
        std::vector<Argument> owned;
        std::deque<Variable> variables;
        if (instance) words.push_back(simhost::word(instance));
        if (target) {
            words.push_back(target->word);
            call.arguments.push_back("target " + target->shown);
            owned.push_back(*target);
        }
        bool extends = isExtendsDeclaration(m.declaration);
        for (std::size_t i = 0; i < signature->parameters.size(); ++i) {
            const simhost::Parameter& p = signature->parameters[i];
            Argument a;
            if (extends && i == 0) {
                a = objectArgument(p.typeName);
                a.shown = "target " + a.shown;
            } else if (p.byRef) {
                a = byRefArgument(p, variables.emplace_back());
            } else {
                a = valueArgument(p);
            }
            words.push_back(a.word);
            if (a.twoWords && !p.byRef) words.push_back(0);
            call.arguments.push_back(a.shown);
            if (!p.byRef) owned.push_back(a);
        }
        simhost::CallOutcome outcome = api_.call(&m, words);
        if (signature->result != ValueType::None) call.result = describe(outcome.result, signature->resultTypeName);

        std::size_t v = 0;
        for (const simhost::Parameter& p : signature->parameters) {
            if (!p.byRef) continue;
            Variable& variable = variables[v++];
            call.byRefAfter.push_back(variableText(p, variable));
            if (p.type == ValueType::String && variable.handle)
                host_.release(reinterpret_cast<HostString>(variable.handle));
            if (p.type == ValueType::Object && variable.handle)
                host_.release(reinterpret_cast<HostObject>(variable.handle));
        }
        for (const Argument& a : owned) {
            if (a.ownedString) host_.release(a.ownedString);
            if (a.ownedObject) host_.release(a.ownedObject);
        }
        finish(call);
    }

    void getProperty(const std::string& owner, const std::string& className, HostObject instance,
                     const simhost::DecodedProperty& p) {
        MemberCall call = begin(owner, "get", p.name);
        std::optional<simhost::Value> value = api_.getProperty(instance, className, p.name);
        call.result = value ? describe(*value, p.type) : std::string("(no getter)");
        finish(call);
    }

    void setProperty(const std::string& owner, const std::string& className, HostObject instance,
                     const simhost::DecodedProperty& p) {
        MemberCall call = begin(owner, "set", p.name);
        simhost::Parameter parameter;
        parameter.name = p.name;
        parameter.typeName = p.type;
        parameter.type = simhost::valueTypeOf(p.type);
        Argument a = valueArgument(parameter);
        call.arguments.push_back(a.shown);
        api_.setProperty(instance, className, p.name, a.word);
        if (a.ownedString) host_.release(a.ownedString);
        if (a.ownedObject) host_.release(a.ownedObject);
        if (p.getter) {
            std::optional<simhost::Value> value = api_.getProperty(instance, className, p.name);
            call.note = "reads back " + (value ? describe(*value, p.type) : std::string("(nothing)"));
        }
        finish(call);
    }

    void notCalled(const std::string& owner, const std::string& action, const std::string& member) {
        MemberCall call = begin(owner, action, member);
        call.called = false;
        call.note = "not called: no instance could be created";
        calls_.push_back(call);
    }

    MemberCall begin(const std::string& owner, const std::string& action, const std::string& member) {
        MemberCall call;
        call.owner = owner;
        call.action = action;
        call.member = member;
        raisedBefore_ = host_.raised.size();
        faultsBefore_ = host_.faults.size();
        session_.log.clear();
        return call;
    }

    void finish(MemberCall& call) {
        for (std::size_t i = raisedBefore_; i < host_.raised.size(); ++i) {
            const simhost::RaisedException& e = host_.raised[i];
            call.exceptions.push_back({e.className, e.message, e.errorNumber});
        }
        host_.clearRaised();
        raisedBefore_ = 0;
        for (std::size_t i = faultsBefore_; i < host_.faults.size(); ++i) call.faults.push_back(host_.faults[i]);
        call.log = session_.log.lines();
        session_.log.clear();
        calls_.push_back(std::move(call));
    }

    // A value as a host program would see it; never an address.
    std::string describe(const simhost::Value& value, const std::string& typeName) {
        switch (value.type) {
            case ValueType::None: return "(none)";
            case ValueType::Integer:
            case ValueType::Int64: return std::to_string(value.integer);
            case ValueType::UInt64: return std::to_string(static_cast<std::uint64_t>(value.integer));
            case ValueType::Boolean: return value.integer ? "true" : "false";
            case ValueType::Double: return doubleText(value.real);
            case ValueType::String:
                if (!value.handle) return "\"\" (nil string)";
                return inQuotes(host_.textOf(value.string()));
            case ValueType::Object: {
                if (!value.handle) return "nil";
                simhost::SimObject* object = host_.find(value.object(), "inspector");
                if (!object) return "an object the host does not know";
                std::string text = "a " + object->className;
                if (object->className == "FolderItem")
                    if (std::optional<std::string> path = folderItems_.pathOf(value.object()))
                        text += " with path " + inQuotes(*path);
                (void)typeName;
                return text;
            }
        }
        return "?";
    }

    Session& session_;
    simhost::SimHost& host_;
    simhost::FolderItemHost folderItems_;
    simhost::PluginApi api_;
    std::vector<MemberCall> calls_;
    std::size_t raisedBefore_ = 0;
    std::size_t faultsBefore_ = 0;
};

std::string exceptionText(const ExceptionSeen& e) {
    return e.className + "  Message " + (e.message ? inQuotes(*e.message) : std::string("nil")) + "  ErrorNumber " +
           std::to_string(e.errorNumber);
}

}  // namespace

CallReport callEverything(Session& session) { return Caller(session).run(); }

void printText(std::ostream& out, const CallReport& report) {
    printText(out, report.startUp);
    out << "\nCalls\n";
    out << "  Debugging: " << (report.debuggingOn ? "on, " : "off, ") << report.debuggingNote << "\n";
    out << "  Clock: tick count " << report.tick << ", last input at " << report.lastInput << "\n";
    out << "  Sample arguments: strings \"" << kSampleText << "\", integers 1, booleans true, FolderItems with path \""
        << report.folderItemPath << "\"\n";
    std::string owner;
    for (const MemberCall& c : report.calls) {
        if (c.owner != owner) {
            owner = c.owner;
            out << "\n  " << owner << "\n";
        }
        out << "    " << c.action << " " << (c.action == "get" || c.action == "set" || c.action == "new" ||
                                                       c.action == "release"
                                                   ? c.member
                                                   : inQuotes(c.member));
        if (!c.arguments.empty()) {
            out << " with ";
            for (std::size_t i = 0; i < c.arguments.size(); ++i) out << (i ? ", " : "") << c.arguments[i];
        }
        out << "\n";
        if (c.result) out << "      result: " << *c.result << "\n";
        for (const std::string& after : c.byRefAfter) out << "      after: " << after << "\n";
        for (const ExceptionSeen& e : c.exceptions) out << "      raised: " << exceptionText(e) << "\n";
        for (const std::string& line : c.log) out << "      log: " << line << "\n";
        for (const std::string& fault : c.faults) out << "      host fault: " << fault << "\n";
        if (!c.note.empty()) out << "      (" << c.note << ")\n";
    }
    out << "\nBalance of the simulated host after the calls: "
        << (report.balance.empty() ? std::string("balanced\n") : "NOT balanced\n" + report.balance);
}

nlohmann::json toJson(const CallReport& report) {
    nlohmann::json calls = nlohmann::json::array();
    for (const MemberCall& c : report.calls) {
        nlohmann::json exceptions = nlohmann::json::array();
        for (const ExceptionSeen& e : c.exceptions)
            exceptions.push_back({{"class", e.className},
                                  {"message", e.message ? nlohmann::json(*e.message) : nlohmann::json(nullptr)},
                                  {"errorNumber", e.errorNumber}});
        calls.push_back({{"owner", c.owner},
                         {"action", c.action},
                         {"member", c.member},
                         {"called", c.called},
                         {"arguments", c.arguments},
                         {"result", c.result ? nlohmann::json(*c.result) : nlohmann::json(nullptr)},
                         {"byRefAfter", c.byRefAfter},
                         {"exceptions", exceptions},
                         {"log", c.log},
                         {"faults", c.faults},
                         {"note", c.note}});
    }
    nlohmann::json out = toJson(report.startUp);
    out["calls"] = {{"debugging", report.debuggingOn},
                    {"debuggingNote", report.debuggingNote},
                    {"clock", {{"tick", report.tick}, {"lastInput", report.lastInput}}},
                    {"folderItemPath", report.folderItemPath},
                    {"members", calls},
                    {"balance", report.balance},
                    {"balanced", report.balance.empty()}};
    return out;
}

}  // namespace inspect
