// Fails on purpose: the test failure_lines runs it and expects the failure
// named on a line of its own (tests/support/failure_lines.cpp), and no line
// for the test that passes or the one that is skipped.
#include <gtest/gtest.h>

TEST(FailureLinesDemo, Passes) { EXPECT_EQ(2 + 2, 4); }

TEST(FailureLinesDemo, SkippedOnPurpose) { GTEST_SKIP() << "the demo's skip"; }

TEST(FailureLinesDemo, FailsOnPurpose) {
    int seen = 2 + 2;
    EXPECT_EQ(seen, 5) << "the demo's own message";
}
