#include "console/terminal/drawing.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kr {

void Drawing::start(ColourDepth depth, const std::function<bool(char32_t)>& shows) {
    depth_ = depth;
    for (int b = 0; b < 256; ++b) glyph_[b] = glyphFor(static_cast<uint8_t>(b), shows);
    if (depth_ != ColourDepth::None) useHomeColours();
}

int Drawing::lastRow() const { return std::min(Screen::Rows, topRow_ - 1 + canvas_.height()); }

void Drawing::repaint() {
    // 24 rows show all but the bottom frame line; 23 (tmux or screen with a status
    // line in a 24-row terminal) leave out the top one as well, rows 2 to 24 shown.
    small_ = canvas_.height() < Screen::Rows - 2 || canvas_.width() < Screen::Cols;
    topRow_ = canvas_.height() == Screen::Rows - 2 ? 2 : 1;
    shown_.valid = false;
    cursor_.valid = false;
    noticeShown_ = false;
    canvas_.forgetScreen();  // what the terminal shows now is anyone's guess
}

// The terminal falls back to pair 0 at the end of every update. Making pair 0 the
// colours of the field texts means typing into a field sends the character and
// no colour changes. The terminal's own colours are then out of reach, so the
// blanks around the PC screen are black, as a PC screen's border is.
void Drawing::useHomeColours() {
    const TermStyle home = styleFor(0x1F, depth_);
    // With eight colours the field texts are bold, which ncurses resets anyway.
    if (home.bold || !canvas_.setHomeColours(home.fg, home.bg)) return;
    pairs_[{home.fg, home.bg}] = 0;
    const TermStyle border = styleFor(0x07, depth_);
    plainPair_ = pairFor(border.fg, border.bg);
}

// Blanks the whole terminal in the border's colours.
void Drawing::clearToBorder() {
    for (int r = 0; r < canvas_.height(); ++r)
        for (int c = 0; c < canvas_.width(); ++c) canvas_.put(r, c, U' ', Canvas::Plain, plainPair_);
}

int Drawing::pairFor(int fg, int bg) {
    auto key = std::make_pair(fg, bg);
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    int pair = 0;
    if (canvas_.definePair(nextPair_, fg, bg)) pair = nextPair_++;
    pairs_[key] = pair;
    return pair;
}

void Drawing::drawCell(int index) {
    const Cell c = shown_.cells[index];
    const TermStyle s = styleFor(c.attr, depth_);
    unsigned look = Canvas::Plain;
    if (s.bold) look |= Canvas::Bold;
    if (s.blink) look |= Canvas::Blink;
    if (s.reverse) look |= Canvas::Reverse;
    int pair = s.fg >= 0 ? pairFor(s.fg, s.bg) : 0;
    canvas_.put(index / Screen::Cols - (topRow_ - 1), index % Screen::Cols, s.hidden ? U' ' : glyph_[c.ch], look, pair);
}

// The notice in the middle of the terminal, each line centred.
void Drawing::drawNotice() {
    clearToBorder();
    const std::vector<std::string> lines = noticeLines(canvas_.width());
    const int top = std::max(0, (canvas_.height() - static_cast<int>(lines.size())) / 2);
    for (int i = 0; i < static_cast<int>(lines.size()) && top + i < canvas_.height(); ++i) {
        const std::string& line = lines[static_cast<size_t>(i)];
        const int left = (canvas_.width() - static_cast<int>(line.size())) / 2;
        for (size_t c = 0; c < line.size(); ++c)
            canvas_.put(top + i, left + static_cast<int>(c), glyph_[static_cast<unsigned char>(line[c])], Canvas::Plain,
                        plainPair_);
    }
    canvas_.setCursorVisible(false);
    cursor_.valid = false;
    canvas_.update();
    noticeShown_ = true;
}

void Drawing::showCursor(const Screen& screen) {
    const bool visible = screen.cursorVisible();
    const int shape = cursorShapeFor(screen.cursorStart());
    if (!cursor_.valid || visible != cursor_.visible) canvas_.setCursorVisible(visible);
    int row = std::clamp(screen.cursorRow(), topRow_, lastRow()), col = std::clamp(screen.cursorCol(), 1, Screen::Cols);
    canvas_.moveCursor(row - topRow_, col - 1);
    canvas_.update();
    if (!cursor_.valid || shape != cursor_.shape) canvas_.setCursorShape(shape);
    cursor_.valid = true;
    cursor_.visible = visible;
    cursor_.shape = shape;
}

void Drawing::render(const Screen& screen) {
    if (small_) {
        if (!noticeShown_) drawNotice();
        return;
    }
    if (!shown_.valid) clearToBorder();
    for (int index : changedCells(screen, shown_))
        if (const int row = index / Screen::Cols + 1; row >= topRow_ && row <= lastRow()) drawCell(index);
    showCursor(screen);
}

}  // namespace kr
