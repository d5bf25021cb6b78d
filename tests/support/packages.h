// What a test does when a program or file from a Debian package it needs is
// missing. Alone (ctest by hand) it skips, saying which package; under the
// test command (scripts/test-all.sh sets KORVAT_REQUIRE_TEST_PACKAGES=1),
// whose set-up installs every such package, it fails: a set-up that stopped
// installing one must not leave a green run that tested nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace korvat::testing {

inline bool testPackagesRequired() {
    const char* value = std::getenv("KORVAT_REQUIRE_TEST_PACKAGES");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace korvat::testing

// Ends the test (skipped, or failed under the test command) with why.
#define KORVAT_MISSING_PACKAGE(why)                                                                         \
    do {                                                                                                    \
        if (::korvat::testing::testPackagesRequired()) {                                                    \
            FAIL() << (why) << " (the test command's set-up installs it: scripts/install-deps.sh --tests)"; \
        }                                                                                                   \
        GTEST_SKIP() << (why);                                                                              \
    } while (false)
