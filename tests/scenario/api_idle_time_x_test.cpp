// "GlobalIdleTimeZVK as double" of the built plug-in on Linux, on the
// system's own clock: the time since the last input of an Xvfb of the test's
// own, falling when xdotool moves the pointer; 0.0 without DISPLAY, from a
// server without the screen-saver extension and, within the call's bound,
// from one that never answers; and no X library in the process. Every test
// loads the plug-in afresh, so each starts with no connection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/scenario/api_scenario.h"
#include "tests/support/session.h"
#include "tests/support/x_server.h"

namespace korvat::apitest {
namespace {

using testing::XServer;

using testing::pause;
using testing::xLibraryLoaded;

class XIdleTimeScenarioTest : public LoadedApiTest {
protected:
    // The plug-in (and its connection) is gone by then: each test unloads it.
    static void SetUpTestSuite() { shared.start(); }
    static void TearDownTestSuite() { shared.stop(); }

    void SetUp() override {
        shared.require();
        if (!IsSkipped() && !HasFatalFailure()) server = &shared.server();
    }
    void TearDown() override {
        if (plugin && plugin->loaded()) {
            // Back to the scenario's control before anything is given back.
            KorvatPlatformControl table = scenario->platform.table();
            plugin->library.entries().setPlatformControl(&table);
        }
        LoadedApiTest::TearDown();
        unsetenv("DISPLAY");
    }

    // Loads and starts the plug-in, then hands it the system's own clock and
    // input time. Idle calls allocate nothing, so no block changes allocator.
    void startOnTheSystemClock() {
        start(2021.03);
        ASSERT_TRUE(plugin->library.entries().setPlatformControl);
        plugin->library.entries().setPlatformControl(nullptr);
    }

    double idleTime() {
        simhost::CallOutcome outcome = api->callGlobal("GlobalIdleTimeZVK as double", {});
        EXPECT_TRUE(outcome.found);
        EXPECT_FALSE(outcome.exception);
        EXPECT_EQ(outcome.result.type, simhost::ValueType::Double);
        return outcome.result.real;
    }

    // The first answer of a fresh load. The built library's budget is its own
    // (150 ms), which a busy machine under an emulator may not leave for the
    // connection's setup: there the test asks again after the source's retry
    // time until the connection is made, so that the values checked after it
    // never depend on the emulator's speed. Natively one call must answer.
    double firstAnswer() {
        double idle = idleTime();
        for (int tries = 0; idle == 0.0 && !testing::nativeBudget() && tries < 4; ++tries) {
            pause(testing::pastRetryMs());
            idle = idleTime();
        }
        return idle;
    }

    void movePointer() { ASSERT_TRUE(server->movePointer()) << "xdotool failed (Debian package xdotool)"; }

    static testing::SuiteXServer shared;
    XServer* server = nullptr;
    // A server of one test's own; it stops after TearDown has unloaded the plug-in.
    XServer ownServer;
};

testing::SuiteXServer XIdleTimeScenarioTest::shared;

TEST_F(XIdleTimeScenarioTest, IdleTimeGrowsAndFallsWhenThePointerMoves) {
    setenv("DISPLAY", server->display().c_str(), 1);
    startOnTheSystemClock();
    ASSERT_GT(firstAnswer(), 0.0) << "no connection to the X server";
    movePointer();
    pause(300);
    const double idle = idleTime();
    EXPECT_GE(idle, 0.29);
    EXPECT_LT(idle, 10.0);
    pause(100);
    EXPECT_GE(idleTime(), idle + 0.09);

    movePointer();
    const double afterInput = idleTime();
    EXPECT_GE(afterInput, 0.0);
    EXPECT_LT(afterInput, idle - 0.2);
    // The plug-in speaks to the server itself: no X library, whose handlers
    // of a lost server are the whole process's, is loaded.
    EXPECT_FALSE(xLibraryLoaded());
}

TEST_F(XIdleTimeScenarioTest, AServerThatNeverAnswersGivesZeroWithinTheBound) {
    testing::FakeXServer silent;
    ASSERT_TRUE(silent.start("silent"));
    setenv("DISPLAY", silent.display().c_str(), 1);
    startOnTheSystemClock();
    for (int call = 0; call < 2; ++call) {
        double idle = -1.0;
        EXPECT_LT(testing::millisecondsOf([&] { idle = idleTime(); }), testing::callBoundMs()) << "call " << call;
        EXPECT_EQ(idle, 0.0);
    }
    EXPECT_FALSE(xLibraryLoaded());
}

TEST_F(XIdleTimeScenarioTest, WithoutDisplayTheIdleTimeIsZero) {
    unsetenv("DISPLAY");
    startOnTheSystemClock();
    pause(100);
    EXPECT_EQ(idleTime(), 0.0);
}

TEST_F(XIdleTimeScenarioTest, AServerWithoutTheScreenSaverExtensionGivesZero) {
    ASSERT_TRUE(ownServer.start({"-extension", "MIT-SCREEN-SAVER"})) << ownServer.error();
    setenv("DISPLAY", ownServer.display().c_str(), 1);
    startOnTheSystemClock();
    pause(150);
    EXPECT_EQ(idleTime(), 0.0);
}

}  // namespace
}  // namespace korvat::apitest
