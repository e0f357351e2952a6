#include "printing/module/page/fonts.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <ft2build.h>
#include <cstdlib>
#include FT_FREETYPE_H

namespace kr {
namespace {

// The font file fontconfig gives for the family and style, as a FreeType face; null
// when there is none (then cairo's default face stands in, and the page still prints).
FT_Face findFace(const char* family, bool bold) {
    static FT_Library library = nullptr;
    if (!library) {
        if (FT_Init_FreeType(&library) != 0) return nullptr;
        // Nothing of fontconfig's is kept past the look-up; its configuration goes at
        // exit, so that the leak checker of the test builds sees a clean end.
        std::atexit(FcFini);
    }
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(wanted, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(wanted, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result;
    FcPattern* found = FcFontMatch(nullptr, wanted, &result);
    FT_Face face = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
    }
    // The patterns go at once: the face is all that is kept.
    if (found) FcPatternDestroy(found);
    FcPatternDestroy(wanted);
    return face;
}

}  // namespace

cairo_font_face_t* dejavuFace(bool monospaced, bool bold) {
    static cairo_font_face_t* faces[4] = {};
    cairo_font_face_t*& face = faces[(monospaced ? 2 : 0) + (bold ? 1 : 0)];
    if (face) return face;
    if (FT_Face ft = findFace(monospaced ? "DejaVu Sans Mono" : "DejaVu Sans", bold))
        face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    else
        face = cairo_toy_font_face_create(monospaced ? "monospace" : "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                          bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    return face;
}

const cairo_font_options_t* unhintedFontOptions() {
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        return o;
    }();
    return options;
}

void useUnhintedFonts(cairo_t* cr) { cairo_set_font_options(cr, unhintedFontOptions()); }

}  // namespace kr
