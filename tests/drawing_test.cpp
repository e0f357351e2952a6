#include <gtest/gtest.h>

#include <vector>

#include "console/drawing.h"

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
    int rows = 25, cols = 80;

    int height() const override { return rows; }
    int width() const override { return cols; }
    bool setHomeColours(int, int) override { return true; }
    bool definePair(int pair, int, int) override { return pair < 256; }
    void put(int row, int col, char32_t glyph, unsigned look, int pair) override {
        puts.push_back({row, col, glyph, look, pair});
    }
    void setCursorVisible(bool) override {}
    void moveCursor(int, int) override {}
    void update() override {}
    void setCursorShape(int) override {}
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
