#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kr {

// One cell of the PC text screen: a code page 437 byte and its attribute
// (background x 16 + foreground, + 128 for blink), as video memory holds it.
struct Cell {
    uint8_t ch = 32;
    uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
};

// A foreground and a background, as setColours takes them.
struct Colours {
    int foreground, background;
};

// The 25 x 80 screen as the program draws it. Every routine writes here; the
// terminal only mirrors it. Rows and columns count from 1.
class Screen {
public:
    static constexpr int Rows = 25;
    static constexpr int Cols = 80;

    // Foreground 0-15, + 16 blinks; background 0-15, shown modulo 8.
    void setColours(int foreground, int background);
    void setColours(Colours c) { setColours(c.foreground, c.background); }
    // The attribute those colours give, for cells written directly.
    static constexpr uint8_t attributeOf(int foreground, int background) {
        return static_cast<uint8_t>((background % 8) * 16 + (foreground % 16) + (foreground >= 16 ? 128 : 0));
    }
    static constexpr uint8_t attributeOf(Colours c) { return attributeOf(c.foreground, c.background); }
    uint8_t attribute() const { return attr_; }

    // Moves the cursor; 0 leaves row or column as it is.
    void locate(int row, int col);
    void setCursorVisible(bool visible) { cursorVisible_ = visible; }
    void setCursorShape(int startLine, int stopLine);
    int cursorRow() const { return row_; }
    int cursorCol() const { return col_; }
    bool cursorVisible() const { return cursorVisible_; }
    int cursorStart() const { return cursorStart_; }
    int cursorStop() const { return cursorStop_; }
    bool wrapPending() const { return wrapPending_; }

    // The rows within which writing moves down and scrolls; moves the cursor to its top row.
    void setTextWindow(int top, int bottom);
    void resetTextWindow() { setTextWindow(1, Rows); }
    int windowTop() const { return top_; }
    int windowBottom() const { return bottom_; }

    // Writes bytes at the cursor in the current colours; codes 7, 9-13 and 28-31 act as controls.
    void write(std::string_view text, bool lineEnd = false);
    // Blanks the text window in the current colours; cursor to its top row, column 1.
    void clear();

    Cell cell(int row, int col) const { return cells_[index(row, col)]; }
    void setCell(int row, int col, Cell c) { cells_[index(row, col)] = c; }
    // The character alone: a zero byte reads as a blank.
    int charAt(int row, int col) const;

    // Raised for every beep the writing asks for (code 7); the console sounds them.
    int beepsPending = 0;

    static bool validRow(int row) { return row >= 1 && row <= Rows; }
    static bool validCol(int col) { return col >= 1 && col <= Cols; }

private:
    static int index(int row, int col) { return (row - 1) * Cols + (col - 1); }
    void lineFeed();
    void put(uint8_t ch);

    std::array<Cell, static_cast<size_t>(Rows) * Cols> cells_{};
    uint8_t attr_ = 7;
    int row_ = 1, col_ = 1;
    bool wrapPending_ = false;
    bool cursorVisible_ = true;
    int cursorStart_ = 6, cursorStop_ = 7;
    int top_ = 1, bottom_ = 24;
};

}  // namespace kr
