// The ways out of the program on a real terminal: "^" at a menu, the hand-over to
// glb/start.exe (and its errors, retried), SIGTERM, SIGHUP and a crash signal; each
// must leave the terminal as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class WaysOut : public ::testing::Test {
protected:
    TempDrive drive;
    void SetUp() override {
        drive.writeCreditors({sampleCreditor()});
        drive.makePrinter();
    }
    // The environment carries the probe's marker path, so that a start.exe made by
    // writeStartProbe can record how it was started.
    Options options() const { return drive.probeOptions(); }
};

bool anyRowContains(Terminal& t, std::string_view text) {
    for (int r = 1; r <= t.rows(); ++r)
        if (t.rowContains(r, text)) return true;
    return false;
}

TEST_F(WaysOut, CaretAtTheMenuEndsWithStatusZeroAndNoHandOver) {
    drive.writeStartProbe();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    t.type("^");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    EXPECT_EQ(notRestored(t), "");
    EXPECT_TRUE(drive.markerLines().empty()) << "start.exe ran";
}

TEST_F(WaysOut, OtherKeysAtTheMenuChangeNothing) {
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    std::string before;
    for (int r = 1; r <= 25; ++r) before += t.rowText(r) + "\n";

    // Keys outside "1359", extended keys, and the keys a terminal would turn into
    // signals: Ctrl-C, Ctrl-\ and Ctrl-Z are plain bytes here.
    t.press(Key::F1);
    t.press(Key::Up);
    t.press(Key::F3, Ctrl);
    t.type("a2");
    t.send(ctrlKey('c'));
    t.send("\x1c");
    t.send(ctrlKey('z'));
    t.settle(150);
    ASSERT_TRUE(t.running()) << t.screenDump();
    std::string after;
    for (int r = 1; r <= 25; ++r) after += t.rowText(r) + "\n";
    EXPECT_EQ(after, before);

    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

TEST_F(WaysOut, NineHandsOverToStartExeInGlbWithTheTerminalRestored) {
    drive.writeStartProbe();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    t.type("9");
    ASSERT_TRUE(t.waitFor([&] { return anyRowContains(t, "START.EXE UEBERNIMMT"); }, "start.exe's line"));
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();

    // start.exe replaced the program (same process), in glb, as "start.exe", with the
    // environment kept (else the probe could not have written its marker) and the
    // line discipline back in the cooked mode it had before.
    auto m = drive.markerLines();
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0], drive.path("glb").string());
    EXPECT_EQ(m[1], "start.exe");
    EXPECT_EQ(m[2], "icanon echo");
    EXPECT_EQ(m[3], "pid " + std::to_string(t.pid()));
    EXPECT_EQ(m[4], "sigpipe default");  // ignored for the printer, not for the next program
    EXPECT_EQ(m[6], "signals default");  // SIGXFSZ ignored for the files, the rest caught here
    EXPECT_EQ(notRestored(t), "");
}

// A mouse report still on its way when "9" is acted on is read and dropped: the next
// program finds nothing waiting for it.
TEST_F(WaysOut, InputArrivingAtTheHandOverIsDropped) {
    drive.writeStartProbe();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    t.type("9");
    t.settle(10, 10);  // a moment later, after the program has read the "9"
    t.send("\x1b[<0;10;5M\x1b[<0;10;5m");
    ASSERT_TRUE(t.waitFor([&] { return anyRowContains(t, "START.EXE UEBERNIMMT"); }, "start.exe's line"));
    t.waitExit();
    auto m = drive.markerLines();
    ASSERT_EQ(m.size(), 7u) << "start.exe did not run\n" << t.screenDump();
    EXPECT_EQ(m[5], "input 0 bytes");
}

TEST_F(WaysOut, EscInTheSearchFieldHandsOverToAStartScript) {
    drive.writeStartScript();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.press(Key::Esc);
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    auto m = drive.markerLines();
    ASSERT_GE(m.size(), 3u) << "start.exe did not run\n" << t.screenDump();
    EXPECT_EQ(m[0], drive.path("glb").string());
    EXPECT_EQ(fs::path(m[1]).filename(), "start.exe");
    EXPECT_EQ(markerFlag(m, "icanon"), 1);
    EXPECT_EQ(markerFlag(m, "echo"), 1);
    EXPECT_TRUE(anyRowContains(t, "START.EXE UEBERNIMMT")) << t.screenDump();
    EXPECT_EQ(notRestored(t), "");
}

// --- a hand-over that fails is reported on row 24 and tried again after a key --------

struct HandOverFault {
    const char* name;
    std::function<void(TempDrive&)> breakIt;
    const char* message;
    const char* retryKey;  // the key that continues once the cause is cured
};

class HandOverFaults : public WaysOut, public ::testing::WithParamInterface<HandOverFault> {};

TEST_P(HandOverFaults, ReportedAfterABeepAndRetriedAfterEachKey) {
    const HandOverFault& fault = GetParam();
    fault.breakIt(drive);
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));

    int bells = t.bells();
    t.type("9");
    ASSERT_TRUE(t.waitForText(24, fault.message, 35));
    EXPECT_GT(t.bells(), bells);
    EXPECT_EQ(t.text(24, 1, 34), std::string(34, ' '));  // the menu is gone
    EXPECT_EQ(t.text(24, 45, 35), std::string(35, ' '));
    Cell c = t.cell(24, 35);
    EXPECT_TRUE(near(c.fg, vgaColour(15)) && near(c.bg, vgaColour(1))) << toString(c.fg) << " on " << toString(c.bg);
    // The screen is as it was (after a failed execv it has come back).
    EXPECT_TRUE(t.altScreen());
    EXPECT_EQ(t.rowText(1), kDoubleLine);
    EXPECT_TRUE(t.rowContains(6, "MÜLLER BÜROBEDARF GMBH", 16)) << t.screenDump();

    // A key with the cause still there: the same report again, after another beep.
    bells = t.bells();
    t.type("x");
    ASSERT_TRUE(t.waitFor([&] { return t.bells() > bells; }, "the beep of the second attempt"));
    ASSERT_TRUE(t.waitForText(24, fault.message, 35));
    ASSERT_TRUE(t.running());
    EXPECT_TRUE(drive.markerLines().empty());

    // Cured: the next key hands over.
    drive.writeStartProbe();
    t.type(fault.retryKey);
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    auto m = drive.markerLines();
    ASSERT_EQ(m.size(), 7u) << "start.exe did not run\n" << t.screenDump();
    EXPECT_EQ(m[0], drive.path("glb").string());
    EXPECT_EQ(m[1], "start.exe");
    EXPECT_EQ(m[3], "pid " + std::to_string(t.pid()));
    EXPECT_EQ(notRestored(t), "");
}

// Ctrl+C at the report ends the program as SIGINT does: status 130, the terminal back,
// nothing handed over.
TEST_P(HandOverFaults, CtrlCAtTheReportEndsTheProgram) {
    GetParam().breakIt(drive);
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    t.type("9");
    ASSERT_TRUE(t.waitForText(24, GetParam().message, 35));
    t.send("\x03");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 130) << s.describe();
    EXPECT_TRUE(drive.markerLines().empty());
    EXPECT_EQ(notRestored(t), "");
}

INSTANTIATE_TEST_SUITE_P(, HandOverFaults,
                         ::testing::Values(HandOverFault{"StartExeMissing",
                                                         [](TempDrive& d) { fs::create_directories(d.path("glb")); },
                                                         "Fehler: 53", "^"},  // "^" here is just the key that continues
                                           HandOverFault{"GlbMissing", [](TempDrive&) {}, "Fehler: 76", "x"},
                                           HandOverFault{"StartExeNotExecutable",
                                                         [](TempDrive& d) {
                                                             d.writeFile("glb/start.exe", "#!/bin/sh\nexit 0\n");
                                                             fs::permissions(
                                                                 d.path("glb/start.exe"),
                                                                 fs::perms::owner_read | fs::perms::owner_write);
                                                         },
                                                         "Fehler: 75", "x"}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- signals -----------------------------------------------------------------------

struct SignalCase {
    int sig;
    bool atMenu;  // waiting at the menu prompt; else in the search field
};

class Signals : public WaysOut, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndTheProgramWithTheTerminalRestored) {
    drive.writeStartProbe();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    if (GetParam().atMenu) {
        ASSERT_TRUE(openFirstCreditor(t));
    }
    t.signal(GetParam().sig);
    ExitStatus s = t.waitExit();
    ASSERT_FALSE(s.timedOut);
    EXPECT_TRUE(s.exited || s.signal == GetParam().sig) << s.describe();
    EXPECT_EQ(notRestored(t), "");
    EXPECT_TRUE(drive.markerLines().empty()) << "a signal must not hand over";
}

INSTANTIATE_TEST_SUITE_P(, Signals,
                         ::testing::Values(SignalCase{SIGTERM, false}, SignalCase{SIGTERM, true},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGHUP, true}),
                         [](const auto& p) {
                             return std::string(p.param.sig == SIGTERM ? "Term" : "Hup") +
                                    (p.param.atMenu ? "AtMenu" : "InSearchField");
                         });

class CrashSignals : public WaysOut, public ::testing::WithParamInterface<int> {};

TEST_P(CrashSignals, RestoreTheTerminalAndTakeTheirCourse) {
    const int sig = GetParam();
    Terminal t(options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.signal(sig);
    ExitStatus s = t.waitExit();
    ASSERT_FALSE(s.timedOut);
#ifdef __SANITIZE_ADDRESS__
    // In the sanitizer build the handler that was there before the program's own is
    // AddressSanitizer's, which reports a SIGSEGV and exits.
    if (sig == SIGSEGV) {
        EXPECT_TRUE(s.signal == sig || (s.exited && s.code != 0)) << s.describe();
    } else {
        EXPECT_EQ(s.signal, sig) << s.describe();
    }
#else
    EXPECT_EQ(s.signal, sig) << s.describe();
#endif
    EXPECT_EQ(notRestored(t), "");
}

INSTANTIATE_TEST_SUITE_P(, CrashSignals, ::testing::Values(SIGSEGV, SIGABRT, SIGQUIT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// ASAN_OPTIONS as the tests run with, and more.
std::string asanOptions(const std::string& more) {
    const char* given = std::getenv("ASAN_OPTIONS");
    return given && *given ? std::string(given) + ":" + more : more;
}

// The stack overflows inside the program (a preloaded bell recurses without end, here
// at the beep of F11 in the search field): the crash handler has a stack of its own,
// so the terminal still comes back and the fatal line is written.
TEST_F(WaysOut, AStackOverflowStillPutsTheTerminalBack) {
    Options o = options();
    o.setEnv("LD_PRELOAD", KREDITOR_STACK_OVERFLOW);
    // AddressSanitizer would refuse to start with a library preloaded before its own.
    o.setEnv("ASAN_OPTIONS", asanOptions("verify_asan_link_order=0"));
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_EQ(t.privateMode(1), 1) << "the program's keypad mode, to be put back";
    t.press(Key::F11);
    ExitStatus s = t.waitExit();
    ASSERT_FALSE(s.timedOut);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's handler, the one before the program's, reports it and exits.
    EXPECT_TRUE(s.signal == SIGSEGV || (s.exited && s.code != 0)) << s.describe();
#else
    EXPECT_EQ(s.signal, SIGSEGV) << s.describe();
#endif
    EXPECT_EQ(notRestored(t), "");
    EXPECT_NE(t.stderrText().find("kreditor " KREDITOR_VERSION ": fatal signal 11 (SIGSEGV); "), std::string::npos)
        << t.stderrText();
}

// The fatal line says whether a core may be left, from the core size limit as the user
// set it (the program leaves it alone) and the kernel's core pattern. The limit is set
// by prlimit: 0, or 1 byte, which lets the kernel write no core (a file needs a page at
// least; for a pattern that pipes the core, 1 stops it), so that nothing is left here.
TEST_F(WaysOut, TheFatalLineSaysWhereACoreGoes) {
    std::ifstream patternFile("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(patternFile, pattern);
    ASSERT_FALSE(pattern.empty());
    const bool piped = pattern[0] == '|';  // the kernel hands the core to a program, whatever the limit
    const std::string mayBeLeft = "; a core file may be left as /proc/sys/kernel/core_pattern says: " + pattern + "\n";
    struct Case {
        const char* limit;
        int sig;
        std::string note;
    };
    const Case cases[] = {
        {"0", SIGABRT, piped ? mayBeLeft : "; no core file (ulimit -c is 0)\n"},
        {"1", SIGABRT, mayBeLeft},
        {"1", SIGQUIT, mayBeLeft},
        {"1", SIGTERM, ""},    // no crash: the ordinary way out, no fatal line
        {"1", SIGUSR1, "\n"},  // ends the program, but leaves no core
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("limit ") + k.limit + ", " + sigabbrev_np(k.sig));
        Options o = options();
        o.args = {std::string("--core=") + k.limit, "--", o.binary};
        o.binary = "/usr/bin/prlimit";
        // AddressSanitizer would set the limit to 0 itself.
        o.setEnv("ASAN_OPTIONS", asanOptions("disable_coredump=0"));
        Terminal t(o);
        ASSERT_TRUE(waitForSearchScreen(t));
        t.signal(k.sig);
        ExitStatus s = t.waitExit();
        ASSERT_FALSE(s.timedOut);
        EXPECT_EQ(notRestored(t), "");
        const std::string line = "kreditor " KREDITOR_VERSION ": fatal signal " + std::to_string(k.sig) + " (SIG" +
                                 sigabbrev_np(k.sig) + ")";
        if (k.note.empty()) {
            EXPECT_TRUE(s.exited) << s.describe();
            EXPECT_EQ(t.stderrText().find("fatal signal"), std::string::npos) << t.stderrText();
        } else {
            EXPECT_EQ(s.signal, k.sig) << s.describe();
            EXPECT_NE(t.stderrText().find(line + k.note), std::string::npos) << t.stderrText();
        }
        EXPECT_FALSE(fs::exists(drive.root() / "core")) << "a core file left";
    }
}

}  // namespace
}  // namespace e2e
