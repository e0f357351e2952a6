#pragma once
#include <cairo.h>

namespace kr {

// The DejaVu faces, found through fontconfig: DejaVu Sans Mono for fixed pitch,
// DejaVu Sans for proportional type, upright (italic is slanted by the font matrix, so
// that it needs no font package of its own). Made on first use and kept for the run;
// the caller does not destroy them.
cairo_font_face_t* dejavuFace(bool monospaced, bool bold);

// Font options for drawing that keeps a font's own outlines and advances, so that
// text is placed the same on a page, a picture and at any scale; kept for the run.
const cairo_font_options_t* unhintedFontOptions();
void useUnhintedFonts(cairo_t* cr);

}  // namespace kr
