/*
 * Calls the registered members through the simulated host and turns what happened into a
 * CallReport of plain text, ready to print or write as JSON. run collects the start-up report,
 * sets the clock and the sample values, then starts the walk. The walk hands each call to a
 * callback, where reported reduces it to a MemberCall. The balance is taken last, after the walk
 * has returned.
 */
#include "tools/inspect/caller.h"

#include "simhost/folder_item.h"
#include "simhost/member_walker.h"
#include "tools/inspect/session.h"

namespace inspect {
namespace {

constexpr const char* kSampleText = "sample";
constexpr const char* kSamplePath = "C:\\Korvat\\sample.txt";
// Ten seconds after start, last input at four: an idle time of 6 seconds.
constexpr std::uint32_t kTick = 10000;
constexpr std::uint32_t kLastInput = 4000;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// How a record-constructed instance came to be, for the report of its New.
std::string constructionNote(const simhost::Registration& r) {
    // The whole declaration has to equal "Constructor" to count. With a record constructor and
    // such a method the note reads: zeroed instance data, the record constructor, then the
    // "Constructor" method. With neither it is just: zeroed instance data.
    bool hasConstructorMethod = false;
    for (const simhost::DecodedMethod& m : r.methods) hasConstructorMethod |= m.declaration == "Constructor";
    std::string steps = r.constructor ? "zeroed instance data, the record constructor" : "zeroed instance data";
    return hasConstructorMethod ? steps + ", then the \"Constructor\" method" : steps;
}

// Fields that mean the same for every action are copied first; the switch then fills in the result
// and, for some actions, replaces the note the walk supplied.
MemberCall reported(simhost::SimHost& host, const simhost::WalkedCall& c) {
    using simhost::WalkAction;
    MemberCall call;
    call.owner = c.owner;
    call.action = simhost::actionName(c.action);
    call.member = c.member;
    call.arguments = c.arguments;
    call.byRefAfter = c.byRefAfter;
    for (const simhost::RaisedException& e : c.exceptions)
        call.exceptions.push_back({e.className, e.message, e.errorNumber});
    call.log = c.log;
    call.faults = c.faults;
    call.called = c.notCalled == simhost::NotCalled::No;
    call.note = c.note();
    auto shown = [&](const std::optional<simhost::Value>& value, const char* otherwise) {
        return value ? simhost::shownValue(host, *value) : std::string(otherwise);
    };
    switch (c.action) {
        case WalkAction::New:
            call.result = shown(c.result, "no instance");
            call.note = constructionNote(*c.registration);
            break;
        case WalkAction::Get:
        case WalkAction::GetShared:
            // A getter that was not called keeps a nullopt result, and the note copied above
            // stays; "(no getter)" stands for a call that gave no value.
            if (call.called) call.result = shown(c.result, "(no getter)");
            break;
        case WalkAction::Call:
        case WalkAction::CallShared:
            // Type None means there is no value to show, so the result stays nullopt. The empty
            // fallback text is not reached, as c.result has already been tested.
            if (c.result && c.result->type != simhost::ValueType::None) call.result = shown(c.result, "");
            break;
        case WalkAction::Set:
            // The read-back note needs a class property with a getter; for other writes the walk's
            // note stays. run requests the value through readBackWrites.
            if (c.registration->kind == simhost::RegistrationKind::Class && c.property && c.property->getter)
                call.note = "reads back " + shown(c.readBack, "(nothing)");
            break;
        case WalkAction::Release: call.note = "last reference given back: the record destructor runs"; break;
        case WalkAction::SetShared:
        case WalkAction::Event: break;
    }
    return call;
}

CallReport run(Session& session) {
    // The host's FolderItem, as a host program has it, for the sample arguments.
    simhost::FolderItemHost folderItems(session.host);
    CallReport report;
    report.startUp = collect(session);
    // Set ahead of the walk so that calls made during it see these values, which also go into the
    // report.
    session.platform.tick = kTick;
    session.platform.lastInput = kLastInput;
    report.tick = kTick;
    report.lastInput = kLastInput;
    report.folderItemPath = kSamplePath;

    simhost::WalkOptions options;
    options.samples.text = kSampleText;
    options.samples.path = kSamplePath;
    // Copied once text and path are set, so the report holds these two along with the default
    // samples for the other types.
    report.samples = options.samples;
    options.readBackWrites = true;
    options.log = &session.log;
    simhost::WalkSummary summary =
        simhost::walkMembers(session.host, folderItems, options,
                             [&](const simhost::WalkedCall& c) { report.calls.push_back(reported(session.host, c)); });
    report.debuggingOn = !summary.debuggingModule.empty();
    report.debuggingNote = report.debuggingOn
                               ? "switched on through the Debugging property of module " + summary.debuggingModule
                               : "this host version has no modules, so the Debugging property is not registered: "
                                 "diagnostic lines stay off";
    // The host program's end: the walk gave back everything it held; the
    // host tells whether the plug-in gave back what it took.
    report.balance = session.host.balanceReport();
    return report;
}

// Keeps nil apart from an empty message: the first gives Message nil, the second Message "".
std::string exceptionText(const ExceptionSeen& e) {
    return e.className + "  Message " + (e.message ? inQuotes(*e.message) : std::string("nil")) + "  ErrorNumber " +
           std::to_string(e.errorNumber);
}

}  // namespace

CallReport callEverything(Session& session) { return run(session); }

void printText(std::ostream& out, const CallReport& report) {
    printText(out, report.startUp);
    out << "\nCalls\n";
    out << "  Debugging: " << (report.debuggingOn ? "on, " : "off, ") << report.debuggingNote << "\n";
    out << "  Clock: tick count " << report.tick << ", last input at " << report.lastInput << "\n";
    const simhost::SampleValues& s = report.samples;
    out << "  Sample arguments: String \"" << s.text << "\", Integer " << s.integer << ", Int64 and UInt64 "
        << s.integer64 << ", Boolean " << (s.boolean ? "true" : "false") << ", Double 0, FolderItem with path \""
        << report.folderItemPath << "\", another host class a new instance, a plug-in class nil\n";
    // A heading is printed when the owner differs from that of the previous call, so calls of one
    // owner must stay adjacent or its heading would appear again.
    std::string owner;
    for (const MemberCall& c : report.calls) {
        if (c.owner != owner) {
            owner = c.owner;
            out << "\n  " << owner << "\n";
        }
        // These four actions show the member bare and the others quote it: get Name, but call
        // "Reset".
        out << "    " << c.action << " "
            << (c.action == "get" || c.action == "set" || c.action == "new" || c.action == "release"
                    ? c.member
                    : inQuotes(c.member));
        if (!c.arguments.empty()) {
            out << " with ";
            for (std::size_t i = 0; i < c.arguments.size(); ++i) out << (i ? ", " : "") << c.arguments[i];
        }
        out << "\n";
        // A nullopt result prints no line, while an empty string still prints the label.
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
        // Pairs that start with a string make the library build an object here rather than an
        // array. An absent result becomes null, so each entry has the same keys.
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
    // Starts from the start-up JSON and adds the calls under one key, leaving the other start-up
    // keys at the top level.
    nlohmann::json out = toJson(report.startUp);
    out["calls"] = {{"debugging", report.debuggingOn},
                    {"debuggingNote", report.debuggingNote},
                    {"clock", {{"tick", report.tick}, {"lastInput", report.lastInput}}},
                    {"folderItemPath", report.folderItemPath},
                    {"sampleArguments",
                     {{"String", report.samples.text},
                      {"Integer", report.samples.integer},
                      {"Int64", report.samples.integer64},
                      {"Boolean", report.samples.boolean}}},
                    {"members", calls},
                    {"balance", report.balance},
                    {"balanced", report.balance.empty()}};
    return out;
}

}  // namespace inspect
