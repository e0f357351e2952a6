/*
 * Turns the PC text screen into terms a terminal understands. One half maps attributes to colours
 * and flags for a colour depth, code bytes to characters, and a model screen to the cells that
 * need redrawing. The other serves direct colour: giveDirectColour edits a terminal description in
 * place, and terminfoValue packs one into ncurses' binary layout and spells it out in hex.
 */
#include "console/render.h"

#include <array>

#include "console/cp437.h"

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
    // Base 6 digits, red first: index 208 gives 192, so digits 5, 2, 0 and colour 0xFF8700. An
    // index below 16 would reach before the table, which is why the search starts at 16.
    return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
}

long distance(uint32_t a, uint32_t b) {
    long d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        long x = static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
        d += x * x;
    }
    return d;
}

// Where in term.h's lists the direct-colour description changes things.
constexpr size_t MaxColors = 13, MaxPairs = 14, SetAForeground = 359, SetABackground = 360;

// ncurses' compiled form: little-endian 16-bit counts and offsets, 32-bit numbers.
class Compiled {
public:
    void byte(int v) { out_.push_back(static_cast<char>(v & 0xFF)); }
    // An absent string's offset of -1 goes out as FF FF.
    void u16(int v) {
        byte(v);
        byte(v >> 8);
    }
    void i32(int v) {
        u16(v & 0xFFFF);
        u16(static_cast<int>(static_cast<unsigned>(v) >> 16));
    }
    void even() {
        if (out_.size() % 2) byte(0);
    }
    void text(const std::string& s) {
        out(s);
        byte(0);
    }
    void out(const std::string& s) { out_.append(s); }
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// A string table and the offsets into it, -1 for an absent string.
struct StringTable {
    std::string table;
    std::vector<int> offsets;
    void add(const std::optional<std::string>& s) {
        // Taken before the append, so it points at the string's first byte: "ab", absent, "c" give
        // 0, -1, 3.
        offsets.push_back(s ? static_cast<int>(table.size()) : -1);
        if (s) table += *s + '\0';
    }
};

}  // namespace

uint32_t vgaColour(int pc) { return vga[pc & 15]; }

// Bit 1 (green) and bit 3 (bright) stay put: 1 becomes 4, 6 becomes 3, 12 becomes 9.
int pcToAnsi(int pc) { return (pc & 8) | (pc & 2) | (pc & 1) << 2 | (pc & 4) >> 2; }

int nearestXterm256(uint32_t rgb) {
    int best = 16;
    // The strict comparison keeps the lowest index on a tie. 0xAAAAAA gives 248, grey level 168 at
    // distance 12, ahead of the cube's level 175 at distance 75.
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
        // Eight colours have no bright half, so the bright bit becomes bold: 12 is sent as colour
        // 1 in bold.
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

char32_t glyphFor(uint8_t code, bool unicode) {
    return unicode ? cp437ToUnicode(code) : static_cast<char32_t>(static_cast<unsigned char>(cp437ToAscii(code)));
}

int cursorShapeFor(int startLine) { return startLine <= 4 ? 2 : 4; }

std::vector<int> changedCells(const Screen& model, ShownScreen& shown) {
    std::vector<int> changed;
    for (int r = 1; r <= Screen::Rows; ++r) {
        for (int c = 1; c <= Screen::Cols; ++c) {
            int i = (r - 1) * Screen::Cols + (c - 1);
            Cell cell = model.cell(r, c);
            if (shown.valid && shown.cells[i] == cell) continue;
            shown.cells[i] = cell;
            changed.push_back(i);
        }
    }
    // Set before anything is drawn: the caller must draw every cell returned, or shown claims what
    // the terminal does not have.
    shown.valid = true;
    return changed;
}

// The parameter is split by division and masking: 0xAA5500 gives 170, then 43605 & 255 = 85, then
// 0.
const char DirectForeground[] = "\x1b[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm";
const char DirectBackground[] = "\x1b[48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm";

void giveDirectColour(TermDescription& d) {
    // A short list is padded with absent entries, so growing it claims no other capability.
    if (d.numbers.size() <= MaxPairs) d.numbers.resize(MaxPairs + 1, -1);
    d.numbers[MaxColors] = 0x1000000;
    d.numbers[MaxPairs] = 0x10000;
    if (d.strings.size() <= SetABackground) d.strings.resize(SetABackground + 1);
    d.strings[SetAForeground] = DirectForeground;
    d.strings[SetABackground] = DirectBackground;
    // A flag already listed is switched on in place, so that no second RGB entry is added.
    for (auto& [name, value] : d.extBooleans) {
        if (name == "RGB") {
            value = true;
            return;
        }
    }
    d.extBooleans.emplace_back("RGB", true);
}

std::string terminfoValue(const TermDescription& d) {
    StringTable standard;
    for (const auto& s : d.strings) standard.add(s);
    // The extended table: the values of the strings, then every extended name.
    StringTable values, names;
    // The names must go in as booleans, numbers, strings, the order the values are written in
    // below, because position alone pairs a name with its value.
    for (const auto& [name, value] : d.extStrings) values.add(value);
    for (const auto& [name, value] : d.extBooleans) names.add(name);
    for (const auto& [name, value] : d.extNumbers) names.add(name);
    for (const auto& [name, value] : d.extStrings) names.add(name);
    int presentValues = 0;
    for (int o : values.offsets) presentValues += o >= 0;
    // Offsets are signed 16-bit numbers, so a table beyond 32767 bytes could not be addressed.
    if (standard.table.size() > 0x7FFF || values.table.size() + names.table.size() > 0x7FFF) return {};

    Compiled c;
    c.u16(01036);  // the format with 32-bit numbers
    c.u16(static_cast<int>(d.names.size() + 1));
    c.u16(static_cast<int>(d.booleans.size()));
    c.u16(static_cast<int>(d.numbers.size()));
    c.u16(static_cast<int>(d.strings.size()));
    c.u16(static_cast<int>(standard.table.size()));
    c.text(d.names);
    for (bool b : d.booleans) c.byte(b);
    // Names and booleans may total an odd number of bytes; the numbers must start on an even one.
    c.even();
    for (int n : d.numbers) c.i32(n);
    for (int o : standard.offsets) c.u16(o);
    c.out(standard.table);
    c.even();

    c.u16(static_cast<int>(d.extBooleans.size()));
    c.u16(static_cast<int>(d.extNumbers.size()));
    c.u16(static_cast<int>(d.extStrings.size()));
    c.u16(presentValues + static_cast<int>(names.offsets.size()));
    c.u16(static_cast<int>(values.table.size() + names.table.size()));
    for (const auto& [name, value] : d.extBooleans) c.byte(value);
    c.even();
    for (const auto& [name, value] : d.extNumbers) c.i32(value);
    for (int o : values.offsets) c.u16(o);
    for (int o : names.offsets) c.u16(o);  // from the first name on
    c.out(values.table);
    c.out(names.table);
    if (c.bytes().size() > 32768) return {};

    static constexpr char digit[] = "0123456789ABCDEF";
    std::string hex = "hex:";
    // Unsigned, so that b >> 4 stays within 0-15 for bytes above 127. The value begins hex:1E02,
    // the octal 01036 with its low byte first.
    for (unsigned char b : c.bytes()) {
        hex += digit[b >> 4];
        hex += digit[b & 15];
    }
    return hex;
}

}  // namespace kr
