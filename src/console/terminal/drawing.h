#pragma once
// Drawing the screen model on a terminal: only what changed, the notice while the
// terminal is too small, the cursor. It draws on a Canvas, which is ncurses on a
// real terminal and can be a recorder in a test.
#include <functional>
#include <map>
#include <utility>

#include "console/screen.h"
#include "console/terminal/render.h"

namespace kr {

// What drawing needs of the terminal. Rows and columns count from 0.
class Canvas {
public:
    enum Look : unsigned { Plain = 0, Bold = 1, Blink = 2, Reverse = 4 };

    virtual ~Canvas() = default;
    virtual int height() const = 0;
    virtual int width() const = 0;
    // Makes fg on bg the colours of pair 0, which the terminal falls back to after every update.
    virtual bool setHomeColours(int fg, int bg) = 0;
    // Defines a colour pair; false when there is no such pair.
    virtual bool definePair(int pair, int fg, int bg) = 0;
    // One cell: the character, Look bits, the colour pair.
    virtual void put(int row, int col, char32_t glyph, unsigned look, int pair) = 0;
    virtual void setCursorVisible(bool visible) = 0;
    virtual void moveCursor(int row, int col) = 0;
    // What was put goes out to the terminal.
    virtual void update() = 0;
    // DECSCUSR shape; nothing where the terminal has no cursor shapes.
    virtual void setCursorShape(int shape) = 0;
    // The terminal shows something unknown: the next update sends everything.
    virtual void forgetScreen() = 0;
};

class Drawing {
public:
    explicit Drawing(Canvas& canvas) : canvas_(canvas) {}

    // The glyph of every byte for the terminal's charset (what it shows), and the home
    // colours where there are colours.
    void start(ColourDepth depth, const std::function<bool(char32_t)>& shows);
    // The terminal shows something else now (start, resize, back from a hand-over).
    void repaint();
    // Nothing of the model is on the terminal yet.
    bool stale() const { return !shown_.valid; }
    // The terminal is too small for the screen: the notice is up instead.
    bool tooSmall() const { return small_; }
    // The screen's row shown in the terminal's first row: 2 in a terminal of 23 rows,
    // else 1. Mouse rows count from there.
    int topRow() const { return topRow_; }
    // Mirrors the model onto the terminal: only the cells that changed go out.
    void render(const Screen& screen);

private:
    void useHomeColours();
    void clearToBorder();
    int pairFor(int fg, int bg);
    void drawCell(int index);
    void drawNotice();
    void showCursor(const Screen& screen);
    int lastRow() const;

    Canvas& canvas_;
    ColourDepth depth_ = ColourDepth::None;
    char32_t glyph_[256] = {};
    std::map<std::pair<int, int>, int> pairs_;
    int nextPair_ = 1;
    int plainPair_ = 0;  // the blanks around the PC screen and the notice
    ShownScreen shown_;
    struct {
        bool valid = false, visible = true;
        int shape = 0;
    } cursor_;
    bool small_ = false, noticeShown_ = false;
    int topRow_ = 1;
};

}  // namespace kr
