// The program's first screen as a terminal shows it, on several terminal types, and
// the refusals to start without a usable terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "harness.h"

namespace e2e {
namespace {

struct Labelled {
    int row;
    const char* label;
};
const Labelled kLabels[] = {
    {6, "EMPFÄNGER...:"},  {8, "STRASSE.....:"},  {10, "STADT.......:"}, {12, "KUNDENNUMMER:"},
    {14, "TELEFON.....:"}, {17, "KONTO.......:"}, {19, "BANKLEITZAHL:"}, {21, "BANK........:"},
};

// The search screen on a 256-colour terminal. Legend: f frame and labels (7 on 1),
// t title and texts (15 on 1), b banners (15 on 11, whose background shows as 3).
const Picture kSearchScreen{R"(
════════════════════════════════════════════════════════════════════════════════
  *** D W K            K R E D I T O R - A D R E S S E N             D W K ***
════════════════════════════════════════════════════════════════════════════════


 EMPFÄNGER...:

 STRASSE.....:

 STADT.......:

 KUNDENNUMMER:

 TELEFON.....:


 KONTO.......:

 BANKLEITZAHL:

 BANK........:

════════════════════════════════════════════════════════════════════════════════

════════════════════════════════════════════════════════════════════════════════
)",
                            R"(
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
fbbbbbbbbbbbttttttttttttttttttttttttttttttttttttttttttttttttttttttffbbbbbbbbbbbf
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffftttffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttf
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
)",
                            {{'f', 7, 1}, {'t', 15, 1}, {'b', 15, 3}}};

class FirstScreen : public ::testing::Test {
protected:
    TempDrive drive;
    void SetUp() override {
        drive.writeCreditors({sampleCreditor()});
        drive.makePrinter();
    }
};

// The colours of a cell as PC colours, for messages.
std::string colours(const Cell& c) {
    return std::to_string(c.fgPc()) + " on " + std::to_string(c.bgPc()) + " (" + toString(c.fg) + " on " +
           toString(c.bg) + (c.bold ? ", bold" : "") + ")";
}

TEST_F(FirstScreen, FrameBannersTitleAndLabelsInTheirColours) {
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    // Every cell: the double lines and labels in 7 on 1, the banners in 15 on 11 (shown
    // as bright white on cyan), the title and the search field in 15 on 1, and row 24
    // blank: the date start-up wrote there is gone once the search screen has its frame.
    expectScreen(t, kSearchScreen);

    // Full screen on the alternate screen; the cursor waits in the search field.
    EXPECT_TRUE(t.altScreen());
    EXPECT_EQ(t.cursorRow(), 6);
    EXPECT_EQ(t.cursorCol(), 16);
    EXPECT_TRUE(t.cursorVisible());
    // The field editor's cursor starts on scan line 8: an underline. Its shape may come
    // in a later read than the screen.
    EXPECT_TRUE(t.waitFor([&] { return t.cursorShape() == CursorShape::Underline; }, "an underline cursor"));
}

TEST_F(FirstScreen, FirstMenuAfterChoosingACreditor) {
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t, "mü"));

    // Typed in lower case, searched in upper case.
    EXPECT_TRUE(t.rowContains(6, "MÜLLER BÜROBEDARF GMBH", 16)) << t.rowText(6);
    EXPECT_TRUE(t.rowContains(8, "KÖNIGSTRASSE 12", 16)) << t.rowText(8);
    EXPECT_TRUE(t.rowContains(21, "LANDESBANK BADEN-WÜRTTEMBERG", 16)) << t.rowText(21);

    // Row 24: the menu from column 14, Ä at 18 and Ü at 50, in 15 on 1.
    EXPECT_EQ(t.text(24, 1, 13), std::string(13, ' '));
    EXPECT_EQ(t.cell(24, 18).text, "Ä");
    EXPECT_EQ(t.cell(24, 50).text, "Ü");
    for (int col : {14, 18, 50, 65}) {
        Cell c = t.cell(24, col);
        EXPECT_TRUE(near(c.fg, vgaColour(15)) && near(c.bg, vgaColour(1)))
            << "row 24 column " << col << ": " << colours(c);
    }
    EXPECT_FALSE(t.cursorVisible());  // the key prompt hides it
}

// --- other terminal types ------------------------------------------------------------

struct TermCase {
    const char* term;
    const char* colorterm;
    enum { Exact, Near, EightColours } colour;
};

std::ostream& operator<<(std::ostream& o, const TermCase& tc) {
    return o << "TERM=" << tc.term << (*tc.colorterm ? std::string(" COLORTERM=") + tc.colorterm : std::string());
}

class OtherTerminals : public ::testing::TestWithParam<TermCase> {};

TEST_P(OtherTerminals, FrameAppearsWithTheRightCharactersAndColours) {
    const TermCase& tc = GetParam();
    TempDrive drive;
    drive.writeCreditors({sampleCreditor()});
    Options o = drive.options();
    o.term = tc.term;
    o.colorterm = tc.colorterm;
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));

    for (int row : {1, 3, 23, 25}) EXPECT_EQ(t.rowText(row), kDoubleLine) << "row " << row;
    EXPECT_EQ(t.text(2, 2, 11), " *** D W K ");
    EXPECT_EQ(t.text(2, 69, 11), " D W K *** ");
    for (auto& l : kLabels) EXPECT_TRUE(t.rowContains(l.row, l.label, 2)) << t.rowText(l.row);

    Cell frame = t.cell(1, 40), banner = t.cell(2, 5), title = t.cell(2, 24);
    switch (tc.colour) {
    case TermCase::Exact:  // direct colour: the VGA colours themselves
        EXPECT_TRUE(frame.fgDirect && frame.bgDirect);
        EXPECT_EQ(frame.fg, vgaColour(7));
        EXPECT_EQ(frame.bg, vgaColour(1));
        EXPECT_EQ(banner.fg, vgaColour(15));
        EXPECT_EQ(banner.bg, vgaColour(3));
        EXPECT_EQ(title.fg, vgaColour(15));
        break;
    case TermCase::Near:
        EXPECT_TRUE(near(frame.fg, vgaColour(7)) && near(frame.bg, vgaColour(1))) << colours(frame);
        EXPECT_TRUE(near(banner.fg, vgaColour(15)) && near(banner.bg, vgaColour(3))) << colours(banner);
        EXPECT_TRUE(near(title.fg, vgaColour(15))) << colours(title);
        break;
    case TermCase::EightColours:  // the eight colours of the palette; bright foregrounds bold
        EXPECT_EQ(frame.fgIndex, 7);
        EXPECT_EQ(frame.bgIndex, 4);  // ANSI blue
        EXPECT_FALSE(frame.bold);
        EXPECT_EQ(banner.bgIndex, 6);  // ANSI cyan
        EXPECT_TRUE(banner.fgIndex == 15 || (banner.fgIndex == 7 && banner.bold)) << colours(banner);
        EXPECT_TRUE(title.fgIndex == 15 || (title.fgIndex == 7 && title.bold)) << colours(title);
        EXPECT_EQ(title.bgIndex, 4);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , OtherTerminals,
    ::testing::Values(TermCase{"xterm-256color", "truecolor", TermCase::Exact},
                      TermCase{"xterm-256color", "24bit", TermCase::Exact},
                      TermCase{"tmux-256color", "", TermCase::Near}, TermCase{"xterm", "", TermCase::EightColours},
                      TermCase{"screen", "", TermCase::EightColours}, TermCase{"linux", "", TermCase::EightColours}),
    [](const auto& p) {
        std::string n = std::string(p.param.term) + "_" + p.param.colorterm;
        std::replace_if(
            n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

// --- refusals ------------------------------------------------------------------------

TEST(Refusal, WithoutATerminalSaysSoOnStandardErrorAndFails) {
    TempDrive drive;
    drive.writeCreditors({sampleCreditor()});
    RunResult r = runWithoutTerminal(drive.options());
    EXPECT_TRUE(r.status.exited) << r.status.describe();
    EXPECT_NE(r.status.code, 0);
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("kreditor"), 0u) << r.err;  // named once, at the start
    EXPECT_EQ(r.err.find("kreditor", 1), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // not a byte of screen control into the pipe
}

class UnknownTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownTerminal, SaysSoOnStandardErrorAndLeavesTheTerminalAlone) {
    TempDrive drive;
    drive.writeCreditors({sampleCreditor()});
    Options o = drive.options();
    o.term = GetParam();
    Terminal t(o);
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited) << s.describe();
    EXPECT_NE(s.code, 0);
    EXPECT_FALSE(t.stderrText().empty());
    if (*GetParam()) {
        EXPECT_NE(t.stderrText().find(GetParam()), std::string::npos) << t.stderrText();
    }
    EXPECT_EQ(notRestored(t), "");
    EXPECT_EQ(t.rowText(1), std::string(80, ' '));  // nothing drawn
}

INSTANTIATE_TEST_SUITE_P(, UnknownTerminal, ::testing::Values("nonexistent-term", ""),
                         [](const auto& p) { return std::string(*p.param ? "Unknown" : "Unset"); });

}  // namespace
}  // namespace e2e
