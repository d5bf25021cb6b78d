/*
 * Turns what a session's host and log recorded into a StartUpReport, and renders that report as
 * indented text or as JSON. collect fills the report from the session; printText and toJson work
 * from the report alone and can run once the session has ended, as they do in the command-line
 * program. printText hands each registration to printRegistration, which passes its members on to
 * the small print helpers. Flags and host versions go through hexFlags and versionText, which the
 * reference page uses too, so both outputs write them alike.
 */
#include "tools/inspect/report.h"

#include <cstdio>
#include <cstdlib>

#include "definitions/records.h"
#include "tools/inspect/session.h"
#include "tools/inspect/version_info.h"

namespace inspect {
namespace {

// Tells apart the three meanings of a function slot: zero is unset, the marker value stands for a
// field in the instance data, and anything else is a function. The address itself is not printed.
const char* functionWord(std::uintptr_t value) {
    if (value == 0) return "none";
    if (value == korvat::kInstanceFieldMarker) return "instance data";
    return "function";
}

void printAttributes(std::ostream& out, const std::vector<simhost::DecodedAttribute>& attributes, const char* indent) {
    // An empty value is spelled out, so that it does not look like a cut-off line.
    for (const simhost::DecodedAttribute& a : attributes)
        out << indent << "attribute " << a.name << "  value: " << (a.value.empty() ? "(empty)" : a.value) << "\n";
}

void printMethod(std::ostream& out, const char* what, const simhost::DecodedMethod& m, const char* indent) {
    out << indent << what << " \"" << m.declaration << "\"  flags " << hexFlags(m.flags);
    if (!m.function) out << "  no function";
    if (m.setterFunction) out << "  setter " << functionWord(m.setterFunction);
    out << "\n";
    // Attributes go two columns deeper than their method. The temporary string lives until the
    // call returns, so the pointer stays valid throughout.
    printAttributes(out, m.attributes, (std::string(indent) + "  ").c_str());
}

void printProperty(std::ostream& out, const char* what, const simhost::DecodedProperty& p) {
    out << "    " << what << " " << p.name << " as " << p.type;
    if (p.group) out << "  group \"" << *p.group << "\"";
    out << "  flags " << hexFlags(p.flags) << "  getter " << functionWord(p.getter) << "  setter "
        << functionWord(p.setter) << "  param " << p.param << "\n";
    printAttributes(out, p.attributes, "      ");
}

}  // namespace

std::string hexFlags(std::uint32_t flags) {
    // The longest result, 0xFFFFFFFF, takes 11 characters with its terminator. Zero gives "0x0".
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(flags));
    return text;
}

std::string versionText(double version) {
    // Fixed notation with the fewest decimals (at least one) that read back as
    // the same double: "2013.0", "2019.02", "3000.0".
    char text[64];
    // For 2019.02, one decimal gives "2019.0", which reads back as another number; two give
    // "2019.02", which matches. 2013 already matches at "2013.0".
    for (int decimals = 1; decimals <= 17; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, version);
        if (std::strtod(text, nullptr) == version) return text;
    }
    // Reached when no fixed form reads back equal, such as a value too small for 17 decimals or
    // one whose digits overflow the buffer and are cut.
    std::snprintf(text, sizeof text, "%.17g", version);
    return text;
}

// Call it after load and startUp, as the host's records and the log are read as they stand at that
// moment. The plug-in path is set first because the version lookup uses it.
StartUpReport collect(Session& session) {
    StartUpReport report;
    report.plugin = session.pluginPath();
    report.pluginVersion = pluginVersion(report.plugin);
    report.hostVersion = session.host.version;
    report.definitionVersion = session.host.reportedDefinitionVersion;
    report.resolverCalls = session.host.resolverLog;
    report.registrations = session.host.registrations;
    report.logLines = session.log.lines();
    report.faults = session.host.faults;
    return report;
}

void printRegistration(std::ostream& out, const simhost::Registration& r) {
    using simhost::RegistrationKind;
    // A single global method is a registration of its own that carries its declaration as the
    // first entry of methods. It prints as one method line with its attributes, without the header
    // line of the other kinds; with no entry, nothing is printed.
    if (r.kind == RegistrationKind::Method) {
        if (!r.methods.empty()) printMethod(out, "method", r.methods.front(), "  ");
        return;
    }
    out << "  " << simhost::kindName(r.kind) << " " << r.name << "  version " << r.version << "  layout "
        << (r.olderLayout ? "older" : "current") << "  flags " << hexFlags(r.flags) << "\n";
    // Modules print no attributes of their own, and only classes have the super, data and
    // constructor line. Class extensions get their attributes alone.
    if (r.kind != RegistrationKind::Module) {
        if (r.kind == RegistrationKind::Class)
            out << "    super " << (r.superName ? *r.superName : std::string("(none)")) << "  dataSize " << r.dataSize
                << "  dataOffset " << r.dataOffset << "  constructor " << functionWord(r.constructor) << "  destructor "
                << functionWord(r.destructor) << "\n";
        printAttributes(out, r.attributes, "    ");
    }
    for (const auto& p : r.properties) printProperty(out, "property", p);
    for (const auto& m : r.methods) printMethod(out, "method", m, "    ");
    for (const auto& e : r.events)
        out << "    event \"" << e.declaration << "\"" << (e.hostSlot ? "  host slot set" : "") << "\n";
    for (const auto& c : r.constants) out << "    constant \"" << c << "\"\n";
    for (const auto& p : r.sharedProperties) printProperty(out, "shared property", p);
    for (const auto& m : r.sharedMethods) printMethod(out, "shared method", m, "    ");
    // Structures and enums are known here only as counts, and a zero count prints nothing.
    if (r.structureCount) out << "    structures " << r.structureCount << "\n";
    if (r.enumCount) out << "    enums " << r.enumCount << "\n";
}

void printText(std::ostream& out, const StartUpReport& report) {
    out << "Plug-in: " << report.plugin << "\n";
    out << "Plug-in version: " << report.pluginVersion.value_or("none (no version resource or note)") << "  (inspector "
        << inspectorVersion() << ")\n";
    out << "Host version: " << (report.hostVersion ? versionText(*report.hostVersion) : std::string("none")) << "\n";
    out << "Definition version reported: "
        << (report.definitionVersion ? std::to_string(*report.definitionVersion) : std::string("none")) << "\n";
    // This section and the three after it print their heading and count even when empty, so "(0)"
    // shows that nothing was recorded.
    out << "\nResolver calls (" << report.resolverCalls.size() << "):\n";
    for (const std::string& name : report.resolverCalls) out << "  " << name << "\n";
    out << "\nRegistrations (" << report.registrations.size() << "):\n";
    for (const simhost::Registration& r : report.registrations) printRegistration(out, r);
    out << "\nLog lines (" << report.logLines.size() << "):\n";
    for (const std::string& line : report.logLines) out << "  " << line << "\n";
    out << "\nHost faults (" << report.faults.size() << "):\n";
    for (const std::string& fault : report.faults) out << "  " << fault << "\n";
}

nlohmann::json toJson(const StartUpReport& report) {
    // Starts as an explicit array, so that a report without registrations gives [] and not null.
    nlohmann::json registrations = nlohmann::json::array();
    for (const simhost::Registration& r : report.registrations) registrations.push_back(simhost::toJson(r));
    // Every entry is a pair led by a string, which is what makes the library build an object; an
    // entry of another shape would turn the whole list into an array. Absent versions become null,
    // where the text form has words, and the host version stays a number.
    return {
        {"plugin", report.plugin},
        {"pluginVersion", report.pluginVersion ? nlohmann::json(*report.pluginVersion) : nlohmann::json(nullptr)},
        {"inspectorVersion", inspectorVersion()},
        {"hostVersion", report.hostVersion ? nlohmann::json(*report.hostVersion) : nlohmann::json(nullptr)},
        {"definitionVersion",
         report.definitionVersion ? nlohmann::json(*report.definitionVersion) : nlohmann::json(nullptr)},
        {"resolverCalls", report.resolverCalls},
        {"registrations", registrations},
        {"log", report.logLines},
        {"faults", report.faults},
    };
}

}  // namespace inspect
