#pragma once
// Where CI runs (CI=true), a part this machine lacks (root, FUSE, network namespaces)
// is a fault of the machine's set-up: a test that would skip for want of it fails, so
// that a runner without them never passes without the tests that need them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kr::test {
inline bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}
}  // namespace kr::test

#define SKIP_UNLESS_CI(why)                                                                \
    do {                                                                                   \
        if (kr::test::inCi()) GTEST_FAIL() << why << " (CI=true: this part must be here)"; \
        GTEST_SKIP() << why;                                                               \
    } while (0)
