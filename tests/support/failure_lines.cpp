// Every failed assertion on one line of its own: "FAILED TEST <suite.test>:
// <file>:<line>: <message>". Linked into every test program, so a CI log names
// the failing test and what it saw whatever runs the program: one CTest test
// per program (brief output, under Wine) or one per test case (Linux).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class FailureLines : public ::testing::EmptyTestEventListener {
public:
    // The test that runs is kept here: gtest holds its own lock while it
    // reports a result, so it cannot be asked then.
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        test_ = std::string(suite.name()) + " (set-up of the suite)";
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        test_ = std::string(info.test_suite_name()) + "." + info.name();
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        test_ = std::string(info.test_suite_name()) + " (tear-down of the suite)";
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { test_ = "(outside any test)"; }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        // One line: the message's own line breaks become " | ".
        std::string message;
        for (const char* c = result.summary(); *c; ++c) {
            if (*c == '\n') {
                if (c[1]) message += " | ";
            } else {
                message += *c;
            }
        }
        std::printf("FAILED TEST %s: %s:%d: %s\n", test_.c_str(), result.file_name() ? result.file_name() : "(unknown)",
                    result.line_number(), message.c_str());
        std::fflush(stdout);
    }

private:
    std::string test_ = "(outside any test)";
};

// Appended before main runs, beside whatever printer the flags choose.
[[maybe_unused]] const bool appended = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureLines);
    return true;
}();

}  // namespace
