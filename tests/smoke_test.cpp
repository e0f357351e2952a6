/*
 * Checks that a fresh headless console's corner cell reads 32, a blank.
 */
#include <gtest/gtest.h>
#include "console/headless.h"
TEST(Smoke, HeadlessScreenStartsBlank) {
    kr::HeadlessConsole c;
    EXPECT_EQ(c.screen.charAt(1, 1), 32);
}
