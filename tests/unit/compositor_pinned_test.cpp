// Behaviours of the compositor's idle source that nothing else would catch
// going: a change of WAYLAND_DISPLAY between two live compositors, the
// listener thread's signal mask, the connection given back when the built
// plug-in is unloaded, and close-on-exec on every descriptor the source
// opens (a host's child process must not hold the compositor's connection).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "api/members.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "simhost/plugin_classes.h"
#include "tests/support/fixture.h"
#include "tests/support/session.h"
#include "tests/unit/compositor_test_support.h"

namespace korvat {
namespace {

using testing::Compositor;
using testing::kWithoutBus;
using testing::pause;
using testing::settle;
using testing::TemporaryFolder;

// The process's descriptors and what each is ("socket:[N]", a path), the
// listing's own left out.
std::map<int, std::string> descriptors() {
    std::map<int, std::string> found;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return found;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == dirfd(folder)) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        found[fd] = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
    }
    closedir(folder);
    return found;
}

// The process's threads by id.
std::set<std::string> threads() {
    std::set<std::string> found;
    DIR* folder = opendir("/proc/self/task");
    if (!folder) return found;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') found.insert(entry->d_name);
    closedir(folder);
    return found;
}

// A thread's blocked signals (SigBlk of its status), bit n-1 for signal n.
unsigned long long blockedSignals(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

using CompositorPinnedTest = testing::CompositorSessionTest;

// WAYLAND_DISPLAY moved to another live compositor: the call connects to it
// at once (no retry pause, no answer from the old one) and gives the old
// connection back; moved back, the same again.
TEST_F(CompositorPinnedTest, WaylandDisplayMovedConnectsTheOtherAtOnceAndGivesTheFirstBack) {
    Compositor second;
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    ASSERT_TRUE(second.start(folder.path()));
    EXPECT_LT(globalIdleTime(), 0.05);
    EXPECT_EQ(compositor.requests(), "input-idle:1000 clients 1");
    ASSERT_TRUE(compositor.send("idled"));
    settle();
    EXPECT_GE(globalIdleTime(), 1.05);

    setenv("WAYLAND_DISPLAY", second.name().c_str(), 1);
    // The second's answer (not idle), not the first's.
    EXPECT_LT(globalIdleTime(), 0.05);
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(second.requests(), "input-idle:1000 clients 1");
    EXPECT_EQ(compositor.requests(), "input-idle:1000 clients 0");
    ASSERT_TRUE(second.send("idled"));
    settle();
    EXPECT_GE(globalIdleTime(), 1.05);

    setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    EXPECT_LT(globalIdleTime(), 0.05);
    EXPECT_EQ(compositor.connections(), 2);
    EXPECT_EQ(second.requests(), "input-idle:1000 clients 0");
    platform::system::resetInputSource(kWithoutBus);
}

// The listener thread takes none of the host's signals: every signal a
// program can block is blocked on it, whatever the calling thread's mask.
TEST_F(CompositorPinnedTest, TheListenerThreadBlocksEverySignal) {
#if KORVAT_UNDER_QEMU
    GTEST_SKIP() << "qemu-user's threads' masks in /proc are its own, not the program's";
#endif
    if (testing::underValgrind()) GTEST_SKIP() << "valgrind's threads' masks in /proc are its own";
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    // A thread of the test's own first: ThreadSanitizer starts one of its
    // own at a process's first thread, which is then there before.
    std::thread([] {}).join();
    const std::set<std::string> before = threads();
    globalIdleTime();
    ASSERT_EQ(compositor.requests(), "input-idle:1000 clients 1");
    std::vector<std::string> started;
    const std::set<std::string> after = threads();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "the listener is the one thread the call started";
    const unsigned long long listener = blockedSignals(started[0]);
    const unsigned long long caller = blockedSignals(std::to_string(gettid()));
    // Every signal but the two none can block and the C library's own (from
    // 32 up to SIGRTMIN), which it keeps unblocked.
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || (signal >= 32 && signal < SIGRTMIN)) continue;
        EXPECT_TRUE(listener >> (signal - 1) & 1) << "signal " << signal << " reaches the listener";
    }
    // (The caller's mask is not the listener's: the test thread takes SIGINT.)
    EXPECT_FALSE(caller >> (SIGINT - 1) & 1);
}

// Every descriptor the source opened (the connection, the listener's socket
// pair) is closed on exec, and none is left after a reset.
TEST_F(CompositorPinnedTest, EveryDescriptorTheSourceOpensIsClosedOnExec) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    const std::map<int, std::string> before = descriptors();
    globalIdleTime();
    ASSERT_EQ(compositor.requests(), "input-idle:1000 clients 1");
    int opened = 0;
    for (const auto& [fd, target] : descriptors()) {
        const auto old = before.find(fd);
        if (old != before.end() && old->second == target) continue;
        ++opened;
        EXPECT_EQ(target.rfind("socket:", 0), 0u) << fd << " is " << target;
        const int flags = fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << "descriptor " << fd << " (" << target << ") is inherited";
    }
    // The connection and the two ends of the listener's pair.
    EXPECT_EQ(opened, 3);
    platform::system::resetInputSource(kWithoutBus);
    EXPECT_EQ(descriptors(), before);
}

// The built plug-in, loaded and unloaded as a host does: at the unload its
// listener is stopped and its connection given back; the compositor sees the
// client gone and the process holds nothing of it.
TEST_F(CompositorPinnedTest, TheBuiltPluginGivesItsConnectionBackWhenUnloaded) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    testing::HostScenario scenario;
    const std::vector<std::string> socketsBefore = testing::openSockets();
    const std::set<std::string> threadsBefore = threads();
    {
        testing::LoadedPlugin plugin(scenario);
        ASSERT_TRUE(plugin.loaded()) << plugin.library.error();
        plugin.startUp();
        simhost::PluginApi api(scenario.host);
        // The system's own clock and input time, as a host's are.
        plugin.library.entries().setPlatformControl(nullptr);
        const auto idleTime = [&] {
            const simhost::CallOutcome outcome = api.callGlobal("GlobalIdleTimeZVK as double", {});
            EXPECT_TRUE(outcome.found && !outcome.exception);
            return outcome.result.real;
        };
        idleTime();
        // Its budget is its own (150 ms), which a busy emulator may not leave
        // for the connection: it asks again after the retry pause there.
        for (int tries = 0; compositor.connections() == 0 && !testing::nativeBudget() && tries < 4; ++tries) {
            pause(testing::pastRetryMs());
            idleTime();
        }
        ASSERT_EQ(compositor.requests(), "input-idle:1000 clients 1");
        ASSERT_TRUE(compositor.send("idled"));
        settle();
        EXPECT_GE(idleTime(), 1.05);  // the loaded copy's own connection
        EXPECT_NE(testing::openSockets(), socketsBefore);
        // Back to the scenario's control before the unload.
        KorvatPlatformControl table = scenario.platform.table();
        plugin.library.entries().setPlatformControl(&table);
        EXPECT_EQ(scenario.balanceReport(), "");
    }
    EXPECT_EQ(compositor.requests(), "input-idle:1000 clients 0");
    EXPECT_EQ(testing::openSockets(), socketsBefore);
    EXPECT_EQ(threads(), threadsBefore);
}

}  // namespace
}  // namespace korvat
