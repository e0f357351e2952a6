/*
 * Queues keystrokes on a headless console, runs the field editor until a key ends the edit, then
 * checks the text, the two positions, the exit code and single screen cells. The console takes a
 * snapshot as it hands out a key, so seen[i] is the state after i keys have been handled. The
 * program state behind kr::ps() is shared with the editor, and the positions, colours and exit key
 * belong to the test object and go to the editor as arguments. A case therefore starts with
 * restart(), then picks its field, then sets length, text and colours, and queues its keys last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/headless.h"
#include "forms/editor.h"
#include "forms/fields.h"
#include "forms/keycode.h"
#include "platform/errors.h"
#include "shell/state.h"
#include "support.h"

namespace {

using kr::Keystroke;
using kr::test::byteKey;
using kr::test::Keys;
using kr::test::operator+;
using kr::test::times;
using kr::test::typed;

// The keys as the keyboard gives them.
const Keystroke Enter = byteKey(kr::codeEnter), Backspace = byteKey(kr::codeBackspace), Esc = byteKey(kr::codeEsc),
                Code31 = byteKey(kr::codeClear);
// An edit reports the key that ended it as a kr::code value, not as the scan code used to build
// the keystroke here, so the tests send Home and expect codeHome.
const Keystroke Home = kr::extendedKey(kr::scanHome), Up = kr::extendedKey(kr::scanUp),
                PgUp = kr::extendedKey(kr::scanPgUp), Left = kr::extendedKey(kr::scanLeft),
                Right = kr::extendedKey(kr::scanRight), End = kr::extendedKey(kr::scanEnd),
                Down = kr::extendedKey(kr::scanDown), PgDn = kr::extendedKey(kr::scanPgDn),
                Ins = kr::extendedKey(kr::scanIns), Del = kr::extendedKey(kr::scanDel),
                F1 = kr::extendedKey(kr::scanF1), F9 = kr::extendedKey(kr::scanF9),
                ShiftF9 = kr::extendedKey(kr::scanShiftF9), CtrlF3 = kr::extendedKey(kr::scanCtrlF3),
                CtrlLeft = kr::extendedKey(kr::scanCtrlLeft), F11 = kr::extendedKey(kr::scanF11),
                CtrlBreak = kr::extendedKey(0);

// How an edit stood when a key was handed to it.
struct Seen {
    // A full copy of the screen, so what the editor draws later does not change the snapshot.
    kr::Screen screen;
    std::string text;
    // The exit key as it stood before the key being handed out was handled. The code a key leaves
    // behind thus shows up in the snapshot of the next key.
    int textPos, cursorCol, exitKey;
};

// A headless console that notes the screen, the text and the cursor place each
// time it hands out a key, and can run a step just before the editor sees a key.
class RecordingConsole : public kr::HeadlessConsole {
public:
    // Index of the text to record. It is held apart from currentField because Up changes
    // currentField during an edit.
    int field = 0;
    // Borrowed pointers to the test's own variables. pollKey() follows them without a null check,
    // so they must be set before the first key is read; restart() does this.
    const int16_t *textPos = nullptr, *cursorCol = nullptr, *exitKey = nullptr;
    std::vector<Seen> seen;
    // Receives the index of the snapshot just taken. It runs after that snapshot, so whatever it
    // changes is first visible in the next one.
    std::function<void(size_t)> beforeKey;

    // An empty keystroke is passed on without being recorded, which keeps indexes in seen equal to
    // key counts even when the editor has to wait. With X and Enter queued, seen[0] is the state
    // before X and seen[1] the state after it.
    Keystroke pollKey() override {
        Keystroke k = HeadlessConsole::pollKey();
        if (!k.empty()) {
            seen.push_back({screen, kr::ps().fieldText[field], *textPos, *cursorCol, *exitKey});
            if (beforeKey) beforeKey(seen.size() - 1);
        }
        return k;
    }
};

// Gives the characters of n cells without their attributes; tests that care about colour compare
// cells directly.
std::string cells(const kr::Screen& s, int row, int col, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += static_cast<char>(s.cell(row, col + i).ch);
    return r;
}

// Field 22 (row 6, column 16) unless a test picks another; white on blue.
struct EditorTest : kr::test::RunTest<RecordingConsole> {
    // Both positions count from 1: textPos within the whole text, cursorCol within the visible
    // columns. The first visible character is textPos - cursorCol + 1; with MUELLER typed into
    // three columns they are 8 and 4, so the view starts at character 5 and shows LER. The -100 in
    // exitKey is a mark that shows whether the editor wrote to it.
    int16_t kind = 0, textPos = 1, cursorCol = 1, fg = 15, bg = 1, exitKey = -100;

    void SetUp() override { restart(); }
    // A fresh edit on a fresh program state, for each case of a table.
    void restart() {
        textPos = 1;
        cursorCol = 1;
        fg = 15;
        bg = 1;
        exitKey = -100;
        // An edit can end with keys still queued, as in the ending-key test, and these would
        // otherwise be read by the next case.
        c.script.clear();
        c.seen.clear();
        c.beforeKey = nullptr;
        c.idles = 0;
        c.beeps = 0;
        c.screen = kr::Screen{};
        // Comes before the field is chosen, because use() writes into the program state that this
        // call sets up.
        kr::beginRun(c, drive.root().string());
        c.textPos = &textPos;
        c.cursorCol = &cursorCol;
        c.exitKey = &exitKey;
        use(kr::fieldName, "");
    }
    // Keeps the field being edited and the field being recorded in step. The number also indexes
    // fieldText, so it must be a valid field.
    void use(int n, const std::string& text) {
        kr::ps().currentField = static_cast<int16_t>(n);
        kr::ps().fieldText[n] = text;
        c.field = n;
    }
    // Moves the search field to the place of field 22, so the same coordinates and shown() serve
    // both. Its length stays as the layout has it, three columns; tests needing another call
    // setLength() afterwards. The text is emptied, so a starting text has to be set after this
    // call.
    void searchField() {
        kr::ps().layout.row[kr::fieldSearch] = 6;
        kr::ps().layout.column[kr::fieldSearch] = 16;
        use(kr::fieldSearch, "");
    }
    // Applies to the field last chosen with use(), so it must follow that choice.
    void setLength(int n) { kr::ps().layout.length[c.field] = static_cast<int16_t>(n); }
    // Appends to what is already queued, which lets a test mix keys and ticks.
    void script(const Keys& keys) {
        for (const auto& k : keys) c.key(k);
    }
    // Returns when a key ends the edit. The positions and exit key are then those the editor left,
    // and a second call carries on from them unless they are reset.
    void run() { kr::editField(kind, textPos, cursorCol, fg, bg, exitKey); }
    // Reads the recorded field rather than currentField, which may have moved by the time the edit
    // is over.
    const std::string& text() const { return kr::ps().fieldText[c.field]; }
    // Tied to row 6, column 16. The street field lies on row 8, so its test calls cells() itself.
    std::string shown(int n) const { return cells(c.screen, 6, 16, n); }
};

TEST_F(EditorTest, BlankStartOnTheSearchField) {
    searchField();
    kr::ps().fieldText[kr::fieldSearch] = "OLD";
    // Fills one cell before the field, its three columns, the marker cell at 19 and one more, so
    // that a write outside the field would show.
    for (int col = 15; col <= 20; ++col) c.screen.setCell(6, col, kr::Cell{'x', 0x47});
    // Foreground 0 asks for a blank start: the old text is dropped and the field is drawn in 15 on
    // 1, attribute 1 * 16 + 15 = 0x1F. The caller's variable keeps its 0.
    fg = 0;
    script({Enter});
    run();
    EXPECT_EQ(exitKey, kr::codeEnter);
    EXPECT_EQ(text(), "");
    for (int col = 16; col <= 18; ++col) EXPECT_EQ(c.screen.cell(6, col), (kr::Cell{' ', 0x1F})) << col;
    EXPECT_EQ(c.screen.cell(6, 15).ch, 'x');
    EXPECT_EQ(c.screen.cell(6, 19).ch, 'x') << "a blank start leaves the marker cell alone";
    EXPECT_EQ(c.screen.cursorRow(), 6);
    EXPECT_EQ(c.screen.cursorCol(), 16);
    EXPECT_TRUE(c.screen.cursorVisible());
    EXPECT_EQ(c.screen.cursorStart(), 8);
    EXPECT_EQ(c.screen.cursorStop(), 9);
    EXPECT_EQ(fg, 0);
    EXPECT_EQ(bg, 1);
    EXPECT_EQ(c.screen.attribute(), 0x1F) << "the console keeps the field's colours";

    // foreground still 0: the next call starts blank again.
    kr::ps().fieldText[kr::fieldSearch] = "ABC";
    script({Enter});
    run();
    EXPECT_EQ(text(), "");
    EXPECT_EQ(fg, 0);
}

TEST_F(EditorTest, EntryShowsTheTextInTheFieldColours) {
    use(kr::fieldStreet, "HAUPTSTRASSE 12 UND NOCH VIEL MEHR TEXT");  // 39 characters, field of 28
    fg = 14;
    bg = 4;
    // Covers the 28 columns of the field, 16 to 43, and the marker cell at 44. The expected
    // attribute is 4 * 16 + 14 = 0x4E.
    for (int col = 16; col <= 44; ++col) c.screen.setCell(8, col, kr::Cell{'#', 0x07});
    script({Enter});
    run();
    EXPECT_EQ(cells(c.screen, 8, 16, 28), text().substr(0, 28));
    for (int col = 16; col <= 43; ++col) EXPECT_EQ(c.screen.cell(8, col).attr, 0x4E) << col;
    EXPECT_EQ(c.screen.cell(8, 44).ch, '#') << "entry does not update the marker";
    EXPECT_EQ(c.seen[0].screen.cursorStart(), 8) << "the wait shows the thin cursor";
    EXPECT_EQ(fg, 14);
    EXPECT_EQ(bg, 4);
}

TEST_F(EditorTest, ControlBytesInTheTextShowAsCharacters) {
    // The literal is split before B because B is a hex digit and would otherwise be read as part
    // of the \x1e escape.
    const std::string t(
        "A\x0c\x07\x09\x0d\x1e"
        "B",
        7);
    use(kr::fieldName, t);
    // A cell far from the field, which would lose its Z if the form feed were carried out instead
    // of shown.
    c.screen.setCell(1, 1, kr::Cell{'Z', 0x07});
    script({Right, Right, Enter});
    run();
    EXPECT_EQ(shown(7), t);
    EXPECT_EQ(c.screen.cell(1, 1).ch, 'Z') << "a form feed in the text cleared the screen";
    EXPECT_EQ(c.beeps, 0) << "a bell in the text beeped";
    EXPECT_EQ(c.screen.cursorRow(), 6);
    EXPECT_EQ(c.screen.cursorCol(), 18);
    EXPECT_EQ(text(), t);
}

TEST_F(EditorTest, TypingMuellerScrollsTheSearchField) {
    searchField();
    fg = 0;
    script(typed("MUELLER") + Keys{Enter});
    run();
    struct Step {
        std::string shown;
        int textPos, cursorCol;
    };
    // The state after each letter, as the editor waits for the next key.
    const std::vector<Step> steps = {
        {"M  ", 2, 2}, {"MU ", 3, 3}, {"MUE", 4, 4}, {"UEL", 5, 4}, {"ELL", 6, 4}, {"LLE", 7, 4}, {"LER", 8, 4},
    };
    // Seven letters and Enter. seen[0] precedes the M, so the state after letter i + 1 is in
    // seen[i + 1].
    ASSERT_EQ(c.seen.size(), 8u);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Seen& s = c.seen[i + 1];
        EXPECT_EQ(cells(s.screen, 6, 16, 3), steps[i].shown) << "after letter " << i + 1;
        EXPECT_EQ(s.textPos, steps[i].textPos) << i + 1;
        EXPECT_EQ(s.cursorCol, steps[i].cursorCol) << i + 1;
        EXPECT_EQ(s.screen.cursorCol(), 15 + steps[i].cursorCol) << i + 1;
        // At column 4 the cursor stands past the three columns, on the marker cell itself, which
        // then holds a blank in the field's colours although the text may be longer than the
        // field.
        if (steps[i].cursorCol == 4) {
            EXPECT_EQ(s.screen.cell(6, 19), (kr::Cell{' ', 0x1F})) << i + 1;
        }
    }
    EXPECT_EQ(text(), "MUELLER");
    EXPECT_EQ(textPos, 8);
    EXPECT_EQ(cursorCol, 4);
}

TEST_F(EditorTest, BackspaceWalksMuellerDownToEmpty) {
    searchField();
    fg = 0;
    // One backspace more than there are letters, so the last one meets an empty text and must
    // change nothing.
    script(typed("MUELLER") + times(8, Backspace) + Keys{Enter});
    run();
    struct Step {
        std::string text, shown;
        int textPos, cursorCol;
        kr::Cell marker;
    };
    // The marker depends on the text's length against the field's, not on the scroll position:
    // MUEL has four characters for three columns and gets the '>', MUE fits and gets a blank. The
    // '>' is black on black, so it can be found in the cell but not seen.
    const kr::Cell black{'>', 0x00}, blank{' ', 0x1F};
    // The first three backspaces move the cursor left while the view still starts at character 5.
    // The fourth comes at column 1 and pulls the view back: textPos goes from 5 to 3, so that the
    // E left at the end of MUE is visible.
    const std::vector<Step> steps = {
        {"MUELLE", "LE ", 7, 3, black}, {"MUELL", "L  ", 6, 2, black}, {"MUEL", "   ", 5, 1, black},
        {"MUE", "E  ", 3, 1, blank},    {"MU", "U  ", 2, 1, blank},    {"M", "M  ", 1, 1, blank},
        {"", "   ", 1, 1, blank},       {"", "   ", 1, 1, blank},
    };
    ASSERT_EQ(c.seen.size(), 16u);
    for (size_t i = 0; i < steps.size(); ++i) {
        // seen[7] is the state after the seventh letter, so the first backspace shows in seen[8].
        const Seen& s = c.seen[8 + i];
        EXPECT_EQ(s.text, steps[i].text) << "after backspace " << i + 1;
        EXPECT_EQ(cells(s.screen, 6, 16, 3), steps[i].shown) << i + 1;
        EXPECT_EQ(s.textPos, steps[i].textPos) << i + 1;
        EXPECT_EQ(s.cursorCol, steps[i].cursorCol) << i + 1;
        EXPECT_EQ(s.screen.cell(6, 19), steps[i].marker) << i + 1;
        EXPECT_EQ(s.screen.cursorCol(), 15 + steps[i].cursorCol) << i + 1;
        for (int col = 16; col <= 18; ++col) EXPECT_EQ(s.screen.cell(6, col).attr, 0x1F) << i + 1;
    }
}

// A sequence of keys on field 22 (row 6, column 16), in 15 on 1, ended by Enter.
struct KeyCase {
    const char* name;
    int length;
    std::string text;
    // Without the closing Enter, which the test adds.
    Keys keys;
    std::string wantText;
    int wantPos, wantCol;
    std::string wantShown;  // the field's columns, length of them
};

// In the search field, whose text may run past its length and scroll.
TEST_F(EditorTest, KeySequences) {
    // Ins puts a blank at textPos and cuts the text to the field's length, but does nothing when
    // textPos is past the text or past that length. After MUELLER and five Lefts textPos is 3, so
    // MU, a blank and ELLER are cut to "MU "; after three Lefts it is 5, beyond the length of 3,
    // and the text stays whole.
    const std::vector<KeyCase> cases = {
        {"overwrite", 40, "MEIER", typed("K"), "KEIER", 2, 2, "KEIER" + std::string(35, ' ')},
        {"append", 8, "AB", {Right, Right, Keystroke("C")}, "ABC", 4, 4, "ABC     "},
        {"plus and minus are characters", 8, "", typed("+-"), "+-", 3, 3, "+-      "},
        {"ins on the B", 8, "ABC", {Right, Ins}, "A BC", 2, 2, "A BC    "},
        {"ins loses what passes the field", 3, "ABC", {Ins}, " AB", 1, 1, " AB"},
        {"ins at the last column", 3, "ABC", {Right, Right, Ins}, "AB ", 3, 3, "AB "},
        {"ins after the end", 8, "ABC", {Right, Right, Right, Ins}, "ABC", 4, 4, "ABC     "},
        {"ins past the field's length", 3, "", typed("MUELLER") + times(3, Left) + Keys{Ins}, "MUELLER", 5, 1, "LER"},
        // The cut text must not leave characters on screen that the text no longer holds.
        {"ins in a scrolled view", 3, "", typed("MUELLER") + times(5, Left) + Keys{Ins}, "MU ", 3, 1, "   "},
        {"backspace in the first column", 8, "ABC", {Backspace}, "BC", 1, 1, "BC      "},
        {"backspace left of the cursor", 8, "ABC", {Right, Right, Backspace}, "AC", 2, 2, "AC      "},
        {"backspace after the end", 8, "ABC", {Right, Right, Right, Backspace}, "AB", 3, 3, "AB      "},
        {"backspace on empty", 8, "", {Backspace}, "", 1, 1, "        "},
        {"right stops at the field's length", 3, "ABCDEFG", times(6, Right), "ABCDEFG", 4, 4, "ABC"},
        {"right stops after the text", 8, "AB", times(5, Right), "AB", 3, 3, "AB      "},
        {"left at the first character", 8, "ABC", {Left}, "ABC", 1, 1, "ABC     "},
        {"left moves back", 8, "ABC", {Right, Right, Left}, "ABC", 2, 2, "ABC     "},
        {"left scrolls the view back", 3, "", typed("MUELLER") + times(4, Left), "MUELLER", 4, 1, "LLE"},
        {"code 31 clears", 8, "ABC", {Right, Right, Code31}, "", 1, 1, "        "},
        {"ctrl+f3 clears", 8, "ABC", {Right, CtrlF3}, "", 1, 1, "        "},
        {"keys without a rule",
         8,
         "ABC",
         {Right, Keystroke("\t"), Keystroke("\x03"), CtrlBreak, F1},
         "ABC",
         2,
         2,
         "ABC     "},
    };
    for (const auto& k : cases) {
        restart();
        searchField();
        setLength(k.length);
        // Set after searchField(), which empties the text. The foreground is 15 here, so the edit
        // keeps this text.
        kr::ps().fieldText[c.field] = k.text;
        script(k.keys + Keys{Enter});
        run();
        EXPECT_EQ(text(), k.wantText) << k.name;
        EXPECT_EQ(textPos, k.wantPos) << k.name;
        EXPECT_EQ(cursorCol, k.wantCol) << k.name;
        EXPECT_EQ(shown(k.length), k.wantShown) << k.name;
        EXPECT_EQ(c.screen.cursorRow(), 6) << k.name;
        EXPECT_EQ(c.screen.cursorCol(), 15 + k.wantCol) << k.name;
        EXPECT_EQ(exitKey, kr::codeEnter) << k.name;
        // An empty queue together with Enter's exit code shows that no earlier key of the case
        // ended the edit.
        EXPECT_TRUE(c.script.empty()) << k.name;
    }
}

TEST_F(EditorTest, DelAndPgUpActAsBackspace) {
    struct Scene {
        int length;
        std::string text;
        Keys before;
    };
    // The cursor on the first character, inside the text, after its end, after the end of a
    // scrolled text, and in the first column of a scrolled view.
    const std::vector<Scene> scenes = {
        {8, "ABC", {}},
        {8, "ABC", {Right, Right}},
        {8, "ABC", {Right, Right, Right}},
        {3, "", typed("MUELLER")},
        {3, "", typed("MUELLER") + times(3, Left)},
    };
    for (size_t i = 0; i < scenes.size(); ++i) {
        struct Result {
            std::string text, shown;
            int pos, col, code;
            kr::Cell marker;
        };
        std::vector<Result> results;
        // Backspace goes first because its result is the one the other two are compared with; Del
        // has index 1 and PgUp index 2.
        for (const Keystroke& del : {Backspace, Del, PgUp}) {
            restart();
            searchField();
            setLength(scenes[i].length);
            kr::ps().fieldText[c.field] = scenes[i].text;
            script(scenes[i].before + Keys{del, Enter});
            run();
            // The exit key is taken from the snapshot at Enter, where it still holds the code of
            // the deleting key. After run() it would be Enter's.
            results.push_back({text(), shown(scenes[i].length), textPos, cursorCol, c.seen.back().exitKey,
                               c.screen.cell(6, 16 + scenes[i].length)});
        }
        for (size_t j = 1; j < results.size(); ++j) {
            EXPECT_EQ(results[j].text, results[0].text) << "scene " << i << " key " << j;
            EXPECT_EQ(results[j].shown, results[0].shown) << "scene " << i << " key " << j;
            EXPECT_EQ(results[j].pos, results[0].pos) << "scene " << i << " key " << j;
            EXPECT_EQ(results[j].col, results[0].col) << "scene " << i << " key " << j;
            EXPECT_EQ(results[j].marker, results[0].marker) << "scene " << i << " key " << j;
        }
        EXPECT_EQ(results[1].code, kr::codeBackspace) << "Del counts as Backspace, scene " << i;
        // Scenes without a starting text type MUELLER first, so its seven letters are the length
        // to compare with.
        EXPECT_EQ(results[0].text.size() + 1, (scenes[i].text.empty() ? std::string("MUELLER") : scenes[i].text).size())
            << "one character deleted, scene " << i;
    }
}

TEST_F(EditorTest, EndingKeysLeaveTheText) {
    struct Ending {
        Keystroke key;
        int code;
    };
    // Different keys can share one code: Shift+F9 ends like Esc, byte 2 like F9 and byte 14 like
    // End.
    const std::vector<Ending> endings = {
        {Home, kr::codeHome},
        {End, kr::codeEnd},
        {Enter, kr::codeEnter},
        {Down, kr::codeDown},
        {PgDn, kr::codePgDn},
        {F9, kr::codeF9},
        {Esc, kr::codeEsc},
        {ShiftF9, kr::codeEsc},
        {Keystroke("\x02"), kr::codeF9},
        {Keystroke("\x0e"), kr::codeEnd},
    };
    for (const auto& e : endings) {
        restart();
        kr::ps().fieldText[kr::fieldName] = "MEIER";
        // The X must stay in the queue, which proves that the edit stopped at the ending key.
        script({Keystroke("K"), e.key, Keystroke("X")});
        run();
        EXPECT_EQ(exitKey, e.code);
        EXPECT_EQ(text(), "KEIER") << e.code;
        EXPECT_EQ(textPos, 2) << e.code;
        EXPECT_EQ(cursorCol, 2) << e.code;
        EXPECT_EQ(kr::ps().currentField, kr::fieldName) << e.code;
        EXPECT_EQ(c.script.size(), 1u) << "no key read after the ending key " << e.code;
        EXPECT_EQ(c.screen.cursorCol(), 17) << e.code;
        EXPECT_TRUE(c.screen.cursorVisible()) << e.code;
    }
}

TEST_F(EditorTest, UpGoesTwoFieldsBackAndTheTextStays) {
    struct UpCase {
        int field;
        Keystroke key;
        int after;
    };
    // The editor lowers currentField by two and does not stop at zero: the search field gives -1.
    // Byte 7 acts as Up.
    const std::vector<UpCase> cases = {{kr::fieldCustomerNumber, Up, kr::fieldCustomerNumber - 2},
                                       {kr::fieldName, Up, kr::fieldName - 2},
                                       {kr::fieldCustomerNumber, Keystroke("\x07"), kr::fieldCustomerNumber - 2},
                                       {kr::fieldSearch, Up, -1}};
    for (const auto& u : cases) {
        restart();
        if (u.field == kr::fieldSearch) searchField();
        use(u.field, "ABC");
        // -1 cannot index the texts, so field 2 stands in as the neighbour that must stay
        // unchanged.
        kr::ps().fieldText[u.after < 1 ? 2 : u.after] = "OTHER";
        script({Keystroke("X"), u.key});
        run();
        EXPECT_EQ(exitKey, kr::codeUp) << u.field;
        EXPECT_EQ(kr::ps().currentField, u.after) << u.field;
        EXPECT_EQ(kr::ps().fieldText[u.field], "XBC") << u.field;
        EXPECT_EQ(kr::ps().fieldText[u.after < 1 ? 2 : u.after], "OTHER") << u.field;
    }
}

TEST_F(EditorTest, TypingWritesOnlyTheKeyAndTheCharacterUnderTheCursor) {
    kr::ps().fieldText[kr::fieldName] = "MEIER";
    // Differs from the field's 0x1F in its attribute too, so a cell that was rewritten is
    // recognised whatever character it got.
    const kr::Cell planted{'#', 0x4E};
    // Just before the K arrives, every cell of the field and its marker is marked.
    c.beforeKey = [&](size_t i) {
        // Index 0 is after the editor has drawn the field on entry and before it handles the K.
        // Columns 16 to 55 are the field, 56 is the marker cell.
        if (i == 0)
            for (int col = 16; col <= 56; ++col) c.screen.setCell(6, col, planted);
    };
    script({Keystroke("K"), Enter});
    run();
    EXPECT_EQ(text(), "KEIER");
    EXPECT_EQ(textPos, 2);
    EXPECT_EQ(cursorCol, 2);
    const kr::Screen& after = c.seen[1].screen;
    EXPECT_EQ(after.cell(6, 16), (kr::Cell{'K', 0x1F}));
    EXPECT_EQ(after.cell(6, 17), (kr::Cell{'E', 0x1F})) << "the character under the cursor is rewritten";
    for (int col = 18; col <= 56; ++col) EXPECT_EQ(after.cell(6, col), planted) << "column " << col << " written";
    EXPECT_EQ(after.cursorRow(), 6);
    EXPECT_EQ(after.cursorCol(), 17);
}

TEST_F(EditorTest, InsWritesFromTheCursorToTheFieldsEndOnly) {
    setLength(8);
    kr::ps().fieldText[kr::fieldName] = "ABC";
    const kr::Cell planted{'#', 0x4E};
    c.beforeKey = [&](size_t i) {
        // Planted after Right has been handled, so what differs in seen[2] was written by Ins.
        if (i == 1)
            for (int col = 16; col <= 24; ++col) c.screen.setCell(6, col, planted);
    };
    script({Right, Ins, Enter});
    run();
    const kr::Screen& after = c.seen[2].screen;
    EXPECT_EQ(after.cell(6, 16), planted);
    EXPECT_EQ(cells(after, 6, 17, 7), " BC    ");
    EXPECT_EQ(after.cell(6, 24), planted) << "the marker cell is not the field's";
    EXPECT_EQ(after.cursorCol(), 17);
}

TEST_F(EditorTest, OverflowMarker) {
    fg = 14;
    bg = 4;
    const kr::Cell black{'>', 0x00}, blank{' ', 0x4E};
    struct MarkerCase {
        const char* name;
        std::string text;
        Keys keys;
        kr::Cell marker;
    };
    // A text exactly as long as the field counts as fitting: ABCD loses its A, and the three
    // characters of BCD leave a blank marker cell.
    const std::vector<MarkerCase> cases = {
        {"backspace, text longer", "", typed("MUELLER") + Keys{Backspace}, black},
        {"backspace, text fits", "ABCD", {Right, Backspace}, blank},
        {"left scroll, text longer", "", typed("MUELLER") + times(4, Left), black},
        {"left scroll, text of four", "", typed("MUEL") + Keys{Backspace, Left}, blank},
    };
    for (const auto& m : cases) {
        restart();
        // restart() has put 15 on 1 back, so the colours are set again for each case.
        fg = 14;
        bg = 4;
        searchField();
        setLength(3);
        kr::ps().fieldText[c.field] = m.text;
        // Neither of the expected markers, so the check passes only if the editor really wrote the
        // cell.
        c.screen.setCell(6, 19, kr::Cell{'#', 0x07});
        script(m.keys + Keys{Enter});
        run();
        EXPECT_EQ(c.screen.cell(6, 19), m.marker) << m.name;
        // The '>' is written with attribute 0x00, so the field's colours have to be selected again
        // after it.
        EXPECT_EQ(c.screen.attribute(), 0x4E) << "field colours again after the marker: " << m.name;
        for (int col = 16; col <= 18; ++col) EXPECT_EQ(c.screen.cell(6, col).attr, 0x4E) << m.name;
    }
}

TEST_F(EditorTest, WaitsThroughTheConsoleIdle) {
    kr::ps().fieldText[kr::fieldName] = "AB";
    // Two ticks before the X and one before Enter make the three idle waits expected below.
    c.tick();
    c.tick();
    script({Keystroke("X")});
    c.tick();
    script({Enter});
    run();
    EXPECT_EQ(c.idles, 3);
    EXPECT_EQ(text(), "XB");
    // A script that runs out while the editor waits ends the wait instead of spinning.
    restart();
    EXPECT_THROW(run(), kr::ScriptExhausted);
}

int lastError = 0;
// Notes the error number and returns, so the test goes on after the failed edit.
void recordError(int n) { lastError = n; }

TEST_F(EditorTest, NoFieldNumberEditsNothing) {
    kr::installErrorTrap(recordError);
    for (int field : {-1, 0, 101}) {
        lastError = 0;
        // Set directly, since use() would index the texts with a number that has no field.
        kr::ps().currentField = static_cast<int16_t>(field);
        textPos = 1;
        cursorCol = 1;
        exitKey = -100;
        // The keys of the previous round are still queued, because an edit that is refused reads
        // none.
        c.script.clear();
        script({Keystroke("X"), Enter});
        run();
        EXPECT_EQ(lastError, kr::ErrIllegalCall) << field;
        EXPECT_EQ(c.script.size(), 2u) << field;
        EXPECT_EQ(exitKey, -100) << field;
        EXPECT_EQ(kr::ps().currentField, field);
    }
    // The trap outlives this test unless it is removed, and later errors would still go to
    // recordError().
    kr::installErrorTrap(nullptr);
}

}  // namespace
