#pragma once
#include <cairo.h>

#include <string>
#include <string_view>

#include "printing/escp.h"

namespace kr {

// An A4 page in points. The print head starts at the top-left corner of the address
// field of a window-envelope letter (20 mm from the left edge, 45 mm from the top),
// so that the address shows in the envelope's window.
constexpr double pageWidthPt = 595.276, pageHeightPt = 841.89;
constexpr double headLeftPt = 20 / 25.4 * 72, headTopPt = 45 / 25.4 * 72;

// The advance of a character of the proportional font in this mode's weight, at the
// printer's normal width, in 1/180 inch: the interpreter's measure.
double proportionalWidth(char32_t ch, int mode);

// Draws one job on a page whose user space is in points from its top-left corner.
void drawJob(cairo_t* cr, std::string_view job);

// One job as a one-page PDF document; empty if cairo could not make it.
std::string jobToPdf(std::string_view job);

// One job as a PNG picture of the page at dpi dots per inch, its top heightPt points
// (all of it by default); false if it could not be written.
bool jobToPng(std::string_view job, const std::string& path, double dpi = 100, double heightPt = pageHeightPt);

}  // namespace kr
