// What the program sends to the terminal for each change of the screen, held to the
// figures the bench reports: a typed character at most what a well-made ncurses form
// sends, a highlight move only its two lines and the scroll bar, and every other change
// (the first frame, the list opened and closed, a creditor shown, the menu lines and
// messages) within a small ratio of the least a renderer could send.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "screenchange.h"

namespace e2e {
namespace {

// Twenty names beginning with "MA", so that the list scrolls and its first Down moves
// the scroll bar's thumb as well as the highlight, and ten others.
std::vector<Creditor> creditors() {
    const char* const others[] = {"BAUER KFZ",    "SCHMIDT & CO", "WEBER DRUCK",  "HOFMANN BAU",    "KOCH FEINKOST",
                                  "RICHTER GLAS", "KLEIN IT",     "WOLF HEIZUNG", "NEUMANN PAPIER", "LANGE VERSAND"};
    std::vector<Creditor> list;
    for (int i = 0; i < 30; ++i) {
        Creditor c;
        c.key = "K" + std::to_string(1000 + i);
        c.name = i < 20 ? std::string("MA") + static_cast<char>('A' + i) + " HANDEL GMBH" : others[i - 20];
        c.street = "HAUPTSTRASSE " + std::to_string(i + 1);
        c.town = "70173 STUTTGART";
        c.phone = "0711/" + std::to_string(200000 + i);
        c.account = std::to_string(4711000 + i);
        c.bankCode = "60050101";
        c.bankName = "LANDESBANK";
        c.customerNumber = "KD-" + std::to_string(100 + i);
        list.push_back(c);
    }
    return list;
}

std::string describe(const ScreenChange& c) {
    return std::to_string(c.sent.size()) + " bytes sent, the least " + std::to_string(c.least.bytes) + " for " +
           std::to_string(c.least.cells) + " changed cells: \"" + escaped(c.sent.substr(0, 400)) + "\"";
}

// The drive with those creditors and a printer file, ready before the program starts.
struct BytesDrive : TempDrive {
    BytesDrive() {
        writeCreditors(creditors());
        makePrinter();
    }
};

class ScreenBytes : public ::testing::Test {
protected:
    // Measures one change; false (with a failure) if it did not come about.
    ScreenChange change(const std::function<void()>& action, const std::function<bool()>& done,
                        const std::string& what) {
        ScreenChange c = measureChange(t, rep, action, done, what);
        EXPECT_TRUE(c.ok) << what;
        return c;
    }
    ScreenChange typed(const std::string& ch, int col) {
        return change([&] { t.type(ch); }, [&] { return t.rowContains(6, ch, col) && t.cursorCol() == col + 1; },
                      "the typed " + ch);
    }
    bool listShown() {
        for (int r = 8; r <= 17; ++r)
            if (t.rowContains(r, "  1 = (1)", 31)) return true;
        return false;
    }
    bool at(int row, int col) { return t.cursorVisible() && t.cursorRow() == row && t.cursorCol() == col; }
    void expectWithinRatio(const ScreenChange& c, const std::string& what) {
        EXPECT_LE(c.ratio(), kChangeRatioMost) << what << ": " << describe(c);
    }

    BytesDrive drive;
    Terminal t{drive.options()};
    Replica rep;
};

TEST_F(ScreenBytes, TheFirstFrameIsWithinItsRatioToTheLeast) {
    ScreenChange c = change([] {}, [&] { return waitForSearchScreen(t) && at(6, 16); }, "the first frame");
    expectWithinRatio(c, "the first frame");
}

TEST_F(ScreenBytes, ACharacterTypedIntoAFieldSendsNoMoreThanAFormWould) {
    ASSERT_TRUE(waitForSearchScreen(t));
    // The first frame ends with the cursor's place and shape, which may come in a later
    // read than the text: a key typed before would be measured with them.
    ASSERT_TRUE(t.waitFor([&] { return at(6, 16) && t.cursorShape() == CursorShape::Underline; },
                          "the underline cursor in the search field"));
    ScreenChange search = typed("M", 16);
    EXPECT_LE(search.sent.size(), kTypedCharacterMost) << "into the search field: " << describe(search);
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitFor([&] { return listShown(); }, "the list"));
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.type("1");
    ASSERT_TRUE(t.waitFor([&] { return at(6, 16); }, "the name field"));
    ScreenChange name = typed("Z", 16);
    EXPECT_LE(name.sent.size(), kTypedCharacterMost) << "into the name field: " << describe(name);
}

TEST_F(ScreenBytes, AHighlightMoveRewritesItsTwoLinesAndTheScrollBarOnly) {
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("MA\r");
    // The whole list drawn, down to its tenth line, the scroll bar and the frame, before
    // the move is measured: a list still being drawn would count as the move's bytes.
    ASSERT_TRUE(t.waitFor(
        [&] {
            return listShown() && t.rowContains(17, " 10 = (10)", 31) && t.rowContains(17, "↓║", 70) &&
                   t.rowContains(18, "╚", 30);
        },
        "the whole list"));
    // The second line takes the selected colours (0 on 7).
    ScreenChange c = change([&] { t.press(Key::Down); }, [&] { return t.cell(9, 31).bgPc() == 7; },
                            "the highlight moved");
    const HighlightMove m = highlightMove(c);
    EXPECT_EQ(m.changedLines.size(), 2u) << describe(c);
    EXPECT_EQ(m.strays, 0) << "cells written outside the two lines and the scroll bar: " << describe(c);
}

TEST_F(ScreenBytes, EveryOtherChangeIsWithinItsRatioToTheLeast) {
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(typed("M", 16).ok);
    ASSERT_TRUE(typed("A", 17).ok);
    expectWithinRatio(change([&] { t.press(Key::Enter); }, [&] { return listShown(); }, "the list"), "the list opened");
    // Esc: the screen under the list comes back and the search begins again.
    expectWithinRatio(change([&] { t.press(Key::Esc); }, [&] { return !listShown() && at(6, 16); }, "the search again"),
                      "the list closed");
    t.type("X7");
    ASSERT_TRUE(t.waitFor([&] { return t.rowContains(6, "X7", 16); }, "X7 typed"));
    expectWithinRatio(
        change([&] { t.press(Key::Enter); }, [&] { return t.rowContains(24, kFirstMenu, 14); }, "the creditor shown"),
        "a creditor shown with the first menu line");
    t.type("1\r\r\r\r\r\r\r");
    ASSERT_TRUE(t.waitFor([&] { return at(21, 16); }, "the bank field"));
    expectWithinRatio(
        change([&] { t.press(Key::Enter); }, [&] { return t.rowContains(24, "(3) = SPEICHERN"); }, "the second menu"),
        "the second menu line");
    expectWithinRatio(change([&] { t.type("3"); }, [&] { return t.rowContains(24, "!! ADRESSE GESPEICHERT !!"); },
                             "the stored message"),
                      "the stored message");
    expectWithinRatio(change([&] { t.type(" "); }, [&] { return !t.rowContains(24, "GESPEICHERT") && at(6, 16); },
                             "the search after storing"),
                      "the search screen after the stored message");
    // A print-out with the printer port gone: error 68 until it is back.
    t.type("X7\r");
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.settle(100);
    std::filesystem::remove(drive.path("printer.out"));
    expectWithinRatio(change([&] { t.type("3"); }, [&] { return t.rowContains(24, "Fehler: 68"); }, "the error"),
                      "the error message");
    drive.makePrinter();
    expectWithinRatio(change([&] { t.type(" "); }, [&] { return t.rowContains(24, kFirstMenu, 14); },
                             "the first menu after the print-out"),
                      "the first menu line after the error");
}

}  // namespace
}  // namespace e2e
