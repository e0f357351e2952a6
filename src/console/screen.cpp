/*
 * Turns a byte stream into cells of the in-memory screen, moving a cursor and scrolling as a PC
 * text screen does. Text goes through write, which handles control codes itself and passes other
 * bytes to put; put and write both rely on lineFeed to change rows. They share the cursor, the
 * current attribute, the text window and a pending-wrap flag. The setters check their arguments
 * before assigning, so a rejected call changes nothing.
 */
#include "console/screen.h"

#include <algorithm>

#include "platform/errors.h"

namespace kr {

void Screen::setColours(int foreground, int background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
        raiseError(ErrIllegalCall);
        return;
    }
    // Foreground 17 on background 1 gives 1 * 16 + 1 + 128 = 145.
    attr_ = attributeOf(foreground, background);
}

void Screen::locate(int row, int col) {
    if ((row != 0 && !validRow(row)) || (col != 0 && !validCol(col))) {
        raiseError(ErrIllegalCall);
        return;
    }
    if (row) row_ = row;
    if (col) col_ = col;
    // Even locate(0, 0) drops a pending wrap, so the next character overwrites column 80.
    wrapPending_ = false;
}

void Screen::setCursorShape(int startLine, int stopLine) {
    if (startLine < 0 || startLine > 31 || stopLine < 0 || stopLine > 31) {
        raiseError(ErrIllegalCall);
        return;
    }
    cursorStart_ = startLine;
    cursorStop_ = stopLine;
}

void Screen::setTextWindow(int top, int bottom) {
    if (top < 1 || bottom > Rows || top > bottom) {
        raiseError(ErrIllegalCall);
        return;
    }
    top_ = top;
    bottom_ = bottom;
    row_ = top;
    col_ = 1;
    wrapPending_ = false;
}

int Screen::charAt(int row, int col) const {
    int c = cell(row, col).ch;
    return c == 0 ? 32 : c;
}

void Screen::clear() {
    for (int r = top_; r <= bottom_; ++r)
        for (int c = 1; c <= Cols; ++c) setCell(r, c, Cell{32, attr_});
    row_ = top_;
    col_ = 1;
    wrapPending_ = false;
}

// Down one row; only the text window scrolls, and only from its bottom row.
void Screen::lineFeed() {
    wrapPending_ = false;
    col_ = 1;
    // With the window at rows 1 to 24, a cursor on row 25 neither scrolls nor moves down; it just
    // returns to column 1.
    if (row_ == bottom_) {
        for (int r = top_; r < bottom_; ++r)
            for (int c = 1; c <= Cols; ++c) setCell(r, c, cell(r + 1, c));
        for (int c = 1; c <= Cols; ++c) setCell(bottom_, c, Cell{32, attr_});
    } else if (row_ < Rows) {
        ++row_;
    }
}

void Screen::put(uint8_t ch) {
    if (wrapPending_) lineFeed();
    setCell(row_, col_, Cell{ch, attr_});
    // The wrap waits for the next character, so filling the bottom row does not scroll yet, and a
    // line feed right after a full row advances one row, not two.
    if (col_ == Cols)
        wrapPending_ = true;
    else
        ++col_;
}

void Screen::write(std::string_view text, bool lineEnd) {
    for (unsigned char ch : text) {
        switch (ch) {
        case 7: ++beepsPending; break;
        case 9:  // to the next tab stop, every 8 columns, filled with blanks
            // From column 1 this blanks columns 1 to 8 and stops at 9; from column 73 the pending
            // wrap ends it at 80, before blanks spill onto the next row.
            do put(32);
            while (!wrapPending_ && (col_ - 1) % 8 != 0);
            break;
        case 10:
        case 13: lineFeed(); break;
        case 11:
            row_ = top_;
            col_ = 1;
            wrapPending_ = false;
            break;
        case 12: clear(); break;
        case 28:
            col_ = std::min(col_ + 1, static_cast<int>(Cols));
            wrapPending_ = false;
            break;
        case 29:
            col_ = std::max(col_ - 1, 1);
            wrapPending_ = false;
            break;
        case 30:
            row_ = std::max(row_ - 1, top_);
            wrapPending_ = false;
            break;
        case 31:
            row_ = std::min(row_ + 1, bottom_);
            wrapPending_ = false;
            break;
        default: put(ch); break;
        }
    }
    if (lineEnd) lineFeed();
}

}  // namespace kr
