/*
 * Checks how the screen model is turned into what a terminal shows: colours and styles per colour
 * depth, characters for PC bytes, the notice for a small window, and the list of cells to send.
 * Most tests compare a function's result with a table worked out by hand and need no terminal. The
 * last ones build a terminal description, hand it to ncurses through the TERMINFO variable and
 * read it back with the library's own lookups, so a wrong byte layout shows as a wrong or missing
 * capability. They change the process environment and the current terminal, which the fixture puts
 * back after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <curses.h>
#include <term.h>

#include "console/terminal/render.h"
#include "console/terminal/termdescription.h"

using kr::ColourDepth;
using kr::TermStyle;

namespace {

// The attribute the screen model stores for colours as the program sets them (foreground + 16 blinks).
uint8_t attr(int fg, int bg, bool blink = false) {
    // The byte comes from a real Screen, so these tests follow its packing. Yellow 14 blinking on
    // 4 is set as 30 on 4 and comes back as 0x80 + 0x40 + 0x0E = 0xCE.
    kr::Screen s;
    s.setColours(fg + (blink ? 16 : 0), bg);
    return s.attribute();
}

}  // namespace

TEST(Render, PaletteSwapsRedAndBlueBits) {
    // PC order: black blue green cyan red magenta brown grey; the terminal's: black red green yellow blue ...
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // Bits 0 and 2 change places and bit 3, the brightness, stays. Brown 6 (110) becomes 3 (011)
    // and bright blue 9 (1001) becomes 12 (1100), while 2, 5 and 7 map to themselves.
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(kr::pcToAnsi(pc), ansi[pc]) << "PC colour " << pc;
}

TEST(Render, NearestXterm256OfEachVgaColour) {
    // Worked out by hand from the cube levels 0 95 135 175 215 255 and the grey ramp 8 + 10n.
    const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    // Brown (170, 85, 0) is nearest to the levels 175, 95 and 0, that is steps 3, 1 and 0 of the
    // cube: 16 + 3*36 + 1*6 + 0 = 130. Grey 170 is closer to the ramp's 168 than to the cube's
    // 175, so it gives 232 + 16 = 248.
    for (int pc = 0; pc < 16; ++pc)
        EXPECT_EQ(kr::nearestXterm256(kr::vgaColour(pc)), expected[pc]) << "PC colour " << pc;
}

TEST(Render, DirectColourIsTheExactVgaColour) {
    // The VGA palette: 0xAA for a set bit, 0x55 more for the bright ones, brown's green halved.
    const int rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                         0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int pc = 0; pc < 16; ++pc) {
        // The background is cut to pc & 7 because the attribute has three bits for it; the top bit
        // means blinking.
        TermStyle s = kr::styleFor(attr(pc, pc & 7), ColourDepth::Direct);
        EXPECT_EQ(s.fg, rgb[pc]) << "foreground " << pc;
        EXPECT_EQ(s.bg, rgb[pc & 7]) << "background " << (pc & 7);
        // Bright colours have their own RGB value here, so bold would brighten them a second time.
        EXPECT_FALSE(s.bold) << pc;
    }
}

TEST(Render, DirectColourGoesOutAsRgbInTheSemicolonForm) {
    struct Case {
        int rgb;
        const char* rgbText;
    };
    // The values are chosen to expose a wrong split: 0x010203 has three different parts, 0xFE00FF
    // has a zero in the middle that must still be printed, and 0 must go out as RGB and not as a
    // palette number.
    const Case cases[] = {
        {0xAA5500, "170;85;0"},    {0x0000AA, "0;0;170"}, {0x000000, "0;0;0"},
        {0xFFFFFF, "255;255;255"}, {0x010203, "1;2;3"},   {0xFE00FF, "254;0;255"},
    };
    for (const Case& c : cases) {
        // The text tiparm returns lies in a buffer that its next call may overwrite, so the
        // foreground is checked before the background is asked for.
        const char* fg = tiparm(kr::DirectForeground, c.rgb);
        ASSERT_NE(fg, nullptr);
        EXPECT_EQ(std::string(fg), std::string("\x1b[38;2;") + c.rgbText + "m") << std::hex << c.rgb;
        const char* bg = tiparm(kr::DirectBackground, c.rgb);
        ASSERT_NE(bg, nullptr);
        EXPECT_EQ(std::string(bg), std::string("\x1b[48;2;") + c.rgbText + "m") << std::hex << c.rgb;
    }
}

TEST(Render, StyleOfTheAttributesInUse) {
    struct Case {
        uint8_t attr;
        ColourDepth depth;
        TermStyle style;
    };
    // The style values are foreground, background, bold, blink, reverse and hidden, with -1 for no
    // colour. With eight colours a bright foreground becomes its dark one plus bold: 14 maps to
    // 11, which goes out as 3 and bold. Without colours the brightness is again bold, dark on
    // light becomes reverse, and black on black becomes hidden, since it would otherwise turn
    // readable.
    const Case cases[] = {
        // 15 on 1: titles and field texts
        {attr(15, 1), ColourDepth::Sixteen, {15, 4}},
        {attr(15, 1), ColourDepth::Eight, {7, 4, true}},
        {attr(15, 1), ColourDepth::Xterm256, {231, 19}},
        {attr(15, 1), ColourDepth::Direct, {0xFFFFFF, 0x0000AA}},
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
        {attr(0, 7), ColourDepth::Direct, {0x000000, 0xAAAAAA}},
        {attr(0, 7), ColourDepth::None, {-1, -1, false, false, true}},
        // 0 on 0: the overflow marker stays unseen without colours too
        {attr(0, 0), ColourDepth::None, {-1, -1, false, false, false, true}},
        {attr(0, 0), ColourDepth::Eight, {0, 0}},
        // brown and blinking yellow on red
        {attr(6, 0), ColourDepth::Sixteen, {3, 0}},
        {attr(6, 0), ColourDepth::Direct, {0xAA5500, 0x000000}},
        {attr(14, 4, true), ColourDepth::Sixteen, {11, 1, false, true}},
        {attr(14, 4, true), ColourDepth::Eight, {3, 1, true, true}},
        {attr(14, 4, true), ColourDepth::None, {-1, -1, true, true}},
    };
    for (const Case& c : cases) {
        TermStyle s = kr::styleFor(c.attr, c.depth);
        // The whole style is compared at once, so the message spells out the fields to show which
        // one differs.
        EXPECT_EQ(s, c.style) << "attribute " << int(c.attr) << " depth " << int(c.depth) << ": got fg " << s.fg
                              << " bg " << s.bg << " bold " << s.bold << " blink " << s.blink << " reverse "
                              << s.reverse << " hidden " << s.hidden;
    }
}

namespace {
// What a terminal's charset has: everything (UTF-8), Latin-1, plain ASCII.
bool showsAll(char32_t) { return true; }
// The range starts at 0xA0 because Latin-1 has control codes from 0x80 to 0x9F.
bool showsLatin1(char32_t c) { return c >= 0xA0 && c <= 0xFF; }
// This says no even to plain letters, yet the tables below expect 'A' for 'A'. ASCII characters
// must therefore come out whatever the callback answers.
bool showsAscii(char32_t) { return false; }
}  // namespace

TEST(Render, NoByteIsDrawnAsAControlCharacter) {
    for (auto shows : {showsAll, showsLatin1, showsAscii}) {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int b = 0; b < 256; ++b) {
            char32_t g = kr::glyphFor(static_cast<uint8_t>(b), shows);
            EXPECT_GE(g, U' ') << "byte " << b;
            // 0x7F is delete and 0x80 to 0x9F are the C1 controls. A terminal could obey them
            // instead of drawing them, which would upset the cursor position the program counts
            // on.
            EXPECT_FALSE(g >= 0x7F && g < 0xA0) << "byte " << b;
            // The functions are compared by address, to apply the stricter limit to the plain
            // ASCII terminal alone.
            if (shows == showsAscii) {
                EXPECT_LT(g, 0x7F) << "byte " << b;
            }
        }
    }
}

TEST(Render, GlyphsForFramesAndUmlauts) {
    struct Case {
        uint8_t code;
        char32_t unicode, latin1, ascii;
    };
    const Case cases[] = {
        {0, U' ', U' ', U' '},
        {'A', U'A', U'A', U'A'},
        {1, U'\u263A', U'*', U'*'},
        {127, U'\u2302', U'*', U'*'},
        {205, U'\u2550', U'=', U'='},
        {186, U'\u2551', U'|', U'|'},
        {201, U'\u2554', U'+', U'+'},
        {188, U'\u255D', U'+', U'+'},
        {142, U'\u00C4', U'\u00C4', U'A'},
        {153, U'\u00D6', U'\u00D6', U'O'},
        {154, U'\u00DC', U'\u00DC', U'U'},
        {225, U'\u00DF', U'\u00DF', U'B'},
        {132, U'\u00E4', U'\u00E4', U'a'},
        {148, U'\u00F6', U'\u00F6', U'o'},
        {129, U'\u00FC', U'\u00FC', U'u'},
        {130, U'\u00E9', U'\u00E9', U'e'},
        {248, U'\u00B0', U'\u00B0', U'o'},
        {158, U'\u20A7', U'P', U'P'},
        {219, U'\u2588', U'#', U'#'},
        {177, U'\u2592', U':', U':'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kr::glyphFor(c.code, showsAll), c.unicode) << "byte " << int(c.code);
        EXPECT_EQ(kr::glyphFor(c.code, showsLatin1), c.latin1) << "byte " << int(c.code);
        EXPECT_EQ(kr::glyphFor(c.code, showsAscii), c.ascii) << "byte " << int(c.code);
    }
}

// The list window marks its position with byte 219 on a track of byte 177. If both fell back to
// the same character, the position could not be seen.
TEST(Render, ScrollBarThumbStandsOutFromItsTrack) {
    for (auto shows : {showsAll, showsLatin1, showsAscii})
        EXPECT_NE(kr::glyphFor(219, shows), kr::glyphFor(177, shows));
}

TEST(Render, NoticeFillsTheWidthItHas) {
    // The octal escapes are the PC bytes 148 and 225, one column each. The sentence is 74 columns
    // wide and the next one 28, so both fit on one line from 74 + 1 + 28 = 103 on.
    const std::string ask = "Das Fenster ist zu klein. Bitte auf mindestens 80 x 23 Zeichen vergr\224\341ern.";
    const std::string out = "Strg+C beendet das Programm.";
    struct Case {
        int width;
        std::vector<std::string> expected;
    };
    // Width 103 is the tightest fit for one line, and at 74 each sentence has its own. At 20 the
    // second sentence still begins a new line. At 6 longer words are cut, and "80 x 23" is cut as
    // one word, after six characters, not parted at its blanks. Width 0 must end with no lines at
    // all.
    const Case cases[] = {
        {200, {ask + " " + out}},
        {103, {ask + " " + out}},
        {74, {ask, out}},
        {20,
         {"Das Fenster ist zu", "klein. Bitte auf", "mindestens 80 x 23", "Zeichen vergr\224\341ern.",
          "Strg+C beendet das", "Programm."}},
        {6, {"Das", "Fenste", "r ist", "zu",        "klein.",   "Bitte",  "auf",    "mindes", "tens",   "80 x 2",
             "3",   "Zeiche", "n",     "vergr\224", "\341ern.", "Strg+C", "beende", "t das",  "Progra", "mm."}},
        {0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(kr::noticeLines(c.width), c.expected) << "width " << c.width;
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
    // The call also notes in shown what it reported, which is why the same call right after it
    // finds nothing.
    EXPECT_EQ(kr::changedCells(model, shown).size(), 25u * 80u);  // first frame: everything
    EXPECT_TRUE(kr::changedCells(model, shown).empty());          // nothing changed: nothing sent

    model.setCell(2, 3, kr::Cell{'x', 7});
    model.setCell(25, 80, kr::Cell{32, 0x1F});  // same character, new colour
    std::vector<int> changed = kr::changedCells(model, shown);
    // The model counts rows and columns from 1, the result counts cells from 0. Row 2, column 3 is
    // 80 + 2 = 82 and the last cell is 1999; they come in screen order.
    EXPECT_EQ(changed, (std::vector<int>{1 * 80 + 2, 24 * 80 + 79}));
    EXPECT_TRUE(kr::changedCells(model, shown).empty());

    model.setCell(2, 3, kr::Cell{'x', 7});  // written again, unchanged
    EXPECT_TRUE(kr::changedCells(model, shown).empty());

    shown.valid = false;  // the terminal lost its contents (resize): everything again
    EXPECT_EQ(kr::changedCells(model, shown).size(), 25u * 80u);
}

namespace {

// A terminal description ncurses loads from a TERMINFO value, for the length of a test.
class LoadedDescription : public ::testing::Test {
protected:
    void TearDown() override {
        // This runs after a failed assertion too, so a terminal left by setupterm does not reach
        // the next test.
        if (cur_term) del_curterm(cur_term);
        // An empty saved_ means the variable was not set, which is different from set to an empty
        // text, so it is removed again.
        if (saved_)
            setenv("TERMINFO", saved_->c_str(), 1);
        else
            unsetenv("TERMINFO");
    }
    bool load(const std::string& value, const char* name) {
        // The old value is noted before it is overwritten. A second load in the same test would
        // note the test's own value, so each test loads once.
        if (const char* was = std::getenv("TERMINFO")) saved_ = was;
        setenv("TERMINFO", value.c_str(), 1);
        // With a place for the status setupterm returns an error; with a null pointer it would end
        // the whole test program.
        int status = 0;
        return setupterm(name, 2, &status) == OK;
    }
    static std::optional<std::string> str(const char* cap) {
        const char* s = tigetstr(const_cast<char*>(cap));
        // tigetstr answers null for an absent string and -1 for a name that is no string
        // capability. Both become nullopt here, and the -1 must be caught before it is read as
        // text.
        if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::nullopt;
        return std::string(s);
    }
    static int num(const char* cap) { return tigetnum(const_cast<char*>(cap)); }
    static int flag(const char* cap) { return tigetflag(const_cast<char*>(cap)); }

private:
    std::optional<std::string> saved_;
};

// A small description with capabilities of every kind, standard and extended.
kr::TermDescription sample() {
    // The standard capabilities have no names here: their position in the vector is their place in
    // terminfo's fixed order. Inserting one in the middle would shift all that follow. Strings not
    // filled in after the resize stay absent.
    kr::TermDescription d;
    d.names = "kr-test|kreditor test terminal";
    d.booleans = {false, true, false, false, true};  // am, xenl
    d.numbers = {80, 8, 24};                         // cols, it, lines
    d.strings.resize(11);
    d.strings[5] = "\x1b[H\x1b[2J";         // clear
    d.strings[10] = "\x1b[%i%p1%d;%p2%dH";  // cup
    d.extBooleans = {{"AX", true}, {"XT", false}};
    d.extNumbers = {{"U8", 1}};
    d.extStrings = {{"Ss", "\x1b[%p1%d q"}, {"Cr", std::nullopt}, {"kLFT5", "\x1b[1;5D"}};
    return d;
}

}  // namespace

TEST_F(LoadedDescription, DirectColourDescriptionKeepsEverythingElse) {
    kr::TermDescription d = sample();
    kr::giveDirectColour(d);
    std::string value = kr::terminfoValue(d);
    // ncurses takes a value that starts with "hex:" as the description itself and not as a
    // directory.
    ASSERT_EQ(value.rfind("hex:", 0), 0u) << value;
    ASSERT_TRUE(load(value, "kr-test"));

    EXPECT_EQ(num("colors"), 0x1000000);  // beyond 16 bits: the 32-bit number format
    EXPECT_EQ(num("pairs"), 0x10000);
    EXPECT_EQ(flag("RGB"), 1);
    EXPECT_EQ(str("setaf"), std::string(kr::DirectForeground));
    EXPECT_EQ(str("setab"), std::string(kr::DirectBackground));

    EXPECT_EQ(flag("am"), 1);
    EXPECT_EQ(flag("xenl"), 1);
    EXPECT_EQ(flag("bw"), 0);
    EXPECT_EQ(num("cols"), 80);
    EXPECT_EQ(num("it"), 8);
    EXPECT_EQ(str("cup"), "\x1b[%i%p1%d;%p2%dH");
    EXPECT_EQ(str("clear"), "\x1b[H\x1b[2J");
    // bel has position 1 among the strings, which sample leaves empty, so an absent entry must
    // stay absent and not become an empty text.
    EXPECT_EQ(str("bel"), std::nullopt);
    EXPECT_EQ(flag("AX"), 1);
    EXPECT_EQ(flag("XT"), 0);
    EXPECT_EQ(num("U8"), 1);
    EXPECT_EQ(str("Ss"), "\x1b[%p1%d q");
    EXPECT_EQ(str("Cr"), std::nullopt);
    EXPECT_EQ(str("kLFT5"), "\x1b[1;5D");
    // longname gives the part after the last '|' of the names.
    EXPECT_STREQ(longname(), "kreditor test terminal");
}

TEST_F(LoadedDescription, RgbFlagAlreadyThereIsSetNotRepeated) {
    kr::TermDescription d = sample();
    // The flag is there but false, so giveDirectColour has to change it in place. Adding a second
    // entry would make four extended flags instead of three.
    d.extBooleans.emplace_back("RGB", false);
    kr::giveDirectColour(d);
    int rgb = 0;
    for (const auto& [name, value] : d.extBooleans) rgb += name == "RGB" && value;
    EXPECT_EQ(rgb, 1);
    EXPECT_EQ(d.extBooleans.size(), 3u);
    ASSERT_TRUE(load(kr::terminfoValue(d), "kr-test"));
    EXPECT_EQ(flag("RGB"), 1);
}

TEST(Render, DescriptionTooLargeForTheFormatGivesNoValue) {
    kr::TermDescription d = sample();
    // A string stored behind this one would start beyond 32767, the largest offset a signed 16-bit
    // number holds. The expected answer is an empty value, not a cut description.
    d.strings[5] = std::string(40000, 'x');  // string offsets are 16-bit
    EXPECT_EQ(kr::terminfoValue(d), "");
}
