/*
 * Drives the selection list window and the builder that fills it on an 80 by 25 test screen, with
 * keys, clicks and ticks queued beforehand. Most tests fill the shared state by hand, run the
 * window and then read the result back from the screen cells and the search field. Running out of
 * script counts as "the window is still open", which leaves the drawing in place for inspection.
 * The builder tests write a creditor file first and let the real code make both list and window
 * size. Every fixture builds on ListTest, whose background pattern shows whether a closed window
 * put back what it covered.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "console/headless.h"
#include "forms/fields.h"
#include "mouse/mouse.h"
#include "platform/recordfile.h"
#include "shell/state.h"
#include "support.h"
#include "text/convert.h"
#include "windows/selectionlist.h"

namespace {

using kr::Cell;
namespace fs = std::filesystem;

// The high half of an attribute byte holds the background. Colour 11 is stored there as 11 - 8 =
// 3, so the byte is 3 * 16 + 15 = 63, or 0x3F.
constexpr uint8_t WindowAttr = 3 * 16 + 15;  // 15 on 11
constexpr uint8_t SelectedAttr = 7 * 16;     // 0 on 7
constexpr uint8_t ShadowAttr = 7;            // 7 on 0

// Pads with blanks or cuts, so the result has exactly 40 bytes, the width of the name field in a
// record and in a list entry.
std::string name40(const std::string& s) {
    std::string n = s;
    n.resize(40, ' ');
    return n;
}

class ListTest : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        c.screen.resetTextWindow();
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col) c.screen.setCell(r, col, patternAt(r, col));
        // The builder does its work only while the search field is current, so this has to be set
        // before any test calls it.
        kr::ps().currentField = kr::fieldSearch;
        kr::ps().fieldText[kr::fieldSearch] = "SEARCH";
    }

    // Gives characters 33 to 122 and attributes 0x10 to 0x16, none of which the window, its mark
    // or its shadow uses, so a cell left unrestored stands out. Row 7, column 40: 33 + 75 % 90 =
    // 108, and 0x10 + 47 % 7 = 0x15.
    static Cell patternAt(int r, int col) {
        return Cell{static_cast<uint8_t>(33 + (r * 5 + col) % 90), static_cast<uint8_t>(0x10 + (r + col) % 7)};
    }

    bool screenIsPattern() const { return kr::test::screenMatches(c.screen, patternAt); }

    std::string textAt(int row, int col, int len) const { return kr::test::cellBytes(c.screen, row, col, len); }

    // n entries "(k)   NAME k" at the creditor window's place.
    void fillList(int n) {
        auto& p = kr::ps();
        for (int k = 1; k <= n; ++k) {
            // Cutting to five keeps the name in the same column for one to three digits: "3)   "
            // stays whole and "10)   " becomes "10)  ". With the bracket in front the number part
            // is six bytes and the entry 46. Entries count from 1.
            std::string num = std::to_string(k) + ")   ";
            p.selectionList[k] = "(" + num.substr(0, 5) + name40("NAME " + std::to_string(k));
        }
        p.windowLeft[1] = 30;
        p.windowTop[1] = 7;
        p.windowWidth[1] = 40;
        // Two rows go to the borders and at most ten to entries: 3 entries give height 5, 10 give
        // 12, and 25 also give 12 and have to scroll.
        p.windowHeight[1] = static_cast<int16_t>(n >= 11 ? 12 : n + 2);
    }

    // Runs the window until the script is used up; false when it closed first.
    bool runOpen(int n) {
        // The exception is thrown when the window asks for input and none is queued. It leaves the
        // window without closing it, so the screen and the shared state stay as the last key left
        // them.
        try {
            kr::showSelectionList(static_cast<int16_t>(n));
        } catch (const kr::ScriptExhausted&) {
            return true;
        }
        return false;
    }

    // A value of -1 means that nothing was found on the screen, which no expected row or entry can
    // equal.
    struct Shown {
        int first = -1, selected = -1, thumbRow = -1;
        int blankLines = 0;
    };

    // What the open window shows: the entry on its first line, the selected entry, the thumb's row.
    Shown shown() const {
        // Reads the screen rather than the window's own variables, so a test fails when the
        // drawing and the internal position disagree. The marked entry is recognised by its
        // colour, the thumb by character 219 in the bar's column.
        const auto& p = kr::ps();
        int T = p.windowTop[1], L = p.windowLeft[1], W = p.windowWidth[1], H = p.windowHeight[1];
        Shown s;
        for (int m = 1; m <= H - 2; ++m) {
            std::string number = textAt(T + m, L + 1, 3);
            int e = static_cast<int>(kr::numberFromText(number));
            if (number == "   ") ++s.blankLines;
            if (m == 1) s.first = e;
            if (c.screen.cell(T + m, L + 1).attr == SelectedAttr) s.selected = e;
        }
        for (int r = T; r < T + H; ++r)
            if (c.screen.cell(r, L + W).ch == 219) s.thumbRow = r;
        return s;
    }
};

// ---- the list window's drawing ----

TEST_F(ListTest, DrawsFrameShadowScrollBarAndNumberedLines) {
    fillList(25);
    ASSERT_TRUE(runOpen(25));
    // With these values the frame covers rows 7 to 18 and columns 30 to 71. Inside it, text takes
    // columns 31 to 68, column 69 is blank and column 70 holds the scroll bar.
    const int T = 7, L = 30, W = 40, H = 12;
    EXPECT_EQ(c.screen.cell(T, L), (Cell{201, WindowAttr}));
    EXPECT_EQ(textAt(T, L + 1, W), std::string(W, static_cast<char>(205)));
    EXPECT_EQ(c.screen.cell(T, L + W + 1), (Cell{187, WindowAttr}));
    EXPECT_EQ(c.screen.cell(T + H - 1, L), (Cell{200, WindowAttr}));
    EXPECT_EQ(textAt(T + H - 1, L + 1, W), std::string(W, static_cast<char>(205)));
    EXPECT_EQ(c.screen.cell(T + H - 1, L + W + 1), (Cell{188, WindowAttr}));
    for (int r = T + 1; r <= T + H - 2; ++r) {
        EXPECT_EQ(c.screen.cell(r, L), (Cell{186, WindowAttr}));
        EXPECT_EQ(c.screen.cell(r, L + W + 1), (Cell{186, WindowAttr}));
        EXPECT_EQ(c.screen.cell(r, L + W - 1), (Cell{32, WindowAttr}));
    }
    // The shadow keeps the characters under it.
    for (int r = T + 1; r <= T + H; ++r)
        EXPECT_EQ(c.screen.cell(r, L + W + 2), (Cell{patternAt(r, L + W + 2).ch, ShadowAttr})) << r;
    for (int col = L + 1; col <= L + W + 2; ++col)
        EXPECT_EQ(c.screen.cell(T + H, col), (Cell{patternAt(T + H, col).ch, ShadowAttr})) << col;
    // The shadow is shifted one row down and two columns right of the frame's left and top edges'
    // corners, so the cell beside the top right corner and the one under the bottom left corner
    // keep their pattern.
    EXPECT_EQ(c.screen.cell(T, L + W + 2), patternAt(T, L + W + 2));
    EXPECT_EQ(c.screen.cell(T + H, L), patternAt(T + H, L));
    EXPECT_EQ(c.screen.cell(T + H + 1, L + 5), patternAt(T + H + 1, L + 5));

    // The arrows stand on rows 8 and 17. That leaves rows 9 to 16 for the thumb, eight places with
    // offsets 0 to 7.
    EXPECT_EQ(c.screen.cell(T + 1, L + W), (Cell{24, WindowAttr}));
    EXPECT_EQ(c.screen.cell(T + H - 2, L + W), (Cell{25, WindowAttr}));
    EXPECT_EQ(c.screen.cell(T + 2, L + W), (Cell{219, WindowAttr}));
    for (int r = T + 3; r <= T + H - 3; ++r) EXPECT_EQ(c.screen.cell(r, L + W), (Cell{177, WindowAttr}));

    // Six characters of line number and 32 of the entry fill the 38 text columns. Of the entry,
    // six are the record number part, so 26 characters of the name can be seen.
    EXPECT_EQ(textAt(T + 1, L + 1, 38), "  1 = " + ("(1)   " + name40("NAME 1")).substr(0, 32));
    EXPECT_EQ(textAt(T + 10, L + 1, 38), " 10 = " + ("(10)  " + name40("NAME 10")).substr(0, 32));
    for (int col = L + 1; col <= L + 38; ++col) {
        EXPECT_EQ(c.screen.cell(T + 1, col).attr, SelectedAttr);
        EXPECT_EQ(c.screen.cell(T + 2, col).attr, WindowAttr);
    }
    EXPECT_EQ(c.screen.cursorRow(), 22);
    EXPECT_EQ(c.screen.cursorCol(), 70);
    EXPECT_FALSE(c.screen.cursorVisible());
}

TEST_F(ListTest, NamesWithControlBytesShowAsCharacters) {
    fillList(2);
    // Several of these codes ring the bell or move the cursor when written as ordinary output. The
    // window has to put them into cells as they are, or the rest of the line and the next one
    // would shift.
    const std::vector<int> bytes{7, 9, 10, 13, 28, 31, 0, 255, 'A'};
    std::string name = "(1)   ";
    for (int b : bytes) name += static_cast<char>(b);
    kr::ps().selectionList[1] = name40(name);
    ASSERT_TRUE(runOpen(2));
    // Column 43 is the first of the name: the text starts at 31, then come six characters of "  1
    // = " and six of "(1)   ".
    const int row = 8, first = 31 + 12;
    int i = 0;
    for (int b : bytes) EXPECT_EQ(c.screen.cell(row, first + i++).ch, b);
    EXPECT_EQ(c.screen.beepsPending, 0);
    EXPECT_EQ(c.beeps, 0);
    EXPECT_EQ(c.screen.cell(row + 1, 31 + 6).ch, '(');  // the next line is where it belongs
}

// ---- keys ----

struct Moves {
    int n;
    std::vector<kr::Keystroke> keys;
    // For the lists of ten or more, the expected offsets equal selected * 7 / n, rounded: entry 13
    // of 25 gives 3.64 and so 4, entry 1 of 10 gives 0.7 and so 1. The three-entry list keeps its
    // thumb at 0.
    int first, selected, thumbOffset;  // thumb row - (T + 2)
    int blankLines = 0;
};

using kr::test::operator+;
using kr::test::times;
const kr::Keystroke Backspace = kr::test::byteKey(kr::codeBackspace);

class ListMoves : public ListTest, public ::testing::WithParamInterface<Moves> {};

// The keys are queued before the window opens. None of the cases holds a key that closes it, so
// runOpen has to report it open, and the search field must not change from moving alone.
TEST_P(ListMoves, MarkAndFirstLineAfterKeys) {
    const Moves& m = GetParam();
    fillList(m.n);
    for (const auto& k : m.keys) c.key(k);
    ASSERT_TRUE(runOpen(m.n));
    Shown s = shown();
    EXPECT_EQ(s.first, m.first);
    EXPECT_EQ(s.selected, m.selected);
    EXPECT_EQ(s.thumbRow, 7 + 2 + m.thumbOffset);
    EXPECT_EQ(s.blankLines, m.blankLines);
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "SEARCH");
}

// A page is nine lines, so one line stays in view: first goes 1, 10, 19. PgDn does nothing once
// the last entry is within the ten lines, as with 10 entries or from 19 of 25. PgUp takes nine
// from both values and stops first at 1: first 2 and mark 11 become 1 and 2. Backspace pages back
// in the same way.
INSTANTIATE_TEST_SUITE_P(
    ListKeys, ListMoves,
    ::testing::Values(
        // Three entries, window of five rows: nothing scrolls, nothing moves past the ends.
        Moves{3, {}, 1, 1, 0}, Moves{3, times(3, kr::scanDown), 1, 3, 0}, Moves{3, times(1, kr::scanUp), 1, 1, 0},
        Moves{3,
              times(1, kr::scanDown) + times(1, kr::scanPgDn) + times(1, kr::scanPgUp) +
                  std::vector<kr::Keystroke>{Backspace},
              1, 2, 0},
        Moves{3, {"4", "0"}, 1, 1, 0},
        // Ten entries fill the window exactly.
        Moves{10, times(12, kr::scanDown), 1, 10, 7}, Moves{10, times(1, kr::scanPgDn), 1, 1, 1},
        // Eleven: the tenth Down scrolls by one line.
        Moves{11, times(10, kr::scanDown), 2, 11, 7}, Moves{11, times(1, kr::scanPgDn), 10, 10, 6, 8},
        // Twenty-five entries.
        Moves{25, times(1, kr::scanPgDn), 10, 10, 3}, Moves{25, times(2, kr::scanPgDn), 19, 19, 5, 3},
        Moves{25, times(3, kr::scanPgDn), 19, 19, 5, 3},
        Moves{25, times(4, kr::scanDown) + times(2, kr::scanPgDn), 19, 23, 6, 3},
        Moves{25, times(10, kr::scanDown), 2, 11, 3},
        Moves{25, times(10, kr::scanDown) + times(1, kr::scanPgUp), 1, 2, 1},
        Moves{25, times(1, kr::scanPgDn) + std::vector<kr::Keystroke>{Backspace}, 1, 1, 0},
        Moves{25, times(2, kr::scanPgDn) + times(1, kr::scanHome), 1, 1, 0},
        Moves{25, times(12, kr::scanDown), 4, 13, 4}, Moves{25, times(30, kr::scanDown), 16, 25, 7},
        Moves{25, times(24, kr::scanDown) + times(3, kr::scanUp), 16, 22, 6},
        Moves{25, times(10, kr::scanDown) + times(10, kr::scanUp), 1, 1, 0}, Moves{25, {"+", "+", "+", "-"}, 1, 3, 1},
        // Keys that do nothing in the list: End, letters, digits in a long list, F1, F3, Tab.
        Moves{25,
              times(1, kr::scanEnd) + std::vector<kr::Keystroke>{"a", "M", "2", "\t"} + times(1, kr::scanF1) +
                  times(1, kr::scanF3),
              1, 1, 0}));

TEST_F(ListTest, EnterTakesTheMarkedLine) {
    fillList(25);
    c.extended(kr::scanPgDn);
    c.extended(kr::scanDown);
    c.type("\r");
    // Colours that differ from the window's and from 15 on 1 show whether closing sets its own
    // colours or gives back the caller's.
    c.screen.setColours(2, 3);
    EXPECT_FALSE(runOpen(25));
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], kr::ps().selectionList[11]);
    EXPECT_TRUE(screenIsPattern());
    // Taking an entry leaves 15 on 1 whatever was set before, unlike Esc, which brings back the
    // caller's colours.
    EXPECT_EQ(c.screen.attribute(), 1 * 16 + 15);
    EXPECT_EQ(kr::ps().windowDepth, 1);
}

TEST_F(ListTest, EscRestoresTheScreenAndKeepsTheSearchText) {
    fillList(25);
    c.extended(kr::scanDown);
    c.type("\x1b");
    c.screen.setColours(2, 3);
    c.screen.locate(5, 5);
    EXPECT_FALSE(runOpen(25));
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "SEARCH");
    EXPECT_TRUE(screenIsPattern());
    EXPECT_EQ(kr::ps().windowDepth, 1);
    // The caller's 2 on 3 is back: 3 * 16 + 2 = 50.
    EXPECT_EQ(c.screen.attribute(), 3 * 16 + 2);
}

struct Digit {
    int n;
    kr::Keystroke key;
    int chosen;  // -1: the window stays open; 0: closed without a choice
};

class ListDigits : public ListTest, public ::testing::WithParamInterface<Digit> {};

// Up to nine entries a single digit names an entry and closes the window without Enter. From ten
// entries on digits are ignored, and a digit outside 1 to n leaves a short list open.
TEST_P(ListDigits, ShortListsTakeADigitAtOnce) {
    const Digit& d = GetParam();
    fillList(d.n);
    c.key(d.key);
    bool open = runOpen(d.n);
    EXPECT_EQ(open, d.chosen < 0);
    if (d.chosen < 0) return;
    // Choice 0 closes the window with the search text unchanged. The colours still end at 15 on 1,
    // so this is not the same way out as Esc.
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], d.chosen ? kr::ps().selectionList[d.chosen] : "SEARCH");
    EXPECT_TRUE(screenIsPattern());
    EXPECT_EQ(c.screen.attribute(), 1 * 16 + 15);
}

INSTANTIATE_TEST_SUITE_P(ListKeys, ListDigits,
                         ::testing::Values(Digit{3, "2", 2}, Digit{3, "3", 3}, Digit{3, "4", -1}, Digit{3, "0", -1},
                                           Digit{9, "9", 9}, Digit{10, "1", -1},
                                           // Ctrl+PrtSc and Alt+1 share the codes of "1" and "7" but read as 0.
                                           Digit{3, kr::extendedKey(kr::scanCtrlPrtSc), 0},
                                           Digit{3, kr::extendedKey(kr::scanAlt1), 0}));

// ---- mouse ----

class ListMouse : public ListTest {
protected:
    // The flag must be set after the base set-up and before the window runs, since without it the
    // window reads no clicks.
    void SetUp() override {
        ListTest::SetUp();
        kr::ps().mousePresent = 1;
    }
    void click(int button, int row, int col) {
        c.mousePress(button, row, col);
        c.mouseRelease(button, row, col);
    }
};

// Row 17, column 70 is the down arrow and row 8 the up arrow. The mark goes 1, 2, 3, 2, 3.
TEST_F(ListMouse, ArrowsMoveTheMark) {
    fillList(25);
    click(0, 17, 70);  // down arrow
    click(0, 17, 70);
    click(0, 8, 70);  // up arrow
    click(0, 17, 70);
    ASSERT_TRUE(runOpen(25));
    EXPECT_EQ(shown().selected, 3);
}

// The press moves the mark to 2 and each of the two ticks while the button is down moves it once
// more, to 4. The tick after the release must add nothing.
TEST_F(ListMouse, AHeldArrowRepeats) {
    fillList(25);
    c.mousePress(0, 17, 70);
    c.tick();
    c.tick();
    c.mouseRelease(0, 17, 70);
    c.tick();
    ASSERT_TRUE(runOpen(25));
    EXPECT_EQ(shown().selected, 4);
}

struct Click {
    int row, col;
    int chosen;  // -1: nothing happens; 0: the field gets "0"
};

class ListClicks : public ListMouse, public ::testing::WithParamInterface<Click> {};

// Row r shows entry 19 + (r - 8), so row 10 is 21 and row 14 is 25. Rows 15 to 17 lie past the end
// of the list. Columns 31 to 66 count as a line, although the text is drawn as far as 68.
TEST_P(ListClicks, ClickOnTheWindowAfterTwoPagesDown) {
    // Entries 19 to 25 on lines 1 to 7, lines 8 to 10 blank.
    const Click& k = GetParam();
    fillList(25);
    c.extended(kr::scanPgDn);
    c.extended(kr::scanPgDn);
    click(0, k.row, k.col);
    bool open = runOpen(25);
    EXPECT_EQ(open, k.chosen < 0);
    if (k.chosen < 0) {
        EXPECT_EQ(c.screen.cell(7, 30).ch, 201);
        EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "SEARCH");
        Shown s = shown();
        EXPECT_EQ(s.first, 19);
        EXPECT_EQ(s.selected, 19);
        return;
    }
    // A click on a blank line does close the window, and it replaces the search text with "0"
    // instead of leaving it as it was.
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], k.chosen ? kr::ps().selectionList[k.chosen] : "0");
    EXPECT_TRUE(screenIsPattern());
    EXPECT_EQ(c.screen.attribute(), 1 * 16 + 15);
}

INSTANTIATE_TEST_SUITE_P(ListRegions, ListClicks,
                         ::testing::Values(Click{8, 31, 19},   // first line, number part
                                           Click{10, 50, 21},  // text part
                                           Click{14, 66, 25},  // last column of a line that counts
                                           Click{15, 40, 0},   // blank line
                                           Click{17, 31, 0},   // last blank line
                                           Click{9, 67, -1}, Click{9, 68, -1}, Click{9, 69, -1},  // left of the bar
                                           Click{10, 70, -1},                                     // track
                                           Click{7, 40, -1}, Click{18, 40, -1},                   // top, bottom border
                                           Click{9, 30, -1}, Click{9, 71, -1},                    // side borders
                                           Click{9, 72, -1}, Click{12, 29, -1}));                 // shadow, outside

TEST_F(ListMouse, RightButtonTakesTheMarkedLine) {
    fillList(25);
    c.extended(kr::scanDown);
    c.extended(kr::scanDown);
    // The position lies outside the window on purpose: the right button takes the marked entry
    // wherever the pointer is, here 3 after two Downs.
    click(1, 3, 3);
    EXPECT_FALSE(runOpen(25));
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], kr::ps().selectionList[3]);
    EXPECT_TRUE(screenIsPattern());
}

TEST_F(ListMouse, ARightClickBeforeTheWindowOpensIsForgotten) {
    fillList(25);
    // These calls act on the mouse directly instead of queueing events, so the click is over
    // before the window opens. The queued tick then gives the window a turn in which it could
    // wrongly pick the click up.
    c.mouse.press(1, 3, 3);
    c.mouse.release(1);
    c.tick();
    EXPECT_TRUE(runOpen(25));
}

TEST_F(ListMouse, WithoutAMouseClicksAreNotRead) {
    fillList(25);
    kr::ps().mousePresent = 0;
    // With a mouse present either click would close the window with entry 1, the left one by its
    // position and the right one by the mark.
    click(0, 8, 31);
    click(1, 8, 31);
    c.tick();
    ASSERT_TRUE(runOpen(25));
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "SEARCH");
}

// ---- the list builder ----

class ListBuilderTest : public ListTest {
protected:
    // The directory exists for every builder test, but the creditor file does not until
    // writeCreditors makes it.
    void SetUp() override {
        ListTest::SetUp();
        fs::create_directory(drive.path("fibu"));
    }

    // Records 1 to the highest given, names as given, others blank.
    void writeCreditors(const std::map<int, std::string>& names, int records = 0) {
        for (const auto& [k, v] : names) records = std::max(records, k);
        std::string file;
        for (int k = 1; k <= records; ++k) {
            // Records are 258 bytes with no separator, so record k starts at byte (k - 1) * 258,
            // record 3 at 516. The number stands at the front and the name takes 40 bytes from
            // offset 5.
            std::string rec(258, ' ');
            std::string number = std::to_string(k);
            rec.replace(0, number.size(), number);
            auto it = names.find(k);
            if (it != names.end()) rec.replace(5, 40, name40(it->second));
            file += rec;
        }
        drive.writeCreditors(file);
    }

    // Builds with the search text; Esc closes the window should one open.
    int build(const std::string& search) {
        // Tells whether a window opened, not how many entries matched: an open window uses up the
        // Esc, otherwise it stays in the script. Keys left by an earlier build must be cleared
        // first, or a second Esc would remain and an opened window would be reported as 0.
        kr::ps().fieldText[kr::fieldSearch] = search;
        c.script.clear();
        c.type("\x1b");
        kr::buildSelectionList();
        return c.script.empty() ? 1 : 0;
    }

    int height() const { return kr::ps().windowHeight[1]; }
};

TEST_F(ListBuilderTest, TwoMatchesInRecordOrder) {
    // The escapes are single bytes of the DOS character set. A hex escape runs on as long as hex
    // digits follow, so it ends here only because L and H are not hex digits.
    writeCreditors({{3, "MEIER GMBH"}, {10, "SCHULZE"}, {42, "M\x9aLLER & S\x99HNE"}});
    EXPECT_EQ(build("M"), 1);
    const auto& p = kr::ps();
    EXPECT_EQ(p.selectionList[1], "(3)   " + name40("MEIER GMBH"));
    EXPECT_EQ(p.selectionList[2], "(42)  " + name40("M\x9aLLER & S\x99HNE"));
    EXPECT_EQ(height(), 4);
    EXPECT_EQ(p.windowLeft[1], 30);
    EXPECT_EQ(p.windowTop[1], 7);
    EXPECT_EQ(p.windowWidth[1], 40);
    EXPECT_EQ(p.fieldText[kr::fieldSearch], "M");
    EXPECT_TRUE(screenIsPattern());
}

TEST_F(ListBuilderTest, EntryCarriesTheRecordNumber) {
    writeCreditors({{7, "MAX"}, {42, "MAX"}, {400, "MAX"}});
    build("MAX");
    const auto& p = kr::ps();
    EXPECT_EQ(p.selectionList[1], "(7)   " + name40("MAX"));
    EXPECT_EQ(p.selectionList[2], "(42)  " + name40("MAX"));
    EXPECT_EQ(p.selectionList[3], "(400) " + name40("MAX"));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(p.selectionList[k].size(), 46u);
    // Four characters from position 1 may take in the closing bracket, as in "7)  " or "400)". The
    // conversion has to stop there and still give the number.
    EXPECT_EQ(kr::numberFromText(p.selectionList[1].substr(1, 4)), 7);
    EXPECT_EQ(kr::numberFromText(p.selectionList[3].substr(1, 4)), 400);
}

TEST_F(ListBuilderTest, WindowHeightFollowsTheMatches) {
    for (int matches : {1, 9, 10, 11, 40}) {
        std::map<int, std::string> names;
        // Matching records get numbers three times their list position, so an entry showing its
        // position instead of its record number fails: the last of 40 reads "(120) ".
        for (int k = 1; k <= matches; ++k) names[k * 3] = "KAUF " + std::to_string(k);
        writeCreditors(names);
        build("KAUF");
        EXPECT_EQ(height(), matches >= 11 ? 12 : matches + 2) << matches;
        EXPECT_EQ(kr::ps().selectionList[matches], "(" + (std::to_string(matches * 3) + ")   ").substr(0, 5) +
                                                       name40("KAUF " + std::to_string(matches)));
        // The build opens the creditor file, and the next round writes it anew, so it is closed in
        // between.
        kr::closeAllFiles();
    }
}

// Lower case, a leading blank and a match further inside the name all fail to count. Records 4 and
// 5 remain, which makes the height 2 + 2 = 4.
TEST_F(ListBuilderTest, PrefixOfBytesOnly) {
    writeCreditors({{1, "AMEIER"}, {2, "meier"}, {3, "Meier"}, {4, "MEIER"}, {5, "MEIERHOF"}, {6, " MEIER"}});
    build("MEIER");
    EXPECT_EQ(kr::ps().selectionList[1].substr(0, 6), "(4)   ");
    EXPECT_EQ(kr::ps().selectionList[2].substr(0, 6), "(5)   ");
    EXPECT_EQ(height(), 4);
}

TEST_F(ListBuilderTest, NoMatchOpensNoWindow) {
    writeCreditors({{1, "AMEIER"}, {2, std::string(40, 'X')}});
    EXPECT_EQ(build("MEIER"), 0);
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "MEIER");
    // The height is set even when nothing matches: no entries plus the two border rows.
    EXPECT_EQ(height(), 2);
    EXPECT_TRUE(screenIsPattern());
    // A search text longer than the name field cannot match it.
    EXPECT_EQ(build(std::string(41, 'X')), 0);
    EXPECT_EQ(build(std::string(40, 'X')), 1);
}

TEST_F(ListBuilderTest, MissingFileIsAnEmptyList) {
    EXPECT_EQ(build("M"), 0);
    EXPECT_TRUE(screenIsPattern());
}

TEST_F(ListBuilderTest, NothingPastTheEndOfTheFile) {
    // Blank names match a blank; the zero bytes past the end of the file do not.
    writeCreditors({{1, "MEIER"}, {3, "SCHMIDT"}}, 5);
    build(" ");
    const auto& p = kr::ps();
    EXPECT_EQ(p.selectionList[1].substr(0, 6), "(2)   ");
    EXPECT_EQ(p.selectionList[2].substr(0, 6), "(4)   ");
    EXPECT_EQ(p.selectionList[3].substr(0, 6), "(5)   ");
    // Records 2, 4 and 5 are the blank ones among the five written. An empty fourth entry shows
    // that the search ended with the file.
    EXPECT_EQ(p.selectionList[4], "");
    EXPECT_EQ(height(), 5);
}

TEST_F(ListBuilderTest, MoreThan199MatchesKeepTheFirst199) {
    std::map<int, std::string> names;
    for (int k = 1; k <= 400; ++k) names[k] = "MANN";
    writeCreditors(names);
    kr::ps().fieldText[kr::fieldSearch] = "MANN";
    // 21 pages reach the end, 1 + 21 * 9 = 190, and the other nine must do nothing. No Esc is
    // queued, so the build ends with the exception and the window can still be read.
    for (int k = 0; k < 30; ++k) c.extended(kr::scanPgDn);
    EXPECT_THROW(kr::buildSelectionList(), kr::ScriptExhausted);  // the window is still open
    const auto& p = kr::ps();
    EXPECT_EQ(p.selectionList[199], "(199) " + name40("MANN"));
    EXPECT_EQ(height(), 12);
    // Paging stops with entry 199 on the last line.
    Shown s = shown();
    EXPECT_EQ(s.first, 190);
    EXPECT_EQ(s.selected, 190);
    EXPECT_EQ(textAt(17, 31, 12), "199 = (199) ");
    // Entry 190 of 199 gives 190 * 7 / 199 = 6.68, rounded to 7, so the thumb is at its lowest
    // place before the last entry is marked.
    EXPECT_EQ(s.thumbRow, 7 + 2 + 7);
}

TEST_F(ListBuilderTest, OnlyForTheSearchField) {
    writeCreditors({{1, "MEIER"}});
    kr::ps().currentField = 2;
    EXPECT_EQ(build("M"), 0);
    EXPECT_EQ(kr::ps().selectionList[1], "");
    // Zero, not the 2 of a search without matches, shows that the builder returned before it
    // touched the window's size.
    EXPECT_EQ(height(), 0);
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "M");
}

}  // namespace
