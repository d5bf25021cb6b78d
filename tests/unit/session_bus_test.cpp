// GNOME's idle monitor on the session bus, in-process, against the real
// dbus-daemon with the stand-in monitor and against hostile peers
// (tests/fixtures/hostile_bus.c): a stopped daemon, a full backlog, silence,
// half a reply, a message without end, floods of other clients' signals,
// other clients' replies to the plug-in's serials, the monitor's owner
// replaced, a host in a user namespace, addresses of every kind and folders
// of odd names. Each call stays within its bound and answers 0.0 when the bus
// does not; a steady call is one method call; memory and descriptors stay
// bounded; nothing is started.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/members.h"
#include "platform/bus_wire_linux.h"
#include "platform/input_linux.h"
#include "platform/system.h"
#include "tests/support/child.h"
#include "tests/support/session.h"

namespace korvat {
namespace {

using testing::HostilePeer;
using testing::IdleMonitor;
using testing::millisecondsOf;
using testing::pause;
using testing::SessionBus;
using testing::TemporaryFolder;

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        testing::enterTestSession(folder.path());
        // A Wayland session whose compositor does not exist: the bus alone answers.
        setenv("WAYLAND_DISPLAY", "wayland-korvat-none", 1);
    }
    void TearDown() override {
        testing::leaveTestSession();
        bus.signal(SIGCONT);
    }
    // systemConfig: the daemon on the system's session configuration.
    void startMonitor(std::uint64_t milliseconds, bool systemConfig = false) {
        ASSERT_TRUE(systemConfig ? bus.startWithSystemConfig(folder.path()) : bus.start(folder.path())) << bus.error();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ASSERT_TRUE(monitor.start(bus.address()));
        ASSERT_TRUE(monitor.set("value " + std::to_string(milliseconds)));
    }
    // The bus's socket, as its address names it.
    std::string busPath() const { return folder.path() + "/bus"; }

    TemporaryFolder folder;
    SessionBus bus;
    IdleMonitor monitor;
};

// A stopped daemon: each call within the bound and 0.0; once it goes on,
// a call after the retry time answers.
struct StopCase {
    const char* label;
    bool answeredBefore;  // a call answered before the daemon stopped
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.label; }
class StoppedBusTest : public SessionBusTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedBusTest, AStoppedDaemonCostsTheBoundAndAnswersAgainOnceResumed) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(4000));
    if (GetParam().answeredBefore) {
        EXPECT_GE(globalIdleTime(), 4.0);
    }
    bus.signal(SIGSTOP);
    double idle = -1.0;
    EXPECT_LT(millisecondsOf([&] { idle = globalIdleTime(); }), testing::callBoundMs());
    EXPECT_EQ(idle, 0.0);
    bus.signal(SIGCONT);
    pause(testing::pastRetryMs());
    idle = globalIdleTime();
    EXPECT_GE(idle, 4.0);
    EXPECT_LT(idle, 4.5);
}

INSTANTIATE_TEST_SUITE_P(Daemon, StoppedBusTest,
                         ::testing::Values(StopCase{"BeforeTheFirstCall", false}, StopCase{"BetweenCalls", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.label); });

// Peers that never answer as a bus does: the first call and the retry each
// within the bound, 0.0; a connection left with a message half-read is not
// the retry's, which connects afresh.
struct HostileCase {
    const char* label;
    const char* mode;
    int connections;  // accepted by the peer after both calls; -1: none accepted
    const char* step;
    const char* cause;  // $P: the peer's path; $N: "no reply within N ms" of this run's budget
};
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }
class HostilePeerTest : public SessionBusTest, public ::testing::WithParamInterface<HostileCase> {};
constexpr const char* kHalfRead = "a message left half-read: the connection is made afresh";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(HostilePeerTest, EachCallIsBoundedAndAnswersZero) {
    const std::string path = folder.path() + "/hostile";
    HostilePeer peer;
    ASSERT_TRUE(peer.start({GetParam().mode, path}));
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    std::string cause = replaced(GetParam().cause, "$P", path);
    cause = replaced(cause, "$N", "no reply within " + std::to_string(testing::callBudgetMs()) + " ms");
    for (int call = 0; call < 2; ++call) {
        if (call == 1) pause(testing::pastRetryMs());
        double idle = -1.0;
        EXPECT_LT(millisecondsOf([&] { idle = globalIdleTime(); }), testing::callBoundMs()) << "call " << call;
        EXPECT_EQ(idle, 0.0) << "call " << call;
        const testing::BusSourceState state = testing::busSourceState();
        EXPECT_EQ(state.step, GetParam().step) << "call " << call;
        EXPECT_EQ(state.cause, cause) << "call " << call;
    }
    if (GetParam().connections >= 0) {
        EXPECT_EQ(peer.accepted(), GetParam().connections);
    }
    // At most the one connection of the source is held.
    platform::system::resetInputSource();
    peer.stop();
}

INSTANTIATE_TEST_SUITE_P(Peers, HostilePeerTest,
                         ::testing::Values(HostileCase{"BacklogFull", "backlog", -1, "connect", "$P: EAGAIN"},
                                           HostileCase{"Silent", "silent", 2, "authenticate", "$N"},
                                           HostileCase{"HalfAReply", "half", 2, "call", kHalfRead},
                                           HostileCase{"HalfOfTheLongestMessage", "half-large", 2, "call", kHalfRead},
                                           HostileCase{"AMessageThatNeverEnds", "endless", 2, "call", kHalfRead}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.label);
                         });

// Another client floods every connection on the bus between two calls: the
// next call answers right, and what the process holds stays as it was.
struct FloodCase {
    const char* label;
    const char* command;
};
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.label; }
class FloodTest : public SessionBusTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, AFloodBetweenCallsIsDroppedAndHoldsNothing) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(3000));
    HostilePeer flooder;
    ASSERT_TRUE(flooder.start({"flood", bus.address()}));
    EXPECT_GE(globalIdleTime(), 3.0);
    const std::size_t memory = residentBytes();
    const std::size_t descriptors = testing::openDescriptors();
    // 2000 signals of 60 KB: 120 MB for this process's connection.
    const std::string sent = flooder.command(std::string(GetParam().command) + " 2000 61440");
    ASSERT_EQ(sent.rfind("sent ", 0), 0u) << sent;
    ASSERT_GT(std::atol(sent.c_str() + 5), 0) << "the flood reached no connection";
    ASSERT_TRUE(monitor.set("value 8000"));
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 8.0);
    EXPECT_LT(idle, 8.5);
    EXPECT_LT(residentBytes(), memory + 4 * 1024 * 1024);
    EXPECT_EQ(testing::openDescriptors(), descriptors);
    flooder.stop();
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTest,
                         ::testing::Values(FloodCase{"Signals", "flood"},
                                           FloodCase{"SignalsWithDescriptors", "flood-fds"}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.label); });

// Addresses as the session names them: the first entry one can connect to is
// used, values unescaped; other transports are never tried (nor run).
struct AddressCase {
    const char* label;
    const char* address;  // $P: the bus's socket path ($EP, $eP: %-escaped); $A: an abstract name relayed to it;
                          // $M: the marker program
    bool answers;
};
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.label; }
class AddressTest : public SessionBusTest, public ::testing::WithParamInterface<AddressCase> {};

// Every byte of text %-escaped, in upper- or lowercase hex.
std::string escaped(const std::string& text, bool lowercase = false) {
    std::string out;
    for (const unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, lowercase ? "%%%02x" : "%%%02X", c);
        out += hex;
    }
    return out;
}

// A program that leaves a file behind when run.
std::string markerProgram(const std::string& folder) {
    const std::string program = folder + "/marker";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << folder << "/marker-ran'\n";
    chmod(program.c_str(), 0755);
    return program;
}

TEST_P(AddressTest, TheFirstUsableEntryAnswers) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(6000));
    const std::string abstractName = "korvat-relay-" + std::to_string(getpid());
    HostilePeer relay;
    ASSERT_TRUE(relay.start({"relay", abstractName, busPath()}));
    const std::string marker = markerProgram(folder.path());
    std::string address = replaced(GetParam().address, "$EP", escaped(busPath()));
    address = replaced(address, "$eP", escaped(busPath(), true));
    address = replaced(address, "$P", busPath());
    address = replaced(address, "$A", abstractName);
    address = replaced(address, "$M", marker);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const double idle = globalIdleTime();
    if (GetParam().answers) {
        EXPECT_GE(idle, 6.0) << address;
        EXPECT_LT(idle, 6.5) << address;
    } else {
        EXPECT_EQ(idle, 0.0) << address;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/marker-ran")) << "a program was run";
    platform::system::resetInputSource();
    relay.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTest,
    ::testing::Values(
        AddressCase{"Path", "unix:path=$P", true}, AddressCase{"PathEscaped", "unix:path=$EP", true},
        AddressCase{"PathEscapedInLowercase", "unix:path=$eP", true}, AddressCase{"Abstract", "unix:abstract=$A", true},
        AddressCase{"GuidAndUnknownKeysIgnored", "unix:guid=0123456789abcdef0123456789abcdef,path=$P,colour=blue",
                    true},
        AddressCase{"OtherTransportsSkipped",
                    "unixexec:path=$M,argv1=x;tcp:host=127.0.0.1,port=9;nonce-tcp:host=127.0.0.1,port=9,"
                    "noncefile=/x;autolaunch:;launchd:env=X;systemd:;unix:path=$P",
                    true},
        AddressCase{"ListenOnlySkipped", "unix:tmpdir=/tmp;unix:dir=/tmp;unix:runtime=yes;unix:abstract=$A", true},
        AddressCase{"DeadEntriesSkipped", "unix:path=/nonexistent/korvat/bus;unix:abstract=korvat-none;unix:path=$P",
                    true},
        AddressCase{"MalformedEntriesSkipped",
                    "unix:path;unix:=x;unix:path=%zz;unix:path=%4;unix:path=a b;unix:path=/x,path=/y;"
                    "unix:path=/x,abstract=y;nounix;unix:path=$P",
                    true},
        AddressCase{"EmptyEntriesSkipped", ";;unix:path=$P;", true},
        AddressCase{"OnlyAProgram", "unixexec:path=$M,argv1=x", false},
        AddressCase{"OnlyListenOnly", "unix:tmpdir=/tmp", false},
        AddressCase{"OnlyTcp", "tcp:host=127.0.0.1,port=9", false},
        AddressCase{"TruncatedEscape", "unix:path=$P%", false}, AddressCase{"NulEscaped", "unix:path=$P%00", false},
        AddressCase{"NoSuchTransport", "korvat:path=$P", false}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.label); });

// Without an address, the runtime folder's bus is a path, whatever its name
// holds: never read as an address (whose ';' would start a program).
struct FolderCase {
    const char* label;
    const char* name;  // $M: the marker program
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.label; }
class RuntimeFolderTest : public SessionBusTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RuntimeFolderTest, TheFoldersBusAnswersWhateverItsName) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(7000));
    const std::string marker = markerProgram(folder.path());
    const std::string runtime = folder.path() + "/" + replaced(GetParam().name, "$M", marker);
    std::error_code failed;
    std::filesystem::create_directories(runtime, failed);
    ASSERT_FALSE(failed) << runtime;
    std::filesystem::create_symlink(busPath(), runtime + "/bus", failed);
    ASSERT_FALSE(failed) << runtime;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 7.0) << runtime;
    EXPECT_LT(idle, 7.5) << runtime;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/marker-ran")) << "a program was run";
}

INSTANTIATE_TEST_SUITE_P(Folders, RuntimeFolderTest,
                         ::testing::Values(FolderCase{"AProgramAfterASemicolon", "x;unixexec:path=$M,argv1=x"},
                                           FolderCase{"Comma", "a,b"}, FolderCase{"Equals", "c=d"},
                                           FolderCase{"Percent", "e%41f%"}, FolderCase{"Colon", "unix:path=g"}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.label);
                         });

// Every call says NO_AUTO_START: a bus that has a program to start for the
// monitor's name (a service file of its servicedir) starts none for the
// plug-in's calls. A call without the flag (dbus-send's) then starts it: the
// test sees a start when there is one.
TEST_F(SessionBusTest, NoProgramIsStartedForTheMonitorsName) {
    const std::string services = folder.path() + "/services";
    std::filesystem::create_directories(services);
    const std::string marker = markerProgram(folder.path());
    std::ofstream(services + "/org.gnome.Mutter.IdleMonitor.service")
        << "[D-BUS Service]\nName=org.gnome.Mutter.IdleMonitor\nExec=" << marker << "\n";
    ASSERT_TRUE(bus.startWithServices(folder.path(), services)) << bus.error();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(globalIdleTime(), 0.0);
    const testing::BusSourceState state = testing::busSourceState();
    EXPECT_EQ(testing::describe(state), "failed at name owner: org.freedesktop.DBus.Error.NameHasNoOwner");
    // (The bus runs a program within milliseconds of the call that asks it to.)
    pause(1000);
    const std::string ran = folder.path() + "/marker-ran";
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the bus started a program for the plug-in's call";
    const std::string send = "dbus-send --bus=" + bus.address() +
                             " --type=method_call --dest=org.gnome.Mutter.IdleMonitor"
                             " /org/gnome/Mutter/IdleMonitor/Core org.gnome.Mutter.IdleMonitor.GetIdletime";
    ASSERT_EQ(std::system(send.c_str()), 0) << send;
    for (int waited = 0; waited < 10000 && !std::filesystem::exists(ran); waited += 50) pause(50);
    EXPECT_TRUE(std::filesystem::exists(ran)) << "the bus starts no program at all: the test shows nothing";
}

// A monitor answering another type than t: no count of milliseconds, 0.0.
struct TypeCase {
    const char* label;
    const char* command;
    double atLeast;
    double below;
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.label; }
class ReplyTypeTest : public SessionBusTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ReplyTypeTest, OnlyAnUnsigned64BitReplyIsAValue) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(0));
    ASSERT_TRUE(monitor.set(GetParam().command));
    const double idle = globalIdleTime();
    EXPECT_GE(idle, GetParam().atLeast);
    EXPECT_LT(idle, GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(Types, ReplyTypeTest,
                         ::testing::Values(TypeCase{"Uint64", "value 5000", 5.0, 5.5},
                                           TypeCase{"Uint32", "typed u 5000", 0.0, 0.001},
                                           TypeCase{"Double", "typed d 5000", 0.0, 0.001},
                                           TypeCase{"String", "typed s 5000", 0.0, 0.001}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.label); });

// A reply that comes after its call gave up is never the answer of a later call.
TEST_F(SessionBusTest, ALateReplyIsNeverTakenForALaterCall) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(1000));
    EXPECT_GE(globalIdleTime(), 1.0);
    ASSERT_TRUE(monitor.set("hold"));
    EXPECT_EQ(globalIdleTime(), 0.0);
    ASSERT_TRUE(monitor.set("value 2000"));
    ASSERT_TRUE(monitor.set("answer-held 9000000"));
    pause(testing::pastRetryMs());
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 2.0);
    EXPECT_LT(idle, 2.5);
}

// The variable naming another bus: its answer at once, while the first bus
// still answers (and within its retry time too).
struct SwitchCase {
    const char* label;
    bool byRuntimeFolder;  // XDG_RUNTIME_DIR changes, no DBUS_SESSION_BUS_ADDRESS
};
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.label; }
class BusSwitchTest : public SessionBusTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BusSwitchTest, AnotherBusNamedAnswersAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(1000));
    TemporaryFolder other;
    SessionBus second;
    ASSERT_TRUE(second.start(other.path())) << second.error();
    IdleMonitor secondMonitor;
    ASSERT_TRUE(secondMonitor.start(second.address()));
    ASSERT_TRUE(secondMonitor.set("value 2000"));
    if (GetParam().byRuntimeFolder) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_GE(globalIdleTime(), 1.0);
    EXPECT_LT(globalIdleTime(), 1.5);
    if (GetParam().byRuntimeFolder) {
        setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
    } else {
        setenv("DBUS_SESSION_BUS_ADDRESS", second.address().c_str(), 1);
    }
    const double idle = globalIdleTime();
    EXPECT_GE(idle, 2.0);
    EXPECT_LT(idle, 2.5);
    platform::system::resetInputSource();
}

INSTANTIATE_TEST_SUITE_P(Variables, BusSwitchTest,
                         ::testing::Values(SwitchCase{"Address", false}, SwitchCase{"RuntimeFolder", true}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(info.param.label);
                         });

// Another client of a bus on the system's session configuration (which
// passes a reply to any serial on to a unique name) sends the plug-in's
// connection replies to its next calls' serials: of the right type and of
// others, and the bus's error. Only the monitor's reply is its answer, also
// when the monitor's owner changed since and is asked for again.
struct SpoofCase {
    const char* label;
    const char* command;  // of the spoofing client
    bool ownerReplaced;   // another monitor process owns the name by the next call
};
void PrintTo(const SpoofCase& c, std::ostream* out) { *out << c.label; }
class SpoofedReplyTest : public SessionBusTest, public ::testing::WithParamInterface<SpoofCase> {};

TEST_P(SpoofedReplyTest, OnlyTheMonitorsReplyIsTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(123456, true));
    // 123456 ms, and a little more by the second reading of the clock.
    double least = 123.456;
    EXPECT_GE(globalIdleTime(), least);
    HostilePeer spoofer;
    ASSERT_TRUE(spoofer.start({"spoof", bus.address()}));
    const std::string sent = spoofer.command(GetParam().command);
    ASSERT_EQ(sent.rfind("sent ", 0), 0u) << sent;
    ASSERT_GT(std::atol(sent.c_str() + 5), 0) << "no reply reached the plug-in's connection";
    IdleMonitor second;
    if (GetParam().ownerReplaced) {
        ASSERT_TRUE(monitor.set("release"));
        ASSERT_TRUE(second.start(bus.address()));
        ASSERT_TRUE(second.set("value 654321"));
        monitor.stop();
        least = 654.321;
    }
    for (int call = 0; call < 3; ++call) {
        const double idle = globalIdleTime();
        EXPECT_GE(idle, least) << "call " << call;
        EXPECT_LT(idle, least + 0.1) << "call " << call;
    }
    spoofer.stop();
}

INSTANTIATE_TEST_SUITE_P(Owners, SpoofedReplyTest,
                         ::testing::Values(SpoofCase{"EveryKind", "spoof 1 64", false},
                                           // One reply of the type each serial's call expected,
                                           // when a call was two (NameHasOwner, GetIdletime).
                                           SpoofCase{"OnePerSerial", "spoof-paired 1 64", false},
                                           SpoofCase{"EveryKindOwnerReplaced", "spoof 1 64", true}),
                         [](const ::testing::TestParamInfo<SpoofCase>& info) { return std::string(info.param.label); });

// Once connected, a call is the one GetIdletime: counted by a relay between
// the plug-in and the bus. (The first also says Hello and asks who owns the
// monitor's name, in the same write.)
TEST_F(SessionBusTest, ASteadyCallIsOneMethodCall) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(6000));
    const std::string abstractName = "korvat-relay-" + std::to_string(getpid());
    HostilePeer relay;
    ASSERT_TRUE(relay.start({"relay", abstractName, busPath()}));
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:abstract=" + abstractName).c_str(), 1);
    EXPECT_GE(globalIdleTime(), 6.0);
    const int fresh = relay.calls();
    EXPECT_EQ(fresh, 3);
    constexpr int kCalls = 5;
    for (int call = 0; call < kCalls; ++call) EXPECT_GE(globalIdleTime(), 6.0) << "call " << call;
    EXPECT_EQ(relay.calls() - fresh, kCalls);
    platform::system::resetInputSource();
    relay.stop();
}

// The monitor's process replaced (the name given up first, or the process
// gone first): the new owner's value in the next call, and in the calls after.
struct OwnerCase {
    const char* label;
    bool releasedFirst;
};
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.label; }
class OwnerChangeTest : public SessionBusTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerChangeTest, TheNewOwnerAnswersTheNextCall) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(1000));
    EXPECT_GE(globalIdleTime(), 1.0);
    if (GetParam().releasedFirst) {
        ASSERT_TRUE(monitor.set("release"));
    } else {
        monitor.stop();
    }
    IdleMonitor second;
    ASSERT_TRUE(second.start(bus.address()));
    ASSERT_TRUE(second.set("value 2000"));
    monitor.stop();
    for (int call = 0; call < 2; ++call) {
        const double idle = globalIdleTime();
        EXPECT_GE(idle, 2.0) << "call " << call;
        EXPECT_LT(idle, 2.5) << "call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerChangeTest,
                         ::testing::Values(OwnerCase{"Replaced", true}, OwnerCase{"Restarted", false}),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.label); });

// A host in a user namespace (a rootless container) sees a uid of its own,
// which the bus never sees: the bus knows the socket's credentials outside.
// The idle time all the same.
constexpr int kNoNamespace = 77;

// Makes this single-threaded process the only member of a new user
// namespace, in which its uid and gid are other than outside.
bool enterUserNamespace() {
    const unsigned outsideUid = ::getuid();
    const unsigned outsideGid = ::getgid();
    const unsigned inside = outsideUid == 1000 ? 1001 : 1000;
    if (::unshare(CLONE_NEWUSER) != 0) return false;
    auto write = [](const char* file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        out.close();
        return !out.fail();
    };
    return write("/proc/self/setgroups", "deny") &&
           write("/proc/self/uid_map", std::to_string(inside) + " " + std::to_string(outsideUid) + " 1") &&
           write("/proc/self/gid_map", std::to_string(inside) + " " + std::to_string(outsideGid) + " 1") &&
           ::getuid() == inside;
}

TEST_F(SessionBusTest, AHostInAUserNamespaceGetsTheIdleTime) {
    ASSERT_NO_FATAL_FAILURE(startMonitor(3000));
    const pid_t child = fork();
    if (child == 0) {
        // No GoogleTest in the child: its verdict is its exit status.
        if (!enterUserNamespace()) testing::exitChild(kNoNamespace);
        const double idle = globalIdleTime();
        testing::exitChild(idle >= 3.0 && idle < 3.5 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP()
            << "this machine gives no user namespace to the test (unshare(CLONE_NEWUSER) or its uid_map refused)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no idle time inside the user namespace";
}

// SIGPIPE as the host had it, whatever a write in a call meets: its mask, its
// pending state and its handler untouched, and the process alive.
int pipesHandled = 0;
void countPipe(int) { ++pipesHandled; }

struct PipeCase {
    const char* label;
    bool blocked;        // the host blocks SIGPIPE on this thread
    bool pendingBefore;  // ... and one is pending already
    bool rawWrite;       // a write that raises SIGPIPE inside the guard itself
};
void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.label; }
class SigpipeTest : public SessionBusTest, public ::testing::WithParamInterface<PipeCase> {};

bool pipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Takes a pending SIGPIPE, if any.
void takePipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec none{};
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {}
}

TEST_P(SigpipeTest, SigpipeStaysTheHosts) {
    const PipeCase& c = GetParam();
    int ends[2] = {-1, -1};
    if (c.rawWrite) {
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
    } else {
        // The bus goes away while connected: the next call writes to a closed peer.
        ASSERT_NO_FATAL_FAILURE(startMonitor(1000));
        EXPECT_GE(globalIdleTime(), 1.0);
        monitor.stop();
        bus.stop();
    }
    // (After the fixtures' commands, which ignore SIGPIPE for a moment and so
    // would discard a pending one.)
    struct sigaction counting {};
    counting.sa_handler = countPipe;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &old), 0);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t hostMask;
    ASSERT_EQ(pthread_sigmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, &hostMask), 0);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    if (c.pendingBefore) raise(SIGPIPE);
    pipesHandled = 0;

    if (c.rawWrite) {
        // A write to a closed pipe raises SIGPIPE on this thread, as a
        // library's write inside a call would.
        platform::input::QuietPipe quiet;
        EXPECT_LT(::write(ends[1], "x", 1), 0);
    } else {
        EXPECT_EQ(globalIdleTime(), 0.0);
    }

    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    EXPECT_EQ(pipePending(), c.pendingBefore);
    EXPECT_EQ(pipesHandled, 0);
    takePipe();
    pthread_sigmask(SIG_SETMASK, &hostMask, nullptr);
    sigaction(SIGPIPE, &old, nullptr);
    if (ends[1] >= 0) ::close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SigpipeTest,
                         ::testing::Values(PipeCase{"BusUnblocked", false, false, false},
                                           PipeCase{"BusBlocked", true, false, false},
                                           PipeCase{"BusBlockedAndPending", true, true, false},
                                           PipeCase{"GuardUnblocked", false, false, true},
                                           PipeCase{"GuardBlocked", true, false, true},
                                           PipeCase{"GuardBlockedAndPending", true, true, true}),
                         [](const ::testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.label); });

// The wire format from bytes, built here by hand as the D-Bus protocol
// lays them out: replies in both byte orders, read only as their own type,
// with the names of their sender and destination when given.
std::string message(bool bigEndian, std::uint8_t type, std::uint32_t replySerial, const std::string& signature,
                    const std::string& body, const std::string& sender = "", const std::string& destination = "") {
    auto word = [&](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * (bigEndian ? 3 - i : i)));
    };
    std::string fields;
    // REPLY_SERIAL (5), a variant of u.
    fields += std::string("\x05\x01u\0", 4);
    word(fields, replySerial);
    auto text = [&](char code, const std::string& value) {  // a variant of s
        while (fields.size() % 8) fields += '\0';
        fields += code;
        fields += std::string("\x01s\0", 3);
        word(fields, static_cast<std::uint32_t>(value.size()));
        fields += value;
        fields += '\0';
    };
    if (type == 3) text('\x04', "a.b.c");  // ERROR_NAME
    if (!destination.empty()) text('\x06', destination);
    if (!sender.empty()) text('\x07', sender);
    if (!signature.empty()) {  // SIGNATURE (8), a variant of g
        while (fields.size() % 8) fields += '\0';
        fields += std::string("\x08\x01g\0", 4);
        fields += static_cast<char>(signature.size());
        fields += signature;
        fields += '\0';
    }
    std::string out = bigEndian ? "B" : "l";
    out += static_cast<char>(type);
    out += '\0';
    out += '\x01';
    word(out, static_cast<std::uint32_t>(body.size()));
    word(out, 77);
    word(out, static_cast<std::uint32_t>(fields.size()));
    out += fields;
    while (out.size() % 8) out += '\0';
    return out + body;
}

std::string number(bool bigEndian, std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * (bigEndian ? width - 1 - i : i)));
    return out;
}

namespace wire = platform::input::bus::wire;

struct ReplyCase {
    const char* label;
    bool bigEndian;
    std::uint8_t type;
    const char* signature;
    int width;     // the body: one number this wide
    bool value;    // read as a count of milliseconds
    bool boolean;  // read as a boolean
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.label; }
class WireReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(WireReplyTest, AReplyIsReadAsWhatItIs) {
    const ReplyCase& c = GetParam();
    const std::uint64_t sent = c.width == 8 ? 0x0102030405060708u : 1;
    // One number for each type of the signature.
    std::string body;
    for (std::size_t i = 0; i < std::strlen(c.signature); ++i) body += number(c.bigEndian, sent, c.width);
    const std::string bytes = message(c.bigEndian, c.type, 42, c.signature, body);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    ASSERT_EQ(wire::messageLength(data), bytes.size());
    wire::Message m;
    ASSERT_TRUE(wire::readMessage(data, bytes.size(), &m));
    EXPECT_EQ(m.replySerial, 42u);
    EXPECT_EQ(m.serial, 77u);
    EXPECT_EQ(m.type, c.type);
    std::uint64_t value = 0;
    EXPECT_EQ(wire::readUint64(m, &value), c.value);
    if (c.value) {
        EXPECT_EQ(value, 0x0102030405060708u);
    }
    bool flag = false;
    EXPECT_EQ(wire::readBoolean(m, &flag), c.boolean);
    if (c.boolean) {
        EXPECT_TRUE(flag);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, WireReplyTest,
                         ::testing::Values(ReplyCase{"Uint64Little", false, 2, "t", 8, true, false},
                                           ReplyCase{"Uint64Big", true, 2, "t", 8, true, false},
                                           ReplyCase{"BooleanLittle", false, 2, "b", 4, false, true},
                                           ReplyCase{"BooleanBig", true, 2, "b", 4, false, true},
                                           ReplyCase{"Uint32IsNoValue", false, 2, "u", 4, false, false},
                                           ReplyCase{"DoubleIsNoValue", true, 2, "d", 8, false, false},
                                           ReplyCase{"Int64IsNoValue", false, 2, "x", 8, false, false},
                                           ReplyCase{"TwoValuesAreNoValue", false, 2, "tt", 8, false, false},
                                           ReplyCase{"AnErrorKeepsItsType", false, 3, "t", 8, true, false}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.label); });

// A message's sender and destination as the bus wrote them, in both byte
// orders; a string reply's text; absent names read as empty.
struct FieldsCase {
    const char* label;
    bool bigEndian;
    const char* sender;
    const char* destination;
};
void PrintTo(const FieldsCase& c, std::ostream* out) { *out << c.label; }
class WireFieldsTest : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(WireFieldsTest, SenderDestinationAndStringAreRead) {
    const FieldsCase& c = GetParam();
    const std::string owner = ":1.234567";
    const std::string body = number(c.bigEndian, owner.size(), 4) + owner + std::string(1, '\0');
    const std::string bytes = message(c.bigEndian, 2, 5, "s", body, c.sender, c.destination);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    ASSERT_EQ(wire::messageLength(data), bytes.size());
    wire::Message m;
    ASSERT_TRUE(wire::readMessage(data, bytes.size(), &m));
    EXPECT_EQ(std::string(m.sender.bytes, m.sender.length), c.sender);
    EXPECT_EQ(std::string(m.destination.bytes, m.destination.length), c.destination);
    EXPECT_TRUE(m.sender.is(c.sender));
    EXPECT_FALSE(m.destination.is(":1.2"));
    wire::Text text;
    ASSERT_TRUE(wire::readString(m, &text));
    EXPECT_EQ(std::string(text.bytes, text.length), owner);
}

INSTANTIATE_TEST_SUITE_P(Fields, WireFieldsTest,
                         ::testing::Values(FieldsCase{"FromTheBusLittle", false, "org.freedesktop.DBus", ":1.42"},
                                           FieldsCase{"FromTheBusBig", true, "org.freedesktop.DBus", ":1.42"},
                                           FieldsCase{"FromAPeerBig", true, ":1.7", ":1.42"},
                                           FieldsCase{"NoNames", false, "", ""},
                                           FieldsCase{"OnlyADestination", true, "", ":1.42"}),
                         [](const ::testing::TestParamInfo<FieldsCase>& info) {
                             return std::string(info.param.label);
                         });

// A name's field of another type than s is no message at all.
TEST(WireFieldsTest, ASenderOfAnotherTypeIsRefused) {
    std::string bytes = message(false, 2, 5, "", "", ":1.7");
    const std::size_t at = bytes.find(std::string("\x07\x01s\0", 4));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2] = 'o';  // an object path, laid out as a string is
    wire::Message m;
    EXPECT_FALSE(wire::readMessage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &m));
}

// Feeds the inbox at most chunk bytes of stream from *at, as much as fits.
void feed(wire::Inbox& inbox, const std::string& stream, std::size_t* at, std::size_t chunk) {
    platform::input::StreamBuffer& bytes = inbox.bytes();
    std::uint8_t* into = bytes.space();
    const std::size_t count = std::min({chunk, stream.size() - *at, bytes.room()});
    std::memcpy(into, stream.data() + *at, count);
    bytes.received(count);
    *at += count;
}

// The inbox, fed a stream cut anywhere: a message longer than it is passed
// over, the reply after it read whole, a stream of no messages at all lost.
TEST(WireInboxTest, ALargeMessageIsSkippedAndTheReplyAfterItRead) {
    const std::string large = message(false, 2, 1, "ay", number(false, 20000, 4) + std::string(20000, 'x'));
    const std::string reply = message(true, 2, 9, "t", number(true, 123456, 8));
    const std::string stream = large + reply;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{4096}}) {
        auto inbox = std::make_unique<wire::Inbox>();
        std::size_t at = 0;
        int dropped = 0;
        std::uint64_t value = 0;
        bool found = false;
        bool partialWhilePassing = true;
        while (!found) {
            wire::Message m;
            const wire::Inbox::Next next = inbox->next(&m);
            ASSERT_NE(next, wire::Inbox::Next::Broken) << chunk;
            if (next == wire::Inbox::Next::Dropped) ++dropped;
            if (next == wire::Inbox::Next::Message) found = m.replySerial == 9 && wire::readUint64(m, &value);
            if (next != wire::Inbox::Next::NeedMore) continue;
            if (at > 0 && at < large.size()) partialWhilePassing &= inbox->partial();
            ASSERT_LT(at, stream.size()) << chunk << ": the stream ran out";
            feed(*inbox, stream, &at, chunk);
        }
        EXPECT_EQ(value, 123456u) << chunk;
        EXPECT_EQ(dropped, 1) << chunk;
        EXPECT_TRUE(partialWhilePassing) << chunk;
        EXPECT_FALSE(inbox->partial()) << chunk;
        // Every byte of it passed over, none framed as a message.
        EXPECT_EQ(inbox->bytes().passed(), large.size()) << chunk;
    }
}

// A message begun at the end of the buffer: once the messages before it
// are read, what is here of it moves to the front, and the rest fits after.
TEST(WireInboxTest, TheRestOfAMessageFitsAfterWhatIsHeldOfIt) {
    const std::size_t capacity = platform::input::StreamBuffer::kCapacity;
    const std::string first = message(false, 2, 1, "ay", number(false, 2984, 4) + std::string(2984, 'a'));
    const std::string second = message(true, 2, 2, "ay", number(true, 2984, 4) + std::string(2983, 'b') + "z");
    ASSERT_EQ(first.size(), 3020u);  // 32 bytes of header and fields, 2988 of body
    ASSERT_GT(first.size() + second.size(), capacity);
    const std::string stream = first + second;
    auto inbox = std::make_unique<wire::Inbox>();
    std::size_t at = 0;
    feed(*inbox, stream, &at, capacity);
    ASSERT_EQ(at, capacity);
    wire::Message m;
    ASSERT_EQ(inbox->next(&m), wire::Inbox::Next::Message);
    EXPECT_EQ(m.bodyLength, 2988u);
    ASSERT_EQ(inbox->next(&m), wire::Inbox::Next::NeedMore);
    EXPECT_TRUE(inbox->partial());
    // Room for all but the part of the second that is held.
    feed(*inbox, stream, &at, capacity);
    EXPECT_EQ(at, stream.size());
    ASSERT_EQ(inbox->next(&m), wire::Inbox::Next::Message);
    EXPECT_EQ(m.serial, 77u);
    ASSERT_EQ(m.bodyLength, 2988u);
    EXPECT_EQ(m.body[4], 'b');
    EXPECT_EQ(m.body[2987], 'z');
    EXPECT_FALSE(inbox->partial());
    EXPECT_EQ(inbox->next(&m), wire::Inbox::Next::NeedMore);
}

// Whole messages held unread are not partial; one cut short is.
TEST(WireInboxTest, OnlyAMessageCutShortIsPartial) {
    const std::string reply = message(false, 2, 9, "t", number(false, 1, 8));
    for (std::size_t cut = 0; cut <= 2 * reply.size(); ++cut) {
        wire::Inbox inbox;
        std::size_t at = 0;
        feed(inbox, reply + reply, &at, cut);
        EXPECT_EQ(inbox.partial(), cut % reply.size() != 0) << cut;
    }
}

TEST(WireInboxTest, BytesThatAreNoMessageLoseTheStream) {
    wire::Inbox inbox;
    const std::string junk = "HTTP/1.1 200 OK\r\n\r\n";
    std::size_t at = 0;
    feed(inbox, junk, &at, junk.size());
    wire::Message m;
    EXPECT_EQ(inbox.next(&m), wire::Inbox::Next::Broken);
}

}  // namespace
}  // namespace korvat
