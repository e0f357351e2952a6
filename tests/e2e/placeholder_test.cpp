/*
 * Passes whenever it compiles, links with GoogleTest and runs; checks nothing else.
 */
#include <gtest/gtest.h>
TEST(E2ePlaceholder, Builds) { SUCCEED(); }
