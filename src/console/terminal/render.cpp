/*
 * Turns PC text-mode data into what a terminal can display: attribute bytes into colours and
 * flags, code page 437 bytes into characters, and a screen model into the list of cells to redraw.
 * An attribute's colours go through the VGA palette to an exact RGB value or a precomputed
 * xterm-256 index, or have their bits reordered for smaller palettes. Nothing here writes to the
 * terminal; what it already shows is remembered in the ShownScreen that the caller keeps and
 * passes in.
 */
#include "console/terminal/render.h"

#include <array>

#include "text/cp437.h"

namespace kr {
namespace {

constexpr uint32_t vga[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The RGB value of xterm-256 index 16-255.
uint32_t xterm256Colour(int index) {
    if (index >= 232) {
        uint32_t v = 8 + 10 * static_cast<uint32_t>(index - 232);
        return v << 16 | v << 8 | v;
    }
    static constexpr uint32_t level[6] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    // The cube index is three base-6 digits, red first: 196 gives i = 180, so levels 5, 0, 0 and
    // 0xFF0000.
    return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
}

long distance(uint32_t a, uint32_t b) {
    long d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // Signed before subtracting, since an unsigned difference would wrap when b's channel is
        // the brighter.
        long x = static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
        d += x * x;
    }
    return d;
}

}  // namespace

uint32_t vgaColour(int pc) { return vga[pc & 15]; }

// Brown, 6 (red 4 + green 2), becomes 3; the intensity bit 8 stays in place.
int pcToAnsi(int pc) { return (pc & 8) | (pc & 2) | (pc & 1) << 2 | (pc & 4) >> 2; }

int nearestXterm256(uint32_t rgb) {
    // Indices 0 to 15 are left out because terminals let users redefine them. On a tie the lower
    // index stays. 0xAAAAAA gives grey 248 (168 per channel), nearer than the cube's 175.
    int best = 16;
    for (int i = 17; i < 256; ++i)
        if (distance(xterm256Colour(i), rgb) < distance(xterm256Colour(best), rgb)) best = i;
    return best;
}

// The 16 PC colours' nearest xterm-256 entries, found once: every drawn cell asks.
static const std::array<int, 16> nearestOfVga = [] {
    std::array<int, 16> table{};
    for (int c = 0; c < 16; ++c) table[c] = nearestXterm256(vga[c]);
    return table;
}();

TermStyle styleFor(uint8_t attr, ColourDepth depth) {
    // Bit 7 is blink, which leaves the background three bits: 0x9E is blinking 14 on 1.
    const int fg = attr & 15, bg = (attr >> 4) & 7;
    TermStyle s;
    s.blink = (attr & 128) != 0;
    switch (depth) {
    case ColourDepth::Direct:
        s.fg = static_cast<int>(vga[fg]);
        s.bg = static_cast<int>(vga[bg]);
        break;
    case ColourDepth::Xterm256:
        s.fg = nearestOfVga[fg];
        s.bg = nearestOfVga[bg];
        break;
    case ColourDepth::Sixteen:
        s.fg = pcToAnsi(fg);
        s.bg = pcToAnsi(bg);
        break;
    case ColourDepth::Eight:
        s.fg = pcToAnsi(fg & 7);
        s.bg = pcToAnsi(bg);
        s.bold = fg >= 8;
        break;
    case ColourDepth::None:
        // Light grey behind the text is the highlight (the selected list line): reverse
        // keeps it visible. Bright text stays bright; same-on-same stays unseen.
        s.reverse = bg == 7;
        s.bold = fg >= 8;
        s.hidden = fg == bg;
        break;
    }
    return s;
}

char32_t glyphFor(uint8_t code, const std::function<bool(char32_t)>& shows) {
    const char32_t glyph = cp437ToUnicode(code);
    if (glyph < 0x7F || shows(glyph)) return glyph;
    return static_cast<unsigned char>(cp437ToAscii(code));
}

std::vector<std::string> noticeLines(int width) {
    // The size stays on one line.
    static const char* const words[] = {
        "Das",     "Fenster",           "ist",    "zu",      "klein.", "Bitte",    "auf", "mindestens", "80 x 23",
        "Zeichen", "vergr\224\341ern.", "Strg+C", "beendet", "das",    "Programm."};
    std::vector<std::string> lines;
    // At width 0 the cutting loop below would erase nothing and never end.
    if (width < 1) return lines;
    std::string line;
    for (std::string word : words) {
        if (!line.empty() && line.size() + 1 + word.size() <= static_cast<size_t>(width)) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        for (; word.size() > static_cast<size_t>(width); word.erase(0, static_cast<size_t>(width)))
            lines.push_back(word.substr(0, static_cast<size_t>(width)));
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int cursorShapeFor(int startLine) { return startLine <= 4 ? 2 : 4; }

std::vector<int> changedCells(const Screen& model, ShownScreen& shown) {
    std::vector<int> changed;
    for (int r = 1; r <= Screen::Rows; ++r) {
        for (int c = 1; c <= Screen::Cols; ++c) {
            int i = (r - 1) * Screen::Cols + (c - 1);
            Cell cell = model.cell(r, c);
            if (shown.valid && shown.cells[i] == cell) continue;
            // A cell counts as shown once it is listed, so the caller must draw the whole result:
            // the next call reports only later changes.
            shown.cells[i] = cell;
            changed.push_back(i);
        }
    }
    shown.valid = true;
    return changed;
}

}  // namespace kr
