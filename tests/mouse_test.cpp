/*
 * Drives a scripted mouse on the headless console and checks what the program's mouse calls
 * report. Tests feed presses, releases and moves in through c.mouse, then read them back with
 * mousePressInfo, mouseStatus or the register-style mouseCall, which answer through their
 * reference arguments. Button 0 is the left one and 1 the right. The first reset settles whether
 * there is a mouse, so a test without one must say so before it.
 */
#include <gtest/gtest.h>

#include "console/headless.h"
#include "mouse/mouse.h"
#include "shell/state.h"
#include "support.h"

namespace {

using MouseTest = kr::test::RunTest<>;

TEST_F(MouseTest, ResetAnswersAndClearsPressesAndLatches) {
    c.mouse.press(1, 4, 4);
    c.mouse.release(1);
    c.mouse.press(0, 5, 5);
    c.mouse.release(0);
    EXPECT_EQ(kr::mouseReset(), -1);

    // count, and left and right below, start non-zero, so a zero can only come from the call.
    int16_t button = 1, row = 0, col = 0, count = 9;
    kr::mousePressInfo(button, row, col, count);
    EXPECT_EQ(count, 0);
    int16_t left = 7, right = 7;
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

TEST_F(MouseTest, PressCountsSinceThePreviousQuery) {
    kr::mouseReset();
    c.mouse.press(1, 10, 20);
    c.mouse.release(1);
    c.mouse.press(1, 11, 21);
    c.mouse.release(1);
    c.mouse.press(0, 3, 3);

    int16_t button = 1, row = 0, col = 0, count = 0;
    kr::mousePressInfo(button, row, col, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(button, 2);
    EXPECT_EQ(row, 11);
    EXPECT_EQ(col, 21);

    // The query wrote 2 over button, so it is set again before asking about the same one.
    button = 1;
    kr::mousePressInfo(button, row, col, count);
    EXPECT_EQ(count, 0);

    button = 0;  // the left button keeps its own count
    kr::mousePressInfo(button, row, col, count);
    EXPECT_EQ(count, 1);
}

TEST_F(MouseTest, StatusInTextRowsAndColumns) {
    kr::mouseReset();
    struct Case {
        int row, col, wantRow, wantCol, cx, dx;
    };
    // Cells count from 1 and are 8 units wide and high: column 30 gives (30 - 1) * 8 = 232, row 7
    // gives 48. Row 40, column 120 is held to the last cell, 25, 80.
    for (Case k : {Case{1, 1, 1, 1, 0, 0}, Case{25, 80, 25, 80, 632, 192}, Case{7, 30, 7, 30, 232, 48},
                   Case{40, 120, 25, 80, 632, 192}}) {
        c.mouse.moveTo(k.row, k.col);
        int16_t row = 0, col = 0, left = 0, right = 0;
        kr::mouseStatus(row, col, left, right);
        EXPECT_EQ(row, k.wantRow) << k.row << "," << k.col;
        EXPECT_EQ(col, k.wantCol) << k.row << "," << k.col;

        int16_t ax = 3, bx = 0, cx = 0, dx = 0;
        kr::mouseCall(ax, bx, cx, dx);
        EXPECT_EQ(cx, k.cx);
        EXPECT_EQ(dx, k.dx);
    }
}

TEST_F(MouseTest, ButtonsHeldAndAClickReadOnceAtItsPlace) {
    kr::mouseReset();
    int16_t row = 0, col = 0, left = 0, right = 0;
    c.mouse.press(1, 6, 6);
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, -1);
    c.mouse.release(1);

    // Press and release both came before the status was read.
    c.mouse.press(0, 9, 44);
    // Moving before the release tells the two places apart: the first status gives the press at 9,
    // 44, the next the pointer at 12, 60.
    c.mouse.moveTo(12, 60);
    c.mouse.release(0);
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(row, 9);
    EXPECT_EQ(col, 44);
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(row, 12);
    EXPECT_EQ(col, 60);

    // Held: read as held for as long as it is.
    c.mouse.press(0, 2, 2);
    kr::mouseStatus(row, col, left, right);
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(left, -1);
    // Function 3 returns the held buttons in bx; the left one alone is 1.
    int16_t ax = 3, bx = 0, cx = 0, dx = 0;
    kr::mouseCall(ax, bx, cx, dx);
    EXPECT_EQ(bx, 1);
}

TEST_F(MouseTest, WithoutAMouseEveryCallLeavesItsValues) {
    c.mouseAvailable = false;
    c.mouse.press(0, 5, 5);
    EXPECT_EQ(kr::mouseReset(), 0);

    int16_t ax = 3, bx = 11, cx = 12, dx = 13;
    kr::mouseCall(ax, bx, cx, dx);
    EXPECT_EQ(ax, 3);
    EXPECT_EQ(bx, 11);
    EXPECT_EQ(cx, 12);
    EXPECT_EQ(dx, 13);

    // Four different values, so a write to one of them would show.
    int16_t row = 77, col = 88, left = 1, right = 2;
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(row, 77);
    EXPECT_EQ(col, 88);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 2);
    int16_t button = 0, count = 5;
    kr::mousePressInfo(button, row, col, count);
    EXPECT_EQ(button, 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(row, 77);
    kr::mouseShow();
    kr::mouseHide();
    EXPECT_EQ(kr::ps().mousePresent, 0);

    // The first call decided it for the run: a mouse turning up later is not used.
    c.mouseAvailable = true;
    EXPECT_EQ(kr::mouseReset(), 0);
    kr::mouseStatus(row, col, left, right);
    EXPECT_EQ(row, 77);
}

}  // namespace
