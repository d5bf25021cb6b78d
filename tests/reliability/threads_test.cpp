// Concurrent first calls, and the idle time's sources on Linux called from
// many threads. The binding's cache slots, the Debugging switch and the
// GetTrueFolderItem lookup are single words written without locks; two
// threads racing through a first call must each get a correct result, and a
// ThreadSanitizer build must report no race.
//
// The simulated host is not thread-safe, so its side is serialized here. A
// mutex would do that but would also make every host call a synchronization
// point between the threads, and ThreadSanitizer would then take plug-in
// accesses on either side of two host calls as ordered: it would hide the
// very races this test is for. So the host side is guarded by a spin flag with
// relaxed operations, which ThreadSanitizer does not see as synchronization,
// and the host's own memory accesses are excluded from race detection while
// it runs. The plug-in's accesses are checked against each other with no
// ordering added. (Outside ThreadSanitizer the flag uses acquire/release, a
// correct lock on any machine.) Host callbacks into the plug-in are avoided
// (the host lacks "PluginCallFunctionWithExceptionHandler"), so no plug-in
// code ever runs while the host side is held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "api/folder_items.h"
#include "api/members.h"
#include "host/binding.h"
#include "host/encodings.h"
#include "host/startup.h"
#include "platform/control.h"
#include "platform/system.h"
#include "runtime/log.h"
#include "simhost/folder_item.h"
#include "simhost/simhost.h"
#include "tests/support/child.h"
#include "tests/support/fixture.h"
#include "tests/support/packages.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVAT_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KORVAT_TSAN 1
#endif

#if KORVAT_TSAN
extern "C" {
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}
#endif

namespace korvat {
namespace {

using host::CallbackWithArgument;
using testing::InProcessTest;

constexpr int kThreads = 8;
constexpr int kRounds = 40;

#if KORVAT_TSAN
constexpr std::memory_order kTake = std::memory_order_relaxed;
constexpr std::memory_order kGive = std::memory_order_relaxed;
#else
constexpr std::memory_order kTake = std::memory_order_acquire;
constexpr std::memory_order kGive = std::memory_order_release;
#endif

std::atomic<bool> hostBusy{false};

// One host call's worth of exclusive access to the simulated host.
class HostSide {
public:
    HostSide() {
        while (hostBusy.exchange(true, kTake)) std::this_thread::yield();
        std::atomic_signal_fence(std::memory_order_seq_cst);
#if KORVAT_TSAN
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    }
    ~HostSide() {
#if KORVAT_TSAN
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
        std::atomic_signal_fence(std::memory_order_seq_cst);
        hostBusy.store(false, kGive);
    }
    HostSide(const HostSide&) = delete;
    HostSide& operator=(const HostSide&) = delete;
};

// A guarded stand-in for every entry point: the host's own function, called
// with the host side held. The host's addresses are stored when the resolver
// hands them out.
template <typename T>
T real(const std::atomic<void*>& slot) {
    return reinterpret_cast<T>(slot.load(std::memory_order_relaxed));
}

// Every entry point of the host's table and every method loaded by
// declaration gets a guard, generated from the plug-in's one table of them.
#define KORVAT_GUARD(kind, name, result, params, args, missing)       \
    std::atomic<void*> real_##name{nullptr};                          \
    result guarded_##name params {                                    \
        HostSide side;                                                \
        return real<korvat::host::signature::name>(real_##name) args; \
    }
KORVAT_HOST_ENTRY_POINTS(KORVAT_GUARD)
#undef KORVAT_GUARD

// Functions the host hands out by declaration, guarded the same way.
#define KORVAT_GUARD_METHOD(kind, name, declaration, result, params, args)  \
    std::atomic<void*> realMethod_##name{nullptr};                          \
    result guardedMethod_##name params {                                    \
        HostSide side;                                                      \
        return real<korvat::host::signature::name>(realMethod_##name) args; \
    }
KORVAT_HOST_LOADED_METHODS(KORVAT_GUARD_METHOD)
#undef KORVAT_GUARD_METHOD

void* guardedLoadGlobalMethod(const void* unused, const char* declaration) {
    void* found;
    {
        HostSide side;
        found = real<korvat::host::signature::REALLoadGlobalMethod>(real_REALLoadGlobalMethod)(unused, declaration);
    }
    if (!found) return nullptr;
#define KORVAT_HAND_OUT(kind, name, text, result, params, args)    \
    if (std::strcmp(declaration, text) == 0) {                     \
        realMethod_##name.store(found, std::memory_order_relaxed); \
        return reinterpret_cast<void*>(&guardedMethod_##name);     \
    }
    KORVAT_HOST_LOADED_METHODS(KORVAT_HAND_OUT)
#undef KORVAT_HAND_OUT
    return nullptr;  // nothing else is loaded in these tests
}

struct Guarded {
    const char* name;
    void* guarded;
    std::atomic<void*>* real;
};

// The loader of methods by declaration hands out guards of its own.
void* guardOf(const char* name, void* generated) {
    return std::strcmp(name, "REALLoadGlobalMethod") == 0 ? reinterpret_cast<void*>(&guardedLoadGlobalMethod)
                                                          : generated;
}

const std::vector<Guarded>& guardedEntries() {
    static const std::vector<Guarded> entries = [] {
        std::vector<Guarded> list;
#define KORVAT_LIST(kind, name, result, params, args, missing) \
    list.push_back({#name, guardOf(#name, reinterpret_cast<void*>(&guarded_##name)), &real_##name});
        KORVAT_HOST_ENTRY_POINTS(KORVAT_LIST)
#undef KORVAT_LIST
#define KORVAT_LIST_OLDER(name, older) list.push_back({#older, reinterpret_cast<void*>(&guarded_##name), &real_##name});
        KORVAT_HOST_OLDER_NAMES(KORVAT_LIST_OLDER)
#undef KORVAT_LIST_OLDER
        return list;
    }();
    return entries;
}

void* guardedResolve(const char* name) {
    void* found;
    {
        HostSide side;
        found = simhost::SimHost::resolve(name);
    }
    if (!found) return nullptr;
    for (const Guarded& g : guardedEntries())
        if (std::strcmp(g.name, name) == 0) {
            g.real->store(found, std::memory_order_relaxed);
            return g.guarded;
        }
    return nullptr;
}

class ThreadsTest : public InProcessTest {
protected:
    void SetUp() override {
        InProcessTest::SetUp();
        folderItems = std::make_unique<simhost::FolderItemHost>(host());
        // Constructors are not guarded: without the handler entry and with
        // GetTrueFolderItem present, they are never needed.
        folderItems->configure(simhost::Availability::Present, simhost::Availability::Absent,
                               simhost::Availability::Absent);
        host().missing.insert("PluginCallFunctionWithExceptionHandler");
        hostVersion = 2021.03;
        // The counting allocator is host-side state too; the system's is thread-safe.
        KorvatSetPlatformControl(nullptr);
        host::setResolver(&guardedResolve);
    }
    void TearDown() override {
        for (HostObject o : results) host().release(o);
        results.clear();
        InProcessTest::TearDown();
        folderItems.reset();
    }

    // Runs body(thread) on kThreads threads released at the same moment.
    template <typename Body>
    void together(Body body) {
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                body(t);
            });
        for (std::thread& thread : threads) thread.join();
    }

    std::unique_ptr<simhost::FolderItemHost> folderItems;
    std::vector<HostObject> results;
};

TEST_F(ThreadsTest, ConcurrentFirstCallsOfOneEntryPointEachForward) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        host::resetBinding();
        host::setResolver(&guardedResolve);
        host().resolverLog.clear();
        std::vector<HostString> built(kThreads);
        std::vector<korvat::HostInteger> lengths(kThreads, -1);
        std::vector<std::string> bytes(kThreads);
        together([&](int t) {
            std::string text = "thread " + std::to_string(t) + " of round " + std::to_string(round);
            built[t] = host::REALBuildStringWithEncoding(text.data(), static_cast<std::int32_t>(text.size()),
                                                         kREALTextEncodingUTF8);
            // The wrapper's two slots (the bytes and the loaded LenB) race too.
            if (const char* c = host::StringGetCString(built[t], &lengths[t])) bytes[t] = c;
        });
        int asks = host().resolverAsks("REALBuildStringWithEncoding");
        EXPECT_GE(asks, 1);
        EXPECT_LE(asks, kThreads);
        for (int t = 0; t < kThreads; ++t) {
            std::string text = "thread " + std::to_string(t) + " of round " + std::to_string(round);
            ASSERT_NE(built[t], nullptr);
            EXPECT_EQ(host().textOf(built[t]), text);
            EXPECT_EQ(bytes[t], text);
            EXPECT_EQ(lengths[t], static_cast<korvat::HostInteger>(text.size()));
        }
        // Bound for good: the next call asks nobody.
        HostString again = host::REALBuildStringWithEncoding("x", 1, kREALTextEncodingUTF8);
        EXPECT_EQ(host().resolverAsks("REALBuildStringWithEncoding"), asks);
        host().release(again);
        for (HostString s : built) host().release(s);
    }
}

// An entry with an older name binds in one slot under either name: every
// other round the host has only the older one, so a first call asks for both.
TEST_F(ThreadsTest, ConcurrentFirstCallsOfAnEntryWithAnOlderName) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const bool olderOnly = round % 2 == 1;
        host::resetBinding();
        host::setResolver(&guardedResolve);
        host().resolverLog.clear();
        if (olderOnly)
            host().missing.insert("REALSetPropValueInteger");
        else
            host().missing.erase("REALSetPropValueInteger");
        std::vector<HostObject> objects(kThreads);
        for (HostObject& o : objects) o = host().newObject("RuntimeException");
        std::vector<int> set(kThreads, 0);
        together([&](int t) { set[t] = host::REALSetPropValueInteger(objects[t], "ErrorNumber", 100 + t) ? 1 : 0; });
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(set[t], 1) << "thread " << t;
            EXPECT_EQ(host().property(objects[t], "ErrorNumber")->integer, 100 + t) << "thread " << t;
        }
        const int asks = host().resolverAsks("REALSetPropValueInteger");
        EXPECT_GE(asks, 1);
        EXPECT_LE(asks, kThreads);
        EXPECT_EQ(host().resolverAsks("REALSetPropValueInt"), olderOnly ? asks : 0);
        for (HostObject o : objects) host().release(o);
    }
    host().missing.erase("REALSetPropValueInteger");
}

TEST_F(ThreadsTest, ConcurrentFirstFolderItemsAllComeFromGetTrueFolderItem) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // From a fresh load: the loader's slot is bound in the race too.
        host::resetBinding();
        host::setResolver(&guardedResolve);
        folderItems->calls.clear();
        std::vector<HostString> paths(kThreads);
        for (int t = 0; t < kThreads; ++t)
            paths[t] = host().makeString("/tmp/item " + std::to_string(t), kREALTextEncodingUTF8);
        std::vector<HostObject> made(kThreads);
        together([&](int t) { made[t] = NewFolderItemFromAbsolutePath(paths[t]); });
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_NE(made[t], nullptr) << "thread " << t;
            results.push_back(made[t]);
            EXPECT_EQ(folderItems->pathOf(made[t]), "/tmp/item " + std::to_string(t));
        }
        ASSERT_EQ(folderItems->calls.size(), static_cast<std::size_t>(kThreads));
        for (const auto& call : folderItems->calls) {
            EXPECT_EQ(call.member, "GetTrueFolderItem");
            EXPECT_EQ(call.pathMode, 3);
        }
        for (HostString s : paths) host().release(s);
    }
}

TEST_F(ThreadsTest, DebuggingTogglesWhileOtherThreadsLog) {
    HostString path = host().makeString("/tmp/toggled", kREALTextEncodingUTF8);
    together([&](int t) {
        for (int i = 0; i < 50; ++i) {
            if (t % 2 == 0) {
                setDebugging(static_cast<HostBoolean>((i + t) % 2));
                (void)getDebugging();
            } else if (HostObject item = NewFolderItemFromAbsolutePath(path)) {
                if (HostString p = folderItemUnixpath(item)) {
                    HostSide side;
                    host().release(p);
                }
                HostSide side;
                host().release(item);
            }
        }
    });
    setDebugging(1);
    EXPECT_EQ(getDebugging(), 1);
    setDebugging(0);
    EXPECT_EQ(getDebugging(), 0);
    // Whatever the switch read at each site, every line written is whole.
    for (const std::string& line : lines()) EXPECT_EQ(line.rfind("ZVK Debug: ", 0), 0u) << line;
    host().release(path);
}

// The idle time's sources on Linux: callers on every thread, resets among
// them (each stops and joins the compositor's listener thread), and the
// listener writing what the compositor sends meanwhile.
class IdleSourceThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        testing::enterTestSession(folder.path());
        ASSERT_TRUE(bus.start(folder.path())) << bus.error();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ASSERT_TRUE(monitor.start(bus.address()));
        ASSERT_TRUE(compositor.start(folder.path()));
        setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    }
    void TearDown() override { testing::leaveTestSession(); }

    using Clock = std::chrono::steady_clock;

    // kThreads threads call, one of them resetting now and then, while
    // between(round) runs on this thread; fits(idle, before, after) judges
    // every answer by the clock read around its call. The bounds come from
    // the clock, not from a guess at how long a thread may wait: under
    // valgrind a thread can be left unscheduled for seconds.
    template <typename Fits, typename Between>
    void callTogether(Fits fits, Between between) {
        std::atomic<bool> done{false};
        std::vector<int> bad(kThreads, 0);
        std::vector<double> first(kThreads, 0.0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 60 || !done.load(); ++i) {
                    if (t == 0 && i % 10 == 9) platform::system::resetInputSource();
                    const Clock::time_point before = Clock::now();
                    const double idle = globalIdleTime();
                    const Clock::time_point after = Clock::now();
                    if (!fits(idle, before, after) && bad[t]++ == 0) first[t] = idle;
                }
            });
        for (int round = 0; round < 6; ++round) between(round);
        done = true;
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t << ", first bad answer " << first[t];
    }

    // The plug-in's clock counts whole milliseconds, and so do the peers'.
    static constexpr double kTicks = 0.003;

    testing::TemporaryFolder folder;
    testing::SessionBus bus;
    testing::IdleMonitor monitor;
    testing::Compositor compositor;
};

// 42 s at the monitor's answer, which comes within the call.
TEST_F(IdleSourceThreadsTest, TheBusAnswersEveryThread) {
    ASSERT_TRUE(monitor.set("value 42000"));
    callTogether(
        [](double idle, Clock::time_point before, Clock::time_point after) {
            return idle >= 42.0 && idle <= 42.0 + testing::secondsBetween(before, after) + kTicks;
        },
        [](int) { testing::pause(20); });
}

// Before the compositor says idle, and after it says resumed, the idle time is
// at most the call's own length; once idle, at most the notification's second
// plus the time since the threads started calling.
TEST_F(IdleSourceThreadsTest, TheCompositorsListenerWritesWhileThreadsRead) {
    ASSERT_TRUE(monitor.set("release"));
    const Clock::time_point started = Clock::now();
    callTogether(
        [&](double idle, Clock::time_point before, Clock::time_point after) {
            const double most =
                std::max(testing::secondsBetween(before, after), 1.0 + testing::secondsBetween(started, after));
            return idle >= 0.0 && idle <= most + kTicks;
        },
        [&](int round) {
            EXPECT_TRUE(compositor.send(round % 2 ? "resumed" : "idled"));
            testing::pause(20);
        });
}

// Many callers and a slow monitor: no call waits for the others' turns. A
// call that finds another asking takes its answer, so each ends within its
// own budget, with the monitor's value as of its answer.
TEST_F(IdleSourceThreadsTest, SixteenThreadsEachWaitAtMostTheirOwnBudgetForASlowMonitor) {
    ASSERT_TRUE(monitor.set("value 42000"));
    // Slow, yet within one budget with room for the round trip.
    ASSERT_TRUE(monitor.set("delay 100"));
    ASSERT_GT(globalIdleTime(), 0.0) << "the monitor answers a lone call";
    constexpr int kCallers = 16;
    constexpr int kCalls = 8;
    std::latch start(kCallers);
    std::vector<double> longest(kCallers, 0.0);
    std::vector<double> wrong(kCallers, -1.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kCalls; ++i) {
                const Clock::time_point before = Clock::now();
                const double idle = globalIdleTime();
                const double seconds = testing::secondsBetween(before, Clock::now());
                longest[t] = std::max(longest[t], seconds * 1000.0);
                if ((idle < 42.0 || idle > 42.0 + seconds + kTicks) && wrong[t] < 0) wrong[t] = idle;
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kCallers; ++t) {
        EXPECT_LE(longest[t], testing::callBoundMs()) << "thread " << t;
        EXPECT_LT(wrong[t], 0.0) << "thread " << t << " answered " << wrong[t];
    }
}

// A fork made while callers wait for a slow monitor (or while the compositor
// floods the listener): how long fork() takes in the parent, and what the
// child's first call finds (it connects afresh: "known" and the idle time).
struct ForkSeen {
    double forkMs = 0.0;
    std::string child;
};

ForkSeen forkWhileCalling(const char* label) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {};
    ForkSeen seen;
    pid_t child = -1;
    seen.forkMs = testing::millisecondsOf([&] { child = ::fork(); });
    if (child == 0) {
        ::close(report[0]);
        std::uint32_t tick = 0;
        const bool known = platform::system::lastInputTick(&tick);
        char line[64];
        const int length = std::snprintf(line, sizeof line, "%s known %d", label, known ? 1 : 0);
        ssize_t ignored = ::write(report[1], line, static_cast<std::size_t>(length));
        (void)ignored;
        testing::exitChild(0);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return seen;
    }
    // Many budgets: a child that has not answered by then never will.
    pollfd answered{report[0], POLLIN, 0};
    if (::poll(&answered, 1, 20 * testing::callBudgetMs() + 10000) == 1) {
        char text[64] = {};
        const ssize_t got = ::read(report[0], text, sizeof text - 1);
        if (got > 0) seen.child.assign(text, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    if (seen.child.empty()) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
}

// What a fork costs here with no call in progress: the bound below is that
// and a few milliseconds, natively.
double quietForkMs() {
    double quickest = 1e9;
    for (int i = 0; i < 3; ++i) {
        pid_t child = -1;
        const double ms = testing::millisecondsOf([&] { child = ::fork(); });
        if (child == 0) testing::exitChild(0);
        if (child > 0) ::waitpid(child, nullptr, 0);
        quickest = std::min(quickest, ms);
    }
    return quickest;
}

// Callers on threads of their own until stopped, each pausing a millisecond
// between calls; the longest call each made.
class Callers {
public:
    explicit Callers(int count) : longest_(static_cast<std::size_t>(count), 0.0) {
        for (int t = 0; t < count; ++t)
            threads_.emplace_back([this, t] {
                while (!done_.load()) {
                    const double ms = testing::millisecondsOf([] { (void)globalIdleTime(); });
                    longest_[static_cast<std::size_t>(t)] = std::max(longest_[static_cast<std::size_t>(t)], ms);
                    testing::pause(1);
                }
            });
    }
    ~Callers() { stop(); }
    Callers(const Callers&) = delete;
    Callers& operator=(const Callers&) = delete;
    void stop() {
        done_ = true;
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    double longest() const { return *std::max_element(longest_.begin(), longest_.end()); }

private:
    std::atomic<bool> done_{false};
    std::vector<double> longest_;
    std::vector<std::thread> threads_;
};

#if KORVAT_TSAN
constexpr bool kSanitizedThreads = true;
#else
constexpr bool kSanitizedThreads = false;
#endif

// Room natively for a fork beyond one made with no call in progress.
constexpr double kForkSlackMs = 25.0;

TEST_F(IdleSourceThreadsTest, AForkWhileEightThreadsWaitForASlowMonitorWaitsForNone) {
    ASSERT_TRUE(monitor.set("value 42000"));
    ASSERT_TRUE(monitor.set("delay 100"));
    ASSERT_GT(globalIdleTime(), 0.0);
    const double quiet = quietForkMs();
    Callers callers(8);
    testing::pause(150);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const ForkSeen seen = forkWhileCalling("bus");
        if (testing::nativeBudget()) {
            EXPECT_LE(seen.forkMs, quiet + kForkSlackMs) << "a fork with none: " << quiet;
        }
        EXPECT_EQ(seen.child, "bus known 1");
        testing::pause(70);
    }
}

// A compositor sending idled and resumed without pause: the listener reads
// all the time, yet a call only reads what it noted, and a fork waits for at
// most one of its reads.
TEST_F(IdleSourceThreadsTest, ACompositorFloodingEventsHoldsNoCallAndNoFork) {
    ASSERT_TRUE(monitor.set("release"));
    std::uint32_t tick = 0;
    ASSERT_TRUE(platform::system::lastInputTick(&tick)) << "the compositor answers";
    const double quiet = quietForkMs();
    ASSERT_TRUE(compositor.send("flood 64"));
    {
        Callers callers(8);
        testing::pause(200);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const ForkSeen seen = forkWhileCalling("compositor");
            if (testing::nativeBudget()) {
                EXPECT_LE(seen.forkMs, quiet + kForkSlackMs) << "a fork with none: " << quiet;
            }
            // (ThreadSanitizer ends a child of a threaded process that starts a
            // thread, as the child's listener is, and qemu-user (7.2) fails an
            // assertion of its own there: the child is tested elsewhere.)
            if (!kSanitizedThreads && !testing::underEmulator()) {
                EXPECT_EQ(seen.child, "compositor known 1");
            }
            testing::pause(50);
        }
        callers.stop();
        // A call reads atomics: no wait at all, only the scheduling of a busy machine.
        if (testing::nativeBudget()) {
            EXPECT_LE(callers.longest(), 50.0);
        }
    }
    ASSERT_TRUE(compositor.send("calm"));
    // Still the same connection, still answering (the others were the children's).
    EXPECT_TRUE(platform::system::lastInputTick(&tick));
    EXPECT_EQ(compositor.connections(), 1 + 3);
}

// Xvfb counts from its start at most.
TEST_F(IdleSourceThreadsTest, TheXServerAnswersEveryThread) {
    if (!testing::XServer::installed("Xvfb")) KORVAT_MISSING_PACKAGE("Xvfb is not installed (Debian package xvfb)");
    testing::XServer x;
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(x.start()) << x.error();
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", x.display().c_str(), 1);
    callTogether(
        [&](double idle, Clock::time_point, Clock::time_point after) {
            return idle >= 0.0 && idle <= testing::secondsBetween(started, after) + kTicks;
        },
        [](int) { testing::pause(20); });
    platform::system::resetInputSource();
}

}  // namespace
}  // namespace korvat
