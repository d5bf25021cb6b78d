// korvat-inspect --idle on the built plug-in, run as a user runs it, in
// sessions of the test's own: nothing at all, an Xvfb, a stand-in GNOME
// monitor on a private bus, the stand-in compositor behind a bus without
// the monitor, a compositor socket that is not there (a failure, then the
// wait for the retry) and weston. Each run's environment is the test's own
// less the session's variables, plus the case's; the text and the JSON
// reports are both read. Linux only (the Windows editions' report is
// inspector_idle_test.cmake's).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/desktops.h"
#include "tests/support/session.h"
#include "tests/support/spawn.h"
#include "tests/support/x_server.h"

extern char** environ;

namespace korvat::testing {
namespace {

using Json = nlohmann::json;

// The session's variables, as the inspector lists them.
const std::vector<std::string> kVariables = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                             "XDG_RUNTIME_DIR"};

struct Variable {
    std::string name;
    std::string value;
};

struct Finished {
    int status = -1;  // the exit status, -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// Runs the inspector (under this build's emulator, if any) with the test's
// environment less the session's variables, plus these.
Finished runInspector(const std::vector<std::string>& options, const std::vector<Variable>& variables, int timeoutMs) {
    std::vector<std::string> command;
    std::istringstream runner(KORVAT_INSPECTOR_RUNNER);
    for (std::string part; std::getline(runner, part, '|');)
        if (!part.empty()) command.push_back(part);
    command.push_back(KORVAT_INSPECTOR);
    command.push_back(KORVAT_PLUGIN_PATH);
    command.insert(command.end(), options.begin(), options.end());

    std::vector<std::string> environment;
    for (char** v = environ; *v; ++v) {
        bool session = false;
        for (const std::string& name : kVariables)
            session |= std::strncmp(*v, (name + "=").c_str(), name.size() + 1) == 0;
        if (!session) environment.emplace_back(*v);
    }
    for (const Variable& v : variables) environment.push_back(v.name + "=" + v.value);
    std::vector<char*> envp;
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);

    Finished finished;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return finished;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return finished;
    }
    const pid_t pid = spawnTiedToUs(command, envp.data(), {{0, ChildDescriptor::kNull}, {1, out[1]}, {2, err[1]}});
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&finished.out, &finished.err};
    while (pid > 0 && (ends[0].fd >= 0 || ends[1].fd >= 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(ends, 2, static_cast<int>(left)) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || !(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            const ssize_t got = ::read(ends[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                ::close(ends[i].fd);
                ends[i].fd = -1;
            }
        }
    }
    const bool ended = ends[0].fd < 0 && ends[1].fd < 0;
    for (const pollfd& end : ends)
        if (end.fd >= 0) ::close(end.fd);
    if (pid <= 0) return finished;
    if (!ended) {
        endChild(pid);
        return finished;
    }
    finished.status = exitStatusOf(pid);
    return finished;
}

// One source as the JSON report has it at the end.
struct Source {
    std::string outcome;
    std::string step;
    std::string cause;
    std::string note;
    bool line = false;
    int call = 0;
    // What the report gives as the reason: the plug-in's cause, else the inspector's note.
    std::string reason() const { return line ? cause : note; }
};

std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

class InspectorIdleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x.start(); }
    static void TearDownTestSuite() { x.stop(); }

    // Both reports of one session: the JSON into json, the text into
    // textReport; during runs on a thread of its own while each report is made.
    void inspect(const std::vector<Variable>& variables, int calls, int intervalMs,
                 const std::function<void(int timeoutMs)>& during = nullptr) {
        const std::vector<std::string> options = {"--idle", "--idle-calls", std::to_string(calls), "--idle-interval-ms",
                                                  std::to_string(intervalMs)};
        // The calls and their spacing, each call's budget, and the load (slow under an emulator).
        const int timeoutMs = calls * (intervalMs + 1000) + (underEmulator() ? 60000 : 20000);
        std::vector<std::string> jsonOptions = options;
        jsonOptions.push_back("--json");
        const auto run = [&](const std::vector<std::string>& these) {
            std::thread beside;
            if (during) beside = std::thread(during, timeoutMs);
            Finished finished = runInspector(these, variables, timeoutMs);
            if (beside.joinable()) beside.join();
            return finished;
        };
        const Finished asJson = run(jsonOptions);
        ASSERT_EQ(asJson.status, 0) << asJson.out << asJson.err;
        json = Json::parse(asJson.out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << "not JSON:\n" << asJson.out;
        const Finished asText = run(options);
        ASSERT_EQ(asText.status, 0) << asText.out << asText.err;
        textReport = asText.out;
        ASSERT_EQ(json["calls"].size(), static_cast<std::size_t>(calls)) << asJson.out;
        ASSERT_EQ(json["sources"].size(), 3u) << asJson.out;
        EXPECT_EQ(json["intervalMs"], intervalMs);
        EXPECT_EQ(json["system"], "Linux");
        EXPECT_EQ(json["debugging"], true);
        expectSessionShown(variables);
    }

    // Every variable as the run had it, "(unset)" (null) when it had none.
    void expectSessionShown(const std::vector<Variable>& variables) {
        for (const std::string& name : kVariables) {
            std::optional<std::string> value;
            for (const Variable& v : variables)
                if (v.name == name) value = v.value;
            SCOPED_TRACE(name);
            if (value) {
                EXPECT_EQ(json["session"][name], *value);
            } else {
                EXPECT_TRUE(json["session"][name].is_null()) << json["session"].dump();
            }
            expectText("\n  " + name + ": " + value.value_or("(unset)") + "\n");
        }
    }

    void expectText(const std::string& words) {
        EXPECT_NE(textReport.find(words), std::string::npos) << "no \"" << words << "\" in:\n" << textReport;
    }

    // The source's summary; the three in the order the plug-in asks them.
    Source source(const std::string& name) {
        static const std::vector<std::string> order = {"X server", "GNOME's monitor", "compositor"};
        Source found;
        for (std::size_t i = 0; i < json["sources"].size(); ++i) {
            const Json& s = json["sources"][i];
            if (s["source"] != name) continue;
            EXPECT_EQ(order.at(i), name) << "out of order";
            found.outcome = text(s["outcome"]);
            found.step = text(s["step"]);
            found.cause = text(s["cause"]);
            found.note = text(s["note"]);
            found.line = s["line"] == true;
            found.call = s["call"].is_number() ? s["call"].get<int>() : 0;
            return found;
        }
        ADD_FAILURE() << "no source " << name << " in " << json["sources"].dump();
        return found;
    }

    std::vector<double> answers() {
        std::vector<double> all;
        for (const Json& c : json["calls"]) all.push_back(c["answer"].get<double>());
        return all;
    }

    // The lines of call n (1-based) as "source: outcome[ at step][: cause]".
    std::vector<std::string> linesOf(int n) {
        std::vector<std::string> lines;
        for (const Json& l : json["calls"][n - 1]["lines"]) {
            std::string line = text(l["source"]) + ": " + text(l["outcome"]);
            if (l["step"].is_string()) line += " at " + text(l["step"]);
            if (l["cause"].is_string()) line += ": " + text(l["cause"]);
            lines.push_back(line);
        }
        return lines;
    }

    // The interval where a source must answer at its first call; under an
    // emulator the first call may not connect within the product's budget
    // (150 ms), so calls are spaced beyond the source's retry (5 s).
    static int answeringInterval() { return nativeBudget() ? 300 : pastRetryMs(); }

    static inline SuiteXServer x;
    Json json;
    std::string textReport;
};

bool contains(const std::string& text, const std::string& words) { return text.find(words) != std::string::npos; }

int occurrences(const std::string& text, const std::string& words) {
    int count = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++count;
    return count;
}

TEST_F(InspectorIdleTest, ASessionWithNothingSaysWhyEverySourceIsSilent) {
    ASSERT_NO_FATAL_FAILURE(inspect({}, 2, 100));
    for (double answer : answers()) EXPECT_EQ(answer, 0.0);
    EXPECT_TRUE(json["answeredBy"].is_null());
    expectText("\nAnswered by: none");
    // Outside a Wayland session only the X server is asked, and DISPLAY names none.
    const Source xServer = source("X server");
    EXPECT_EQ(xServer.outcome, "failed");
    EXPECT_TRUE(contains(xServer.reason(), "DISPLAY")) << xServer.reason();
    EXPECT_EQ(xServer.call, 1);
    for (const char* name : {"GNOME's monitor", "compositor"}) {
        const Source s = source(name);
        EXPECT_NE(s.outcome, "answered") << name;
        EXPECT_TRUE(contains(s.reason(), "WAYLAND_DISPLAY")) << name << ": " << s.reason();
    }
}

TEST_F(InspectorIdleTest, AnXServerAnswersAndItsCountGrows) {
    ASSERT_NO_FATAL_FAILURE(x.require());
    ASSERT_NO_FATAL_FAILURE(inspect({{"DISPLAY", x.server().display()}}, 3, answeringInterval()));
    const Source xServer = source("X server");
    EXPECT_EQ(xServer.outcome, "answered");
    EXPECT_EQ(json["answeredBy"], "X server");
    expectText("\nAnswered by: X server\n");
    expectText("\n  X server: answered  (call ");
    const std::vector<double> all = answers();
    if (nativeBudget()) {
        EXPECT_EQ(xServer.call, 1);
        EXPECT_EQ(linesOf(1), std::vector<std::string>{"X server: answered"});
        // Nobody touches the server: its count grows by the time between the calls.
        for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i], all[i - 1] + 0.25) << "call " << i + 1;
    }
    EXPECT_GT(all.back(), 0.0);
    for (const char* name : {"GNOME's monitor", "compositor"}) {
        const Source s = source(name);
        EXPECT_FALSE(s.line) << name;
        EXPECT_TRUE(contains(s.reason(), "WAYLAND_DISPLAY")) << name << ": " << s.reason();
    }
}

TEST_F(InspectorIdleTest, GnomesMonitorAnswersInAWaylandSession) {
    ASSERT_NO_FATAL_FAILURE(x.require());
    TemporaryFolder folder;
    SessionBus bus;
    ASSERT_TRUE(bus.start(folder.path())) << bus.error();
    IdleMonitor monitor;
    ASSERT_TRUE(monitor.start(bus.address()));
    ASSERT_TRUE(monitor.set("value 42000"));
    // DISPLAY names a live server, which a Wayland session does not ask; no compositor is there.
    ASSERT_NO_FATAL_FAILURE(inspect({{"DISPLAY", x.server().display()},
                                     {"WAYLAND_DISPLAY", "wayland-korvat-none"},
                                     {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                     {"XDG_RUNTIME_DIR", folder.path()}},
                                    3, answeringInterval()));
    const Source gnome = source("GNOME's monitor");
    EXPECT_EQ(gnome.outcome, "answered");
    EXPECT_EQ(json["answeredBy"], "GNOME's monitor");
    expectText("\nAnswered by: GNOME's monitor\n");
    // 42 s before the call, plus the call's own time at most.
    const Json& last = json["calls"].back();
    EXPECT_GE(last["answer"].get<double>(), 42.0);
    EXPECT_LE(last["answer"].get<double>(), 42.0 + last["milliseconds"].get<double>() / 1000.0 + 0.002);
    const Source xServer = source("X server");
    EXPECT_FALSE(xServer.line);
    EXPECT_TRUE(contains(xServer.reason(), "WAYLAND_DISPLAY is set")) << xServer.reason();
    if (nativeBudget()) {
        EXPECT_EQ(linesOf(1), std::vector<std::string>{"GNOME's monitor: answered"});
        for (double answer : answers()) EXPECT_GE(answer, 42.0);
        const Source compositor = source("compositor");
        EXPECT_FALSE(compositor.line);
        EXPECT_TRUE(contains(compositor.reason(), "GNOME's monitor")) << compositor.reason();
    }
}

TEST_F(InspectorIdleTest, TheCompositorAnswersAfterTheBusSaysWhyNot) {
    TemporaryFolder folder;
    SessionBus bus;
    ASSERT_TRUE(bus.start(folder.path())) << bus.error();
    Compositor compositor;
    ASSERT_TRUE(compositor.start(folder.path()));
    const int calls = 3;
    const int interval = nativeBudget() ? 600 : pastRetryMs();
    // The compositor says "idled" once this run's client asked for its
    // notification, between two calls: the later calls show the idle time it
    // stands for.
    const auto idled = [&](int timeoutMs) {
        const int asked = occurrences(compositor.requests(), "idle:");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (occurrences(compositor.requests(), "idle:") > asked) {
                pause(interval / 3);
                EXPECT_TRUE(compositor.send("idled"));
                return;
            }
            pause(20);
        }
    };
    ASSERT_NO_FATAL_FAILURE(inspect({{"WAYLAND_DISPLAY", compositor.name()},
                                     {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                     {"XDG_RUNTIME_DIR", folder.path()}},
                                    calls, interval, idled));
    // The bus has no monitor: its owner is asked for and there is none; the
    // later calls wait for the retry, keeping those words (or, with calls
    // spaced past the retry under an emulator, ask again).
    const Source gnome = source("GNOME's monitor");
    if (gnome.outcome == "waiting") {
        EXPECT_EQ(gnome.step, "");
        EXPECT_EQ(gnome.cause.rfind("after name owner: ", 0), 0u) << gnome.cause;
    } else {
        EXPECT_EQ(gnome.outcome, "failed");
        EXPECT_EQ(gnome.step, "name owner");
    }
    EXPECT_TRUE(nativeBudget() ? gnome.outcome == "waiting" : true) << gnome.outcome;
    EXPECT_TRUE(contains(gnome.cause, "NameHasNoOwner")) << gnome.cause;
    const Source wayland = source("compositor");
    EXPECT_EQ(wayland.outcome, "answered");
    EXPECT_EQ(json["answeredBy"], "compositor");
    expectText("\nAnswered by: compositor\n");
    expectText("\n    GNOME's monitor: failed at name owner: ");
    if (nativeBudget()) {
        const std::vector<std::string> first = linesOf(1);
        ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
        EXPECT_TRUE(first[0].rfind("GNOME's monitor: failed at name owner: ", 0) == 0) << first[0];
        EXPECT_EQ(first[1], "compositor: answered");
        // The bus's wait for its retry, once; a steady source writes nothing more.
        const std::vector<std::string> second = linesOf(2);
        ASSERT_EQ(second.size(), 1u) << ::testing::PrintToString(second);
        EXPECT_EQ(second[0].rfind("GNOME's monitor: waiting: after name owner: ", 0), 0u) << second[0];
        for (int n = 3; n <= calls; ++n) EXPECT_TRUE(linesOf(n).empty()) << "call " << n;
    }
    // The last call comes after "idled": the notification's timeout (1 s) and more.
    EXPECT_GE(answers().back(), 1.0);
    EXPECT_LT(answers().back(), 1.0 + calls * interval / 1000.0);
}

TEST_F(InspectorIdleTest, ACompositorThatIsNotThereFailsThenWaitsForTheRetry) {
    TemporaryFolder folder;
    // Calls well within the retry's 5 s, under an emulator too.
    ASSERT_NO_FATAL_FAILURE(
        inspect({{"WAYLAND_DISPLAY", "wayland-korvat-none"}, {"XDG_RUNTIME_DIR", folder.path()}}, 2, 200));
    const std::string socket = folder.path() + "/wayland-korvat-none";
    const std::vector<std::string> first = linesOf(1);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(contains(first.back(), "compositor: failed at connect: " + socket + ": ")) << first.back();
    // The retry's wait keeps the failure's words after its step (the bus's,
    // no socket in the runtime folder either, first).
    EXPECT_EQ(linesOf(2),
              (std::vector<std::string>{"GNOME's monitor: waiting: after connect: " + folder.path() + "/bus: ENOENT",
                                        "compositor: waiting: after connect: " + socket + ": ENOENT"}));
    const Source wayland = source("compositor");
    EXPECT_EQ(wayland.outcome, "waiting");
    EXPECT_EQ(wayland.step, "");
    EXPECT_EQ(wayland.cause, "after connect: " + socket + ": ENOENT");
    EXPECT_EQ(wayland.call, 2);
    expectText("\n    compositor: waiting: after connect: " + socket + ": ENOENT\n");
    for (double answer : answers()) EXPECT_EQ(answer, 0.0);
    EXPECT_TRUE(json["answeredBy"].is_null());
}

TEST_F(InspectorIdleTest, WestonOffersNoIdleProtocol) {
    Desktop weston(DesktopKind::Weston);
    const std::string missing = weston.missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(weston.start()) << weston.error();
    ASSERT_NO_FATAL_FAILURE(inspect({{"WAYLAND_DISPLAY", weston.waylandDisplay()},
                                     {"DBUS_SESSION_BUS_ADDRESS", weston.busAddress()},
                                     {"XDG_RUNTIME_DIR", weston.runtimeFolder()}},
                                    2, answeringInterval()));
    // Headless, it has no seat and neither idle protocol: the first line names
    // one of the two, the wait for the retry keeps its words.
    const std::vector<std::string> noSeat = {"seat", "offers no wl_seat"};
    const std::vector<std::string> noProtocol = {"bind", "offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle"};
    std::string why;
    for (const std::string& line : linesOf(1))
        if (line.rfind("compositor: ", 0) == 0) why = line;
    EXPECT_TRUE(why == "compositor: failed at " + noSeat[0] + ": " + noSeat[1] ||
                why == "compositor: failed at " + noProtocol[0] + ": " + noProtocol[1])
        << why;
    const Source wayland = source("compositor");
    if (wayland.outcome == "failed") {
        EXPECT_EQ(why, "compositor: failed at " + wayland.step + ": " + wayland.cause);
        expectText("\n  " + why + "  (call 1)\n");
    } else {
        EXPECT_EQ(wayland.outcome, "waiting");
        EXPECT_EQ(why, "compositor: failed at " + wayland.cause.substr(std::strlen("after ")));
        expectText("\n  compositor: waiting: " + wayland.cause + "  (call 2)\n");
    }
    // Nothing owns GNOME's monitor's name on its bus (the second call waits
    // for the retry, or asks again when the calls are spaced past it).
    const std::string gnome = source("GNOME's monitor").outcome;
    EXPECT_TRUE(gnome == "waiting" || gnome == "failed") << gnome;
    for (double answer : answers()) EXPECT_EQ(answer, 0.0);
    EXPECT_TRUE(json["answeredBy"].is_null());
}

}  // namespace
}  // namespace korvat::testing
