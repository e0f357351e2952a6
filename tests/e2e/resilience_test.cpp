// The program under a changing terminal: a window made too small shows a notice and
// keeps the keys typed meanwhile, and made large again shows the screen from its
// model cell for cell; a hang-up while editing stores nothing; SIGTERM in the list
// window leaves the terminal as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace e2e {
namespace {

bool anyRowContains(const Terminal& t, std::string_view text) {
    for (int r = 1; r <= t.rows(); ++r)
        if (t.rowContains(r, text)) return true;
    return false;
}

bool showsNotice(Terminal& t) {
    return t.waitFor([&] { return anyRowContains(t, "80 x 25") && !anyRowContains(t, "═"); }, "the notice asking for 80 x 25");
}

class Resilience : public ::testing::Test {
protected:
    TempDrive drive;
    std::string original;
    void SetUp() override {
        Creditor other = sampleCreditor();
        other.key = "K0002";
        other.name = "MEIER SANITÄR";
        other.rest = std::string(69, '\x07');
        drive.writeCreditors({sampleCreditor(), other});
        original = drive.readFile("fibu/0124.rel");
        drive.makePrinter();
        drive.writeStartProbe();
    }
    Options options() const { return drive.probeOptions(); }
};

TEST_F(Resilience, TooSmallShowsANoticeKeepsTheKeysAndLargeAgainShowsTheScreen) {
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    const CellBlock before = t.captureScreen();

    t.resize(20, 60);
    ASSERT_TRUE(showsNotice(t));
    t.type("mü");   // typed while the notice shows
    t.resize(25, 80);
    // Exactly as before but for the two characters typed into the search field.
    auto changed = [&] {
        return cellDifferences(before, t.captureScreen(), [](int row, int col) { return row == 6 && (col == 16 || col == 17); });
    };
    t.waitFor([&] { return changed().empty() && t.text(6, 16, 2) == "mü" && t.cursorCol() == 18; },
              "the screen as before with the keys' effect");
    EXPECT_EQ(changed(), "");
    EXPECT_EQ(t.text(6, 16, 2), "mü");
    for (int col : {16, 17}) {
        Cell c = t.cell(6, col);
        EXPECT_TRUE(near(c.fg, vgaColour(15)) && near(c.bg, vgaColour(1))) << describe(c);
    }
    EXPECT_EQ(t.cursorRow(), 6);
    EXPECT_EQ(t.cursorCol(), 18);
    EXPECT_TRUE(t.cursorVisible());

    // Enter while small again: the search runs meanwhile, and the list window is there
    // once the terminal is large enough.
    t.resize(24, 80);
    ASSERT_TRUE(showsNotice(t));
    t.press(Key::Enter);
    t.resize(25, 80);
    ASSERT_TRUE(t.waitForText(8, "  1 = (1)   MÜLLER BÜROBEDARF GMBH", 31));
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    EXPECT_TRUE(t.rowContains(8, "KÖNIGSTRASSE 12", 16)) << t.rowText(8);
}

// The list window repainted after a resize is the list window of a program that never
// saw one: the same keys on a second terminal give the same cells.
TEST_F(Resilience, ListWindowAfterAResizeIsAsWithoutOne) {
    Terminal reference(options()), t(options());
    for (Terminal* term : {&reference, &t}) {
        ASSERT_TRUE(waitForSearchScreen(*term));
        term->type("M");
        term->press(Key::Enter);
        ASSERT_TRUE(term->waitForText(9, "  2 = (2)   MEIER SANIT", 31));
    }
    reference.press(Key::Down);
    ASSERT_TRUE(reference.waitFor([&] { return near(reference.cell(9, 40).bg, vgaColour(7)); }, "the second line selected"));

    t.resize(10, 40);
    ASSERT_TRUE(showsNotice(t));
    t.press(Key::Down);
    t.resize(25, 80);
    ASSERT_TRUE(t.waitFor([&] {
        reference.pump(0);   // the reference may still have output on its way
        return cellDifferences(reference.captureScreen(), t.captureScreen()).empty() &&
               t.cursorVisible() == reference.cursorVisible();
    }, "the screen of the reference"));
    EXPECT_EQ(cellDifferences(reference.captureScreen(), t.captureScreen()), "");
    EXPECT_EQ(t.cursorVisible(), reference.cursorVisible());
}

// A larger terminal: the PC screen at its top left, black blanks around it.
TEST_F(Resilience, LargerTerminalKeepsTheScreenAtTheTopLeft) {
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    const CellBlock before = t.captureScreen();
    const size_t written = t.output().size();
    t.resize(30, 100);
    ASSERT_TRUE(t.waitFor([&] { return t.output().size() > written; }, "the repaint"));
    t.settle(80);
    EXPECT_EQ(cellDifferences(before, t.capture(1, 1, 25, 80)), "");
    for (int row = 1; row <= 30; ++row)
        for (int col = row <= 25 ? 81 : 1; col <= 100; ++col) {
            Cell c = t.cell(row, col);
            ASSERT_TRUE(c.text == " " && nearestPcColour(c.bg) == 0) << "row " << row << " column " << col << ": " << describe(c);
        }
    t.type("MÜ");
    ASSERT_TRUE(t.waitForText(6, "MÜ", 16));
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(8, "  1 = (1)   MÜLLER", 31));
}

// A hang-up while a field is being edited: SIGHUP alone, or the terminal closed.
class HangUp : public Resilience, public ::testing::WithParamInterface<bool> {};

TEST_P(HangUp, WhileEditingEndsTheProgramAndStoresNothing) {
    const bool closeTerminal = GetParam();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("X1");   // record 1 by its number
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.type("1");
    t.press(Key::F3, Ctrl);
    t.type("Geändert");
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 8 && t.cursorCol() == 16; }, "the cursor in the street"));
    EXPECT_TRUE(t.rowContains(6, "Geändert", 16)) << t.rowText(6);

    if (closeTerminal)
        t.hangUp();
    else
        t.signal(SIGHUP);
    ExitStatus s = t.waitExit();
    ASSERT_FALSE(s.timedOut);
    EXPECT_TRUE(s.exited || s.signal == SIGHUP) << s.describe();
    EXPECT_TRUE(drive.readFile("fibu/0124.rel") == original) << "the creditor file changed";
    EXPECT_TRUE(drive.markerLines().empty()) << "a hang-up must not hand over";
    if (!closeTerminal) {
        EXPECT_EQ(notRestored(t), "");
    }
}

INSTANTIATE_TEST_SUITE_P(, HangUp, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "TerminalClosed" : "Signal"); });

TEST_F(Resilience, TerminateInTheListWindowRestoresTheTerminal) {
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("M");
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(8, "  1 = (1)", 31));
    ASSERT_NE(t.mouseMode(), 0);   // the list is where the mouse is read
    t.signal(SIGTERM);
    ExitStatus s = t.waitExit();
    ASSERT_FALSE(s.timedOut);
    EXPECT_TRUE(s.exited || s.signal == SIGTERM) << s.describe();
    EXPECT_EQ(notRestored(t), "");
    EXPECT_TRUE(drive.markerLines().empty());
    EXPECT_TRUE(drive.readFile("fibu/0124.rel") == original);
}

}  // namespace
}  // namespace e2e
