#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/escpmodes.h"

namespace kr {

// Positions and advances are in 1/180 inch, the unit of ESC SP and ESC 3, from where
// the print head stands at the top of each page; y grows down the page.
constexpr double unitsPerInch = 180;

// The right margin of the power-on state: 80 columns at 10 cpi.
constexpr double rightMargin = 80 * 18;

// Condensed type at 10 cpi is 17.1 characters per inch: each character 10.5/180 inch
// instead of 18/180. Proportional characters shrink by as much.
constexpr double condensedScale = 10.5 / 18;

// A run of text printed in one mode on one line.
struct PrintedText {
    std::u32string text;
    int mode = 0;
    double x = 0, y = 0;           // where the head stood at its first character
    int page = 0;                  // counted from 0
    std::vector<double> advances;  // how far each character moved the head
    double advance() const;        // the whole run's
};

// How far a character of the proportional font moves the head in this mode, the
// extra space between characters left out.
using ProportionalWidth = std::function<double(char32_t ch, int mode)>;

// The head's advance for one character in this mode, extra space included.
double characterAdvance(char32_t ch, int mode, int extraSpace, const ProportionalWidth& proportional);

// Reads ESC/P bytes as a 24-pin printer's text mode does from its power-on state (10 cpi,
// line spacing 1/6 inch, tab stops every 8 characters, margins at columns 1 and 80) and
// gives what it prints, in order. A form feed, or a line that would start pageLength or
// further below the top, begins the next page. Unknown codes are skipped by their
// documented length, or as one byte; a sequence cut off at the end of the bytes ends them.
std::vector<PrintedText> interpretEscp(std::string_view job, const ProportionalWidth& proportional, double pageLength);

}  // namespace kr
