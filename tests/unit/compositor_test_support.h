// What the compositor's idle-source tests share: a session of the test's own
// without a bus (the compositor is the first source that answers), the
// stand-in compositor started in it, a timed call, and the reason the source
// kept as the Debugging log and the inspector show it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "api/members.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/session.h"

namespace korvat::testing {

// No bus in the test's session (no address, no socket in the runtime folder).
inline const platform::system::InputLibraries kWithoutBus = {};

// Long enough for what the compositor sends to reach the listener (a thread
// that may run under an emulator or valgrind, many times slower).
inline void settle() { pause(nativeBudget() ? 100 : 1000); }

// The idle time of one call and how long it took.
struct Timed {
    double idle;
    double ms;
};
inline Timed timedCall() {
    Timed t{-1.0, 0.0};
    t.ms = millisecondsOf([&] { t.idle = globalIdleTime(); });
    return t;
}

// What the compositor's source kept at its last try: "answered",
// "failed at bind: ...", "waiting: after connect: ...".
inline std::string compositorReason() {
    platform::InputSourceState states[platform::kMaxInputSources];
    if (platform::inputSourceStates(states) < 3) return "(no third source)";
    const platform::InputSourceState& state = states[2];
    EXPECT_STREQ(state.source, "compositor");
    std::string reason = state.outcome;
    if (state.step[0]) reason += std::string(" at ") + state.step;
    if (state.cause[0]) reason += std::string(": ") + state.cause;
    return reason;
}

// A test's session with the sources reset and no bus; the stand-in compositor
// in its folder on request.
class CompositorSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        enterTestSession(folder.path());
        platform::system::resetInputSource(kWithoutBus);
    }
    void TearDown() override { leaveTestSession(); }

    // Offering these protocols and seats wl_seat globals.
    void startCompositor(const std::vector<OfferedProtocol>& protocols = {{kExtIdleNotifier, 2}}, int seats = 1) {
        ASSERT_TRUE(compositor.start(folder.path(), protocols, seats));
        setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    }

    TemporaryFolder folder;
    Compositor compositor;
};

}  // namespace korvat::testing
