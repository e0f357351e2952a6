#pragma once
#include <cairo.h>

#include <string>
#include <string_view>

#include "printing/module/page/escp.h"

namespace kr {

// An A4 page in points. The print head starts on the alignment line of a DIN 5008
// letter, form B: 25 mm from the left edge, 5 mm inside the address field, and 45 mm
// from the top, so that the address shows in the window of a DL envelope. Every page
// of a long job starts there.
constexpr double pageWidthPt = 595.276, pageHeightPt = 841.89;
constexpr double headLeftPt = 25 / 25.4 * 72, headTopPt = 45 / 25.4 * 72;

// The advance of a character of the proportional font in this mode's weight, at the
// printer's normal width, in 1/180 inch: the interpreter's measure.
double proportionalWidth(char32_t ch, int mode);

// Printer bytes as a PDF document of as many pages as they fill, one at least, that asks
// viewers to print it unscaled; empty if cairo could not make it.
std::string jobToPdf(std::string_view job);

// Printer bytes as a PNG picture at dpi dots per inch: the top heightPt points of the
// first page, or by default (0) every page, one below the other; false if it could not
// be written.
bool jobToPng(std::string_view job, const std::string& path, double dpi = 100, double heightPt = 0);

}  // namespace kr
