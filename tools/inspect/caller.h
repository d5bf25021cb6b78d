// Calls every member the plug-in registered, once, the way a host program
// would: instances are created and released, properties read (and written
// back when writable), methods called with sample arguments chosen by their
// declared types. Each call keeps its result, the exceptions it raised and
// the log lines it wrote; Debugging is switched on first where the host
// version has a property for it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simhost/member_walker.h"
#include "tools/inspect/report.h"

namespace inspect {

class Session;

struct ExceptionSeen {
    std::string className;
    std::optional<std::string> message;  // nullopt: Message was nil
    std::int32_t errorNumber = 0;
};

struct MemberCall {
    std::string owner;                    // "class CopyFileZVK", "module KorvatGlobalsZVK", "global methods", ...
    std::string action;                   // "new", "get", "set", "call", "call shared", "release", ...
    std::string member;                   // declaration or property name
    std::vector<std::string> arguments;   // as passed, readable
    std::optional<std::string> result;    // nullopt: nothing to show (no result type)
    std::vector<std::string> byRefAfter;  // "dissenter = 0": byref variables after the call
    std::vector<ExceptionSeen> exceptions;
    std::vector<std::string> log;
    std::vector<std::string> faults;  // protocol faults the host saw during the call
    std::string note;                 // why a member was not called, or what the call stands for
    bool called = true;
};

struct CallReport {
    StartUpReport startUp;
    bool debuggingOn = false;
    std::string debuggingNote;
    std::uint32_t tick = 0;  // the simulated clock the idle time reads
    std::uint32_t lastInput = 0;
    std::string folderItemPath;     // the path of every sample FolderItem
    simhost::SampleValues samples;  // what every parameter of each type was passed
    std::vector<MemberCall> calls;
    std::string balance;  // the simulated host's balance report; empty when balanced
};

// Runs on a session that has run start-up.
CallReport callEverything(Session& session);

void printText(std::ostream& out, const CallReport& report);
nlohmann::json toJson(const CallReport& report);

}  // namespace inspect
