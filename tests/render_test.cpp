#include <gtest/gtest.h>

#include "console/render.h"

using kr::ColourDepth;
using kr::TermStyle;

namespace {

// The attribute the screen model stores for colours as the program sets them (foreground + 16 blinks).
uint8_t attr(int fg, int bg, bool blink = false) {
    kr::Screen s;
    s.setColours(fg + (blink ? 16 : 0), bg);
    return s.attribute();
}

}  // namespace

TEST(Render, PaletteSwapsRedAndBlueBits) {
    // PC order: black blue green cyan red magenta brown grey; the terminal's: black red green yellow blue ...
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(kr::pcToAnsi(pc), ansi[pc]) << "PC colour " << pc;
}

TEST(Render, NearestXterm256OfEachVgaColour) {
    // Worked out by hand from the cube levels 0 95 135 175 215 255 and the grey ramp 8 + 10n.
    const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(kr::nearestXterm256(kr::vgaColour(pc)), expected[pc]) << "PC colour " << pc;
}

TEST(Render, StyleOfTheAttributesInUse) {
    struct Case {
        uint8_t attr;
        ColourDepth depth;
        TermStyle style;
    };
    const Case cases[] = {
        // 15 on 1: titles and field texts
        {attr(15, 1), ColourDepth::Sixteen, {15, 4}},
        {attr(15, 1), ColourDepth::Eight, {7, 4, true}},
        {attr(15, 1), ColourDepth::Xterm256, {231, 19}},
        {attr(15, 1), ColourDepth::Direct, {0xFFFFFF, 0x0001AA}},
        {attr(15, 1), ColourDepth::None, {-1, -1, true}},
        // 7 on 1: frame and labels
        {attr(7, 1), ColourDepth::Eight, {7, 4}},
        {attr(7, 1), ColourDepth::None, {}},
        // 15 on 11: list window, background shown modulo 8 as cyan
        {attr(15, 11), ColourDepth::Sixteen, {15, 6}},
        {attr(15, 11), ColourDepth::Eight, {7, 6, true}},
        {attr(15, 11), ColourDepth::None, {-1, -1, true}},
        // 0 on 7: the selected list line
        {attr(0, 7), ColourDepth::Sixteen, {0, 7}},
        {attr(0, 7), ColourDepth::Xterm256, {16, 248}},
        {attr(0, 7), ColourDepth::Direct, {0x000100, 0xAAAAAA}},
        {attr(0, 7), ColourDepth::None, {-1, -1, false, false, true}},
        // 0 on 0: the overflow marker stays unseen without colours too
        {attr(0, 0), ColourDepth::None, {-1, -1, false, false, false, true}},
        {attr(0, 0), ColourDepth::Eight, {0, 0}},
        // brown and blinking yellow on red
        {attr(6, 0), ColourDepth::Sixteen, {3, 0}},
        {attr(6, 0), ColourDepth::Direct, {0xAA5500, 0x000100}},
        {attr(14, 4, true), ColourDepth::Sixteen, {11, 1, false, true}},
        {attr(14, 4, true), ColourDepth::Eight, {3, 1, true, true}},
        {attr(14, 4, true), ColourDepth::None, {-1, -1, true, true}},
    };
    for (const Case& c : cases) {
        TermStyle s = kr::styleFor(c.attr, c.depth);
        EXPECT_EQ(s, c.style) << "attribute " << int(c.attr) << " depth " << int(c.depth) << ": got fg " << s.fg
                              << " bg " << s.bg << " bold " << s.bold << " blink " << s.blink << " reverse "
                              << s.reverse << " hidden " << s.hidden;
    }
}

TEST(Render, NoByteIsDrawnAsAControlCharacter) {
    for (bool unicode : {true, false}) {
        for (int b = 0; b < 256; ++b) {
            char32_t g = kr::glyphFor(static_cast<uint8_t>(b), unicode);
            EXPECT_GE(g, U' ') << "byte " << b;
            EXPECT_FALSE(g >= 0x7F && g < 0xA0) << "byte " << b;
            if (!unicode) {
                EXPECT_LT(g, 0x7F) << "byte " << b;
            }
        }
    }
}

TEST(Render, GlyphsForFramesAndUmlauts) {
    struct Case {
        uint8_t code;
        char32_t unicode, ascii;
    };
    const Case cases[] = {
        {0, U' ', U' '},         {'A', U'A', U'A'},       {1, U'\u263A', U'*'},    {127, U'\u2302', U'*'},
        {205, U'\u2550', U'='},  {186, U'\u2551', U'|'},  {201, U'\u2554', U'+'},  {188, U'\u255D', U'+'},
        {142, U'\u00C4', U'A'},  {153, U'\u00D6', U'O'},  {154, U'\u00DC', U'U'},  {225, U'\u00DF', U'B'},
        {132, U'\u00E4', U'a'},  {148, U'\u00F6', U'o'},  {129, U'\u00FC', U'u'},  {219, U'\u2588', U'#'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kr::glyphFor(c.code, true), c.unicode) << "byte " << int(c.code);
        EXPECT_EQ(kr::glyphFor(c.code, false), c.ascii) << "byte " << int(c.code);
    }
}

TEST(Render, CursorShape) {
    EXPECT_EQ(kr::cursorShapeFor(0), 2);
    EXPECT_EQ(kr::cursorShapeFor(4), 2);
    EXPECT_EQ(kr::cursorShapeFor(5), 4);
    EXPECT_EQ(kr::cursorShapeFor(6), 4);
}

TEST(Render, DiffSendsOnlyWhatChanged) {
    kr::Screen model;
    kr::ShownScreen shown;
    EXPECT_EQ(kr::changedCells(model, shown).size(), 25u * 80u);  // first frame: everything
    EXPECT_TRUE(kr::changedCells(model, shown).empty());         // nothing changed: nothing sent

    model.setCell(2, 3, kr::Cell{'x', 7});
    model.setCell(25, 80, kr::Cell{32, 0x1F});  // same character, new colour
    std::vector<int> changed = kr::changedCells(model, shown);
    EXPECT_EQ(changed, (std::vector<int>{1 * 80 + 2, 24 * 80 + 79}));
    EXPECT_TRUE(kr::changedCells(model, shown).empty());

    model.setCell(2, 3, kr::Cell{'x', 7});  // written again, unchanged
    EXPECT_TRUE(kr::changedCells(model, shown).empty());

    shown.valid = false;  // the terminal lost its contents (resize): everything again
    EXPECT_EQ(kr::changedCells(model, shown).size(), 25u * 80u);
}
