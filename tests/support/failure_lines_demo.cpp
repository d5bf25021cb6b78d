// Fails on purpose: the test failure_lines runs it and expects the failure
// named on a line of its own (tests/support/failure_lines.cpp).
#include <gtest/gtest.h>

TEST(FailureLinesDemo, Passes) { EXPECT_EQ(2 + 2, 4); }

TEST(FailureLinesDemo, FailsOnPurpose) {
    int seen = 2 + 2;
    EXPECT_EQ(seen, 5) << "the demo's own message";
}
