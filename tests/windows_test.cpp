/*
 * Checks the stack of saved screen rectangles: a push copies the cells under the current level's
 * window into one shared buffer, a pop writes them back. The fixture fills the screen with a known
 * pattern; a typical test then sets a level's geometry, pushes, scribbles over the window, pops
 * and compares with the pattern. Depth, start positions and buffer live in the program state
 * behind kr::ps(), so the tests also read and preset them directly. A push that is refused must
 * end the program with a message and leave the depth as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/headless.h"
#include "shell/state.h"
#include "support.h"
#include "windows/windowstack.h"

namespace {

using kr::Cell;

class WindowStackTest : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        c.screen.resetTextWindow();  // as start-up leaves it: rows 1 to 25
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col) c.screen.setCell(r, col, patternAt(r, col));
    }

    // No two cells of the 25 x 80 screen share both character and attribute, so a cell put back in
    // the wrong place shows up. Cell (7, 30) gets character 217 + 210 - 256 = 171 and attribute 91
    // + 30 = 121.
    static Cell patternAt(int r, int col) {
        return Cell{static_cast<uint8_t>((r * 31 + col * 7) % 256), static_cast<uint8_t>((r * 13 + col) % 256)};
    }

    // Takes the inner size: a push saves three more columns and rows, so 40 x 12 becomes 43 x 15 =
    // 645 cells.
    void setGeometry(int level, int left, int top, int width, int height) {
        auto& p = kr::ps();
        p.windowLeft[level] = static_cast<int16_t>(left);
        p.windowTop[level] = static_cast<int16_t>(top);
        p.windowWidth[level] = static_cast<int16_t>(width);
        p.windowHeight[level] = static_cast<int16_t>(height);
    }

    void scribble(int left, int top, int w, int h, uint8_t ch) {
        for (int r = top; r < top + h; ++r)
            for (int col = left; col < left + w; ++col) c.screen.setCell(r, col, Cell{ch, 0x4E});
    }

    bool screenIsPattern() const { return kr::test::screenMatches(c.screen, patternAt); }

    std::string textAt(int row, int col, int len) const { return kr::test::cellBytes(c.screen, row, col, len); }
};

TEST_F(WindowStackTest, PushSavesTheListWindowRectangleAndPopPutsItBack) {
    setGeometry(1, 30, 7, 40, 12);  // 43 x 15 cells
    kr::pushWindow();
    auto& p = kr::ps();
    EXPECT_EQ(p.windowDepth, 2);
    EXPECT_EQ(p.windowBufferStart[2], 646);
    Cell first = patternAt(7, 30), last = patternAt(21, 72), secondRow = patternAt(8, 30);
    // A cell is packed with its character in the low byte and its attribute in the high byte. Rows
    // follow without gaps from index 1, so the second row starts at 1 + 43 = 44.
    EXPECT_EQ(p.windowBuffer[1], first.ch | first.attr << 8);
    EXPECT_EQ(p.windowBuffer[44], secondRow.ch | secondRow.attr << 8);
    EXPECT_EQ(p.windowBuffer[645], last.ch | last.attr << 8);
    EXPECT_EQ(p.windowBuffer[646], 0);

    // The window, its shadow and the two rows below it are drawn over.
    scribble(30, 7, 43, 15, 'X');
    // Colours and cursor change between push and pop, so the checks below show that a pop leaves
    // both alone.
    c.screen.setColours(14, 4);
    c.screen.locate(3, 9);
    uint8_t attrBefore = c.screen.attribute();
    kr::popWindow();

    EXPECT_EQ(p.windowDepth, 1);
    EXPECT_TRUE(screenIsPattern());
    EXPECT_EQ(c.screen.cursorRow(), 3);
    EXPECT_EQ(c.screen.cursorCol(), 9);
    EXPECT_EQ(c.screen.attribute(), attrBefore);
}

TEST_F(WindowStackTest, NestedLevelsFollowEachOtherInTheBuffer) {
    setGeometry(1, 30, 7, 40, 12);
    kr::pushWindow();
    scribble(30, 7, 43, 15, 'A');
    setGeometry(2, 5, 3, 10, 4);  // 13 x 7 cells
    kr::pushWindow();
    auto& p = kr::ps();
    EXPECT_EQ(p.windowBufferStart[3], 646 + 91);
    EXPECT_EQ(p.windowBuffer[646], patternAt(3, 5).ch | patternAt(3, 5).attr << 8);
    scribble(5, 3, 13, 7, 'B');

    // The inner rectangle ends at column 17, so its pop must not disturb the A at column 30.
    kr::popWindow();
    EXPECT_EQ(c.screen.cell(3, 5), patternAt(3, 5));
    EXPECT_EQ(c.screen.cell(7, 30).ch, 'A');
    kr::popWindow();
    EXPECT_TRUE(screenIsPattern());
    EXPECT_EQ(p.windowDepth, 1);
}

// The buffer index at which level 1 starts, and whether the push must end the program.
struct Overflow {
    int start;
    bool ends;
};

class WindowStackOverflow : public WindowStackTest, public ::testing::WithParamInterface<Overflow> {};

TEST_P(WindowStackOverflow, BufferOfFourThousandCells) {
    auto& p = kr::ps();
    setGeometry(1, 30, 7, 40, 12);
    p.windowBufferStart[1] = static_cast<int16_t>(GetParam().start);
    // A full copy, to show that a refused push writes no cell at all.
    std::array<uint16_t, 4001> before = p.windowBuffer;
    if (!GetParam().ends) {
        kr::pushWindow();
        EXPECT_EQ(p.windowDepth, 2);
        EXPECT_EQ(p.windowBufferStart[2], GetParam().start + 645);
        EXPECT_EQ(p.windowBuffer[GetParam().start], patternAt(7, 30).ch | patternAt(7, 30).attr << 8);
        return;
    }
    // Caught by hand rather than with EXPECT_THROW, because the exit status is checked too.
    try {
        kr::pushWindow();
        FAIL() << "the push went through";
    } catch (const kr::ProgramEnded& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(textAt(24, 12, 31), "Fenster-Pufferspeicher zu klein");
    EXPECT_EQ(p.windowDepth, 1);
    EXPECT_TRUE(p.windowBuffer == before);
}

// The two sides of the limit: from 3355 the next start is 3355 + 645 = 4000, which is accepted;
// from 3356 it would be 4001, which is refused.
INSTANTIATE_TEST_SUITE_P(WindowStackEdges, WindowStackOverflow,
                         ::testing::Values(Overflow{4000 - 645, false}, Overflow{4000 - 645 + 1, true}));

// The 6 x 6 = 36 cells would fit easily from index 1, so here the level is what stops the push.
TEST_F(WindowStackTest, PushAtTheLastLevelEndsTheProgram) {
    auto& p = kr::ps();
    p.windowDepth = 10;
    p.windowBufferStart[10] = 1;
    setGeometry(10, 2, 2, 3, 3);
    EXPECT_THROW(kr::pushWindow(), kr::ProgramEnded);
    EXPECT_EQ(textAt(24, 12, 31), "Fenster-Pufferspeicher zu klein");
    EXPECT_EQ(p.windowDepth, 10);
}

TEST_F(WindowStackTest, RectanglePastTheScreenEdgeIsClipped) {
    // 8 x 8 cells from row 23, column 77: only 3 rows of 4 columns are on the screen.
    setGeometry(1, 77, 23, 5, 5);
    kr::pushWindow();
    auto& p = kr::ps();
    EXPECT_EQ(p.windowBufferStart[2], 65);
    // The cells keep the places they have in the whole rectangle.
    EXPECT_EQ(p.windowBuffer[1], patternAt(23, 77).ch | patternAt(23, 77).attr << 8);
    EXPECT_EQ(p.windowBuffer[4], patternAt(23, 80).ch | patternAt(23, 80).attr << 8);
    // Index 5 belongs to column 81, which does not exist; its slot is skipped, not closed up, so
    // row 24 starts at 1 + 8 = 9.
    EXPECT_EQ(p.windowBuffer[5], 0);
    EXPECT_EQ(p.windowBuffer[9], patternAt(24, 77).ch | patternAt(24, 77).attr << 8);
    EXPECT_EQ(p.windowBuffer[25], 0);  // row 26 lies off the screen

    scribble(77, 23, 4, 3, 'Z');
    c.screen.locate(2, 2);
    kr::popWindow();
    EXPECT_TRUE(screenIsPattern());
    EXPECT_EQ(c.screen.cursorRow(), 2);
}

// Depth 1 is the bottom of the stack and a pop must not go below it.
TEST_F(WindowStackTest, PopWithNothingEverPushedLeavesTheScreen) {
    kr::popWindow();
    EXPECT_EQ(kr::ps().windowDepth, 1);
    EXPECT_TRUE(screenIsPattern());
}

TEST_F(WindowStackTest, CopyScreenRectRoundTrip) {
    std::array<uint16_t, 4001> buffer{};
    // The last argument gives the direction: false copies screen to buffer, true buffer to screen.
    // The 3 x 2 cells take indexes 100 to 105, and 106 must stay zero.
    kr::copyScreenRect(10, 4, 3, 2, buffer, 100, false);
    EXPECT_EQ(buffer[100], patternAt(4, 10).ch | patternAt(4, 10).attr << 8);
    EXPECT_EQ(buffer[105], patternAt(5, 12).ch | patternAt(5, 12).attr << 8);
    EXPECT_EQ(buffer[106], 0);
    kr::copyScreenRect(50, 20, 3, 2, buffer, 100, true);
    EXPECT_EQ(c.screen.cell(20, 50), patternAt(4, 10));
    EXPECT_EQ(c.screen.cell(21, 52), patternAt(5, 12));
    EXPECT_EQ(c.screen.cell(21, 53), patternAt(21, 53));
}

}  // namespace
