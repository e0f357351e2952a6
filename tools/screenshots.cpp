// Draws the program's screens as PNG pictures for the documentation: the program runs
// on the headless console over a copy of a drive (the demo drive), a fixed key script
// leads it through a search, the pick list, a shown creditor, its print-out, editing and
// a store, and at each stop the 25 x 80 cells are drawn with the VGA colours and DejaVu
// Sans Mono, or the printed page as the PDF printer forms draw it.
//
//     kreditor_screens DRIVE OUTDIR
//
// The drive itself is not changed: the program stores into the copy.
#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/headless.h"
#include "console/terminal/render.h"
#include "forms/keycode.h"
#include "platform/recordfile.h"
#include "printing/module/page/fonts.h"
#include "printing/module/page/page.h"
#include "shell/startup.h"
#include "text/cp437.h"

namespace fs = std::filesystem;

namespace {

constexpr int CellWidth = 10, CellHeight = 20;  // pixels; the picture is 800 x 500

void setColour(cairo_t* cr, int pc) {
    const uint32_t rgb = kr::vgaColour(pc);
    cairo_set_source_rgb(cr, (rgb >> 16 & 255) / 255.0, (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0);
}

void fillCell(cairo_t* cr, int row, int col, int pc, double top = 0, double height = CellHeight) {
    setColour(cr, pc);
    cairo_rectangle(cr, (col - 1) * CellWidth, (row - 1) * CellHeight + top, CellWidth, height);
    cairo_fill(cr);
}

// Draws the screen model into a PNG file; false if it could not be written.
bool drawScreen(const kr::Screen& screen, const fs::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kr::Screen::Cols * CellWidth,
                                                          kr::Screen::Rows * CellHeight);
    cairo_t* cr = cairo_create(surface);

    // The face scaled so that its line height fills a cell and its advance a cell's width:
    // the line and block characters then join their neighbours.
    // The printer renderer's monospaced face, measured by its own metrics, not rounded ones.
    cairo_set_font_face(cr, kr::dejavuFace(true, false));
    kr::useUnhintedFonts(cr);
    cairo_set_font_size(cr, 1.0);
    cairo_font_extents_t unit;
    cairo_font_extents(cr, &unit);
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, CellWidth / unit.max_x_advance, CellHeight / (unit.ascent + unit.descent));
    cairo_set_font_matrix(cr, &scale);
    const double baseline = unit.ascent * CellHeight / (unit.ascent + unit.descent);

    for (int row = 1; row <= kr::Screen::Rows; ++row) {
        for (int col = 1; col <= kr::Screen::Cols; ++col) {
            const kr::Cell c = screen.cell(row, col);
            fillCell(cr, row, col, c.attr >> 4 & 7);  // blink is shown steady
            const std::string glyph = kr::cp437ToUtf8(std::string(1, static_cast<char>(c.ch)));
            if (glyph == " ") continue;
            setColour(cr, c.attr & 15);
            cairo_move_to(cr, (col - 1) * CellWidth, (row - 1) * CellHeight + baseline);
            cairo_show_text(cr, glyph.c_str());
        }
    }
    // The cursor as the terminal shows it: a block for a start scan line up to 4, else a line.
    if (screen.cursorVisible()) {
        const int row = screen.cursorRow(), col = screen.cursorCol();
        const int fg = screen.cell(row, col).attr & 15;
        if (screen.cursorStart() <= 4)
            fillCell(cr, row, col, fg);
        else
            fillCell(cr, row, col, fg, CellHeight - 3, 2);
    }

    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// One stop of the tour: the keys that lead to it, then the picture taken there: of the
// screen, or of the page the printer made of what it was sent.
struct Stop {
    std::vector<kr::Keystroke> keys;
    const char* picture;
    bool printout = false;
};

kr::Keystroke key(char c) { return kr::Keystroke(1, c); }
std::vector<kr::Keystroke> typed(const std::string& text) {
    std::vector<kr::Keystroke> keys;
    for (char c : text) keys.push_back(key(c));
    return keys;
}

const kr::Keystroke Enter = key(kr::codeEnter), Down = kr::extendedKey(kr::scanDown),
                    CtrlF3 = kr::extendedKey(kr::scanCtrlF3);

std::vector<Stop> tour() {
    std::vector<Stop> stops;
    stops.push_back({typed("M"), "screen-search.png"});
    stops.push_back({{Enter, Down, Down}, "screen-list.png"});
    stops.push_back({{Enter}, "screen-creditor.png"});
    stops.push_back({{key('3')}, "printout.png", true});
    std::vector<kr::Keystroke> edit = {key('1'), Enter, CtrlF3};
    for (const kr::Keystroke& k : typed("SONNENSTRA\xe1"
                                        "E 5"))
        edit.push_back(k);  // ß in code page 437
    stops.push_back({edit, "screen-editing.png"});
    std::vector<kr::Keystroke> store(7, Enter);  // street to bank, then the second menu
    store.push_back(key('3'));
    stops.push_back({store, "screen-stored.png"});
    return stops;
}

struct TourDone {};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DRIVE OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1], out = argv[2];
    if (!fs::exists(source / "fibu" / "0124.rel")) {
        std::fprintf(stderr, "%s: no creditor file in %s\n", argv[0], source.c_str());
        return 1;
    }
    const fs::path drive = fs::temp_directory_path() / ("kreditor-screens-" + std::to_string(::getpid()));
    fs::remove_all(drive);
    fs::copy(source, drive, fs::copy_options::recursive);
    fs::create_directories(out);

    kr::HeadlessConsole console;
    const std::vector<Stop> stops = tour();
    size_t next = 0;
    bool ok = true;
    // Each time the program waits with every key taken, it has reached the next stop.
    console.onPoll = [&] {
        if (!console.script.empty()) return;
        if (next > 0) {
            const Stop& stop = stops[next - 1];
            const fs::path file = out / stop.picture;
            // The upper half of the page, down to the fold mark at 105 mm.
            ok = (stop.printout ? kr::jobToPng(console.printed, file.string(), 120, 105 / 25.4 * 72)
                                : drawScreen(console.screen, file)) &&
                 ok;
        }
        if (next == stops.size()) throw TourDone{};
        for (const kr::Keystroke& k : stops[next].keys) console.key(k);
        ++next;
    };
    int status = 0;
    try {
        kr::startUp(console, drive.string());
    } catch (const TourDone&) {
        status = ok ? 0 : 1;
    } catch (...) {
        std::fprintf(stderr, "%s: the program left the tour after %zu of %zu stops\n", argv[0], next, stops.size());
        status = 1;
    }
    kr::closeAllFiles();
    fs::remove_all(drive);
    if (!ok) std::fprintf(stderr, "%s: a picture could not be written to %s\n", argv[0], out.c_str());
    return status;
}
