// Calls every member a simulated host received from the plug-in once, the way
// a host program would reach it, with neutral arguments: one instance per
// registered class (record constructor and "Constructor"), every property
// read and written, every method, shared method and shared property, every
// module method and property, every class-extension method on an instance of
// the extended class, every single global method. It walks through the
// simulated host's member walker, the inspector's too, and keeps what the
// reliability checks need. Used by the hostile-host tests and the start-up
// fuzzer; it needs no test framework.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/encodings.h"
#include "simhost/folder_item.h"
#include "simhost/simhost.h"

namespace reliability {

struct SweepOptions {
    // The value written to every module's "Debugging" property (the last
    // write of the sweep's module pass, so later members log).
    bool debugging = true;
    // The path the sweep's folder items and path arguments carry, and the tag
    // of every String argument.
    std::string path = "/tmp/korvat sweep/file.txt";
    korvat::TextEncoding textEncoding = korvat::kREALTextEncodingUTF8;
    // Every byref parameter gets a null address, as a misbehaving host may pass.
    bool nullByRefAddresses = false;
};

struct SweepResult {
    int calls = 0;             // plug-in functions called
    int instances = 0;         // plug-in class instances made
    int refusedInstances = 0;  // constructors that raised (instance made without them for its members)
    // What the sweep could not do or found wrong (empty when all went well).
    std::vector<std::string> problems;
    // Each called member ("global \"Decl\"", "class X \"Decl\"", ...) and its
    // result: "none", "i:<n>", "d:<x>", "s:<text>", "s:null", "o:object", "o:null".
    std::map<std::string, std::string> results;
};

// True for the answers a member gives when it cannot do its work.
bool neutralResult(const std::string& result);

// Runs the sweep against the host's registrations, its FolderItem arguments
// made by folderItems; everything the sweep holds (instances, arguments,
// results, raised exceptions) is given back before it returns, so the host's
// balance report afterwards shows only what the plug-in kept.
SweepResult sweepMembers(simhost::SimHost& host, simhost::FolderItemHost& folderItems,
                         const SweepOptions& options = {});

// One load of the built plug-in into a hostile host: start-up, then (when
// start-up registered anything) the sweep, then the host's verdict.
struct HostSetup {
    std::string pluginPath;
    std::optional<double> version = 2021.03;  // nullopt: no "REALGetRBVersion"
    std::set<std::string> missing;            // entry points the resolver does not know
    bool onlyVersionEntry = false;            // the resolver knows "REALGetRBVersion" alone
    std::int64_t failAllocation = 0;          // this allocation (1-based) fails; 0 none
    bool sweep = true;
    bool captureLog = true;  // standard error is the log's channel on Linux
    SweepOptions sweepOptions;
    // Sets the host's misbehaviour before the plug-in starts up.
    std::function<void(simhost::SimHost&)> misbehave;
};

struct HostRun {
    bool loaded = false;
    std::string error;
    std::vector<std::string> registrations;  // "Class CopyFileZVK", "Method <decl>", ...
    std::vector<std::string> lines;          // the plug-in's log, when captured
    std::vector<std::string> faults;         // protocol faults the host recorded
    std::string balance;                     // the host's balance report after the sweep ("" when balanced)
    SweepResult sweep;
    std::int64_t allocationsAtStartUp = 0;
    std::int64_t allocations = 0;  // start-up and sweep, failed ones included
    std::int64_t failures = 0;
};

HostRun runHost(const HostSetup& setup);
}  // namespace reliability
