#include "printing/module/page/page.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "printing/module/page/fonts.h"
#include "text/cp437.h"

namespace kr {
namespace {

constexpr double pointsPerUnit = 72 / unitsPerInch;
// The print head's 24 pins span 24/180 inch. The type is as high as the ink of every
// letter fits into 22 of them, from the top of Å and É to the foot of a bracket or a
// descender (DejaVu's 0.93 and 0.24 em), so that lines 23/180 inch apart never touch.
constexpr double inkAbove = 0.93, inkBelow = 0.24;
constexpr double emPt = 22 / (inkAbove + inkBelow) * pointsPerUnit;
// The head's top pin prints the top of the tallest letter.
constexpr double baselinePt = inkAbove * emPt;
// Proportional type keeps the widths of 11 point DejaVu Sans, about those of a printer's
// proportional face, and is drawn that much wider than high, as the printer's is.
constexpr double proportionalEmPt = 11;
// Italic leans the upright face by 12 degrees, as an oblique face would.
const double italicSlant = std::tan(12 * M_PI / 180);
// A page's lines: the 24-dot cell of the lowest stays 1/2 inch above the lower edge.
constexpr double pageLengthUnits = (pageHeightPt - headTopPt) / pointsPerUnit - unitsPerInch / 2 - 24;

bool bold(int mode) { return mode & (modeEmphasized | modeDoubleStrike); }

cairo_font_face_t* faceFor(int mode) { return dejavuFace(!(mode & modeProportional), bold(mode)); }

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

// The natural advance of the monospaced font at the printer's height, in points.
double monospacedAdvancePt(int mode) {
    static double advance[2] = {0, 0};
    double& a = advance[bold(mode) ? 1 : 0];
    if (a == 0) {
        cairo_scaled_font_t* sf = scaledFont(dejavuFace(true, bold(mode)), emPt, emPt);
        a = glyphAdvancePt(sf, 'M');
        cairo_scaled_font_destroy(sf);
    }
    return a;
}

// How much wider than high a character is drawn, so that it fills its width in this
// mode (pitch, condensed, double width) without ESC SP's extra space.
double horizontalScale(int mode) {
    double scale;
    if (mode & modeProportional)
        scale = proportionalEmPt / emPt * ((mode & modeCondensed) ? condensedScale : 1.0);
    else
        scale = characterAdvance(0, mode & ~modeDoubleWidth, 0, nullptr) * pointsPerUnit / monospacedAdvancePt(mode);
    return (mode & modeDoubleWidth) ? 2 * scale : scale;
}

// Draws one character with its left edge where the head stands. The glyph is as wide
// as the character in this mode; ESC SP's extra space stays a gap after it, as on paper.
// A blank glyph that ends where the head stops belongs to the character as well, so that
// a reader of the PDF's text finds no gap inside a word.
void drawCharacter(cairo_t* cr, char32_t ch, int mode, double x, double baseline, double advancePt) {
    std::string utf8;
    appendUtf8(utf8, ch);
    cairo_matrix_t font;
    cairo_matrix_init(&font, emPt * horizontalScale(mode), 0, (mode & modeItalic) ? -italicSlant * emPt : 0, emPt, 0,
                      0);
    cairo_set_font_face(cr, faceFor(mode));
    cairo_set_font_matrix(cr, &font);
    cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
    cairo_glyph_t* glyphs = nullptr;
    int glyphCount = 0;
    if (cairo_scaled_font_text_to_glyphs(sf, x, baseline, (utf8 + " ").c_str(), static_cast<int>(utf8.size() + 1),
                                         &glyphs, &glyphCount, nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
        return;
    if (glyphCount == 2) {
        glyphs[1].x = x + advancePt - glyphAdvancePt(sf, ' ');
        const cairo_text_cluster_t cluster{static_cast<int>(utf8.size()), 2};
        cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs, 2, &cluster, 1,
                               cairo_text_cluster_flags_t{});
    }
    cairo_glyph_free(glyphs);
}

void drawText(cairo_t* cr, const PrintedText& t) {
    const double baseline = headTopPt + t.y * pointsPerUnit + baselinePt;
    double x = headLeftPt + t.x * pointsPerUnit;
    for (size_t i = 0; i < t.text.size(); ++i) {
        drawCharacter(cr, t.text[i], t.mode, x, baseline, t.advances[i] * pointsPerUnit);
        x += t.advances[i] * pointsPerUnit;
    }
    if (t.mode & modeUnderline) {
        cairo_set_line_width(cr, 0.6);
        cairo_move_to(cr, headLeftPt + t.x * pointsPerUnit, baseline + 1.5);
        cairo_line_to(cr, x, baseline + 1.5);
        cairo_stroke(cr);
    }
}

// What the bytes print, and on how many pages: up to the last with ink, one at least.
struct Pages {
    std::vector<PrintedText> printed;
    int count;
};

Pages pagesOf(std::string_view job) {
    Pages p{interpretEscp(job, proportionalWidth, pageLengthUnits), 1};
    for (const PrintedText& t : p.printed) p.count = std::max(p.count, t.page + 1);
    return p;
}

// Draws one page on a surface whose user space is in points from the page's top-left corner.
void drawPage(cairo_t* cr, const Pages& pages, int page) {
    cairo_save(cr);
    useUnhintedFonts(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const PrintedText& t : pages.printed)
        if (t.page == page) drawText(cr, t);
    cairo_restore(cr);
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The text of a dictionary, its << and >> included, that starts at or after from.
std::string dictionaryAt(const std::string& pdf, size_t from) {
    const size_t open = pdf.find("<<", from);
    if (open == std::string::npos) return {};
    int depth = 0;
    for (size_t i = open; i + 1 < pdf.size(); ++i) {
        if (pdf.compare(i, 2, "<<") == 0) {
            ++depth;
            ++i;
        } else if (pdf.compare(i, 2, ">>") == 0) {
            ++i;
            if (--depth == 0) return pdf.substr(open, i + 1 - open);
        }
    }
    return {};
}

// Asks viewers to print the document at its own size, not shrunk to the printer's
// margins: an incremental update after cairo's document that gives its catalog
// /ViewerPreferences << /PrintScaling /None >> (a key of PDF 1.6, so the catalog says
// /Version /1.6). A document of another shape than cairo's stays as it is.
std::string unscaled(std::string pdf) {
    const size_t trailerAt = pdf.rfind("trailer"), startxrefAt = pdf.rfind("startxref");
    if (trailerAt == std::string::npos || startxrefAt == std::string::npos || startxrefAt < trailerAt) return pdf;
    const std::string trailer = dictionaryAt(pdf, trailerAt);
    const size_t rootAt = trailer.find("/Root");
    const long previous = std::strtol(pdf.c_str() + startxrefAt + 9, nullptr, 10);
    if (trailer.empty() || rootAt == std::string::npos || trailer.find("/Prev") != std::string::npos || previous <= 0)
        return pdf;
    const int root = std::atoi(trailer.c_str() + rootAt + 5);
    const size_t objectAt = pdf.find("\n" + std::to_string(root) + " 0 obj");
    const std::string catalog = objectAt == std::string::npos ? std::string() : dictionaryAt(pdf, objectAt);
    if (catalog.empty() || catalog.find("/ViewerPreferences") != std::string::npos) return pdf;

    if (pdf.back() != '\n') pdf += '\n';
    const size_t updatedAt = pdf.size();
    pdf += std::to_string(root) + " 0 obj\n" + catalog.substr(0, catalog.size() - 2) +
           "/ViewerPreferences << /PrintScaling /None >> /Version /1.6 >>\nendobj\n";
    const size_t xrefAt = pdf.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", updatedAt);
    pdf += "xref\n" + std::to_string(root) + " 1\n" + entry + "trailer\n" + trailer.substr(0, trailer.size() - 2) +
           "/Prev " + std::to_string(previous) + " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

double proportionalWidth(char32_t ch, int mode) {
    static cairo_scaled_font_t* fonts[2] = {nullptr, nullptr};
    cairo_scaled_font_t*& sf = fonts[bold(mode) ? 1 : 0];
    if (!sf) sf = scaledFont(dejavuFace(false, bold(mode)), proportionalEmPt, proportionalEmPt);
    return glyphAdvancePt(sf, ch) / pointsPerUnit;
}

std::string jobToPdf(std::string_view job) {
    const Pages pages = pagesOf(job);
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &pdf, pageWidthPt, pageHeightPt);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Adresse");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "kreditor");
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < pages.count; ++page) {
        drawPage(cr, pages, page);
        cairo_show_page(cr);
    }
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool finished = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok && finished ? unscaled(std::move(pdf)) : std::string();
}

bool jobToPng(std::string_view job, const std::string& path, double dpi, double heightPt) {
    const Pages pages = pagesOf(job);
    const double scale = dpi / 72;
    const double height = heightPt > 0 ? heightPt : pages.count * pageHeightPt;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                                          static_cast<int>(std::lround(pageWidthPt * scale)),
                                                          static_cast<int>(std::lround(height * scale)));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    for (int page = 0; page < pages.count && page * pageHeightPt < height; ++page) {
        if (page > 0) {  // the edge between two sheets
            cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
            cairo_rectangle(cr, 0, page * pageHeightPt - 0.5, pageWidthPt, 1);
            cairo_fill(cr);
        }
        cairo_save(cr);
        cairo_translate(cr, 0, page * pageHeightPt);
        drawPage(cr, pages, page);
        cairo_restore(cr);
    }
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS &&
                    cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace kr
