// The screen model's writing rules: what the PC's text screen does with each byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "platform/errors.h"
#include "support.h"

using kr::Cell;
using kr::Screen;

namespace {

using kr::test::screenText;

}  // namespace

// The low four bits of the attribute are the foreground, the next three the background, and a
// foreground of 16 or more sets the top bit. So 7 + 16 on 1 gives 0x80 + 0x10 + 0x07 = 0x97, and
// background 11 loses its bit of 8 and counts as 3, which makes 15 on 11 0x3F.
TEST(ScreenModel, ColoursMakeThePcAttribute) {
    struct Case {
        int fg, bg, attr;
    } cases[] = {
        {7, 0, 0x07}, {15, 1, 0x1F}, {15, 11, 0x3F}, {0, 7, 0x70}, {7 + 16, 1, 0x97}, {31, 15, 0xFF},
    };
    for (const auto& c : cases) {
        Screen s;
        s.setColours(c.fg, c.bg);
        EXPECT_EQ(s.attribute(), c.attr) << c.fg << " on " << c.bg;
    }
}

TEST(ScreenModel, WritingInColumn80LeavesTheWrapPending) {
    Screen s;
    s.setColours(15, 1);
    // A goes to column 79 and B to column 80, where the cursor stays with the wrap only noted. The
    // next character, C, carries the wrap out first: it lands at (6, 1) and leaves the cursor in
    // column 2.
    s.locate(5, 79);
    s.write("AB");
    EXPECT_EQ(s.cursorRow(), 5);
    EXPECT_EQ(s.cursorCol(), 80);
    EXPECT_TRUE(s.wrapPending());
    s.write("C");
    EXPECT_EQ(s.charAt(6, 1), 'C');
    EXPECT_EQ(s.cursorRow(), 6);
    EXPECT_EQ(s.cursorCol(), 2);
}

TEST(ScreenModel, LineEndMovesOneRowAlsoWithAWrapPending) {
    Screen s;
    s.locate(5, 1);
    // The 80 characters fill row 5 and leave a wrap pending, and the line end uses that wrap up.
    // If both took effect the cursor would be on row 7.
    s.write(std::string(80, 'x'), true);
    EXPECT_EQ(s.cursorRow(), 6);
    EXPECT_EQ(s.cursorCol(), 1);
    EXPECT_FALSE(s.wrapPending());
}

TEST(ScreenModel, EightyCharactersOnRow25ScrollNothing) {
    Screen s;
    s.resetTextWindow();
    s.locate(1, 1);
    s.write("top");
    s.locate(25, 1);
    // The last character fills the corner cell of the screen. A wrap done at once would scroll
    // here and push "top" off row 1; a pending one leaves both rows as written.
    s.write(std::string(80, '='));
    EXPECT_EQ(screenText(s, 1, 1, 3), "top");
    EXPECT_EQ(screenText(s, 25), std::string(80, '='));
    EXPECT_EQ(s.cursorCol(), 80);
}

TEST(ScreenModel, ScrollingMovesOnlyTheTextWindow) {
    Screen s;
    s.resetTextWindow();
    // Each row gets its own letter, A on row 1 to Y on row 25, so a letter found later tells which
    // row it came from.
    for (int r = 1; r <= 25; ++r) {
        s.locate(r, 1);
        s.write(std::string(1, static_cast<char>('A' + r - 1)));
    }
    s.setColours(7, 1);
    s.setTextWindow(4, 22);
    s.locate(22, 1);
    // The text first overwrites the V on row 22, then the line end moves rows 5 to 22 up by one.
    // The D of row 4 is lost and "new" ends up on row 21.
    s.write("new", true);            // from the window's bottom row: the window scrolls
    EXPECT_EQ(s.charAt(3, 1), 'C');  // above the window: untouched
    EXPECT_EQ(s.charAt(4, 1), 'E');  // row 5 moved up
    EXPECT_EQ(screenText(s, 21, 1, 3), "new");
    EXPECT_EQ(s.cell(22, 1), (Cell{32, 0x17}));  // the new row blank in the current colours
    EXPECT_EQ(s.charAt(23, 1), 'W');             // below the window: untouched
    EXPECT_EQ(s.cursorRow(), 22);
}

TEST(ScreenModel, ControlCodesAct) {
    struct Case {
        const char* name;
        std::string text;
        // The tab goes from column 20 to 25, which fits stops eight columns apart: 1, 9, 17, 25. A
        // carriage return goes down a row as well, just like a line feed.
        int row, col;  // cursor afterwards, starting at (10, 20)
    } cases[] = {
        {"tab to the next stop", "\t", 10, 25},
        {"line feed", "\n", 11, 1},
        {"carriage return", "\r", 11, 1},
        {"home", "\x0b", 1, 1},
        {"right", "\x1c", 10, 21},
        {"left", "\x1d", 10, 19},
        {"up", "\x1e", 9, 20},
        {"down", "\x1f", 11, 20},
    };
    for (const auto& c : cases) {
        Screen s;
        s.locate(10, 20);
        s.write(c.text);
        EXPECT_EQ(s.cursorRow(), c.row) << c.name;
        EXPECT_EQ(s.cursorCol(), c.col) << c.name;
        // The starting cell is still blank, so the code moved the cursor and was not drawn as a
        // character.
        EXPECT_EQ(s.charAt(10, 20), 32) << c.name;
    }
}

TEST(ScreenModel, BellIsCountedAndFormFeedClearsTheWindow) {
    Screen s;
    s.locate(3, 3);
    s.write("ab\x07");
    EXPECT_EQ(s.beepsPending, 1);
    // The last two arguments are the first and last column, both included. The bell took up no
    // cell.
    EXPECT_EQ(screenText(s, 3, 3, 4), "ab");
    s.write("\x0c");
    EXPECT_EQ(screenText(s, 3, 3, 4), "  ");
    EXPECT_EQ(s.cursorRow(), 1);
}

TEST(ScreenModel, OtherLowBytesAreCharacters) {
    Screen s;
    s.locate(1, 1);
    // The length is given because the text holds a zero byte; without it the string would end
    // after three characters.
    s.write(std::string("\x01\x08\x1b\x00\xcd", 5));
    EXPECT_EQ(s.cell(1, 1).ch, 1);
    EXPECT_EQ(s.cell(1, 2).ch, 8);
    EXPECT_EQ(s.cell(1, 3).ch, 27);
    EXPECT_EQ(s.cell(1, 4).ch, 0);
    EXPECT_EQ(s.charAt(1, 4), 32);  // a zero byte reads back as a blank
    // 0xCD reads back as 205, not as the negative number a signed char would give.
    EXPECT_EQ(s.cell(1, 5).ch, 205);
    EXPECT_EQ(s.cursorCol(), 6);
}

TEST(ScreenModel, ClearBlanksTheWindowInTheCurrentColours) {
    Screen s;
    s.resetTextWindow();
    s.locate(1, 1);
    s.write("keep");
    s.setColours(7, 1);
    s.setTextWindow(4, 22);
    s.clear();
    EXPECT_EQ(screenText(s, 1, 1, 4), "keep");
    EXPECT_EQ(s.cell(4, 1), (Cell{32, 0x17}));
    EXPECT_EQ(s.cell(22, 80), (Cell{32, 0x17}));
    // Row 23 lies below the window and keeps the old colours, 7 on 0, while the cursor goes to the
    // window's top left corner.
    EXPECT_EQ(s.cell(23, 1), (Cell{32, 0x07}));
    EXPECT_EQ(s.cursorRow(), 4);
    EXPECT_EQ(s.cursorCol(), 1);
}

namespace {

// Filled by recordError, which has no other way to hand its numbers to the test, so it must be
// emptied before each call under test.
std::vector<int> raised;
void recordError(int n) { raised.push_back(n); }

// What a call may change, read back whole.
struct ScreenState {
    // The defaulted comparison takes in every field, so a field added here is compared too.
    // stateOf fills them by position and all are int: a swapped pair would still compile.
    int attr, row, col, start, stop, top, bottom;
    bool operator==(const ScreenState&) const = default;
};
ScreenState stateOf(const Screen& s) {
    return {s.attribute(),  s.cursorRow(), s.cursorCol(),   s.cursorStart(),
            s.cursorStop(), s.windowTop(), s.windowBottom()};
}

}  // namespace

// An argument out of range is run-time error 5, and the call changes nothing; the
// limits themselves are accepted.
TEST(ScreenModel, ArgumentsOutOfRangeAreError5AndChangeNothing) {
    const struct {
        const char* call;
        std::function<void(Screen&)> run;
        // For a valid call only the absence of an error is checked, since it may well change the
        // state.
        bool valid;
    } cases[] = {
        {"setColours(31, 15)", [](Screen& s) { s.setColours(31, 15); }, true},
        {"setColours(32, 1)", [](Screen& s) { s.setColours(32, 1); }, false},
        {"setColours(-1, 1)", [](Screen& s) { s.setColours(-1, 1); }, false},
        {"setColours(7, 16)", [](Screen& s) { s.setColours(7, 16); }, false},
        {"setColours(7, -1)", [](Screen& s) { s.setColours(7, -1); }, false},
        {"locate(25, 80)", [](Screen& s) { s.locate(25, 80); }, true},
        {"locate(0, 0)", [](Screen& s) { s.locate(0, 0); }, true},
        {"locate(26, 1)", [](Screen& s) { s.locate(26, 1); }, false},
        {"locate(1, 81)", [](Screen& s) { s.locate(1, 81); }, false},
        {"locate(-1, 1)", [](Screen& s) { s.locate(-1, 1); }, false},
        {"locate(1, -1)", [](Screen& s) { s.locate(1, -1); }, false},
        {"setTextWindow(1, 25)", [](Screen& s) { s.setTextWindow(1, 25); }, true},
        {"setTextWindow(0, 24)", [](Screen& s) { s.setTextWindow(0, 24); }, false},
        {"setTextWindow(2, 26)", [](Screen& s) { s.setTextWindow(2, 26); }, false},
        {"setTextWindow(12, 11)", [](Screen& s) { s.setTextWindow(12, 11); }, false},
        {"setCursorShape(0, 31)", [](Screen& s) { s.setCursorShape(0, 31); }, true},
        {"setCursorShape(32, 7)", [](Screen& s) { s.setCursorShape(32, 7); }, false},
        {"setCursorShape(-1, 7)", [](Screen& s) { s.setCursorShape(-1, 7); }, false},
        {"setCursorShape(6, 32)", [](Screen& s) { s.setCursorShape(6, 32); }, false},
        {"setCursorShape(6, -1)", [](Screen& s) { s.setCursorShape(6, -1); }, false},
    };
    kr::installErrorTrap(recordError);
    for (const auto& c : cases) {
        Screen s;
        // The state is set to values of its own so that a half-done call shows. If setColours(7,
        // 16) stored the 7 before refusing the 16, the attribute would no longer be 4 on 2.
        s.setTextWindow(3, 20);
        s.locate(5, 9);
        s.setColours(4, 2);
        s.setCursorShape(6, 7);
        const ScreenState before = stateOf(s);
        raised.clear();
        c.run(s);
        if (c.valid) {
            EXPECT_TRUE(raised.empty()) << c.call;
        } else {
            // Comparing the whole list demands exactly one report; the same error raised twice
            // would fail as well.
            EXPECT_EQ(raised, std::vector<int>{kr::ErrIllegalCall}) << c.call;
            EXPECT_TRUE(stateOf(s) == before) << c.call << " changed the screen's state";
        }
    }
    // The trap belongs to no single Screen, so it is taken out here and does not go on recording
    // for tests that run later.
    kr::installErrorTrap(nullptr);
}
