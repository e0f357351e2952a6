// Keys and screens as real terminals send and show them: what is typed is what is
// stored, the wheel in the list, Alt sequences, the Linux console's Shift+F-keys, a
// lone LF, 80 x 23, Ctrl+C out of every wait, the cursor and colours given back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The window of the list: entry e on row 7 + e, the mark in 0 on 7.
constexpr int kListTop = 7, kListLeft = 30;

bool marked(const Terminal& t, int row) {
    const Cell c = t.cell(row, kListLeft + 20);
    return near(c.fg, vgaColour(0)) && near(c.bg, vgaColour(7));
}

// A drive with twelve creditors beginning with M, so that the list scrolls.
struct Drive : TempDrive {
    Drive() {
        std::vector<Creditor> records;
        for (int i = 0; i < 12; ++i) {
            Creditor c = sampleCreditor();
            c.key = "K00" + std::to_string(10 + i);
            c.name = "M" + std::string(1, static_cast<char>('A' + i)) + " FIRMA";
            records.push_back(c);
        }
        writeCreditors(records);
        makePrinter();
        writeStartScript();
    }
};

std::string record(const TempDrive& d, int n) {
    return d.readFile("fibu/0124.rel").substr(static_cast<size_t>(n - 1) * 258, 258);
}

// From a field being edited: Enter through it and the fields after it, then 3 stores.
bool enterThroughAndStore(Terminal& t, int fields) {
    t.send(std::string(static_cast<size_t>(fields), '\r'));
    if (!t.waitForText(24, "(3) = SPEICHERN", 0)) return false;
    t.type("3");
    return t.waitForText(24, "!! ADRESSE GESPEICHERT !!", 28);
}

// The address, the IBAN, stray keys as xterm sends them, a town with letters code page
// 437 lacks: the file and the journal hold exactly what the screen showed.
TEST(TypedIsStored, IbanStrayKeysAndLodzAsTheScreenShowedThem) {
    Drive drive;
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    const std::string before = record(drive, 1);
    const int bellsBefore = t.bells();

    t.type("1");
    t.press(Key::Enter);  // the name
    t.press(Key::Enter);  // the street
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 10 && t.cursorCol() == 16; }, "the cursor in the town"));
    t.press(Key::F3, Ctrl);  // cleared
    t.type("80331 Łódź €");  // Ł, ź and € are not in the code page
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == bellsBefore + 3; }, "a beep each for Ł, ź and €"));
    EXPECT_TRUE(t.waitForText(10, "80331 ód ", 16));
    t.press(Key::Enter);
    t.press(Key::Enter);  // customer number
    t.press(Key::Enter);  // telephone
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 17 && t.cursorCol() == 16; }, "the cursor in the account"));
    t.press(Key::F3, Ctrl);
    t.type("DE89");
    // Ctrl+Left, F11, F12, Alt+1, Ctrl+F4, Ctrl+PgDn: none has a meaning in a field.
    t.send(keyBytes(Key::Left, Ctrl) + keyBytes(Key::F11) + keyBytes(Key::F12) +
           "\x1b"
           "1" +
           keyBytes(Key::F4, Ctrl) + keyBytes(Key::PgDn, Ctrl));
    t.type("370400440532013000");  // ten digits past the account's twelve
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == bellsBefore + 3 + 6 + 10; }, "a beep for each refused key"));
    EXPECT_TRUE(t.waitForText(17, "DE8937040044", 16));
    EXPECT_EQ(t.cursorCol(), 28) << "the cursor just right of the full field";
    t.send(std::string(3, '\r'));  // account, bank code, bank
    ASSERT_TRUE(t.waitForText(24, "(3) = SPEICHERN", 0));
    t.type("3");
    ASSERT_TRUE(t.waitForText(24, "!! ADRESSE GESPEICHERT !!", 28));

    std::string want = before;
    const std::string town =
        "80331 \xa2"
        "D";  // ó is code page 437's 162
    want.replace(89, 28, town + std::string(28 - town.size(), ' '));
    want.replace(117, 12, "DE8937040044");
    EXPECT_EQ(record(drive, 1), want);
    const std::string journal = drive.readFile("fibu/KREDITOR.LOG");
    EXPECT_NE(journal.find(R"("changes":{"town":{"old":"70173 STUTTGART","new":"80331 óD"},)"
                           R"("account":{"old":"4711081500","new":"DE8937040044"}}})"),
              std::string::npos)
        << journal;
    EXPECT_EQ(journal.find("\\u0000"), std::string::npos) << journal;
}

// Every wait that no key cures can be left with Ctrl+C: status 130, the terminal back.
TEST(CtrlC, AtErrorSeventySixOnAMissingDriveEndsTheProgram) {
    Drive drive;
    Options o = drive.options();
    o.setEnv("KREDITOR_DRIVE", (drive.root() / "not-mounted").string());
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("M");
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(24, "Fehler: 76", 35));
    t.type("x");  // any other key tries again
    ASSERT_TRUE(t.waitFor([&] { return t.bells() >= 2; }, "the second attempt's beep"));
    ASSERT_TRUE(t.waitForText(24, "Fehler: 76", 35));
    ASSERT_TRUE(t.running());
    t.send("\x03");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 130) << s.describe();
    EXPECT_EQ(notRestored(t), "");
}

// One notch of the wheel moves the mark one line, as Up and Down do: in SGR reports
// (64 up, 65 down) and in X10 ones.
TEST(Wheel, ScrollsTheOpenListOneLineANotch) {
    Drive drive;
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("M");
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitFor([&] { return marked(t, kListTop + 1); }, "the list, its first line marked"));
    ASSERT_NE(t.mouseMode(), 0);
    auto x10 = [](int b, int col, int row) {
        return std::string("\x1b[M") + char(b + 32) + char(col + 32) + char(row + 32);
    };
    t.send("\x1b[<65;40;10M\x1b[<65;40;10M");
    ASSERT_TRUE(t.waitFor([&] { return marked(t, kListTop + 3); }, "two notches down: the third line"));
    t.send(x10(65, 40, 10));
    ASSERT_TRUE(t.waitFor([&] { return marked(t, kListTop + 4); }, "an X10 notch down"));
    t.send("\x1b[<64;40;10M" + x10(64, 40, 10) + x10(64, 40, 10));
    ASSERT_TRUE(t.waitFor([&] { return marked(t, kListTop + 1); }, "three notches up: the first line"));
    t.settle();
    EXPECT_TRUE(marked(t, kListTop + 1));
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(6, "MA FIRMA", 16));
}

// alacritty's keypad Enter is a lone LF: it starts the search and takes the line.
TEST(LoneLf, IsEnter) {
    Drive drive;
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("MB\n");
    ASSERT_TRUE(t.waitFor([&] { return marked(t, kListTop + 1); }, "the list"));
    t.send("\n");
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    EXPECT_TRUE(t.rowContains(6, "MB FIRMA", 16));
}

// Keys that would leave the program if misread: each is a key with no meaning in a
// field, so it beeps and the edit goes on; nothing is stored, nothing handed over.
struct StrayCase {
    const char* name;
    const char* term;
    std::string bytes;
};

class StrayKeys : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayKeys, BeepAndTheEditGoesOn) {
    const StrayCase& k = GetParam();
    Drive drive;
    Options o = drive.options();
    o.term = k.term;
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t, "MA"));
    const std::string before = drive.readFile("fibu/0124.rel");
    t.type("1");
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 6 && t.cursorCol() == 16; }, "the cursor in the name"));
    const int bells = t.bells();
    t.send(k.bytes);
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == bells + 1; }, "one beep"));
    t.type("X");
    ASSERT_TRUE(t.waitForText(6, "XA FIRMA", 16));
    t.settle();
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(drive.markerLines().empty()) << "handed over";
    EXPECT_EQ(drive.readFile("fibu/0124.rel"), before);
}

INSTANTIATE_TEST_SUITE_P(, StrayKeys,
                         ::testing::Values(
                             // urxvt sends Alt+key as Esc and the key's sequence
                             StrayCase{"UrxvtAltUp", "rxvt-unicode", "\x1b\x1b[A"},
                             StrayCase{"UrxvtAltLeft", "rxvt-unicode", "\x1b\x1b[D"},
                             StrayCase{"UrxvtAltF4", "rxvt-unicode", "\x1b\x1b[14~"},
                             // the Linux console's Shift+F7 (F19), once read as Shift+F9,
                             // which leaves like Esc
                             StrayCase{"LinuxShiftF7", "linux", "\x1b[33~"},
                             StrayCase{"XtermCtrlRight", "xterm-256color", "\x1b[1;5C"}),
                         [](const auto& p) { return std::string(p.param.name); });

// rxvt's entries count F13 from Shift+F3, so there ESC [ 33 ~ is Shift+F9, which leaves a
// field as Esc does (on the Linux console the same bytes are Shift+F7, above).
TEST(Urxvt, ShiftF9InAFieldLeavesAsEsc) {
    Drive drive;
    Options o = drive.options();
    o.term = "rxvt-unicode";
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t, "MA"));
    const std::string before = drive.readFile("fibu/0124.rel");
    t.type("1X");
    ASSERT_TRUE(t.waitForText(6, "XA FIRMA", 16));
    t.send("\x1b[33~");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    EXPECT_FALSE(drive.markerLines().empty()) << "no hand-over";
    EXPECT_EQ(drive.readFile("fibu/0124.rel"), before);
}

// 80 x 23 (tmux or screen with a status line in a 24-row terminal): rows 2 to 24, the
// cursor and the mouse one row up to match.
TEST(Rows23, ShowRowsTwoToTwentyFourWithCursorAndMouseMapped) {
    Drive drive;
    Options o = drive.options();
    o.rows = 23;
    Terminal t(o);
    // The first frame may come in several reads, and the cursor passes the search field
    // on the way down while it is drawn: the frame is whole once every row checked is.
    ASSERT_TRUE(t.waitFor(
        [&] {
            return t.rowContains(1, std::string(kTitle)) && t.rowText(2) == kDoubleLine &&
                   t.rowContains(5, "EMPFÄNGER...:", 2) && t.rowContains(20, "BANK........:", 2) &&
                   t.rowText(22) == kDoubleLine && t.cursorRow() == 5 && t.cursorCol() == 16;
        },
        "rows 2 to 24 of the frame on rows 1 to 23, the cursor in the search field"))
        << t.screenDump();
    t.type("M");
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitFor([&] { return marked(t, kListTop); }, "the list one row up, its first line marked"));
    t.click(kListTop + 2, 40);  // the screen's row 10: the third line
    ASSERT_TRUE(t.waitForText(24 - 1, kFirstMenu, 14));
    EXPECT_TRUE(t.rowContains(5, "MC FIRMA", 16)) << t.screenDump();
}

// No alternate screen (mosh, xterm with titeInhibit): the clear at the end is made in
// the terminal's own colours, not in the program's blue.
TEST(WayOut, LeavesNoColouredScreenWithoutAnAlternateScreen) {
    Drive drive;
    Options o = drive.options();
    o.altScreen = false;
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    t.type("^");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    for (int row = 1; row <= t.rows(); ++row)
        for (int col = 1; col <= t.cols(); ++col)
            ASSERT_TRUE(t.cell(row, col).bgDefault)
                << "row " << row << " column " << col << ": " << describe(t.cell(row, col));
}

// The cursor the terminal had is the one it gets back: asked for at the start, given
// back exactly, its blink included (after terminfo's cnorm, whose ?12l would stop it),
// on the ways out to start.exe and on the crash path. The user's cursor is set before
// the start: a steady underline (4), a blinking block (1), a blinking bar (5), a bar (6).
TEST(WayOut, GivesBackTheCursorStyleTheTerminalHad) {
    enum Way { Esc, NineAtTheMenu, Crash };  // Esc in the search field, 9 at the menu, SIGQUIT
    struct Case {
        int style;
        Way way;
    };
    for (const Case k : {Case{4, Esc}, Case{1, Esc}, Case{5, Esc}, Case{6, Esc}, Case{5, NineAtTheMenu},
                         Case{1, NineAtTheMenu}, Case{5, Crash}}) {
        const int style = k.style;
        SCOPED_TRACE("style " + std::to_string(style) + ", way " + std::to_string(k.way));
        Drive drive;
        Options o = drive.options();
        o.answerQueries = true;
        o.args = {"-c", "printf '\\033[" + std::to_string(style) + " q'; exec \"$0\"", o.binary};
        o.binary = "/bin/sh";
        Terminal t(o);
        ASSERT_TRUE(waitForSearchScreen(t));
        ASSERT_TRUE(t.waitFor([&] { return t.answers().find("$r") != std::string::npos; }, "the question answered"));
        EXPECT_NE(t.answers().find("1$r" + std::to_string(style) + " q"), std::string::npos) << t.answers();
        if (k.way == Crash) {
            // A key after the answer: once it shows, the answer has been taken.
            t.type("M");
            ASSERT_TRUE(t.waitForText(6, "M", 16));
            t.signal(SIGQUIT);
            EXPECT_EQ(t.waitExit().signal, SIGQUIT);
        } else {
            if (k.way == NineAtTheMenu) {
                ASSERT_TRUE(openFirstCreditor(t));
                t.type("9");
            } else {
                t.press(Key::Esc);
            }
            ExitStatus s = t.waitExit();
            EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
        }
        const std::string out = t.output();
        const std::string back = "\x1b[" + std::to_string(style) + " q";
        const size_t at = out.rfind(" q");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.compare(at - back.size() + 2, back.size(), back), 0) << "the last cursor style sent";
        EXPECT_EQ(t.cursorShape(), style <= 2   ? CursorShape::Block
                                   : style <= 4 ? CursorShape::Underline
                                                : CursorShape::Bar);
        EXPECT_EQ(t.cursorBlink(), style % 2 == 1) << "the blink as it was";
    }
}

// xterm with Debian's default resources sends Alt+1 as ±, Alt+5 as µ (the eighth bit
// set), which a field would take as typed. While the program runs it has xterm's
// metaSendsEscape on, so that Alt+digit comes as Esc and the digit, which beeps; every
// way out gives the mode back as the user had it, off or on.
TEST(AltDigits, ComeAsEscAndTheDigitInXtermAndTheModeIsGivenBack) {
    for (bool userHadItOn : {false, true}) {
        SCOPED_TRACE(userHadItOn ? "metaSendsEscape on before" : "metaSendsEscape off before");
        Drive drive;
        Options o = drive.options();
        if (userHadItOn) {
            o.args = {"-c", "printf '\\033[?1036h'; exec \"$0\"", o.binary};
            o.binary = "/bin/sh";
        }
        Terminal t(o);
        ASSERT_TRUE(waitForSearchScreen(t));
        ASSERT_TRUE(openFirstCreditor(t, "MA"));
        EXPECT_EQ(t.privateMode(1036), 1);
        const std::string before = record(drive, 1);
        t.type("1");
        ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 6 && t.cursorCol() == 16; }, "the cursor in the name"));
        const int bells = t.bells();
        t.pressAlt('1');
        t.pressAlt('5');
        ASSERT_TRUE(t.waitFor([&] { return t.bells() == bells + 2; }, "a beep each"));
        t.type("X");
        ASSERT_TRUE(t.waitForText(6, "XA FIRMA", 16));
        ASSERT_TRUE(enterThroughAndStore(t, 8));
        std::string want = before;
        want.replace(5, 2, "XA");
        EXPECT_EQ(record(drive, 1), want);
        t.type("x");  // a new search
        ASSERT_TRUE(
            t.waitFor([&] { return t.rowText(24) == std::string(80, ' ') && t.cursorRow() == 6; }, "the search field"));
        t.press(Key::Esc);  // leaves to start.exe
        ExitStatus s = t.waitExit();
        EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
        EXPECT_EQ(t.privateMode(1036), userHadItOn ? 1 : -1);
    }
}

// A full field takes nothing more, and says so: Ins beeps wherever the cursor stands,
// and ß takes two places, since the store writes it as SS.
TEST(FullField, InsBeepsAnywhereAndSharpSTakesTwoPlaces) {
    Drive drive;
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t, "MA"));
    const std::string before = record(drive, 1);
    t.type("1");
    t.press(Key::Enter);  // the name
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 8 && t.cursorCol() == 16; }, "the cursor in the street"));
    t.press(Key::F3, Ctrl);
    const int bells = t.bells();
    // 26 characters, two of them ß: 28 places, the street's width.
    t.type("GROßE BAHNHOFSTRAßE 123456");
    ASSERT_TRUE(t.waitForText(8, "GROßE BAHNHOFSTRAßE 123456", 16));
    t.type("7");
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == bells + 1; }, "a beep for the 7"));
    t.press(Key::Ins);  // after the last character
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == bells + 2; }, "a beep for Ins at the end"));
    t.press(Key::Left);
    t.press(Key::Ins);
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == bells + 3; }, "a beep for Ins on the last character"));
    t.settle();
    EXPECT_TRUE(t.rowContains(8, "GROßE BAHNHOFSTRAßE 123456 ", 16)) << t.rowText(8);
    ASSERT_TRUE(enterThroughAndStore(t, 7));
    std::string want = before;
    want.replace(61, 28, "GROSSE BAHNHOFSTRASSE 123456");
    EXPECT_EQ(record(drive, 1), want);
}

}  // namespace
}  // namespace e2e
