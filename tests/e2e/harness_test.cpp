// The harness itself, checked against small shell programs whose output is known.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <vterm.h>

#include "harness.h"

namespace e2e {
namespace {

// The script travels as one argument to sh -c, so it needs no outer quoting. The C++ strings
// double their backslashes, which leaves \033 and the other octal escapes for the shell's printf
// to turn into bytes.
Options shell(const std::string& script) {
    Options o;
    o.binary = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

TEST(Harness, ReadsCharactersAndColoursAsTheEmulatorShowsThem) {
    // PC 7 on 1 as ANSI 37 on 44; 15 on 3 as bright 97 on 46; a 256-colour index and
    // a direct colour; bold, blink and reverse.
    Terminal t(
        shell("printf '\\033[2;3H\\033[37;44m\\342\\225\\220\\033[97;46mX"
              "\\033[38;5;19;48;5;145mY\\033[38;2;170;85;0mZ\\033[0;1;5;7m\\303\\234'; sleep 5"));
    // Rows and columns count from 1, as in the cursor sequence 2;3H. Output arrives while the test
    // runs, so the cells are read only once the last character, Ü, is on the screen.
    ASSERT_TRUE(t.waitForText(2, "═XYZÜ", 3));

    Cell line = t.cell(2, 3);
    EXPECT_EQ(line.ch, U'═');
    EXPECT_EQ(line.fgIndex, 7);
    // fgIndex and bgIndex keep the ANSI order, fgPc and bgPc the PC order, in which the bits for
    // red and blue change places: ANSI 4 (binary 100) is PC 1 (001), ANSI 6 (110) is PC 3 (011),
    // and 7 stays 7.
    EXPECT_EQ(line.bgIndex, 4);
    EXPECT_EQ(line.fg, vgaColour(7));
    EXPECT_EQ(line.bg, vgaColour(1));
    EXPECT_EQ(line.fgPc(), 7);
    EXPECT_EQ(line.bgPc(), 1);

    Cell x = t.cell(2, 4);
    EXPECT_EQ(x.fgIndex, 15);
    EXPECT_EQ(x.fgPc(), 15);
    EXPECT_EQ(x.bgPc(), 3);

    Cell y = t.cell(2, 5);  // 19 is #0000AF, 145 is #AFAFAF in xterm's 256-colour cube
    EXPECT_EQ(y.fgIndex, 19);
    EXPECT_EQ(y.fg, (Rgb{0, 0, 0xAF}));
    EXPECT_EQ(y.bg, (Rgb{0xAF, 0xAF, 0xAF}));
    // AFAFAF is a little off the VGA palette's AAAAAA, so bgPc must accept a near colour and not
    // just an exact one.
    EXPECT_EQ(y.bgPc(), 7) << toString(y.bg);

    Cell z = t.cell(2, 6);
    // 170;85;0 is AA5500, the palette's colour 6. A direct colour has no index even when it equals
    // a palette entry, hence -1.
    EXPECT_TRUE(z.fgDirect);
    EXPECT_EQ(z.fgIndex, -1);
    EXPECT_EQ(z.fg, vgaColour(6));

    Cell u = t.cell(2, 7);
    EXPECT_EQ(u.text, "Ü");
    // SGR 0 comes before 1, 5 and 7, so the colours are back at their defaults. Reverse is
    // reported as a flag.
    EXPECT_TRUE(u.bold && u.blink && u.reverse);
    EXPECT_TRUE(u.fgDefault && u.bgDefault);

    // A cell never written has character 0 but reads as a space, which keeps the strings of a row
    // aligned with its columns.
    EXPECT_EQ(t.cell(2, 1).ch, 0u);
    EXPECT_EQ(t.cell(2, 1).text, " ");
    EXPECT_EQ(t.text(2, 1, 7), "  ═XYZÜ");
    // The size is in bytes: 78 single-byte cells, three bytes for ═ and two for Ü make 83 for the
    // 80 columns.
    EXPECT_EQ(t.rowText(2).size(), 80u - 2 + std::string("═Ü").size());
}

// REP as xterm does it: a line drawn to the last column of the last row by a character
// and its repetition stays on that row, and nothing scrolls. The Latin-1 emulator takes
// each byte as one character.
TEST(Harness, RepeatsAsXtermDoesAndReadsLatin1) {
    // One =, 78 repetitions and one more = fill columns 1 to 80 exactly. On row 24 the repetition
    // has no count and means one, giving two dashes. Had anything scrolled, "top" would have left
    // row 1.
    Terminal t(shell("printf 'top\\033[25;1H=\\033[78b=\\033[24;1H-\\033[b'; sleep 5"));
    ASSERT_TRUE(t.waitForText(25, std::string(80, '='), 1));
    EXPECT_EQ(t.text(24, 1, 3), "-- ");
    EXPECT_EQ(t.text(1, 1, 3), "top");

    Options o = shell("printf 'M\\374nchen \\304'; sleep 5");
    o.latin1 = true;
    Terminal latin1(o);
    // The bytes 374 and 304 (octal) are ü and Ä in Latin-1. The expected text is UTF-8 here too,
    // whatever the program's encoding.
    ASSERT_TRUE(latin1.waitForText(1, "München Ä", 1));
}

TEST(Harness, FollowsCursorAltScreenMouseModesAndBells) {
    Terminal t(
        shell("printf '\\033[?1049h\\033[?1006;1002h\\033[?25l\\033[5;9Hx\\a\\a'; read x;"
              "printf '\\033[?1002l\\033[?25h\\033[?1049l'; read y"));
    // The bells are the last thing printed before the first read, so once both are counted every
    // mode set earlier in the script has been processed. The read then holds the program still
    // while the modes are checked.
    ASSERT_TRUE(t.waitFor([&] { return t.bells() == 2; }, "two bells"));
    EXPECT_TRUE(t.altScreen());
    EXPECT_FALSE(t.cursorVisible());
    EXPECT_EQ(t.mouseMode(), VTERM_PROP_MOUSE_DRAG);
    EXPECT_EQ(t.privateMode(1006), 1);
    EXPECT_EQ(t.privateMode(1002), 1);
    // A private mode reads 1 when set, 0 when reset and -1 when the program never touched it; 1002
    // goes from 1 to 0 below.
    EXPECT_EQ(t.privateMode(1000), -1);
    EXPECT_EQ(t.cursorRow(), 5);
    EXPECT_EQ(t.cursorCol(), 10);

    t.send("\r");
    // Leaving the alternate screen is the last of the three sequences, so the mouse and cursor
    // checks after this wait cannot run too early.
    ASSERT_TRUE(t.waitFor([&] { return !t.altScreen(); }, "the normal screen"));
    EXPECT_TRUE(t.cursorVisible());
    EXPECT_EQ(t.mouseMode(), VTERM_PROP_MOUSE_NONE);
    EXPECT_EQ(t.privateMode(1002), 0);
    t.send("\r");
    EXPECT_TRUE(t.waitExit().exited);
}

TEST(Harness, FollowsTheCursorShape) {
    Terminal t(
        shell("printf 'a'; read x; printf '\\033[4 q'; read y; printf '\\033[5 q'; read z; printf '\\033[?12l';"
              "read v; printf '\\033[2 q'; read w"));
    ASSERT_TRUE(t.waitForText(1, "a"));
    EXPECT_EQ(t.cursorShape(), CursorShape::Block);
    t.send("\r");
    ASSERT_TRUE(t.waitFor([&] { return t.cursorShape() == CursorShape::Underline; }, "an underline cursor"));
    EXPECT_FALSE(t.cursorBlink()) << "4 is steady";
    t.send("\r");
    ASSERT_TRUE(t.waitFor([&] { return t.cursorShape() == CursorShape::Bar; }, "a bar cursor"));
    EXPECT_TRUE(t.cursorBlink()) << "5 blinks";
    t.send("\r");
    // Mode 12 changes only the blinking; the shape chosen by the earlier sequence must survive it,
    // as the next check shows.
    EXPECT_TRUE(t.waitFor([&] { return !t.cursorBlink(); }, "the blink off by private mode 12"));
    EXPECT_EQ(t.cursorShape(), CursorShape::Bar);
    t.send("\r");
    ASSERT_TRUE(t.waitFor([&] { return t.cursorShape() == CursorShape::Block; }, "a block cursor"));
    t.send("\r");
    EXPECT_TRUE(t.waitExit().exited);
}

// A screen that differs from its picture is reported with the screen as a picture
// literal, which, pasted back, matches.
TEST(Harness, ScreenPicturesCompareEveryCellAndPrintAPasteableLiteral) {
    Terminal t(
        shell("printf "
              "'\\033[37;44m\\033[2J\\033[1;1H\\342\\225\\224\\342\\225\\220\\033[97;46mAB\\033[37;44m\\033[2;"
              "3H\\303\\234'; sleep 5"));
    ASSERT_TRUE(t.waitForText(2, "Ü", 3));
    // Each letter stands for a foreground and background in PC numbers. The 2J is sent with 37;44
    // in force and so paints the whole screen 7 on 1, which makes every cell outside the two c
    // cells an f.
    const Legend legend = {{'f', 7, 1}, {'c', 15, 3}};
    std::string blue(80, 'f'), rows;
    for (int r = 3; r <= 25; ++r) rows += blue + "\n";
    // Text rows may stop before column 80, the rest counting as blanks, while the colour rows
    // below are written out in full: four letters and 76 more.
    const std::string text = "\n╔═AB\n  Ü\n" + std::string(23, '\n');
    const std::string colours = "\nffcc" + std::string(76, 'f') + "\n" + blue + "\n" + rows;
    EXPECT_EQ(pictureDifferences(t, Picture{text, colours, legend}), "");

    // One character and one colour wrong: both rows named, and the literal printed.
    const std::string wrongText = "\n╔═AC\n  Ü\n" + std::string(23, '\n');
    const std::string wrongColours = "\nfffc" + std::string(76, 'f') + "\n" + blue + "\n" + rows;
    std::string d = pictureDifferences(t, Picture{wrongText, wrongColours, {{'f', 7, 1}}});
    EXPECT_NE(d.find("row 1 text    \"╔═AB"), std::string::npos) << d;
    EXPECT_NE(d.find("row 1 colours \"ff??"), std::string::npos) << d;
    EXPECT_EQ(d.find("row 2"), std::string::npos) << d;
    // The macro passes only if the statement raises exactly one non-fatal failure, so expectScreen
    // has to put all differences into a single one.
    EXPECT_NONFATAL_FAILURE(expectScreen(t, Picture{wrongText, wrongColours, legend}), "row 1 text");

    // The literal in the report: parsed as the compiler would, it matches the screen.
    const std::string literal = pictureLiteral(t, {{'f', 7, 1}});
    ASSERT_EQ(literal.rfind("{R\"(\n", 0), 0u) << literal;
    const size_t textEnd = literal.find(")\",\n R\"(\n"), coloursEnd = literal.find(")\",\n {");
    ASSERT_NE(textEnd, std::string::npos);
    ASSERT_NE(coloursEnd, std::string::npos);
    const std::string pastedText = literal.substr(4, textEnd - 4);
    // The separator is nine characters long including the newline after its parenthesis, so the
    // colours start without a leading newline. The text, cut after the four characters of the
    // opening, keeps its own. A picture must parse the same either way.
    const std::string pastedColours = literal.substr(textEnd + 9, coloursEnd - textEnd - 9);
    // The legend passed in knows only f, so the literal adds a letter of its own, a, for 15 on 3.
    EXPECT_EQ(literal.substr(coloursEnd), ")\",\n {{'f', 7, 1}, {'a', 15, 3}}}\n");
    EXPECT_EQ(pictureDifferences(t, Picture{pastedText, pastedColours, {{'f', 7, 1}, {'a', 15, 3}}}), "") << literal;
}

TEST(Harness, TypesKeysAsXtermSendsThem) {
    TempDrive d;
    std::string got = d.path("keys").string();
    // Raw, so that the bytes arrive as typed; DECCKM set for the cursor keys.
    const std::string expected = "M\xc3\xbc\x1bOA\x1bOH\x1b[1;5D\x1bOP\x1b[1;5R\x1b[21;2~\x7f\r\x03\x1b[<0;30;7M";
    Terminal t(
        shell("stty raw -echo; printf '\\033[?1h'; head -c " + std::to_string(expected.size()) + " > '" + got + "'"));
    // The mode is set after stty, so seeing it proves that the line is already raw. Keys sent
    // earlier could be echoed, have Enter translated, or have Ctrl+C turned into a signal. It also
    // makes press send Up as ESC O A instead of the ESC [ A that keyBytes gives by default.
    ASSERT_TRUE(t.waitFor([&] { return t.privateMode(1) == 1; }, "application cursor keys"));
    t.type("Mü");
    t.press(Key::Up);
    t.press(Key::Home);
    // xterm's modifier parameter is 1 plus 1 for Shift and 4 for Ctrl: Ctrl gives 5 here, Shift
    // gives 2 for F10.
    t.press(Key::Left, Ctrl);
    t.press(Key::F1);
    t.press(Key::F3, Ctrl);
    t.press(Key::F10, Shift);
    t.press(Key::Backspace);
    t.press(Key::Enter);
    t.send(ctrlKey('c'));
    // The arguments are button, row, column, but the report puts the column first: 30;7.
    t.sendMouse(0, 7, 30, true);
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited) << s.describe();
    EXPECT_EQ(d.readFile("keys"), expected);

    EXPECT_EQ(keyBytes(Key::Up), "\x1b[A");
    EXPECT_EQ(keyBytes(Key::PgDn, Ctrl), "\x1b[6;5~");
    EXPECT_EQ(keyBytes(Key::F12), "\x1b[24~");
    EXPECT_EQ(keyBytes(Key::BackTab), "\x1b[Z");
    // Alt+1 and Alt+5 with xterm's eightBitInput: ± and µ, in UTF-8 or Latin-1.
    EXPECT_EQ(altKeyBytes('1', false), "\xc2\xb1");
    // Alt adds 0x80 to the character: '5' is 0x35 and becomes 0xb5, '1' is 0x31 and becomes 0xb1,
    // which UTF-8 writes as c2 b1.
    EXPECT_EQ(altKeyBytes('5', false, false), "\xb5");
    // The literal is split because a hex escape takes every hex digit that follows, and would
    // swallow the 1.
    EXPECT_EQ(altKeyBytes('1', true),
              "\x1b"
              "1");
}

TEST(Harness, EmulatorMouseFollowsTheProtocolTheProgramAskedFor) {
    TempDrive d;
    std::string got = d.path("mouse").string();
    Terminal t(shell("stty raw -echo; printf '\\033[?1000;1006h'; head -c 20 > '" + got + "'"));
    ASSERT_TRUE(t.waitFor([&] { return t.mouseMode() == VTERM_PROP_MOUSE_CLICK; }, "mouse reporting"));
    t.emulatorMouseMove(3, 5);
    t.emulatorMouseButton(0, true);
    t.emulatorMouseButton(0, false);
    // The two reports are 18 bytes and head waits for 20. The padding lets it finish even if a
    // report is missing, so the test fails on the comparison instead of on a stuck program. A
    // report for the move alone, which mode 1000 does not ask for, would show up in front.
    t.send("zzzzzzzzzzzzzzzzzzzz");
    t.waitExit();
    EXPECT_EQ(d.readFile("mouse").substr(0, 18), "\x1b[<0;5;3M\x1b[<0;5;3m");
}

TEST(Harness, SeesTheLineDisciplineBeforeAndAfter) {
    {
        Terminal t(shell("stty raw -echo; exit 0"));
        EXPECT_TRUE(t.termiosAtStart().c_lflag & ICANON);
        EXPECT_TRUE(t.termiosAtStart().c_lflag & ECHO);
        ExitStatus s = t.waitExit();
        EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
        // The settings are read after the program has ended, so the terminal must outlive it.
        EXPECT_FALSE(t.termiosNow().c_lflag & ICANON);
        EXPECT_FALSE(t.termiosNow().c_lflag & ECHO);
    }
    {
        Terminal t(shell("stty raw -echo; stty sane; exit 3"));
        ExitStatus s = t.waitExit();
        EXPECT_TRUE(s.exited && s.code == 3) << s.describe();
        EXPECT_TRUE(t.termiosNow().c_lflag & ICANON);
        EXPECT_TRUE(t.termiosNow().c_lflag & ECHO);
    }
}

TEST(Harness, NamesWhatAProgramLeftUnrestored) {
    Terminal bad(
        shell("stty raw -echo; printf '\\033[?1049h\\033[?1000h\\033[?25l\\033[?1h\\033=\\033[?1036s\\033[?1036h'"));
    bad.waitExit();
    EXPECT_EQ(notRestored(bad),
              "ICANON off; ECHO off; line discipline differs from before the start; alternate screen still on; "
              "mouse reporting still on; cursor keys still in application mode; keypad still in application mode; "
              "cursor hidden; xterm's metaSendsEscape (1036) left on; ");
    // 1036 saved, set and restored: as it was before, never set.
    Terminal good(
        shell("saved=$(stty -g); stty raw -echo; printf "
              "'\\033[?1049h\\033[?1000h\\033[?25l\\033[?1h\\033=\\033[?1036s\\033[?1036h';"
              "stty \"$saved\"; printf '\\033[?1000l\\033[?25h\\033[?1l\\033>\\033[?1036r\\033[?1049l'"));
    good.waitExit();
    EXPECT_EQ(notRestored(good), "");
}

TEST(Harness, ReadsTheLastOutputAndTheSignalOfAnEndedProgram) {
    // exec puts sleep in the shell's own process, so the signal reaches sleep itself and no child
    // stays behind.
    Terminal t(shell("printf 'last words'; exec sleep 10"));
    ASSERT_TRUE(t.waitForText(1, "last words", 1));
    EXPECT_TRUE(t.running());
    t.signal(SIGTERM);
    ExitStatus s = t.waitExit();
    EXPECT_FALSE(s.exited);
    EXPECT_EQ(s.signal, SIGTERM);

    Terminal quick(shell("printf 'gone at once'"));
    // Nothing waits for the text here: waitExit must have taken in the remaining output before it
    // returns.
    quick.waitExit();
    EXPECT_TRUE(quick.rowContains(1, "gone at once"));
}

TEST(Harness, CollectsStandardErrorApartFromTheScreen) {
    Terminal t(shell("echo on-screen; echo complaint >&2; exit 2"));
    ExitStatus s = t.waitExit();
    EXPECT_EQ(s.code, 2);
    // The bare newline shows that standard error did not pass through the terminal, which would
    // have made it a carriage return and newline.
    EXPECT_EQ(t.stderrText(), "complaint\n");
    EXPECT_TRUE(t.rowContains(1, "on-screen"));
    EXPECT_FALSE(t.rowContains(2, "complaint"));
}

TEST(Harness, GivesTheChosenEnvironmentAndDirectory) {
    TempDrive d;
    // ${COLORTERM-none} prints none only if the variable is unset, not if it is empty. pwd -P
    // resolves symbolic links, so the drive's root must be a physical path to match.
    Options o = shell(
        "printf '%s|%s|%s|%s|%s|\\r\\n' \"$TERM\" \"$LC_ALL\" \"${COLORTERM-none}\" \"$KREDITOR_DRIVE\" \"$(pwd -P)\";"
        "stty size");
    o.setEnv("KREDITOR_DRIVE", d.root().string());
    o.cwd = d.root().string();
    Terminal t(o);
    t.waitExit();
    EXPECT_TRUE(t.rowContains(1, "xterm-256color|C.UTF-8|none|" + d.root().string() + "|" + d.root().string() + "|"))
        << t.rowText(1);
    EXPECT_TRUE(t.rowContains(2, "25 80")) << t.screenDump();
}

TEST(Harness, AFailedWaitReportsTheScreen) {
    static Terminal* t;
    Terminal quiet(shell("printf 'nothing else'; exec sleep 10"));
    t = &quiet;
    // This program keeps running, so the wait fails by running out of time; the next one fails
    // because its program has ended, and says how.
    EXPECT_NONFATAL_FAILURE(t->waitForText(3, "never", 0, 50), "nothing else");
    Terminal ended(shell("exit 5"));
    t = &ended;
    EXPECT_NONFATAL_FAILURE(t->waitForText(3, "never"), "the program ended (exit status 5)");
}

TEST(Harness, RunsAProgramWithoutATerminal) {
    // Standard input is not a terminal and none can be opened.
    RunResult r = runWithoutTerminal(
        shell("[ -t 0 ] && exit 9; (exec 3</dev/tty) 2>/dev/null && exit 8;"
              "echo out; echo err >&2; exit 4"));
    EXPECT_TRUE(r.status.exited);
    // Code 4 proves both points, since a terminal on standard input would give 9 and an openable
    // /dev/tty 8. The parentheses confine the failing exec to a subshell, as it could otherwise
    // end the script.
    EXPECT_EQ(r.status.code, 4);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Harness, LaysOutRecordsOfTheCreditorFile) {
    Creditor c;
    c.key = "K0001";
    c.name = "Müller & Söhne GmbH";
    c.phone = "0711/123456";
    c.street = "Hauptstraße 5";
    c.town = "70173 Stuttgart";
    c.account = "1234567890";
    c.bankCode = "60050101";
    c.bankName = "Landesbank";
    c.customerNumber = "KD-4711";
    c.rest = std::string("\x01\x02", 2);
    std::string r = creditorRecord(c);
    // Fields have fixed places and are padded with spaces: the name's 19 characters plus 21 spaces
    // fill bytes 5 to 44. Text is stored in code page 437, one byte per character, so ü is 81 and
    // ß is e1.
    ASSERT_EQ(r.size(), 258u);
    EXPECT_EQ(r.substr(0, 5), "K0001");
    EXPECT_EQ(r.substr(5, 40), "M\x81ller & S\x94hne GmbH" + std::string(21, ' '));
    EXPECT_EQ(r.substr(45, 16), "0711/123456     ");
    EXPECT_EQ(r.substr(61, 13),
              "Hauptstra\xe1"
              "e 5");
    EXPECT_EQ(r.substr(89, 15), "70173 Stuttgart");
    EXPECT_EQ(r.substr(117, 12), "1234567890  ");
    EXPECT_EQ(r.substr(129, 8), "60050101");
    EXPECT_EQ(r.substr(137, 10), "Landesbank");
    EXPECT_EQ(r.substr(177, 12), "KD-4711     ");
    EXPECT_EQ(r.substr(189, 3), std::string("\x01\x02 ", 3));
    // A character that code page 437 lacks is refused, not replaced.
    EXPECT_THROW(cp437("€"), std::invalid_argument);

    TempDrive d;
    d.writeCreditors({c, Creditor{}});
    // An empty creditor still takes a full record, and nothing stands before, between or after the
    // records.
    EXPECT_EQ(d.readFile("fibu/0124.rel").size(), 2u * 258);
}

TEST(Harness, StartScriptAndProbeRecordHowTheyWereStarted) {
    TempDrive d;
    d.writeStartScript();
    {
        Options o;
        o.binary = d.path("glb/start.exe").string();
        o.argv0 = "start.exe";
        o.cwd = d.path("glb").string();
        Terminal t(o);
        ASSERT_TRUE(t.waitForText(1, "START.EXE UEBERNIMMT", 1));
        EXPECT_EQ(t.waitExit().code, 0);
        auto m = d.markerLines();
        ASSERT_GE(m.size(), 3u);
        EXPECT_EQ(m[0], d.path("glb").string());
        EXPECT_EQ(m[1], d.path("glb/start.exe").string());  // a #! script sees the path, not argv[0]
        EXPECT_EQ(markerFlag(m, "icanon"), 1);
        EXPECT_EQ(markerFlag(m, "echo"), 1);
    }
    // The first run's marker goes, so that the lines read below can only come from the probe.
    std::filesystem::remove(d.marker());
    d.writeStartProbe();
    {
        Options o;
        o.binary = d.path("glb/start.exe").string();
        o.argv0 = "start.exe";
        o.cwd = d.path("glb").string();
        o.env = {d.probeEnv()};
        Terminal t(o);
        t.send("\x1b[<0;5;5M");  // waiting for it when it starts (the terminal echoes it on row 1)
        ASSERT_TRUE(t.waitFor([&] { return t.rowContains(1, "START.EXE") || t.rowContains(2, "START.EXE"); },
                              "start.exe's line"));
        EXPECT_EQ(t.waitExit().code, 0);
        auto m = d.markerLines();
        ASSERT_EQ(m.size(), 7u);
        EXPECT_EQ(m[0], d.path("glb").string());
        EXPECT_EQ(m[1], "start.exe");
        EXPECT_EQ(m[2], "icanon echo");
        // The same pid means that the program was started directly, with no shell in between.
        EXPECT_EQ(m[3], "pid " + std::to_string(t.pid()));
        // An ignored signal stays ignored across exec, so this holds only if the child starts with
        // SIGPIPE at its default.
        EXPECT_EQ(m[4], "sigpipe default");
        EXPECT_EQ(m[5], "input 9 bytes");
    }
}

}  // namespace
}  // namespace e2e
