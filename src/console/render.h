#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    bool hidden = false;   // foreground equals background: the cell shows as a blank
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

// The character a code page 437 byte is drawn as: its glyph, or in a locale that
// cannot show the glyphs a plain ASCII look-alike. Never a control character.
char32_t glyphFor(uint8_t code, bool unicode);

// DECSCUSR shape for the PC cursor: a block when it starts on scan line 4 or
// above, else an underline (steady block 2, steady underline 4).
int cursorShapeFor(int startLine);

// What the terminal shows of the model, cell by cell.
struct ShownScreen {
    std::array<Cell, Screen::Rows * Screen::Cols> cells{};
    bool valid = false;  // false: the terminal shows something else; repaint everything
};

// The cells (row * 80 + col, from 0) where the model differs from what the
// terminal shows, in screen order; shown is brought up to date.
std::vector<int> changedCells(const Screen& model, ShownScreen& shown);

// --- Direct colour
//
// ncurses sends a colour as setaf/setab of the loaded terminal description. A
// terminal that says it shows direct colour (COLORTERM) mostly comes with a
// 256-colour TERM, and the installed -direct entries (where there are any) send
// RGB in the colon form, which not every terminal reads. The program therefore
// hands ncurses a copy of TERM's own description in which the colour numbers are
// RGB values sent in the semicolon form, read by every terminal that has RGB.
// Changing the loaded entry through term.h does not do: ncurses 6.1 and later
// read a hidden copy (TERMTYPE2, for numbers beyond 16 bits), so what term.h
// changes is never used; the copy goes in through TERMINFO instead, which takes
// a compiled description itself when it starts with "hex:".

// setaf and setab for RGB colour numbers 0xRRGGBB.
extern const char DirectForeground[];
extern const char DirectBackground[];

// A terminal description as ncurses holds it: the standard capabilities in
// term.h's order, then the extended ones by name. nullopt and -1: absent.
struct TermDescription {
    std::string names;  // "xterm-256color|xterm with 256 colors"
    std::vector<bool> booleans;
    std::vector<int> numbers;
    std::vector<std::optional<std::string>> strings;
    std::vector<std::pair<std::string, bool>> extBooleans;
    std::vector<std::pair<std::string, int>> extNumbers;
    std::vector<std::pair<std::string, std::optional<std::string>>> extStrings;
};

// The description with 2^24 colours, 65536 pairs and the semicolon-form setaf
// and setab. The RGB flag makes ncurses take the colour numbers as RGB values
// instead of keeping a palette of 2^24 entries.
void giveDirectColour(TermDescription& d);

// The description in ncurses' compiled form with 32-bit numbers (term(5)), as a
// TERMINFO value: "hex:" and two hexadecimal digits a byte. Empty when it does
// not fit the format (a string table over 32767 bytes, the whole over 32768).
std::string terminfoValue(const TermDescription& d);

}  // namespace kr
