// korvat-inspect: loads a built plug-in binary into the simulated host and
// reports what a host of the given version receives at start-up; calls every
// registered member (--call), compares two host versions (--diff), writes
// the API reference page (--reference) or shows why the idle time is what it
// is in the caller's session (--idle). Every load is of a fresh copy.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/inspect/caller.h"
#include "tools/inspect/diff.h"
#include "tools/inspect/idle.h"
#include "tools/inspect/reference.h"
#include "tools/inspect/report.h"
#include "tools/inspect/session.h"

namespace {

// The exit statuses; README.md ("Inspecting a plug-in") documents them.
enum Status : int {
    kDone = 0,        // the report was written
    kNotLoaded = 1,   // the plug-in did not load, or the output file could not be written
    kUsage = 2,       // the command line is wrong (the option parser's findings included)
    kUnbalanced = 3,  // --call: the plug-in did not give back every reference it took
};

// A host version as given on the command line: "none" for a host that
// reports none, else a positive decimal such as "2021.03", "2013" or "3000.0".
// Signs, exponents, hexadecimal, "nan" and "inf" are not host versions.
bool parseVersion(const std::string& text, std::optional<double>& version) {
    if (text == "none") {
        version = std::nullopt;
        return true;
    }
    std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0 || text.empty()) return false;
    if (digits != std::string::npos) {
        if (text[digits] != '.' || digits + 1 == text.size() ||
            text.find_first_not_of("0123456789", digits + 1) != std::string::npos)
            return false;
    }
    double value = std::strtod(text.c_str(), nullptr);
    if (!(value > 0)) return false;
    version = value;
    return true;
}

int notAHostVersion(const std::string& text) {
    std::cerr << "korvat-inspect: not a host version: " << text
              << " (expected a decimal such as 2021.03, 2013 or 3000.0, or none for a host that reports no version)\n";
    return kUsage;
}

// Loads the plug-in for one host, runs start-up, then `work` on the session;
// false with error set when the binary does not load.
bool withSession(const std::string& plugin, std::optional<double> version, std::string& error,
                 const std::function<void(inspect::Session&)>& work) {
    // The session captures the standard error stream while it lives.
    inspect::Session session(plugin, version);
    if (!session.load()) {
        error = session.error();
        return false;
    }
    session.startUp();
    work(session);
    return true;
}

bool startUpReport(const std::string& plugin, std::optional<double> version, inspect::StartUpReport& report,
                   std::string& error) {
    return withSession(plugin, version, error, [&](inspect::Session& s) { report = inspect::collect(s); });
}

// Text goes out as it is, "\n" line ends on every system.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Loads a built Korvat plug-in into the simulated host and reports what the host receives."};
    // Options are only ever "--name": on Windows CLI11 would also take a leading
    // "/" for one, and an absolute Unix path given under Wine is not an option.
    app.allow_windows_style_options(false);
    std::string plugin;
    std::string hostVersion = "2021.03";
    bool noVersion = false;
    bool json = false;
    bool call = false;
    bool reference = false;
    bool idle = false;
    inspect::IdleOptions idleOptions;
    std::vector<std::string> diffVersions;
    std::string output;
    app.add_option("plugin", plugin, "The plug-in binary (the DLL, or the .so of a Linux build)")->required();
    auto* versionOption =
        app.add_option("--host-version", hostVersion, "The version the host reports (\"none\": no version)")
            ->capture_default_str();
    auto* noVersionOption =
        app.add_flag("--no-version", noVersion, "A host that reports no version")->excludes(versionOption);
    auto* callOption =
        app.add_flag("--call", call,
                     "Also call every registered member once with sample arguments: results, exceptions, "
                     "log lines with Debugging on, then the host's reference balance");
    auto* diffOption = app.add_option("--diff", diffVersions,
                                      "Compare what hosts of versions V1 and V2 receive (\"none\": no version)")
                           ->expected(2)
                           ->type_name("V1 V2");
    auto* referenceOption =
        app.add_flag("--reference", reference, "Write the API reference page (Markdown) for the documented versions");
    auto* idleOption = app.add_flag(
        "--idle", idle,
        "Call GlobalIdleTimeZVK a few times in this session with Debugging on: the session's variables, each "
        "answer, and what every source of the input time found");
    app.add_option("--idle-calls", idleOptions.calls, "--idle: how many calls")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str()
        ->needs(idleOption);
    app.add_option("--idle-interval-ms", idleOptions.intervalMs,
                   "--idle: milliseconds from the start of one call to the start of the next")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str()
        ->needs(idleOption);
    app.add_option("--output", output, "Write to this file instead of the standard output");
    app.add_flag("--json", json, "Print the report as JSON (not with --reference)");
    // --diff and --reference choose their host versions themselves.
    diffOption->excludes(callOption)->excludes(versionOption)->excludes(noVersionOption);
    referenceOption->excludes(callOption)->excludes(diffOption)->excludes(versionOption)->excludes(noVersionOption);
    idleOption->excludes(callOption)->excludes(diffOption)->excludes(referenceOption);
    app.footer(
        "Exit status: 0 the report was written (--idle: whatever the idle time); 1 the plug-in did not load or the "
        "output could not be written; "
        "2 the command line is wrong; 3 --call left the host unbalanced.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with status 0; every other
        // finding of the parser is a wrong command line.
        return app.exit(e) == 0 ? kDone : kUsage;
    }

    std::optional<double> version;
    if (!noVersion && !parseVersion(hostVersion, version)) return notAHostVersion(hostVersion);
    if (reference && json) {
        std::cerr << "korvat-inspect: the reference page is Markdown only\n";
        return kUsage;
    }

    std::ostringstream text;
    std::string error;
    bool loaded = true;
    bool balanced = true;
    if (reference) {
        std::vector<inspect::StartUpReport> reports;
        for (const std::optional<double>& v : inspect::referenceVersions()) {
            inspect::StartUpReport report;
            if (!(loaded = startUpReport(plugin, v, report, error))) break;
            reports.push_back(std::move(report));
        }
        if (loaded) text << inspect::referencePage(reports);
    } else if (!diffVersions.empty()) {
        std::optional<double> from, to;
        for (std::size_t i = 0; i < 2; ++i) {
            if (!parseVersion(diffVersions[i], i == 0 ? from : to)) return notAHostVersion(diffVersions[i]);
        }
        inspect::StartUpReport a, b;
        loaded = startUpReport(plugin, from, a, error) && startUpReport(plugin, to, b, error);
        if (loaded) {
            inspect::VersionDiff d = inspect::diff(a, b);
            if (json)
                text << inspect::toJson(d).dump(2) << "\n";
            else
                inspect::printText(text, d);
        }
    } else if (idle) {
        inspect::IdleReport report;
        loaded = withSession(plugin, version, error,
                             [&](inspect::Session& s) { report = inspect::watchIdleTime(s, idleOptions); });
        if (loaded) {
            if (json)
                text << inspect::toJson(report).dump(2) << "\n";
            else
                inspect::printText(text, report);
        }
    } else if (call) {
        inspect::CallReport report;
        loaded = withSession(plugin, version, error, [&](inspect::Session& s) { report = inspect::callEverything(s); });
        if (loaded) {
            balanced = report.balance.empty();
            if (json)
                text << inspect::toJson(report).dump(2) << "\n";
            else
                inspect::printText(text, report);
        }
    } else {
        inspect::StartUpReport report;
        loaded = startUpReport(plugin, version, report, error);
        if (loaded) {
            if (json)
                text << inspect::toJson(report).dump(2) << "\n";
            else
                inspect::printText(text, report);
        }
    }
    if (!loaded) {
        std::cerr << "korvat-inspect: " << (error.empty() ? "cannot load " + plugin : error) << "\n";
        return kNotLoaded;
    }
    if (!output.empty()) {
        if (!writeFile(output, text.str())) {
            std::cerr << "korvat-inspect: cannot write " << output << "\n";
            return kNotLoaded;
        }
    } else {
        std::cout << text.str();
    }
    // An unbalanced host after --call is a fault of the plug-in: say so in the status too.
    return balanced ? kDone : kUnbalanced;
}
