#pragma once
// A terminal description as data, and the direct-colour copy of it that the
// terminal is opened with. Nothing here talks to a terminal.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr {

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
