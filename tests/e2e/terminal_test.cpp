// The program on the terminals people have: keypad transmit mode while it runs, mouse
// reports only while the list window is open, the terminal's own cursor shape given
// back and no screen left behind on every way out; a window of 80 x 24 with stale
// LINES and COLUMNS; a Latin-1 terminal.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace e2e {
namespace {

constexpr std::string_view kSecondMenu = "(1) = ÄNDERN     (3) = SPEICHERN     (9) = ENDE";
constexpr std::string_view kStored = "!! ADRESSE GESPEICHERT !!";

// What a terminal's entry has, as infocmp shows it.
struct TermCase {
    const char* term;
    const char* smkx;  // keypad transmit mode on, off; "" where the entry has none
    const char* rmkx;
    bool shapes;                    // Ss: the cursor shape can be set
    bool mouse;                     // kmous
    bool emulatorAltScreen = true;  // false: smcup and rmcup do nothing there
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.term; }

// Where the last of these sequences begins in text, or npos.
size_t lastOf(const std::string& text, std::string_view seq) {
    return seq.empty() ? std::string::npos : text.rfind(seq);
}

// The last cursor shape set (DECSCUSR, CSI n SP q), or -1.
int lastCursorShape(const std::string& out) {
    for (size_t at = out.rfind(" q"); at != std::string::npos && at > 0; at = out.rfind(" q", at - 1)) {
        size_t start = at;
        while (start > 0 && out[start - 1] >= '0' && out[start - 1] <= '9') --start;
        if (start >= 2 && out.compare(start - 2, 2, "\x1b[") == 0)
            return start == at ? 0 : std::atoi(out.c_str() + start);
        if (at == 0) break;
    }
    return -1;
}

bool anyRowContains(const Terminal& t, std::string_view text) {
    for (int r = 1; r <= t.rows(); ++r)
        if (t.rowContains(r, text)) return true;
    return false;
}

bool showsAnyOfTheProgram(const Terminal& t) {
    return anyRowContains(t, "═") || anyRowContains(t, "K R E D I T O R") || anyRowContains(t, "EMPF");
}

class Terminals : public ::testing::TestWithParam<TermCase> {};

// Start, the list window, a hand-over that fails and comes back, a hand-over that
// succeeds: keypad mode and the mouse as the program needs them at each point.
TEST_P(Terminals, KeypadModeMouseCursorShapeAndScreenOnEveryWayOutAndBack) {
    const TermCase& tc = GetParam();
    const bool keypad = *tc.smkx != '\0';
    TempDrive drive;
    drive.writeCreditors({sampleCreditor()});
    drive.makePrinter();
    // A start.exe that cannot run: the first hand-over leaves the terminal and comes back.
    drive.writeFile("glb/start.exe", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(drive.path("glb/start.exe"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Options o = drive.probeOptions();
    o.term = tc.term;
    o.altScreen = tc.emulatorAltScreen;
    Terminal t(o);

    ASSERT_TRUE(waitForSearchScreen(t));
    if (keypad) {
        EXPECT_NE(lastOf(t.output(), tc.smkx), std::string::npos) << "no smkx at the start";
        EXPECT_EQ(t.privateMode(1), 1);
    }
    EXPECT_EQ(t.mouseMode(), 0) << "mouse reports before the list";

    t.type("M");
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(8, "  1 = (1)   MÜLLER", 31));
    if (tc.mouse) {
        ASSERT_TRUE(t.waitFor([&] { return t.mouseMode() != 0; }, "mouse reports while the list is open"));
    }
    t.press(Key::Esc);
    ASSERT_TRUE(t.waitFor([&] { return !t.rowContains(8, "(1)") && t.mouseMode() == 0; },
                          "the list closed and mouse reports off"));

    // Away and back: the failed hand-over restores the terminal, then takes it again.
    const size_t away = t.output().size();
    t.press(Key::Esc);
    ASSERT_TRUE(t.waitForText(24, "Fehler: 75", 35));
    if (keypad) {
        const std::string since = t.output().substr(away);
        const size_t off = since.find(tc.rmkx), on = lastOf(since, tc.smkx);
        EXPECT_TRUE(off != std::string::npos && on != std::string::npos && off < on) << "rmkx, then smkx again";
        EXPECT_EQ(t.privateMode(1), 1);
    }
    EXPECT_EQ(t.mouseMode(), 0);

    drive.writeStartProbe();
    t.type("x");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    ASSERT_EQ(drive.markerLines().size(), 7u) << "start.exe did not run\n" << t.screenDump();
    EXPECT_EQ(notRestored(t), "");
    if (keypad) {
        EXPECT_GT(lastOf(t.output(), tc.rmkx), lastOf(t.output(), tc.smkx)) << "rmkx after the last smkx";
        EXPECT_EQ(t.privateMode(1), 0);
    }
    // This terminal says nothing of its cursor: the entry's reset (Se), a steady block.
    EXPECT_EQ(lastCursorShape(t.output()), tc.shapes ? 2 : -1) << "the entry's cursor reset at the end";
    // With or without an alternate screen, the program's screen is gone.
    EXPECT_FALSE(showsAnyOfTheProgram(t)) << t.screenDump();
    EXPECT_TRUE(anyRowContains(t, "START.EXE UEBERNIMMT")) << t.screenDump();
}

INSTANTIATE_TEST_SUITE_P(
    , Terminals,
    ::testing::Values(TermCase{"xterm-256color", "\x1b[?1h\x1b=", "\x1b[?1l\x1b>", true, true},
                      TermCase{"st-256color", "\x1b[?1h\x1b=", "\x1b[?1l\x1b>", true, true},
                      TermCase{"tmux-256color", "\x1b[?1h\x1b=", "\x1b[?1l\x1b>", true, true},
                      // GNU screen with altscreen off: rmcup in the entry only
                      TermCase{"screen-256color", "\x1b[?1h\x1b=", "\x1b[?1l\x1b>", false, true, false},
                      // no alternate screen, no keypad mode, no shapes
                      TermCase{"linux", "", "", false, true}, TermCase{"vt220", "", "", false, false}),
    [](const auto& p) {
        std::string n = p.param.term;
        std::erase(n, '-');
        return n;
    });

// An 80 x 24 window works as an 80 x 25 one, but for the bottom frame line, also
// with LINES and COLUMNS left in the environment from a smaller window.
TEST(Window, Of80x24WorksWholeAndStaleLinesAndColumnsDoNotCount) {
    TempDrive referenceDrive, drive;
    for (TempDrive* d : {&referenceDrive, &drive}) {
        d->writeCreditors({sampleCreditor()});
        d->makePrinter();
    }
    Terminal reference(referenceDrive.options());
    Options o = drive.options();
    o.rows = 24;
    o.env = {{"LINES", "10"}, {"COLUMNS", "40"}};
    Terminal t(o);

    // The same keys to both; after each step rows 1 to 24 are the same.
    auto step = [&](const std::string& keys, int row, std::string_view text, int col, int cursorRow = 0) {
        for (Terminal* term : {&reference, &t}) {
            term->send(keys);
            if (!term->waitFor(
                    [&] { return term->rowContains(row, text, col) && (!cursorRow || term->cursorRow() == cursorRow); },
                    std::string(text)))
                return false;
        }
        reference.settle(40);
        t.settle(40);
        const std::string differ = cellDifferences(reference.capture(1, 1, 24, 80), t.capture(1, 1, 24, 80));
        EXPECT_EQ(differ, "") << "after " << testing::PrintToString(keys);
        // A cursor on row 25 (hidden, after the stored message) stays on the last row there is.
        EXPECT_EQ(t.cursorRow(), std::min(reference.cursorRow(), 24)) << "after " << testing::PrintToString(keys);
        EXPECT_EQ(t.cursorVisible(), reference.cursorVisible()) << "after " << testing::PrintToString(keys);
        EXPECT_EQ(t.cursorCol(), reference.cursorCol());
        return differ.empty();
    };
    ASSERT_TRUE(step("", 21, "BANK........:", 2, 6));
    ASSERT_TRUE(step("M\r", 8, "  1 = (1)   MÜLLER", 31));
    ASSERT_TRUE(step("\r", 24, kFirstMenu, 14));
    ASSERT_TRUE(step("1", 6, "MÜLLER", 16, 6));
    ASSERT_TRUE(step(keyBytes(Key::F3, Ctrl) + "Kühn & Co" + std::string(8, '\r'), 24, kSecondMenu, 16));
    ASSERT_TRUE(step("3", 24, kStored, 28));
    EXPECT_EQ(drive.readFile("fibu/0124.rel"), referenceDrive.readFile("fibu/0124.rel"));
    EXPECT_NE(drive.readFile("fibu/0124.rel").find(cp437("KÜHN & CO")), std::string::npos);
}

// The German locale in Latin-1, built into a temporary directory (LOCPATH) when the
// machine has the locale sources but not the compiled locale. Empty when there is none.
std::optional<std::string> latin1LocalePath() {
    static const std::optional<std::string> path = []() -> std::optional<std::string> {
        if (locale_t l = newlocale(LC_ALL_MASK, "de_DE.ISO-8859-1", nullptr)) {
            freelocale(l);
            return std::string();
        }
        const std::string dir = testing::TempDir() + "kreditor-latin1-locale";
        std::filesystem::create_directories(dir);
        const std::string build = "localedef -i de_DE -f ISO-8859-1 " + dir + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
        if (std::system(build.c_str()) != 0 && !std::filesystem::exists(dir + "/de_DE.ISO-8859-1")) return std::nullopt;
        return dir;
    }();
    return path;
}

// A Latin-1 terminal: typed ü (0xFC) is the code page's 129, stored upper-cased as 154,
// and shown as 0xFC; what Latin-1 lacks (the frame) comes as look-alikes, never as UTF-8.
TEST(Latin1, TypedShownAndStoredInTheTerminalsCharset) {
    const std::optional<std::string> locpath = latin1LocalePath();
    if (!locpath) GTEST_SKIP() << "no de_DE.ISO-8859-1 locale and none can be built";
    TempDrive drive;
    drive.writeCreditors({sampleCreditor()});
    drive.makePrinter();
    Options o = drive.options();
    o.locale = "de_DE.ISO-8859-1";
    o.latin1 = true;
    if (!locpath->empty()) o.env = {{"LOCPATH", *locpath}};
    Terminal t(o);

    ASSERT_TRUE(t.waitForText(21, "BANK........:", 2));
    EXPECT_EQ(t.rowText(1), std::string(80, '='));
    EXPECT_TRUE(t.rowContains(6, "EMPFÄNGER...:", 2)) << t.rowText(6);
    EXPECT_NE(t.output().find("EMPF\xc4NGER"), std::string::npos) << "Ä as Latin-1's 0xC4";

    t.send("m\xfc\r");  // the search upper-cases it: MÜ
    ASSERT_TRUE(t.waitForText(8, "  1 = (1)   MÜLLER BÜROBEDARF GMBH", 31));
    t.press(Key::Enter);
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.type("1");
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 6 && t.cursorCol() == 16; }, "the cursor in the name"));
    t.send("\r\r");  // to the town
    ASSERT_TRUE(t.waitFor([&] { return t.cursorRow() == 10 && t.cursorCol() == 16; }, "the cursor in the town"));
    const size_t typed = t.output().size();
    t.press(Key::F3, Ctrl);
    t.send("80331 M\xfcnchen");
    ASSERT_TRUE(t.waitForText(10, "80331 München", 16));
    EXPECT_NE(t.output().find("\xfc", typed), std::string::npos) << "ü as Latin-1's 0xFC";
    t.send(std::string(6, '\r'));
    ASSERT_TRUE(t.waitForText(24, kSecondMenu, 16));
    t.type("3");
    ASSERT_TRUE(t.waitForText(24, kStored, 28));
    std::string town = "80331 M\x9aNCHEN";  // Ü as 154
    town.resize(28, ' ');
    EXPECT_EQ(drive.readFile("fibu/0124.rel").substr(89, 28), town);

    // Not a byte of UTF-8: no lead byte of a box-drawing or other multi-byte character.
    for (unsigned char lead : {0xC3, 0xE2})
        EXPECT_EQ(t.output().find(static_cast<char>(lead)), std::string::npos) << "byte " << int(lead) << " sent";
}

// No locale at all, or C or POSIX (a connection that did not pass it on), on a UTF-8
// terminal: typed UTF-8 is read, and the screen goes out in UTF-8 as well.
TEST(NoLocale, Utf8OutAsTypedUtf8In) {
    for (const char* locale : {"", "C", "POSIX"}) {
        SCOPED_TRACE(std::string("locale \"") + locale + "\"");
        TempDrive drive;
        drive.writeCreditors({sampleCreditor()});
        drive.makePrinter();
        Options o = drive.options();
        o.locale = locale;
        Terminal t(o);
        ASSERT_TRUE(t.waitForText(21, "BANK........:", 2));
        EXPECT_EQ(t.rowText(1), std::string(kDoubleLine));
        EXPECT_TRUE(t.rowContains(6, "EMPFÄNGER...:", 2)) << t.rowText(6);
        t.type("mü");
        ASSERT_TRUE(t.waitForText(6, "mü", 16));
        t.press(Key::Enter);
        ASSERT_TRUE(t.waitForText(8, "  1 = (1)   MÜLLER BÜROBEDARF GMBH", 31));
    }
}

}  // namespace
}  // namespace e2e
