#include "printing/page.h"

#include <cairo-pdf.h>

#include <string>

#include "console/cp437.h"
#include "printing/fonts.h"

namespace kr {
namespace {

constexpr double pointsPerUnit = 72 / unitsPerInch;
// The size of the printer's characters: 11 point gives DejaVu capitals of 2.8 mm, about
// as high as a letter-quality printer's; their widths follow the pitch.
constexpr double emPt = 11;
// The head's top pins print the top of a capital: the baseline lies this far below.
constexpr double baselinePt = 8;

bool bold(int mode) { return mode & (modeEmphasized | modeDoubleStrike); }

cairo_font_face_t* faceFor(int mode) {
    return dejavuFace(!(mode & modeProportional), bold(mode), mode & modeItalic);
}

// The face at this width and height, unhinted.
cairo_scaled_font_t* scaledFont(cairo_font_face_t* face, double width, double height) {
    cairo_matrix_t font, identity;
    cairo_matrix_init_scale(&font, width, height);
    cairo_matrix_init_identity(&identity);
    return cairo_scaled_font_create(face, &font, &identity, unhintedFontOptions());
}

double glyphAdvancePt(cairo_scaled_font_t* sf, char32_t ch) {
    std::string utf8;
    appendUtf8(utf8, ch);
    cairo_text_extents_t e;
    cairo_scaled_font_text_extents(sf, utf8.c_str(), &e);
    return e.x_advance;
}

// The natural advance of the monospaced font at the printer's size, in points.
double monospacedAdvancePt(int mode) {
    static double advance[2] = {0, 0};
    double& a = advance[bold(mode) ? 1 : 0];
    if (a == 0) {
        cairo_scaled_font_t* sf = scaledFont(dejavuFace(true, bold(mode), false), emPt, emPt);
        a = glyphAdvancePt(sf, 'M');
        cairo_scaled_font_destroy(sf);
    }
    return a;
}

// How much wider than the font's own a character is drawn: its nominal width in this
// mode (condensed, double width) over the font's.
double horizontalScale(int mode) {
    double scale;
    if (mode & modeProportional)
        scale = (mode & modeCondensed) ? condensedScale : 1.0;
    else
        scale = characterAdvance(0, mode & ~modeDoubleWidth, 0, nullptr) * pointsPerUnit / monospacedAdvancePt(mode);
    return (mode & modeDoubleWidth) ? 2 * scale : scale;
}

// Draws one character with its left edge where the head stands. The glyph is drawn
// as wide as the head moves for it, ESC SP's extra space included, so that the PDF's
// text holds words as words for anyone reading it back, as the paper does.
void drawCharacter(cairo_t* cr, char32_t ch, int mode, double x, double baseline, double advancePt, double extraPt) {
    std::string utf8;
    appendUtf8(utf8, ch);
    const double drawn = advancePt - extraPt;  // what the glyph itself takes
    const double widen = drawn > 0 ? advancePt / drawn : 1;
    cairo_matrix_t font;
    cairo_matrix_init_scale(&font, emPt * horizontalScale(mode) * widen, emPt);
    cairo_set_font_face(cr, faceFor(mode));
    cairo_set_font_matrix(cr, &font);
    cairo_glyph_t* glyphs = nullptr;
    int glyphCount = 0;
    cairo_text_cluster_t* clusters = nullptr;
    int clusterCount = 0;
    cairo_text_cluster_flags_t flags{};
    if (cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), x, baseline, utf8.data(), static_cast<int>(utf8.size()),
                                         &glyphs, &glyphCount, &clusters, &clusterCount, &flags) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs, glyphCount, clusters, clusterCount, flags);
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
}

void drawText(cairo_t* cr, const PrintedText& t) {
    const double baseline = headTopPt + t.y * pointsPerUnit + baselinePt;
    const double extraPt = ((t.mode & modeDoubleWidth) ? 2 : 1) * t.extraSpace * pointsPerUnit;
    double x = headLeftPt + t.x * pointsPerUnit;
    for (size_t i = 0; i < t.text.size(); ++i) {
        const double advance = t.advances[i] * pointsPerUnit;
        drawCharacter(cr, t.text[i], t.mode, x, baseline, advance, extraPt);
        x += advance;
    }
    if (t.mode & modeUnderline) {
        cairo_set_line_width(cr, 0.6);
        cairo_move_to(cr, headLeftPt + t.x * pointsPerUnit, baseline + 1.5);
        cairo_line_to(cr, x, baseline + 1.5);
        cairo_stroke(cr);
    }
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

double proportionalWidth(char32_t ch, int mode) {
    static cairo_scaled_font_t* fonts[2] = {nullptr, nullptr};
    cairo_scaled_font_t*& sf = fonts[bold(mode) ? 1 : 0];
    if (!sf) sf = scaledFont(dejavuFace(false, bold(mode), false), emPt, emPt);
    return glyphAdvancePt(sf, ch) / pointsPerUnit;
}

void drawJob(cairo_t* cr, std::string_view job) {
    cairo_save(cr);
    useUnhintedFonts(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const PrintedText& t : interpretEscp(job, proportionalWidth)) drawText(cr, t);
    cairo_restore(cr);
}

std::string jobToPdf(std::string_view job) {
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &pdf, pageWidthPt, pageHeightPt);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Adresse");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "kreditor");
    cairo_t* cr = cairo_create(surface);
    drawJob(cr, job);
    cairo_show_page(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool finished = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok && finished ? pdf : std::string();
}

bool jobToPng(std::string_view job, const std::string& path, double dpi, double heightPt) {
    const double scale = dpi / 72;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pageWidthPt * scale + 0.5),
                                                          static_cast<int>(heightPt * scale + 0.5));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    drawJob(cr, job);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace kr
