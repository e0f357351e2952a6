#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"

namespace kr {

// How many colours the terminal can show, as its terminfo entry says.
enum class ColourDepth { None, Eight, Sixteen, Xterm256, Direct };

// What one PC attribute looks like on the terminal: colour numbers in the
// terminal's own terms and attributes. With Direct the number is the exact VGA
// colour as 0xRRGGBB, which the direct-colour description below sends as RGB.
struct TermStyle {
    int fg = -1, bg = -1;  // -1: no colour (a terminal without colours)
    bool bold = false, blink = false, reverse = false;
    bool hidden = false;  // foreground equals background: the cell shows as a blank
    bool operator==(const TermStyle&) const = default;
};

// The exact VGA colour of PC colour 0-15, as 0xRRGGBB.
uint32_t vgaColour(int pc);

// The terminal's palette index of PC colour 0-15: the red and blue bits change places.
int pcToAnsi(int pc);

// The xterm-256 index (16-255, the fixed cube and grey ramp) nearest to a colour.
int nearestXterm256(uint32_t rgb);

// The terminal style of a PC attribute (background x 16 + foreground, + 128 blink).
TermStyle styleFor(uint8_t attr, ColourDepth depth);

// The character a code page 437 byte is drawn as: its glyph where the terminal's
// charset has it (shows), else a plain ASCII look-alike. Never a control character.
char32_t glyphFor(uint8_t code, const std::function<bool(char32_t)>& shows);

// The notice shown while the terminal is too small for the screen, in code page 437,
// broken at blanks into lines of at most width characters (a longer word is cut).
std::vector<std::string> noticeLines(int width);

// DECSCUSR shape for the PC cursor: a block when it starts on scan line 4 or
// above, else an underline (steady block 2, steady underline 4).
int cursorShapeFor(int startLine);

// What the terminal shows of the model, cell by cell.
struct ShownScreen {
    std::array<Cell, static_cast<size_t>(Screen::Rows) * Screen::Cols> cells{};
    bool valid = false;  // false: the terminal shows something else; repaint everything
};

// The cells (row * 80 + col, from 0) where the model differs from what the
// terminal shows, in screen order; shown is brought up to date.
std::vector<int> changedCells(const Screen& model, ShownScreen& shown);

}  // namespace kr
