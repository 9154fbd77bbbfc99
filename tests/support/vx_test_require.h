// A test that needs an outside tool or service: where it is missing the test is skipped,
// except under CI (the CI variable set), whose set-up installs everything the tests use,
// so that a missing tool there fails instead of passing silently.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#define VX_REQUIRE(available, what)                                                        \
    do {                                                                                   \
        if (!(available)) {                                                                \
            if (std::getenv("CI")) FAIL() << what << " is missing (scripts/install-deps)"; \
            GTEST_SKIP() << what << " is missing (scripts/install-deps installs it)";      \
        }                                                                                  \
    } while (0)

// The same for one check inside a test, after checks that need nothing from outside: true
// when the tool is there; otherwise the check is left out (said on the output), and under
// CI the test fails. Used as `if (!vx_referee(on_path("openssl"), "openssl")) return;`.
inline bool vx_referee(bool available, const char* what) {
    if (available) return true;
    if (std::getenv("CI")) {
        ADD_FAILURE() << what << " is missing (scripts/install-deps)";
    } else {
        std::printf("%s is missing (scripts/install-deps installs it): its check is left out\n", what);
    }
    return false;
}
