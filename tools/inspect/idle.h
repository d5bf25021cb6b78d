// Why the idle time is what it is in the caller's own session: the plug-in
// loaded on the system's clock, Debugging switched on through its property as
// a host program would, "GlobalIdleTimeZVK as double" called a few times, and
// the lines each call wrote about its sources ("ZVK Debug: idle time:
// compositor: answered") read back into source, outcome, step and cause.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace inspect {

class Session;

struct IdleOptions {
    int calls = 4;
    // From the start of one call to the start of the next. A second: a
    // compositor's notification (a one-second timeout) shows in the calls
    // after the first, and a source that failed shows its wait for the retry.
    int intervalMs = 1000;
};

// One "idle time: <source>: <outcome>[ at <step>][: <cause>]" line.
struct SourceLine {
    std::string source;   // "X server", "GNOME's monitor", "compositor", "GetLastInputInfo"
    std::string outcome;  // "not asked", "answered", "failed", "waiting"
    std::string step;     // where a failure happened; "" when the line names none
    std::string cause;    // why, "" when the line gives none
};

// Reads one line the plug-in wrote, with or without its "ZVK Debug: " prefix;
// nullopt for any other line.
std::optional<SourceLine> parseSourceLine(const std::string& line);
// The line as the plug-in writes it, without the prefix.
std::string sourceLineText(const SourceLine& line);

struct IdleCall {
    double answer = 0.0;  // seconds
    double milliseconds = 0.0;
    std::vector<SourceLine> lines;          // the sources whose outcome changed in this call
    std::vector<std::string> log;           // other lines written during the call (a library's own, say)
    std::vector<std::string> faults;        // protocol faults the host saw during the call
    std::optional<std::string> answeredBy;  // the first source, in order, that answered as of this call
};

// A source's last line over all calls, or none.
struct SourceSummary {
    std::string source;
    std::optional<SourceLine> last;  // nullopt: it wrote no line (its outcome stayed "not asked")
    int call = 0;                    // the call (1-based) that wrote the last line; 0 for none
    std::string note;                // why a source without a line was not asked, as far as the session tells
};

struct IdleReport {
    std::string plugin;
    std::optional<std::string> pluginVersion;
    std::optional<double> hostVersion;
    std::string system;  // "Linux", "Windows"
    // The variables the sources are found by, in order (nullopt: unset); none on Windows.
    std::vector<std::pair<std::string, std::optional<std::string>>> session;
    bool debuggingOn = false;
    std::string debuggingNote;
    std::string member = "GlobalIdleTimeZVK as double";
    bool memberFound = false;
    int intervalMs = 0;
    std::vector<IdleCall> calls;
    std::vector<SourceSummary> sources;
    std::optional<std::string> answeredBy;  // as of the last call
    std::vector<std::string> startUpLog;    // lines written at start-up (an error in the tables, say)
};

// Runs on a session that has run start-up.
IdleReport watchIdleTime(Session& session, const IdleOptions& options);

void printText(std::ostream& out, const IdleReport& report);
nlohmann::json toJson(const IdleReport& report);

}  // namespace inspect
