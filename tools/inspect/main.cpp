// korvat-inspect: loads a built plug-in binary into the simulated host and
// reports what a host of the given version receives at start-up.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/inspect/report.h"
#include "tools/inspect/session.h"

namespace {

std::optional<double> parseVersion(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Loads a built Korvat plug-in into the simulated host and reports what the host receives."};
    std::string plugin;
    std::string hostVersion = "2021.03";
    bool noVersion = false;
    bool json = false;
    app.add_option("plugin", plugin, "The plug-in binary (the DLL, or the .so of a Linux build)")->required();
    auto* versionOption =
        app.add_option("--host-version", hostVersion, "The version the host reports")->capture_default_str();
    app.add_flag("--no-version", noVersion, "A host that reports no version")->excludes(versionOption);
    app.add_flag("--json", json, "Print the report as JSON");
    CLI11_PARSE(app, argc, argv);

    std::optional<double> version;
    if (!noVersion) {
        version = parseVersion(hostVersion);
        if (!version) {
            std::cerr << "korvat-inspect: not a version: " << hostVersion << "\n";
            return 2;
        }
    }

    inspect::StartUpReport report;
    std::string error;
    {
        // The session captures the standard error stream while it lives.
        inspect::Session session(plugin, version);
        if (session.load()) {
            session.startUp();
            report = inspect::collect(session);
        } else {
            error = session.error();
        }
    }
    if (!error.empty()) {
        std::cerr << "korvat-inspect: " << error << "\n";
        return 1;
    }
    if (json)
        std::cout << inspect::toJson(report).dump(2) << "\n";
    else
        inspect::printText(std::cout, report);
    return 0;
}
