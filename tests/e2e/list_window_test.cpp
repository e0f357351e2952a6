// The creditor list window on a real terminal: 25 names of one first letter in a
// framed, shadowed window with a scroll bar; the keys that move and scroll the
// highlight, the mouse on the lines and the arrows, and the screen under the window
// brought back cell for cell.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "harness.h"

namespace e2e {
namespace {

// Window geometry of the creditor list: left 30, top 7, inner width 40, height 12.
constexpr int L = 30, T = 7, W = 40, H = 12, V = H - 2;
constexpr int kBar = L + W;  // the scroll bar's column, 70
constexpr int kEntries = 25;

const char* const kNames[kEntries] = {
    "MAIER HOLZBAU GMBH",
    "MANN ELEKTROTECHNIK",
    "MARX & SÖHNE",
    "MAYER BÜROMÖBEL",
    "MEIER SANITÄR",
    "MERTENS DRUCKEREI",
    "MEYER LOGISTIK",
    "MICHEL GARTENBAU",
    "MÖLLER FEINKOST",
    "MOHR AUTOTEILE",
    "MORITZ KG",
    "MÜLLER BÜROBEDARF GMBH",
    "MÜNCH SCHREINEREI",
    "MAURER BAUSTOFFE",
    "MARTIN REISEN",
    "MENZEL IT-SERVICE",
    "MERKEL WEINHANDEL",
    "MESSNER GLAS",
    "MITTELDEUTSCHE PAPIER- UND VERPACKUNGSWE",
    "MOSER REINIGUNG",
    "MUTH STEUERBERATUNG",
    "MAHLER MUSIKALIEN",
    "MANGOLD FAHRZEUGBAU",
    "MARQUARDT KÄLTETECHNIK",
    "MATTHES & PARTNER",
};
const char* const kOthers[] = {
    "ADLER BAU", "BAUER TRANSPORTE", "CLAUSEN", "DIETRICH", "ENGEL", "FISCHER", "GRAF", "HOFFMANN",
    "JUNG",      "KELLER",           "LANGE",   "NEUMANN",  "OTTO",  "PETERS"};

// The first n characters of a UTF-8 text.
std::string firstChars(std::string_view utf8, int n) {
    size_t i = 0;
    for (int k = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && k++ == n) break;
    }
    return std::string(utf8.substr(0, i));
}

// Records 1 to 40: the names beginning with "M" at the records not of the form 3k + 1,
// the others there; record 39 holds a name that begins with "m" only in lower case.
struct ListDrive {
    std::vector<Creditor> records;
    std::vector<int> recordOf;  // entry (from 1) -> record number
    ListDrive() {
        recordOf.push_back(0);
        size_t m = 0, o = 0;
        for (int r = 1; r <= 40; ++r) {
            Creditor c;
            c.key = "K" + std::to_string(1000 + r);
            if (r == 39) {
                c.name = "mTEC SOFTWARE";
            } else if (r % 3 == 1) {
                c.name = kOthers[o++];
            } else {
                c.name = kNames[m++];
                recordOf.push_back(r);
            }
            records.push_back(c);
        }
    }
};

const ListDrive& listDrive() {
    static const ListDrive d;
    return d;
}

// Visible line of entry e as the window shows it: "### = ", then the first 32
// characters of "(" record ")" blanks, and the 40-character name.
std::string lineOf(int e) {
    if (e > kEntries) return std::string(W - 2, ' ');
    char number[16];
    std::snprintf(number, sizeof number, "%3d = ", e);
    std::string record = std::to_string(listDrive().recordOf[static_cast<size_t>(e)]) + ")   ";
    std::string entry = "(" + record.substr(0, 5) + padded(kNames[e - 1], 40);
    return padded(number + firstChars(entry, W - 8), W - 2);
}

bool colours(const Cell& c, int fg, int bg) { return near(c.fg, vgaColour(fg)) && near(c.bg, vgaColour(bg)); }

// What differs from the window showing entries F.. with S selected and the thumb on
// thumbRow; empty when it shows just that.
std::string listProblems(const Terminal& t, int F, int S, int thumbRow) {
    std::string p;
    for (int m = 1; m <= V; ++m) {
        const int row = T + m, e = F + m - 1;
        const std::string want = lineOf(e), got = t.text(row, L + 1, W - 2);
        if (got != want) p += "row " + std::to_string(row) + ": \"" + got + "\", expected \"" + want + "\"\n";
        const int fg = e == S ? 0 : 15, bg = e == S ? 7 : 3;
        for (int col : {L + 1, L + 4, L + 20, L + W - 2})
            if (!colours(t.cell(row, col), fg, bg))
                p += "row " + std::to_string(row) + " column " + std::to_string(col) + ": " +
                     describe(t.cell(row, col)) + ", expected " + std::to_string(fg) + " on " + std::to_string(bg) +
                     "\n";
        if (t.cell(row, L + W - 1).text != " " || !colours(t.cell(row, L + W - 1), 15, 3))
            p += "row " + std::to_string(row) + ": the column left of the scroll bar is " +
                 describe(t.cell(row, L + W - 1)) + "\n";
        if (t.cell(row, L).text != "║" || t.cell(row, L + W + 1).text != "║")
            p += "row " + std::to_string(row) + ": side borders\n";
    }
    for (int row = T + 1; row <= T + H - 2; ++row) {
        const char* want = row == T + 1 ? "↑" : row == T + H - 2 ? "↓" : row == thumbRow ? "█" : "▒";
        const Cell c = t.cell(row, kBar);
        if (c.text != want || !colours(c, 15, 3))
            p += "scroll bar row " + std::to_string(row) + ": " + describe(c) + ", expected \"" + want + "\" 15 on 3\n";
    }
    return p;
}

// The row of the highlighted line, 0 if none.
int selectedRow(const Terminal& t) {
    for (int row = T + 1; row <= T + V; ++row)
        if (colours(t.cell(row, L + 20), 0, 7)) return row;
    return 0;
}

// The list of the names beginning with "M" just opened. Legend: f frame and labels
// (7 on 1), t texts (15 on 1), b the list window (15 on 11, shown on 3), h the highlight
// (0 on 7), s the shadow (7 on 0).
const Picture kFirstListScreen{R"(
════════════════════════════════════════════════════════════════════════════════
  *** D W K            K R E D I T O R - A D R E S S E N             D W K ***
════════════════════════════════════════════════════════════════════════════════


 EMPFÄNGER...: M
                             ╔════════════════════════════════════════╗
 STRASSE.....:               ║  1 = (2)   MAIER HOLZBAU GMBH         ↑║
                             ║  2 = (3)   MANN ELEKTROTECHNIK        █║
 STADT.......:               ║  3 = (5)   MARX & SÖHNE               ▒║
                             ║  4 = (6)   MAYER BÜROMÖBEL            ▒║
 KUNDENNUMMER:               ║  5 = (8)   MEIER SANITÄR              ▒║
                             ║  6 = (9)   MERTENS DRUCKEREI          ▒║
 TELEFON.....:               ║  7 = (11)  MEYER LOGISTIK             ▒║
                             ║  8 = (12)  MICHEL GARTENBAU           ▒║
                             ║  9 = (14)  MÖLLER FEINKOST            ▒║
 KONTO.......:               ║ 10 = (15)  MOHR AUTOTEILE             ↓║
                             ╚════════════════════════════════════════╝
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
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbfffffffff
fffffffffffffffffffffffffffffbhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
fffffffffffffffffffffffffffffbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbsffffffff
ffffffffffffffffffffffffffffffssssssssssssssssssssssssssssssssssssssssssffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttf
ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
)",
                               {{'f', 7, 1}, {'t', 15, 1}, {'b', 15, 3}, {'s', 7, 0}, {'h', 0, 7}}};

class ListWindow : public ::testing::Test {
protected:
    TempDrive drive;
    void SetUp() override {
        drive.writeCreditors(listDrive().records);
        drive.makePrinter();
    }
    // Types the search text "M", then Enter; the screen as it was before the Enter is kept.
    bool open(Terminal& t) {
        if (!waitForSearchScreen(t)) return false;
        t.type("M");
        if (!t.waitForText(6, "M", 16)) return false;
        under = t.capture(T, L, T + H + 2, L + W + 3);  // the saved rectangle and a column more
        screen = t.captureScreen();
        t.press(Key::Enter);
        // The bottom shadow's last cell is the last one drawn.
        return showsList(t, 1, 1, 9) &&
               t.waitFor([&] { return colours(t.cell(T + H, L + W + 2), 7, 0); }, "the shadow");
    }
    bool showsList(Terminal& t, int F, int S, int thumbRow) {
        bool ok = t.waitFor([&] { return listProblems(t, F, S, thumbRow).empty(); },
                            "the list from entry " + std::to_string(F) + " with " + std::to_string(S) + " selected");
        if (!ok) ADD_FAILURE() << listProblems(t, F, S, thumbRow);
        return ok;
    }
    // The creditor of entry e on screen with the first menu.
    bool showsCreditor(Terminal& t, int e) {
        return t.waitForText(24, kFirstMenu, 14) && t.waitForText(6, kNames[e - 1], 16);
    }
    CellBlock under, screen;
};

TEST_F(ListWindow, FramedAndShadowedWithTheFirstEntrySelected) {
    Terminal t(drive.options());
    ASSERT_TRUE(open(t));
    // The window at row 7, column 30: its frame in 15 on 11 (shown as bright white on
    // cyan), the first line highlighted in 0 on 7, and the shadow in 7 on 0 down column 72
    // from row 8 and along row 19 from column 31, over the characters that were there.
    expectScreen(t, kFirstListScreen);
    // Nothing else outside the frame has changed.
    auto shadow = [](int row, int col) {
        return (col == L + W + 2 && row > T && row <= T + H) || (row == T + H && col > L && col <= L + W + 2);
    };
    EXPECT_EQ(cellDifferences(under, t.capture(T, L, T + H + 2, L + W + 3),
                              [&](int row, int col) { return shadow(row, col) || (row < T + H && col <= L + W + 1); }),
              "");
    // The lines numbered from 1 with the record numbers, the scroll bar's thumb at the top.
    EXPECT_TRUE(t.rowContains(8, "  1 = (2)   MAIER HOLZBAU GMBH", 31)) << t.rowText(8);
    EXPECT_TRUE(t.rowContains(17, " 10 = (15)  MOHR AUTOTEILE", 31)) << t.rowText(17);
    EXPECT_EQ(listProblems(t, 1, 1, 9), "");
    EXPECT_FALSE(t.cursorVisible());
}

TEST_F(ListWindow, KeysMoveAndScrollTheHighlightAndEnterOpensTheCreditor) {
    Terminal t(drive.options());
    ASSERT_TRUE(open(t));

    t.press(Key::PgDn);  // the last visible entry becomes the first
    ASSERT_TRUE(showsList(t, 10, 10, 12));
    t.press(Key::PgDn);  // entries 26 to 28 are blank lines
    ASSERT_TRUE(showsList(t, 19, 19, 14));
    t.press(Key::PgDn);  // nothing below: nothing happens
    t.settle(100);
    EXPECT_EQ(listProblems(t, 19, 19, 14), "");
    t.press(Key::Home);
    ASSERT_TRUE(showsList(t, 1, 1, 9));
    for (int i = 0; i < 10; ++i) t.press(Key::Down);  // the tenth scrolls by one line
    ASSERT_TRUE(showsList(t, 2, 11, 12));
    t.press(Key::PgUp);
    ASSERT_TRUE(showsList(t, 1, 2, 10));
    t.press(Key::PgDn);
    ASSERT_TRUE(showsList(t, 10, 11, 12));
    t.press(Key::Backspace);  // pages up as PgUp does
    ASSERT_TRUE(showsList(t, 1, 2, 10));
    t.type(std::string(11, '+'));  // "+" is Down
    ASSERT_TRUE(showsList(t, 4, 13, 13));
    t.type("-");  // "-" is Up
    ASSERT_TRUE(showsList(t, 4, 12, 12));
    // End, letters, function keys and Left do nothing; letters do not search.
    t.press(Key::End);
    t.type("mz");
    t.press(Key::F1);
    t.press(Key::Left);
    t.settle(100);
    EXPECT_EQ(listProblems(t, 4, 12, 12), "");

    t.press(Key::Enter);
    ASSERT_TRUE(showsCreditor(t, 12));
    // The window is gone and what was under it is back: the creditor's fields are empty
    // but for the name on row 6, so nothing else on the screen has changed.
    auto changed = [&] {
        return cellDifferences(screen, t.captureScreen(), [](int row, int) { return row == 6 || row == 24; });
    };
    t.waitFor([&] { return changed().empty(); }, "the screen under the window back");
    EXPECT_EQ(changed(), "");
    EXPECT_EQ(cellDifferences(under, t.capture(T, L, T + H + 2, L + W + 3)), "");
    EXPECT_EQ(t.text(6, 16, 22), "MÜLLER BÜROBEDARF GMBH");
}

TEST_F(ListWindow, EscBringsBackTheCellsUnderTheWindow) {
    Terminal t(drive.options());
    ASSERT_TRUE(open(t));
    t.press(Key::PgDn);
    ASSERT_TRUE(showsList(t, 10, 10, 12));
    t.press(Key::Esc);
    // No choice: a new search with an empty field.
    auto changed = [&] {
        return cellDifferences(screen, t.captureScreen(), [](int row, int col) { return row == 6 && col == 16; });
    };
    t.waitFor(
        [&] { return changed().empty() && t.text(6, 16, 3) == "   " && t.cursorRow() == 6 && t.cursorCol() == 16; },
        "the screen under the window back and an empty search field");
    EXPECT_EQ(changed(), "");
    EXPECT_EQ(cellDifferences(under, t.capture(T, L, T + H + 2, L + W + 3)), "");
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.cursorRow(), 6);
    EXPECT_EQ(t.cursorCol(), 16);
}

// --- the mouse ---------------------------------------------------------------------------

struct Click {
    const char* name;
    std::vector<Key> before;  // keys pressed in the window first
    int row, col, button;
    int opens;  // the entry whose creditor opens; 0: a new search; -1: nothing happens
};

void PrintTo(const Click& c, std::ostream* os) { *os << c.name; }

class ListClicks : public ListWindow, public ::testing::WithParamInterface<Click> {};

TEST_P(ListClicks, OnTheLinesChooseAndElsewhereDoNothing) {
    const Click& c = GetParam();
    Terminal t(drive.options());
    ASSERT_TRUE(open(t));
    for (Key k : c.before) t.press(k);
    if (!c.before.empty()) t.settle(60);
    const CellBlock window = t.capture(T, L, T + H, L + W + 2);

    t.click(c.row, c.col, c.button);  // press and release, as a terminal reports them
    if (c.opens > 0) {
        ASSERT_TRUE(showsCreditor(t, c.opens));
    } else if (c.opens == 0) {  // a blank line gives the field "0", which names no record
        ASSERT_TRUE(t.waitFor([&] { return t.cell(T, L).text != "╔" && t.text(6, 16, 3) == "   "; }, "a new search"));
        EXPECT_EQ(t.rowText(24), std::string(80, ' '));
    } else {
        t.settle(150);
        EXPECT_EQ(cellDifferences(window, t.capture(T, L, T + H, L + W + 2)), "");
        t.press(Key::Enter);  // the window still takes its keys
        ASSERT_TRUE(showsCreditor(t, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ListClicks,
    ::testing::Values(Click{"TextOfTheThirdLine", {}, 10, 50, 0, 3}, Click{"NumberOfTheFirstLine", {}, 8, 33, 0, 1},
                      Click{"FirstColumnInside", {}, 9, 31, 0, 2}, Click{"LastColumnThatCounts", {}, 12, 66, 0, 5},
                      Click{"ALineAfterPageDown", {Key::PgDn}, 9, 40, 0, 11},
                      Click{"ABlankLineBelowTheLastEntry", {Key::PgDn, Key::PgDn}, 16, 40, 0, 0},
                      Click{"RightButtonTakesTheHighlight", {Key::Down, Key::Down}, 5, 5, 2, 3},
                      Click{"LeftOfTheScrollBar", {}, 9, 67, 0, -1}, Click{"BesideTheScrollBar", {}, 9, 69, 0, -1},
                      Click{"ScrollTrack", {}, 12, 70, 0, -1}, Click{"TopBorder", {}, 7, 40, 0, -1},
                      Click{"LeftBorder", {}, 12, 30, 0, -1}, Click{"RightBorder", {}, 12, 71, 0, -1},
                      Click{"BottomBorder", {}, 18, 40, 0, -1}, Click{"OutsideTheWindow", {}, 4, 10, 0, -1}),
    [](const auto& p) { return std::string(p.param.name); });

// After the release of a held arrow: the highlight and the first line stay where they are.
// The waits are bounded: a highlight that goes on moving never falls quiet until the
// end of the list, where it would stop by itself.
void expectStopped(Terminal& t) {
    t.settle(150, 400);
    const int row = selectedRow(t);
    ASSERT_GE(row, T + 6);
    const std::string first = t.text(T + 1, L + 1, 3);
    t.settle(300, 300);
    EXPECT_EQ(selectedRow(t), row) << "the highlight moves on";
    EXPECT_EQ(t.text(T + 1, L + 1, 3), first) << "the list scrolls on";
}

// A click whose press and release come in one read, as from a quick hand.
void quickClick(Terminal& t, int row, int col) {
    const std::string at = std::to_string(col) + ";" + std::to_string(row);
    t.send("\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
}

TEST_F(ListWindow, ClicksOnTheArrowsMoveTheHighlightAndAHeldArrowRepeats) {
    Terminal t(drive.options());
    ASSERT_TRUE(open(t));
    quickClick(t, T + H - 2, kBar);  // the down arrow
    ASSERT_TRUE(showsList(t, 1, 2, 10));
    quickClick(t, T + H - 2, kBar);
    ASSERT_TRUE(showsList(t, 1, 3, 10));
    quickClick(t, T + 1, kBar);  // the up arrow
    ASSERT_TRUE(showsList(t, 1, 2, 10));

    // Held on the down arrow, the highlight moves on and on; released, it stops.
    t.sendMouse(0, T + H - 2, kBar, true);
    ASSERT_TRUE(t.waitFor([&] { return selectedRow(t) >= T + 6; }, "the held arrow moving the highlight"));
    t.sendMouse(0, T + H - 2, kBar, false);
    expectStopped(t);
}

// A terminal without SGR mouse reports sends X10 ones, whose release names no button:
// it releases the held arrow all the same.
TEST_F(ListWindow, AHeldArrowStopsOnAnX10Release) {
    Terminal t(drive.options());
    ASSERT_TRUE(open(t));
    auto x10 = [](int code, int row, int col) {
        return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + col) +
               static_cast<char>(32 + row);
    };
    t.send(x10(0, T + H - 2, kBar));  // left button pressed on the down arrow
    ASSERT_TRUE(t.waitFor([&] { return selectedRow(t) >= T + 6; }, "the held arrow moving the highlight"));
    t.send(x10(3, T + H - 2, kBar));  // released
    expectStopped(t);
}

}  // namespace
}  // namespace e2e
