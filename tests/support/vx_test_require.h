// A test that needs an outside tool or service: where it is missing the test is skipped,
// except under CI (the CI variable set), whose set-up installs everything the tests use,
// so that a missing tool there fails instead of passing silently.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define VX_REQUIRE(available, what)                                                        \
    do {                                                                                   \
        if (!(available)) {                                                                \
            if (std::getenv("CI")) FAIL() << what << " is missing (scripts/install-deps)"; \
            GTEST_SKIP() << what << " is missing (scripts/install-deps installs it)";      \
        }                                                                                  \
    } while (0)
