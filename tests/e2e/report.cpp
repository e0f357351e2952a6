// Failed waits of the harness become failures of the running test.
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
void reportFailure(const std::string& message) { ADD_FAILURE() << message; }
}  // namespace e2e
