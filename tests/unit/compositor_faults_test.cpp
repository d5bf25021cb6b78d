// The compositor's idle source against each fault of a peer or of the
// session, through the real source: the answer, the call's bound and the
// reason the source keeps (its outcome, step and cause, as the Debugging log
// and the inspector show them). Each peer is a native process of the test's
// own (tests/fixtures). For a protocol error libwayland writes a line of its
// own to standard error, as it does in every client: that is expected here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/members.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/session.h"
#include "tests/unit/compositor_test_support.h"

namespace korvat {
namespace {

using testing::Compositor;
using testing::compositorReason;
using testing::kExtIdleNotifier;
using testing::kKdeIdle;
using testing::kWithoutBus;
using testing::millisecondsOf;
using testing::OfferedProtocol;
using testing::pause;
using testing::settle;
using testing::TemporaryFolder;
using testing::Timed;
using testing::timedCall;

// text with every "$RUNTIME" replaced by the runtime folder and "$SOCKET" by
// the compositor's socket's name.
std::string expand(std::string text, const std::string& runtime, const std::string& socket) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"$RUNTIME", runtime}, {"$SOCKET", socket}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// What a case's compositor offers: the idle notifier at version 2, KDE's at
// 1, both, or neither.
const std::vector<OfferedProtocol> kExt = {{kExtIdleNotifier, 2}};
const std::vector<OfferedProtocol> kKde = {{kKdeIdle, 1}};
const std::vector<OfferedProtocol> kExtAndKde = {{kExtIdleNotifier, 2}, {kKdeIdle, 1}};
const std::vector<OfferedProtocol> kNeither = {};

const char* const kBroken = "the compositor closed the connection or broke the protocol";

class CompositorFaultTest : public testing::CompositorSessionTest {
protected:
    void SetUp() override {
        testing::CompositorSessionTest::SetUp();
        // A reason no case gives (this test's own folder), so that a case's
        // reason is its own and not one left by the test before.
        setenv("WAYLAND_DISPLAY", "wayland-korvat-none", 1);
        EXPECT_EQ(globalIdleTime(), 0.0);
        ASSERT_EQ(compositorReason(), "failed at connect: " + folder.path() + "/wayland-korvat-none: ENOENT");
        unsetenv("WAYLAND_DISPLAY");
        platform::system::resetInputSource(kWithoutBus);
    }

    std::string expanded(const char* text) const { return expand(text, folder.path(), compositor.name()); }
};

// A connection that answered, then breaks: the compositor posts a protocol
// error, drops the client or withdraws a global the notification hangs on.
// The next call gives 0.0 within the bound with the reason at the listener,
// and the one after waits for the retry; a global the source does not use
// may go.
struct BreakCase {
    const char* label;
    std::vector<OfferedProtocol> offered;
    int seats;
    const char* fault;   // the compositor's command, once the user is idle
    const char* reason;  // at the next call; null: it still answers
};
void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.label; }

class BreakTest : public CompositorFaultTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTest, TheNextCallGivesZeroWithinTheBoundAndSaysWhy) {
    const BreakCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startCompositor(c.offered, c.seats));
    EXPECT_LT(globalIdleTime(), 0.05);
    EXPECT_EQ(compositorReason(), "answered");
    ASSERT_TRUE(compositor.send("idled"));
    settle();
    EXPECT_GE(globalIdleTime(), 1.05);
    ASSERT_TRUE(compositor.send(c.fault)) << c.fault;
    settle();
    const Timed broken = timedCall();
    EXPECT_LT(broken.ms, testing::callBoundMs());
    if (!c.reason) {
        EXPECT_GE(broken.idle, 1.15);  // idled 200 ms ago, after the 1 s timeout
        EXPECT_EQ(compositorReason(), "answered");
        EXPECT_EQ(compositor.connections(), 1);
        return;
    }
    // Not what the notification said last (idle, and for longer by now).
    EXPECT_EQ(broken.idle, 0.0);
    EXPECT_EQ(compositorReason(), std::string("failed at listener: ") + c.reason);
    EXPECT_EQ(globalIdleTime(), 0.0);
    EXPECT_EQ(compositorReason(), std::string("waiting at retry wait: after listener: ") + c.reason);
    EXPECT_EQ(compositor.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BreakTest,
    ::testing::Values(
        BreakCase{"Dropped", kExt, 1, "drop", kBroken},
        BreakCase{"ErrorOnTheNotification", kExt, 1, "error notification", kBroken},
        BreakCase{"ErrorOnTheSeat", kExt, 1, "error seat", kBroken},
        BreakCase{"ErrorOnKdesNotification", kKde, 1, "error notification", kBroken},
        // The notification may never speak again (a seat gone leaves it inert).
        BreakCase{"NotifierWithdrawn", kExt, 1, "withdraw ext", "the compositor withdrew ext_idle_notifier_v1"},
        BreakCase{"KdesManagerWithdrawn", kKde, 1, "withdraw kde", "the compositor withdrew org_kde_kwin_idle"},
        BreakCase{"SeatWithdrawn", kExt, 1, "withdraw seat 1", "the compositor withdrew its wl_seat"},
        // Globals it did not bind: nothing changes.
        BreakCase{"AnotherSeatWithdrawn", kExt, 2, "withdraw seat 2", nullptr},
        BreakCase{"TheUnusedProtocolWithdrawn", kExtAndKde, 1, "withdraw kde", nullptr}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.label); });

// What a compositor offers (and does at the connection) decides the first
// call: the reason, the globals bound, the seat asked on; a source that
// answers gives the notification's idle time.
struct OfferCase {
    const char* label;
    std::vector<OfferedProtocol> offered;
    int seats;
    const char* before;  // the compositor's command before the first call, or null
    const char* reason;
    const char* bound;    // the idle globals bound ("ext:2"), "" for none
    const char* askedOn;  // the seat each notification was asked on ("seat:1")
};
void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.label; }

class OfferFaultTest : public CompositorFaultTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferFaultTest, TheFirstCallSaysWhatTheOfferLedTo) {
    const OfferCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startCompositor(c.offered, c.seats));
    if (c.before) {
        ASSERT_TRUE(compositor.send(c.before)) << c.before;
    }
    const Timed first = timedCall();
    EXPECT_LT(first.ms, testing::callBoundMs());
    EXPECT_LT(first.idle, 0.05);
    EXPECT_EQ(compositorReason(), c.reason);
    EXPECT_EQ(compositor.bound(), c.bound);
    EXPECT_EQ(compositor.seats(), c.askedOn);
    EXPECT_EQ(compositor.connections(), 1);
    ASSERT_TRUE(compositor.send("idled"));
    settle();
    const double idle = globalIdleTime();
    if (std::string(c.reason) == "answered") {
        EXPECT_GE(idle, 1.05);
        EXPECT_LT(idle, 3.0);
    } else {
        EXPECT_EQ(idle, 0.0);
        EXPECT_EQ(compositorReason(), std::string("waiting at retry wait: after ") + (c.reason + 10));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, OfferFaultTest,
    ::testing::Values(
        // As weston: a seat, no idle protocol.
        OfferCase{"Neither", kNeither, 1, nullptr,
                  "failed at bind: offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle", "", ""},
        OfferCase{"NoSeat", kExt, 0, nullptr, "failed at seat: offers no wl_seat", "", ""},
        // The first seat offered is the one asked on.
        OfferCase{"TwoSeats", kExt, 2, nullptr, "answered", "ext:2", "seat:1"},
        OfferCase{"TwoSeatsKde", kKde, 2, nullptr, "answered", "kde:1", "seat:1"},
        // A protocol error in answer to the notification's request.
        OfferCase{"NotificationRefused", kExt, 1, "refuse",
                  "failed at bind: the compositor closed the connection or broke the protocol", "ext:2", "seat:1"},
        // Removed (and then destroyed) between its offer and the bind: not bound.
        OfferCase{"NotifierWithdrawnBeforeTheBind", kExt, 1, "withdraw-early ext",
                  "failed at bind: the compositor withdrew ext_idle_notifier_v1 before it was bound", "", ""},
        OfferCase{"NotifierWithdrawnBeforeTheBindKdesTaken", kExtAndKde, 1, "withdraw-early ext", "answered", "kde:1",
                  "seat:1"}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.label); });

// The session's variables and the library, each fault with its reason: the
// first call gives 0.0 within the bound (or connects, where the session is
// whole), the next the notification's idle time or 0.0 again.
struct SessionCase {
    const char* label;
    const char* display;  // WAYLAND_DISPLAY ("$SOCKET": the compositor's socket's name)
    bool runtime;         // XDG_RUNTIME_DIR set (to the folder of the socket)
    const char* library;  // in place of libwayland-client, or null
    const char* reason;
};
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.label; }

class SessionFaultTest : public CompositorFaultTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionFaultTest, TheFirstCallSaysWhatTheSessionLacks) {
    const SessionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    std::ofstream(folder.path() + "/not-a-socket") << "a file\n";
    platform::system::resetInputSource({.wayland = c.library});
    setenv("WAYLAND_DISPLAY", expanded(c.display).c_str(), 1);
    if (!c.runtime) unsetenv("XDG_RUNTIME_DIR");
    const Timed first = timedCall();
    EXPECT_LT(first.ms, testing::callBoundMs());
    EXPECT_LT(first.idle, 0.05);
    EXPECT_EQ(compositorReason(), expanded(c.reason));
    const bool answers = std::string(c.reason) == "answered";
    EXPECT_EQ(compositor.connections(), answers ? 1 : 0);
    ASSERT_TRUE(compositor.send("idled"));
    settle();
    const double idle = globalIdleTime();
    if (answers) {
        EXPECT_GE(idle, 1.05);
    } else {
        EXPECT_EQ(idle, 0.0);
    }
    platform::system::resetInputSource(kWithoutBus);
}

// 120 bytes: with the folder, longer than a socket's path can be (108 with its end).
#define KORVAT_LONG_NAME \
    "wayland-"           \
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789abcdefghijkl"

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionFaultTest,
    ::testing::Values(SessionCase{"Whole", "$SOCKET", true, nullptr, "answered"},
                      SessionCase{"RuntimeFolderUnset", "$SOCKET", false, nullptr,
                                  "failed at no variable: XDG_RUNTIME_DIR is unset"},
                      // An absolute name needs no folder.
                      SessionCase{"AbsoluteNameWithoutRuntimeFolder", "$RUNTIME/$SOCKET", false, nullptr, "answered"},
                      SessionCase{"NoSocket", "wayland-korvat-none", true, nullptr,
                                  "failed at connect: $RUNTIME/wayland-korvat-none: ENOENT"},
                      SessionCase{"NotASocket", "not-a-socket", true, nullptr,
                                  "failed at connect: $RUNTIME/not-a-socket: ECONNREFUSED"},
                      SessionCase{"NameTooLong", KORVAT_LONG_NAME, true, nullptr,
                                  "failed at connect: " KORVAT_LONG_NAME ": ENAMETOOLONG"},
                      SessionCase{"LibraryMissing", "$SOCKET", true, "libKorvatNoSuchWayland.so.0",
                                  "failed at library: libKorvatNoSuchWayland.so.0 not found"},
                      SessionCase{"LibraryWithoutItsFunctions", "$SOCKET", true, "libm.so.6",
                                  "failed at library: libm.so.6 lacks a function it needs"}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.label); });

// Without WAYLAND_DISPLAY the session is X's: the compositor is not asked,
// however it is there, and what it kept stays as it was.
TEST_F(CompositorFaultTest, WithoutWaylandDisplayTheCompositorIsNotAsked) {
    ASSERT_NO_FATAL_FAILURE(startCompositor());
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(globalIdleTime(), 0.0);
    // An X session (no DISPLAY here): the compositor is not asked, and says so.
    EXPECT_EQ(compositorReason(), "not asked");
    EXPECT_EQ(compositor.connections(), 0);
}

}  // namespace
}  // namespace korvat
