/*
 * Watches what the plug-in's idle-time member answers when a host calls it repeatedly on the
 * system's own clock and input, and which source each answer came from. watchIdleTime switches the
 * module property Debugging on, calls the member at a fixed interval and passes every log line of
 * a call through parseSourceLine. Lines that parse update one summary per source, shared by all
 * the calls, and the first source in asking order whose latest line says it answered is named as
 * the answerer. Sources left without a line get a note drawn from the session's environment
 * variables. printText and toJson then present the same finished report as text and as JSON.
 */
#include "tools/inspect/idle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "simhost/plugin_classes.h"
#include "tools/inspect/report.h"
#include "tools/inspect/session.h"
#include "tools/inspect/version_info.h"

namespace inspect {
namespace {

// Optional on a line: parseSourceLine skips it when it is there and reads the line the same way
// without it.
constexpr const char* kDebugPrefix = "ZVK Debug: ";
constexpr const char* kLinePrefix = "idle time: ";
// The words accepted after the source's name; a line with another word there is not taken as a
// source line and stays in the call's plain log.
constexpr const char* kOutcomes[] = {"not asked", "answered", "failed", "waiting"};

// The sources in the order the plug-in asks them, and what names them.
#if defined(_WIN32)
constexpr const char* kSystem = "Windows";
constexpr const char* kSources[] = {"GetLastInputInfo"};
#else
constexpr const char* kSystem = "Linux";
// The order decides which source firstAnswering names when several have answered. The spelling
// matters too: noLineNote compares these names literally, and summaryOf matches them against the
// names parsed from the log.
constexpr const char* kSources[] = {"X server", "GNOME's monitor", "compositor"};
constexpr const char* kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                             "XDG_RUNTIME_DIR"};
#endif

// `at` must not exceed text.size(), or compare throws std::out_of_range. `at` equal to the size is
// fine and gives false for a non-empty prefix, so callers can test at the very end of a line.
bool startsWith(const std::string& text, std::size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

#if !defined(_WIN32)
// Keeps a variable that is set but empty apart from one that is unset: the first gives an empty
// string, the second nullopt, printed as "(unset)".
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
#endif

bool answered(const std::optional<SourceLine>& line) { return line && line->outcome == "answered"; }

// Why a source wrote no line, as far as the session's variables tell: the
// plug-in asks the X server outside a Wayland session only, and there GNOME's
// monitor first, the compositor when the monitor does not answer.
std::string noLineNote(const IdleReport& report, const std::string& source, const std::vector<SourceSummary>& sources) {
    // Tested first because with Debugging off a missing line tells nothing about whether the
    // source was asked.
    if (!report.debuggingOn) return "Debugging is off, so no source writes a line";
#if defined(_WIN32)
    (void)source;
    (void)sources;
    return "";
#else
    // A WAYLAND_DISPLAY that is set to an empty value counts as a Wayland session here.
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (source == "X server" && wayland)
        return "a Wayland session (WAYLAND_DISPLAY is set) does not ask it: the X server there sees only the "
               "input sent to X windows";
    if ((source == "GNOME's monitor" || source == "compositor") && !wayland)
        return "only a Wayland session asks it, and WAYLAND_DISPLAY is unset";
    // Reached for the compositor in a Wayland session alone, as the test above has returned
    // otherwise. The monitor's summary must be complete by now, so the notes are made after the
    // last call.
    if (source == "compositor") {
        for (const SourceSummary& s : sources)
            if (s.source == "GNOME's monitor" && answered(s.last))
                return "asked only when GNOME's monitor does not answer, and it answered";
    }
    // No explanation found: the text report leaves the note out and the JSON has null.
    return "";
#endif
}

// The first source, in order, whose latest line says it answered.
std::optional<std::string> firstAnswering(const std::vector<SourceSummary>& sources) {
    // A source that writes no line in a later call keeps its earlier one, so an answer logged in
    // call 1 still counts in call 3 unless a newer line of that source replaced it.
    for (const SourceSummary& s : sources)
        if (answered(s.last)) return s.source;
    return std::nullopt;
}

SourceSummary& summaryOf(std::vector<SourceSummary>& sources, const std::string& source) {
    // The returned reference points into the vector and is good until the next source is appended,
    // so use it before calling this again.
    for (SourceSummary& s : sources)
        if (s.source == source) return s;
    // A source this inspector does not know of goes after the known ones.
    sources.push_back(SourceSummary{source, std::nullopt, 0, ""});
    return sources.back();
}

// Switches Debugging on through the first module that has the property, as
// a host program assigns it; the module's name, or "" where none has it.
std::string switchDebuggingOn(Session& session, simhost::PluginApi& api) {
    for (const simhost::Registration& r : session.host.registrations) {
        if (r.kind != simhost::RegistrationKind::Module) continue;
        for (const simhost::DecodedProperty& p : r.properties) {
            // A property without a setter cannot be switched on, so it is passed over.
            if (p.name != "Debugging" || !p.setter) continue;
            if (!api.setModuleProperty(r.name, p.name, simhost::word(true))) continue;
            // Reads the value back: a module counts when the property is really nonzero
            // afterwards, not merely because the assignment was accepted. Otherwise the search
            // goes on.
            std::optional<simhost::Value> now = api.getModuleProperty(r.name, p.name);
            if (now && now->integer != 0) return r.name;
        }
    }
    return "";
}

std::string secondsText(double seconds) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string millisecondsText(double milliseconds) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f", milliseconds);
    return text;
}

// Empty text stands for "nothing given" in the report structures; JSON shows that as null, not as
// "".
nlohmann::json optionalText(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

nlohmann::json lineJson(const SourceLine& line) {
    return {{"source", line.source},
            {"outcome", line.outcome},
            {"step", optionalText(line.step)},
            {"cause", optionalText(line.cause)}};
}

nlohmann::json optionalJson(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// Walks the line with `at` as the cursor. For "ZVK Debug: idle time: X server: failed at connect:
// a: b" the two prefixes take it to 22, the source is "X server", the outcome "failed", the step
// "connect" and the cause "a: b". A line of another form gives nullopt.
std::optional<SourceLine> parseSourceLine(const std::string& line) {
    std::size_t at = startsWith(line, 0, kDebugPrefix) ? std::char_traits<char>::length(kDebugPrefix) : 0;
    if (!startsWith(line, at, kLinePrefix)) return std::nullopt;
    at += std::char_traits<char>::length(kLinePrefix);
    // No source's name holds ": ".
    const std::size_t sourceEnd = line.find(": ", at);
    // Refuses a line with no ": " after the prefix and one whose source name is empty.
    if (sourceEnd == std::string::npos || sourceEnd == at) return std::nullopt;
    SourceLine parsed;
    parsed.source = line.substr(at, sourceEnd - at);
    at = sourceEnd + 2;
    for (const char* outcome : kOutcomes) {
        if (!startsWith(line, at, outcome)) continue;
        const std::size_t end = at + std::char_traits<char>::length(outcome);
        // The outcome must be a whole word: it ends the line or is followed by a step or a cause.
        // "failedx" is refused though it begins with "failed".
        if (end != line.size() && !startsWith(line, end, " at ") && !startsWith(line, end, ": ")) continue;
        parsed.outcome = outcome;
        at = end;
        break;
    }
    if (parsed.outcome.empty()) return std::nullopt;
    if (startsWith(line, at, " at ")) {
        at += 4;
        // A step is a word or two ("name owner"), never with ": ".
        const std::size_t stepEnd = line.find(": ", at);
        // Without a later ": " the step runs to the end of the line and there is no cause.
        parsed.step = line.substr(at, stepEnd == std::string::npos ? std::string::npos : stepEnd - at);
        if (parsed.step.empty()) return std::nullopt;
        at = stepEnd == std::string::npos ? line.size() : stepEnd;
    }
    if (startsWith(line, at, ": ")) {
        // The cause is the rest, ": " and all (a socket's path, then the error).
        parsed.cause = line.substr(at + 2);
        at = line.size();
    }
    if (at != line.size()) return std::nullopt;
    return parsed;
}

// Puts a parsed line back together in the order parseSourceLine reads it, without the two
// prefixes.
std::string sourceLineText(const SourceLine& line) {
    std::string text = line.source + ": " + line.outcome;
    if (!line.step.empty()) text += " at " + line.step;
    if (!line.cause.empty()) text += ": " + line.cause;
    return text;
}

IdleReport watchIdleTime(Session& session, const IdleOptions& options) {
    IdleReport report;
    report.plugin = session.pluginPath();
    report.pluginVersion = pluginVersion(report.plugin);
    report.hostVersion = session.host.version;
    report.system = kSystem;
#if !defined(_WIN32)
    for (const char* name : kSessionVariables) report.session.emplace_back(name, variable(name));
#endif
    report.intervalMs = options.intervalMs;
    // Copied before the calls begin, because each call clears the session's log.
    report.startUpLog = session.log.lines();
    // Listing the known sources up front fixes their order and gives a row to those that never
    // write a line.
    for (const char* source : kSources) report.sources.push_back(SourceSummary{source, std::nullopt, 0, ""});

    simhost::PluginApi api(session.host);
    const std::string module = switchDebuggingOn(session, api);
    report.debuggingOn = !module.empty();
    report.debuggingNote = report.debuggingOn
                               ? "switched on through the Debugging property of module " + module
                               : "this host version has no module with the Debugging property: the sources write "
                                 "no lines";
    // When the member is not registered the loop below makes no call, and the report still carries
    // the session and the sources.
    report.memberFound = api.globalMethod(report.member) != nullptr;

    // The calls run on the system's own clock and input time, in this
    // process's session as it is. They allocate nothing, so every block of
    // start-up goes back to the simulated allocator that made it.
    const simhost::PlatformControlFunction setPlatformControl = session.library->entries().setPlatformControl;
    // Null takes the simulated clock and input away for the calls; the table is put back after the
    // loop.
    if (setPlatformControl) setPlatformControl(nullptr);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point first = Clock::now();
    for (int call = 0; report.memberFound && call < options.calls; ++call) {
        // Each start is reckoned from the first one, so the time a call takes does not add up: at
        // 500 ms, call index 3 is due 1500 ms after the first. A call that overruns makes the next
        // start at once. The product is formed in long long so that it does not overflow int.
        std::this_thread::sleep_until(first +
                                      std::chrono::milliseconds(static_cast<long long>(call) * options.intervalMs));
        // Leaves just this call's lines in the log. Before the first call it also drops whatever
        // switching Debugging on wrote.
        session.log.clear();
        // The host's fault list grows over the whole session; remembering its size lets the loop
        // below pick out the faults this call added.
        const std::size_t faultsBefore = session.host.faults.size();
        IdleCall seen;
        // Taken after the sleep, so the measured time is the call's alone.
        const Clock::time_point before = Clock::now();
        simhost::CallOutcome outcome = api.callGlobal(report.member, {});
        seen.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        seen.answer = outcome.result.real;
        if (outcome.exception) seen.faults.push_back("raised " + outcome.exception->className);
        for (std::size_t f = faultsBefore; f < session.host.faults.size(); ++f)
            seen.faults.push_back(session.host.faults[f]);
        for (const std::string& line : session.log.lines()) {
            if (std::optional<SourceLine> parsed = parseSourceLine(line)) {
                SourceSummary& summary = summaryOf(report.sources, parsed->source);
                // Copied here before the same line is moved into the call's list below; the other
                // way round the summary would get a moved-from value.
                summary.last = *parsed;
                // Counted from 1, as the text report numbers the calls; 0 stays for a source
                // without a line.
                summary.call = call + 1;
                seen.lines.push_back(std::move(*parsed));
            } else {
                seen.log.push_back(line);
            }
        }
        // Worked out after this call's lines have updated the summaries, so it reflects the state
        // at the end of the call.
        seen.answeredBy = firstAnswering(report.sources);
        report.calls.push_back(std::move(seen));
    }
    // Gives the session its simulated clock and input back, for whatever uses it after the watch.
    if (setPlatformControl) {
        KorvatPlatformControl table = session.platform.table();
        setPlatformControl(&table);
    }
    // The exceptions of the calls are already kept by class name in each call's faults, so the
    // host's own list is emptied.
    session.host.raised.clear();
    for (SourceSummary& s : report.sources)
        if (!s.last) s.note = noLineNote(report, s.source, report.sources);
    report.answeredBy = firstAnswering(report.sources);
    return report;
}

void printText(std::ostream& out, const IdleReport& report) {
    out << "Plug-in: " << report.plugin << "\n";
    out << "Plug-in version: " << report.pluginVersion.value_or("none (no version resource or note)") << "  (inspector "
        << inspectorVersion() << ")\n";
    out << "Host version: " << (report.hostVersion ? versionText(*report.hostVersion) : std::string("none")) << "\n";
    out << "Debugging: " << (report.debuggingOn ? "on, " : "off, ") << report.debuggingNote << "\n";
    for (const std::string& line : report.startUpLog) out << "Start-up log: " << line << "\n";

    out << "\nSession (" << report.system << ")\n";
    // The list of variables is left empty on Windows alone, so emptiness selects this line.
    if (report.session.empty()) out << "  GetLastInputInfo: the last input of this session's desktop\n";
    for (const auto& [name, value] : report.session) out << "  " << name << ": " << value.value_or("(unset)") << "\n";

    if (!report.memberFound) {
        out << "\n\"" << report.member << "\" is not registered for this host version: not called\n";
    } else {
        out << "\nCalls of \"" << report.member << "\" (" << report.calls.size() << ", " << report.intervalMs
            << " ms apart)\n";
        for (std::size_t i = 0; i < report.calls.size(); ++i) {
            const IdleCall& c = report.calls[i];
            out << "  " << i + 1 << ": " << secondsText(c.answer) << " s in " << millisecondsText(c.milliseconds)
                << " ms; answered by " << c.answeredBy.value_or("none") << "\n";
            for (const SourceLine& line : c.lines) out << "    " << sourceLineText(line) << "\n";
            for (const std::string& line : c.log) out << "    log: " << line << "\n";
            for (const std::string& fault : c.faults) out << "    host fault: " << fault << "\n";
        }
    }

    out << "\nSources (each one's last line)\n";
    for (const SourceSummary& s : report.sources) {
        if (s.last) {
            out << "  " << sourceLineText(*s.last) << "  (call " << s.call << ")\n";
        } else {
            // A source with no line is shown as "not asked", with "no line" telling it from one
            // whose own line said so; that one is printed above with its call number.
            out << "  " << s.source << ": not asked  (no line";
            if (!s.note.empty()) out << "; " << s.note;
            out << ")\n";
        }
    }
    out << "\nAnswered by: "
        << (report.answeredBy ? *report.answeredBy
                              : std::string("none: no source told the last input, so the "
                                            "idle time is 0.0"))
        << "\n";
}

nlohmann::json toJson(const IdleReport& report) {
    // Starts as an object so that a report without session variables gives {} and not null; the
    // arrays below do the same with [].
    nlohmann::json session = nlohmann::json::object();
    for (const auto& [name, value] : report.session) session[name] = optionalJson(value);
    nlohmann::json calls = nlohmann::json::array();
    for (const IdleCall& c : report.calls) {
        nlohmann::json lines = nlohmann::json::array();
        for (const SourceLine& line : c.lines) lines.push_back(lineJson(line));
        calls.push_back({{"answer", c.answer},
                         {"milliseconds", c.milliseconds},
                         {"lines", lines},
                         {"answeredBy", optionalJson(c.answeredBy)},
                         {"log", c.log},
                         {"faults", c.faults}});
    }
    nlohmann::json sources = nlohmann::json::array();
    for (const SourceSummary& s : report.sources) {
        // A source without a line gets the outcome "not asked" to keep the same keys in every
        // entry. "line" is false then and "call" is null, which sets it apart from a logged "not
        // asked".
        nlohmann::json source = s.last ? lineJson(*s.last) : lineJson(SourceLine{s.source, "not asked", "", ""});
        source["line"] = s.last.has_value();
        source["call"] = s.last ? nlohmann::json(s.call) : nlohmann::json(nullptr);
        source["note"] = optionalText(s.note);
        sources.push_back(source);
    }
    return {
        {"plugin", report.plugin},
        {"pluginVersion", optionalJson(report.pluginVersion)},
        {"inspectorVersion", inspectorVersion()},
        {"hostVersion", report.hostVersion ? nlohmann::json(*report.hostVersion) : nlohmann::json(nullptr)},
        {"system", report.system},
        {"session", session},
        {"debugging", report.debuggingOn},
        {"debuggingNote", report.debuggingNote},
        {"startUpLog", report.startUpLog},
        {"member", report.member},
        {"memberFound", report.memberFound},
        {"intervalMs", report.intervalMs},
        {"calls", calls},
        {"sources", sources},
        {"answeredBy", optionalJson(report.answeredBy)},
    };
}

}  // namespace inspect
