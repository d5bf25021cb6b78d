/*
 * Loads the plug-in into a simulated host, calls its members and condenses what happened into
 * plain strings and counters. runHost arranges the host's faults, loads and starts the plug-in,
 * and passes the registrations to sweepMembers. That runs one Sweep, whose callback receives each
 * walked call, counts it, checks returned handles against the host and files the answer under a
 * readable key. The order matters: the host is set up before the plug-in starts, and the balance
 * is read after the sweep but while the library is still loaded.
 */
#include "tests/reliability/member_sweep.h"

#include <memory>
#include <set>
#include <utility>

#include "simhost/folder_item.h"
#include "simhost/log_capture.h"
#include "simhost/member_walker.h"
#include "simhost/platform_control.h"
#include "simhost/plugin_library.h"

namespace reliability {
namespace {

using simhost::RegistrationKind;
using simhost::SimHost;
using simhost::Value;
using simhost::ValueType;
using simhost::WalkAction;
using simhost::WalkedCall;

// Zero is special-cased because std::to_string would print "0.000000", which neutralResult does
// not list. A tiny non-zero double such as 1e-9 prints "d:0.000000" and so does not count as
// neutral. A null handle gives "s:null", while an empty string with a handle gives "s:". Types
// without a case of their own are printed from the integer field.
std::string describe(SimHost& host, const Value& v) {
    switch (v.type) {
        case ValueType::None: return "none";
        case ValueType::Double: return v.real == 0.0 ? "d:0" : "d:" + std::to_string(v.real);
        case ValueType::String: return v.handle ? "s:" + host.textOf(v.string()) : "s:null";
        case ValueType::Object: return v.handle ? "o:object" : "o:null";
        default: return "i:" + std::to_string(v.integer);
    }
}

// The sweep's name of what a member was reached through.
std::string where(const WalkedCall& c) {
    const simhost::Registration& r = *c.registration;
    switch (r.kind) {
        case RegistrationKind::Class: return (c.action == WalkAction::CallShared ? "shared " : "class ") + r.name;
        case RegistrationKind::ClassExtension: return "extension " + r.name;
        case RegistrationKind::Method: return "method";
        case RegistrationKind::Module: return "module " + r.name;
    }
    return "?";
}

class Sweep {
public:
    Sweep(SimHost& host, simhost::FolderItemHost& folderItems, const SweepOptions& options)
        : host_(host), folderItems_(folderItems), options_(options) {}

    SweepResult run() {
        simhost::WalkOptions walk;
        // Neutral samples: a member answers as it would to a host program's defaults.
        walk.samples.integer = 0;
        walk.samples.integer64 = 0;
        walk.samples.boolean = false;
        walk.samples.text = options_.path;
        walk.samples.textEncoding = options_.textEncoding;
        walk.nullByRefAddresses = options_.nullByRefAddresses;
        walk.samples.path = options_.path;
        walk.debugging = options_.debugging;
        walk.moduleWrites = simhost::WalkOptions::ModuleWrites::EveryProperty;
        walk.membersOfRefusedInstances = true;
        simhost::walkMembers(host_, folderItems_, walk, [this](const WalkedCall& c) { take(c); });
        return result_;
    }

private:
    void problem(std::string text) { result_.problems.push_back(std::move(text)); }

    // Once per registration and kind of problem.
    void problemOnce(const WalkedCall& c, std::string text) {
        // The key leaves out the member, so a class without an instance yields one problem even if
        // ten of its methods were skipped for it.
        if (reported_.insert({c.registration, c.notCalled}).second) problem(std::move(text));
    }

    void take(const WalkedCall& c) {
        // Added before the switch, so functions entered on behalf of a member that was then not
        // called still count.
        result_.calls += c.functionCalls;
        const simhost::Registration& r = *c.registration;
        switch (c.notCalled) {
            case simhost::NotCalled::No: break;
            case simhost::NotCalled::NoInstance: return problemOnce(c, "class " + r.name + ": no instance");
            case simhost::NotCalled::NoHostClass:
                return problemOnce(c, "extension of " + r.name + ": the host has no such class");
            // Reported each time, not once per registration, because the text names the one
            // declaration that failed to parse.
            case simhost::NotCalled::Unreadable: return problem(where(c) + ": cannot parse \"" + c.member + "\"");
            default: return;
        }
        switch (c.action) {
            // A constructor step without a result counts as refused.
            case WalkAction::New: ++(c.result ? result_.instances : result_.refusedInstances); break;
            case WalkAction::Call:
            case WalkAction::CallShared:
                if (c.result) checkResult(*c.result, where(c) + " \"" + c.member + "\"");
                break;
            case WalkAction::Get: checkProperty(c); break;
            default: break;
        }
    }

    // Null handles are valid answers and skip the lookup. The answer is recorded even after a
    // problem, and a second call with the same key replaces the first.
    void checkResult(const Value& v, const std::string& what) {
        if (v.handle && v.type == ValueType::String && !host_.find(v.string(), what.c_str()))
            problem(what + ": returned an unknown string");
        if (v.handle && v.type == ValueType::Object && !host_.find(v.object(), what.c_str()))
            problem(what + ": returned an unknown object");
        result_.results[what] = describe(host_, v);
    }

    void checkProperty(const WalkedCall& c) {
        const simhost::Registration& r = *c.registration;
        // A property read without entering a plug-in function says nothing about a getter, so it
        // is passed over.
        if (!c.result || !c.functionCalls) return;
        if (r.kind == RegistrationKind::Module) {
            // Compared as truth values: with debugging true, reading back 1 or -1 both agree.
            if (c.member == "Debugging" && (c.result->integer != 0) != options_.debugging)
                problem("module " + r.name + ": Debugging reads back wrong");
        } else if (c.result->handle && c.result->type == ValueType::String &&
                   !host_.find(c.result->string(), "property getter")) {
            problem(r.name + "." + c.member + ": getter returned an unknown string");
        }
    }

    SimHost& host_;
    simhost::FolderItemHost& folderItems_;
    // Held by reference, so the options must outlive the Sweep; sweepMembers uses it within a
    // single expression.
    const SweepOptions& options_;
    SweepResult result_;
    std::set<std::pair<const simhost::Registration*, simhost::NotCalled>> reported_;
};

}  // namespace

SweepResult sweepMembers(SimHost& host, simhost::FolderItemHost& folderItems, const SweepOptions& options) {
    return Sweep(host, folderItems, options).run();
}

// Compares whole strings as describe writes them: "i:-1" is neutral, "i:1" and "s:" are not.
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
    // Adds to the names above, so listing "REALGetRBVersion" here hides it even with
    // onlyVersionEntry.
    host.missing.insert(setup.missing.begin(), setup.missing.end());
    // Runs after the missing names are set, so it can still change them.
    if (setup.misbehave) setup.misbehave(host);
    simhost::FolderItemHost folderItems(host);
    simhost::PlatformControl platform;
    std::unique_ptr<simhost::LogCapture> log;
    // Capture starts before the library loads, so lines written while loading are kept too.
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
            // Set after the table is installed and before main, so the planned failure can strike
            // during start-up.
            platform.failAt = setup.failAllocation;
            library.entries().main(host.resolver());
            // Splits the count by phase: with 40 here and 100 in total, failAllocation 1 to 40
            // falls in start-up and 41 to 100 in the sweep.
            run.allocationsAtStartUp = platform.allocations;
            if (setup.sweep && !host.registrations.empty())
                run.sweep = sweepMembers(host, folderItems, setup.sweepOptions);
            run.allocations = platform.allocations;
            run.failures = platform.failures;
            // Blocks the plug-in keeps go back with the simulated process.
            if (library.entries().setPlatformControl) library.entries().setPlatformControl(nullptr);
        }
        // Covers runs without a sweep as well, where exceptions raised at start-up would otherwise
        // still be held when the balance is read.
        host.clearRaised();
        run.balance = host.balanceReport();
    }
    // Copied into strings because the host ends with this function. A global method is listed by
    // its first declaration, other kinds by name.
    for (const simhost::Registration& r : host.registrations)
        run.registrations.push_back(
            std::string(simhost::kindName(r.kind)) + " " +
            (r.kind == RegistrationKind::Method && !r.methods.empty() ? r.methods.front().declaration : r.name));
    // Read after the library's scope has closed, so faults recorded while it goes away are
    // included, as are log lines.
    run.faults = host.faults;
    if (log) run.lines = log->lines();
    return run;
}

}  // namespace reliability
