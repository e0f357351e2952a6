// The program under a changing terminal: a window made too small shows a notice and
// no key acts meanwhile, and made large again shows the screen from its model cell
// for cell; a hang-up while editing stores nothing; SIGTERM in the list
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

const std::string kNotice =
    "Das Fenster ist zu klein. Bitte auf mindestens 80 x 23 Zeichen vergrößern. Strg+C beendet das Programm.";

bool showsNotice(Terminal& t) {
    return t.waitFor([&] { return anyRowContains(t, "80 x 23") && !anyRowContains(t, "═"); },
                     "the notice asking for 80 x 23");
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

// What a bookkeeper typed in a window of 110 x 15, where only the notice was on the
// screen: a search, the first creditor, "1", a name, the fields and "3", which would
// have stored it. Not one of the keys may act; each is dropped with a beep.
const std::string kBlindKeys = "m\r\r1X\r\r\r\r\r\r\r\r3";

// The ways out that still work while the notice is up: Ctrl+C, which the notice names, too.
enum class End { Terminate, HangUp, CtrlC };

class TooSmall : public Resilience, public ::testing::WithParamInterface<End> {};

TEST_P(TooSmall, NoKeyActsEachBeepsAndResizesAndEndsStillWork) {
    Options o = options();
    o.rows = 15;
    o.cols = 110;
    Terminal t(o), reference(options());
    // The whole notice fits on one line of 110 columns.
    ASSERT_TRUE(t.waitFor([&] { return anyRowContains(t, kNotice); }, "the notice on one line"));
    EXPECT_FALSE(anyRowContains(t, "═"));

    t.type(kBlindKeys);
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == static_cast<int>(kBlindKeys.size()); }, "a beep for every key"));
    t.settle();
    EXPECT_EQ(t.bells(), static_cast<int>(kBlindKeys.size()));
    EXPECT_TRUE(anyRowContains(t, kNotice)) << t.screenDump();
    EXPECT_EQ(drive.readFile("fibu/0124.rel"), original);

    // Narrower: the notice broken for the width there is, and still no key acts.
    t.resize(12, 40);
    ASSERT_TRUE(t.waitFor([&] { return anyRowContains(t, "80 x 23") && !anyRowContains(t, kNotice); },
                          "the notice in 40 columns"));
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == static_cast<int>(kBlindKeys.size()) + 1; }, "the beep of Enter"));

    // Large enough: the search screen as in a window that never was small, nothing typed.
    t.resize(25, 80);
    ASSERT_TRUE(waitForSearchScreen(reference));
    ASSERT_TRUE(t.waitFor([&] { return cellDifferences(reference.captureScreen(), t.captureScreen()).empty(); },
                          "the search screen as it was at the start"));
    EXPECT_EQ(t.cursorRow(), 6);
    EXPECT_EQ(t.cursorCol(), 16);

    // Small again, then an end: it ends the program as ever, and stores nothing.
    t.resize(20, 60);
    ASSERT_TRUE(t.waitFor([&] { return anyRowContains(t, "80 x 23"); }, "the notice"));
    if (GetParam() == End::Terminate) {
        t.signal(SIGTERM);
    } else if (GetParam() == End::CtrlC) {
        t.send("\x03");
    } else {
        t.hangUp();
    }
    ExitStatus s = t.waitExit();
    EXPECT_FALSE(s.timedOut);
    if (GetParam() == End::CtrlC) {
        EXPECT_TRUE(s.exited && s.code == 130) << s.describe();
    }
    EXPECT_TRUE(drive.markerLines().empty()) << "no hand-over";
    if (GetParam() != End::HangUp) {
        EXPECT_EQ(notRestored(t), "");
    }
    EXPECT_EQ(drive.readFile("fibu/0124.rel"), original);
}

INSTANTIATE_TEST_SUITE_P(, TooSmall, ::testing::Values(End::Terminate, End::HangUp, End::CtrlC), [](const auto& p) {
    return std::string(p.param == End::Terminate ? "Terminate" : p.param == End::CtrlC ? "CtrlC" : "HangUp");
});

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
    // Down while the notice is up does nothing: the reference gets no key at all.
    t.resize(10, 40);
    ASSERT_TRUE(showsNotice(t));
    t.press(Key::Down);
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == 1; }, "the beep of Down"));
    t.resize(25, 80);
    ASSERT_TRUE(t.waitFor(
        [&] {
            reference.pump(0);  // the reference may still have output on its way
            return cellDifferences(reference.captureScreen(), t.captureScreen()).empty() &&
                   t.cursorVisible() == reference.cursorVisible();
        },
        "the screen of the reference"));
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
            ASSERT_TRUE(c.text == " " && nearestPcColour(c.bg) == 0)
                << "row " << row << " column " << col << ": " << describe(c);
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
    t.type("X1");  // record 1 by its number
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
    ASSERT_NE(t.mouseMode(), 0);  // the list is where the mouse is read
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
