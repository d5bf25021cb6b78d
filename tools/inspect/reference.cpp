#include "tools/inspect/reference.h"

#include <sstream>

#include "definitions/records.h"
#include "simhost/plugin_classes.h"
#include "tools/inspect/editions.h"

namespace inspect {
namespace {

using simhost::RegistrationKind;

std::string code(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '`';
    out += text;
    out += '`';
    return out;
}

std::string versionOrNone(const std::optional<double>& v) { return v ? versionText(*v) : std::string("none"); }

std::string attributesCell(const std::vector<simhost::DecodedAttribute>& attributes) {
    if (attributes.empty()) return "";
    std::string text;
    for (const simhost::DecodedAttribute& a : attributes) {
        if (!text.empty()) text += ", ";
        text += a.name;
        if (!a.value.empty()) {
            text += ' ';
            text += code(a.value);
        }
    }
    return text;
}

std::string access(std::uintptr_t function, std::uint32_t param) {
    if (function == 0) return "—";
    if (function == korvat::kInstanceFieldMarker) return "instance data at " + std::to_string(param);
    return "plug-in function";
}

// The class an extends-method extends ("Window" for "X(extends ref as Window)").
std::optional<std::string> extendedClass(const std::string& declaration) {
    const std::string marker = "(extends ";
    std::size_t at = declaration.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::size_t as = declaration.find(" as ", at);
    if (as == std::string::npos) return std::nullopt;
    std::size_t start = as + 4;
    std::size_t end = declaration.find_first_of(",)", start);
    return declaration.substr(start, end - start);
}

std::string methodName(const std::string& declaration) {
    std::optional<simhost::Signature> s = simhost::parseDeclaration(declaration);
    return s ? s->name : declaration;
}

void propertyTable(std::ostream& out, const char* title, const std::vector<simhost::DecodedProperty>& properties) {
    if (properties.empty()) return;
    out << title << ":\n\n";
    out << "| Name | Type | Flags | Read | Write | Attributes |\n|---|---|---|---|---|---|\n";
    for (const simhost::DecodedProperty& p : properties) {
        std::string name = p.group ? *p.group + "." + p.name : p.name;
        out << "| " << code(name) << " | " << p.type << " | " << hexFlags(p.flags) << " | " << access(p.getter, p.param)
            << " | " << access(p.setter, p.param) << " | " << attributesCell(p.attributes) << " |\n";
    }
    out << "\n";
}

void methodTable(std::ostream& out, const char* title, const std::vector<simhost::DecodedMethod>& methods) {
    if (methods.empty()) return;
    out << title << ":\n\n";
    out << "| Declaration | Flags | Attributes |\n|---|---|---|\n";
    for (const simhost::DecodedMethod& m : methods) {
        out << "| " << code(m.declaration) << " | " << hexFlags(m.flags) << " | " << attributesCell(m.attributes);
        if (!m.function) out << (m.attributes.empty() ? "" : "; ") << "no function bound";
        out << " |\n";
    }
    out << "\n";
}

void recordLine(std::ostream& out, const simhost::Registration& r) {
    out << "Record version " << r.version << ", " << (r.olderLayout ? "older" : "current") << " layout, flags "
        << hexFlags(r.flags);
    if (r.kind == RegistrationKind::Class) {
        out << ", super " << (r.superName ? code(*r.superName) : std::string("none")) << ", data size " << r.dataSize
            << ", record constructor " << (r.constructor ? "bound" : "none") << ", record destructor "
            << (r.destructor ? "bound" : "none");
    }
    out << ".";
    if (r.kind != RegistrationKind::Module && !r.attributes.empty())
        out << " Attributes: " << attributesCell(r.attributes) << ".";
    if (r.structureCount) out << " Structures: " << r.structureCount << ".";
    if (r.enumCount) out << " Enums: " << r.enumCount << ".";
    out << "\n\n";
}

void registrationSection(std::ostream& out, const simhost::Registration& r) {
    const char* heading = r.kind == RegistrationKind::Class            ? "Class"
                          : r.kind == RegistrationKind::ClassExtension ? "Class extension"
                                                                       : "Module";
    out << "### " << heading << " " << code(r.name) << "\n\n";
    recordLine(out, r);
    propertyTable(out, "Properties", r.properties);
    methodTable(out, "Methods", r.methods);
    propertyTable(out, "Shared properties", r.sharedProperties);
    methodTable(out, "Shared methods", r.sharedMethods);
    if (!r.events.empty()) {
        out << "Events:\n\n";
        for (const simhost::DecodedEvent& e : r.events)
            out << "- " << code(e.declaration) << (e.hostSlot ? " (host slot set)" : "") << "\n";
        out << "\n";
    }
    if (!r.constants.empty()) {
        out << "Constants (" << r.constants.size() << "):\n\n";
        for (const std::string& c : r.constants) out << "- " << code(c) << "\n";
        out << "\n";
    }
}

struct Glance {
    std::vector<std::string> classes, extensions, modules, folderItemMethods;
    int singleMethods = 0;
    bool debugging = false;
};

Glance glanceOf(const StartUpReport& report) {
    Glance g;
    for (const simhost::Registration& r : report.registrations) {
        switch (r.kind) {
            case RegistrationKind::Class: g.classes.push_back(r.name); break;
            case RegistrationKind::ClassExtension:
                g.extensions.push_back(r.name);
                if (r.name == "FolderItem")
                    for (const auto& m : r.methods) g.folderItemMethods.push_back(methodName(m.declaration));
                break;
            case RegistrationKind::Module:
                g.modules.push_back(r.name);
                for (const auto& p : r.properties) g.debugging |= p.name == "Debugging";
                for (const auto& m : r.methods)
                    if (extendedClass(m.declaration) == "FolderItem")
                        g.folderItemMethods.push_back(methodName(m.declaration));
                break;
            case RegistrationKind::Method: ++g.singleMethods; break;
        }
    }
    return g;
}

std::string joined(const std::vector<std::string>& names) {
    if (names.empty()) return "—";
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// "`windows-x64` (package folder `x64`), `linux-x86-64` (`x86_64`) and ...":
// the shipped editions of one width.
std::string editionsOfWidth(int width) {
    std::vector<std::string> named;
    for (const Edition& e : editions())
        if (e.width == width)
            named.push_back(code(e.name) + (named.empty() ? " (package folder " : " (") + code(e.folder) + ")");
    std::string text;
    for (std::size_t i = 0; i < named.size(); ++i)
        text += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    return text.empty() ? "none of editions.txt" : text;
}

}  // namespace

const std::vector<std::optional<double>>& referenceVersions() {
    static const std::vector<std::optional<double>> versions = {std::nullopt, 2012.0, 2013.0, 2019.02, 2021.03, 3000.0};
    return versions;
}

std::string referencePage(const std::vector<StartUpReport>& reports) {
    // The inspector loads plug-ins of its own width: the page is that width's,
    // and every edition of the width registers the same.
    const int width = static_cast<int>(sizeof(void*) * 8);
    const int otherWidth = width == 64 ? 32 : 64;
    const char* ownPage = width == 64 ? "docs/api-reference-64.md" : "docs/api-reference.md";
    const char* otherPage = width == 64 ? "docs/api-reference.md" : "docs/api-reference-64.md";
    std::ostringstream out;
    out << "# Korvat API reference, " << width << "-bit editions\n\n"
        << "This page serves the " << width << "-bit editions: " << editionsOfWidth(width) << ".\n\n"
        << "What a host of each version receives from the " << width
        << "-bit plug-in when it loads it, as the host decodes the\n"
           "registered records. This page is generated from the built plug-in by `scripts/make-reference.sh`\n"
           "(`korvat-inspect <plug-in> --reference --output "
        << ownPage
        << "`); the test\n"
           "`api_reference_page` fails when it no longer matches the plug-in. Do not edit it by hand.\n"
           "Instance data offsets and data sizes are those of the "
        << width << "-bit editions; `" << otherPage << "` has the " << otherWidth
        << "-bit editions'.\n\n"
           "Flags are the words the host receives, after the plug-in has adapted them to the host's version.\n"
           "\"Instance data at N\" is a property the host reads or writes itself at byte N of the instance data;\n"
           "\"plug-in function\" one that it reaches through a function of the plug-in; \"—\" none.\n"
           "Data sizes are as registered, in bytes.\n\n";

    out << "## Host versions at a glance\n\n";
    out << "| Host version | Definition version | Classes | Class extensions | Modules | Single global methods "
           "| FolderItem extension methods | `Debugging` |\n|---|---|---|---|---|---|---|---|\n";
    for (const StartUpReport& report : reports) {
        Glance g = glanceOf(report);
        out << "| " << versionOrNone(report.hostVersion) << " | "
            << (report.definitionVersion ? std::to_string(*report.definitionVersion) : std::string("none")) << " | "
            << g.classes.size() << " | " << joined(g.extensions) << " | " << joined(g.modules) << " | "
            << g.singleMethods << " | " << joined(g.folderItemMethods) << " | "
            << (g.debugging ? "in every module" : "not registered") << " |\n";
    }
    out << "\n";

    for (const StartUpReport& report : reports) {
        out << "## Host version " << versionOrNone(report.hostVersion) << "\n\n";
        out << "Definition version reported: "
            << (report.definitionVersion ? std::to_string(*report.definitionVersion) : std::string("none"))
            << ". Registrations, in order: ";
        std::vector<std::string> order;
        bool singlesListed = false;
        for (const simhost::Registration& r : report.registrations) {
            if (r.kind != RegistrationKind::Method) {
                std::string entry = simhost::kindName(r.kind);
                entry += ' ';
                entry += code(r.name);
                order.push_back(std::move(entry));
            } else if (!singlesListed) {
                order.push_back(std::to_string(glanceOf(report).singleMethods) + " single global methods");
                singlesListed = true;
            }
        }
        out << joined(order) << ".\n\n";

        for (const simhost::Registration& r : report.registrations)
            if (r.kind != RegistrationKind::Method) registrationSection(out, r);

        std::vector<simhost::DecodedMethod> singles;
        for (const simhost::Registration& r : report.registrations)
            if (r.kind == RegistrationKind::Method && !r.methods.empty()) singles.push_back(r.methods.front());
        if (!singles.empty()) {
            out << "### Global methods\n\n";
            methodTable(out, (std::to_string(singles.size()) + " single methods, registered one by one").c_str(),
                        singles);
        }

        out << "Start-up log lines" << (report.logLines.empty() ? ": none." : ":") << "\n\n";
        for (const std::string& line : report.logLines) out << "- " << code(line) << "\n";
        if (!report.logLines.empty()) out << "\n";
        if (!report.faults.empty()) {
            out << "Protocol faults the host saw:\n\n";
            for (const std::string& fault : report.faults) out << "- " << fault << "\n";
            out << "\n";
        }
    }
    std::string page = out.str();
    while (page.size() >= 2 && page.compare(page.size() - 2, 2, "\n\n") == 0) page.pop_back();
    return page;
}

}  // namespace inspect
