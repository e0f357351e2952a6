#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "console/terminal/drawing.h"

using kr::Canvas;
using kr::ColourDepth;

namespace {

// A terminal of 80 x 25 that keeps what drawing asks of it.
class RecordingCanvas : public Canvas {
public:
    struct Put {
        int row, col;
        char32_t glyph;
        unsigned look;
        int pair;
    };
    std::vector<Put> puts;
    std::vector<int> shapes;  // DECSCUSR shapes sent
    int rows = 25, cols = 80;

    int height() const override { return rows; }
    int width() const override { return cols; }
    bool setHomeColours(int, int) override { return true; }
    bool definePair(int pair, int, int) override { return pair < 256; }
    void put(int row, int col, char32_t glyph, unsigned look, int pair) override {
        puts.push_back({row, col, glyph, look, pair});
    }
    void setCursorVisible(bool) override {}
    void moveCursor(int row, int) override { cursorRow = row; }
    int cursorRow = -1;
    void update() override {}
    void setCursorShape(int s) override { shapes.push_back(s); }
    void forgetScreen() override {}
};

}  // namespace

// Pair 0 is what the terminal falls back to after every update; a field's character
// drawn in it costs the character and no colour sequence.
TEST(Drawing, TypedCharacterWritesOneCellWithNoColourChange) {
    for (ColourDepth depth : {ColourDepth::Sixteen, ColourDepth::Xterm256, ColourDepth::Direct}) {
        RecordingCanvas canvas;
        kr::Drawing drawing(canvas);
        drawing.start(depth, [](char32_t) { return true; });
        drawing.repaint();
        kr::Screen model;
        model.setColours(7, 1);  // the frame's colours around the field
        model.clear();
        drawing.render(model);
        ASSERT_FALSE(canvas.puts.empty());

        canvas.puts.clear();
        model.setColours(15, 1);  // a field text
        model.locate(6, 16);
        model.write("M");
        drawing.render(model);
        ASSERT_EQ(canvas.puts.size(), 1u) << int(depth);
        const RecordingCanvas::Put& p = canvas.puts[0];
        EXPECT_EQ(p.row, 5);
        EXPECT_EQ(p.col, 15);
        EXPECT_EQ(p.glyph, U'M');
        EXPECT_EQ(p.look, Canvas::Plain);
        EXPECT_EQ(p.pair, 0) << int(depth);

        // Other colours do get a pair of their own.
        canvas.puts.clear();
        model.setColours(0, 7);  // the selected list line
        model.write("x");
        drawing.render(model);
        ASSERT_EQ(canvas.puts.size(), 1u);
        EXPECT_NE(canvas.puts[0].pair, 0);
    }
}

// 24 rows show the screen but for its bottom frame line, 23 rows 2 to 24 (both frame
// lines left out); fewer rows or columns, the notice, laid out for the width there is
// and nothing of the screen.
TEST(Drawing, TerminalSizesShowTheScreenOrTheNotice) {
    struct Case {
        int rows, cols;
        bool small;
        int noticeLines;  // rows with notice text on them
    };
    const Case cases[] = {{25, 80, false, 0}, {24, 80, false, 0}, {30, 120, false, 0}, {23, 80, false, 0},
                          {22, 80, true, 2},  {24, 79, true, 2},  {15, 100, true, 2},  {15, 103, true, 1},
                          {10, 40, true, 3},  {5, 20, true, 5},   {2, 20, true, 2}};
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        canvas.rows = c.rows;
        canvas.cols = c.cols;
        kr::Drawing drawing(canvas);
        drawing.start(ColourDepth::Sixteen, [](char32_t) { return true; });
        drawing.repaint();
        EXPECT_EQ(drawing.tooSmall(), c.small) << c.rows << " x " << c.cols;
        kr::Screen model;
        model.setColours(7, 1);
        model.setCell(25, 1, kr::Cell{205, 0x17});
        model.setCell(24, 1, kr::Cell{'9', 0x1F});
        model.setCell(2, 1, kr::Cell{'2', 0x1F});
        model.setCell(1, 1, kr::Cell{'1', 0x1F});
        model.locate(25, 1);
        drawing.render(model);
        std::set<int> noticeRows;
        int row24 = -1, row2 = -1, row1 = -1;
        for (const RecordingCanvas::Put& p : canvas.puts) {
            ASSERT_LT(p.row, c.rows) << c.rows << " x " << c.cols;
            ASSERT_LT(p.col, c.cols) << c.rows << " x " << c.cols;
            if (p.glyph != U' ') noticeRows.insert(p.row);
            if (p.col == 0 && p.glyph == U'9') row24 = p.row;
            if (p.col == 0 && p.glyph == U'2') row2 = p.row;
            if (p.col == 0 && p.glyph == U'1') row1 = p.row;
        }
        const int top = c.rows == 23 ? 2 : 1;  // the screen's row in the terminal's first
        if (c.small) {
            EXPECT_EQ(static_cast<int>(noticeRows.size()), c.noticeLines) << c.rows << " x " << c.cols;
        } else {
            EXPECT_EQ(drawing.topRow(), top) << c.rows << " x " << c.cols;
            EXPECT_EQ(row24, 24 - top) << c.rows << " x " << c.cols;
            EXPECT_EQ(row2, 2 - top) << c.rows << " x " << c.cols;
            EXPECT_EQ(row1, top == 1 ? 0 : -1)
                << "row 1 is drawn only where it is shown, " << c.rows << " x " << c.cols;
            // The cursor on row 25 stands on the last row shown.
            EXPECT_EQ(canvas.cursorRow, std::min(c.rows, 25) - 1) << c.rows << " x " << c.cols;
        }
    }
}

// The shape follows the cursor's start scan line, whatever its stop line: a block from
// line 4 up, else an underline.
TEST(Drawing, CursorShapeComesFromTheStartLine) {
    const struct {
        int start, stop, shape;
    } cases[] = {{0, 12, 2}, {4, 31, 2}, {8, 9, 4}, {5, 2, 4}, {6, 7, 4}, {2, 7, 2}};
    RecordingCanvas canvas;
    kr::Drawing drawing(canvas);
    drawing.start(ColourDepth::Sixteen, [](char32_t) { return true; });
    drawing.repaint();
    kr::Screen model;
    for (const auto& c : cases) {
        model.setCursorShape(c.start, c.stop);
        drawing.render(model);  // sends the shape when it changes
        ASSERT_FALSE(canvas.shapes.empty());
        EXPECT_EQ(canvas.shapes.back(), c.shape) << "scan lines " << c.start << " to " << c.stop;
    }
}
