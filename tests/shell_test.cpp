// The frame, the message lines, the key prompt, the error handler and the hand-over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/headless.h"
#include "platform/errors.h"
#include "shell/errortrap.h"
#include "shell/screenlines.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "support.h"

namespace fs = std::filesystem;
using kr::Cell;

namespace {

class Shell : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        c.screen.resetTextWindow();
    }
    std::string text(int row, int from, int to) const { return kr::test::screenText(c.screen, row, from, to); }
    // The first column of a row that is not blank.
    int firstNonBlank(int row) const {
        for (int col = 1; col <= 80; ++col)
            if (c.screen.charAt(row, col) != 32) return col;
        return 0;
    }
};

}  // namespace

TEST(Centring, StartColumnsOfTheSystemsTexts) {
    struct Case {
        int length, column;
    } cases[] = {
        {33, 24}, {52, 14}, {47, 16}, {25, 28}, {28, 26}, {10, 35}, {0, 40}, {78, 1}, {1, 40}, {3, 38},
    };
    for (const auto& c : cases) EXPECT_EQ(kr::centredColumn(c.length), c.column) << c.length;
}

TEST_F(Shell, FrameHasItsLinesBannersAndColours) {
    c.screen.setColours(2, 4);
    c.screen.locate(10, 10);
    c.screen.write("left over");
    kr::drawFrame();
    const Cell line{205, 0x17};
    for (int row : {1, 3, 23, 25})
        for (int col : {1, 40, 80}) EXPECT_EQ(c.screen.cell(row, col), line) << row << "," << col;
    EXPECT_EQ(text(2, 2, 12), " *** D W K ");
    EXPECT_EQ(text(2, 69, 79), " D W K *** ");
    EXPECT_EQ(c.screen.cell(2, 2).attr, 0x3F);  // 15 on 11 shows as bright white on cyan
    EXPECT_EQ(c.screen.cell(2, 79).attr, 0x3F);
    EXPECT_EQ(c.screen.cell(2, 1), (Cell{32, 0x17}));
    EXPECT_EQ(c.screen.cell(2, 40), (Cell{32, 0x17}));
    EXPECT_EQ(c.screen.cell(10, 10), (Cell{32, 0x17}));  // the work area is cleared
    EXPECT_EQ(c.screen.cell(24, 80), (Cell{32, 0x17}));
    EXPECT_EQ(c.screen.attribute(), 0x3F);  // left at 15 on 11
    EXPECT_EQ(c.screen.windowTop(), 1);
    EXPECT_EQ(c.screen.windowBottom(), 25);
}

TEST_F(Shell, TitleBlankingSparesTheBanners) {
    kr::drawFrame();
    kr::showTitleAndMenu("K R E D I T O R - A D R E S S E N", "");
    kr::showTitleAndMenu(std::string(54, 'T'), "MENU");
    kr::showTitleAndMenu("KURZ", "");
    EXPECT_EQ(text(2, 2, 12), " *** D W K ");
    EXPECT_EQ(text(2, 69, 79), " D W K *** ");
    EXPECT_EQ(text(2, 13, 37), std::string(25, ' '));
    EXPECT_EQ(text(2, 38, 41), "KURZ");
    EXPECT_EQ(text(24, 1, 79), std::string(79, ' '));  // an empty menu blanks row 24
    EXPECT_EQ(c.screen.attribute(), 0x1F);
}

TEST_F(Shell, MessagesAreCentredAndNeverReachColumn80) {
    kr::drawFrame();
    c.screen.setColours(15, 1);
    kr::showMessage("!! ADRESSE GESPEICHERT !!", 24);
    EXPECT_EQ(firstNonBlank(24), 28);
    kr::showMessage(std::string(90, 'x'), 24);  // cut to 78
    EXPECT_EQ(text(24, 1, 78), std::string(78, 'x'));
    EXPECT_EQ(c.screen.charAt(24, 79), 32);
    EXPECT_EQ(c.screen.cell(24, 80), (Cell{32, 0x17}));
    kr::showMessage("(1) = \x8eNDERN     (3) = SPEICHERN     (9) = ENDE", 24);
    EXPECT_EQ(firstNonBlank(24), 16);
    EXPECT_EQ(c.screen.cell(24, 22).ch, 0x8e);
}

TEST_F(Shell, AskKeyWaitsForAnAllowedKey) {
    c.extended(59);  // F1
    c.extended(72);  // Up
    c.type("a7");
    c.extended(0x31);  // an extended key whose scan code is the byte "1"
    c.type("3");
    std::string key;
    kr::askKey("1359", key);
    EXPECT_EQ(key, "3");
    EXPECT_TRUE(c.script.empty());
    EXPECT_EQ(c.screen.cursorRow(), 24);
    EXPECT_EQ(c.screen.cursorCol(), 70);
    EXPECT_FALSE(c.screen.cursorVisible());
}

TEST_F(Shell, CaretEndsTheProgramFromEveryPrompt) {
    c.type("x^1");
    std::string key;
    try {
        kr::askKey("139", key);
        FAIL() << "askKey returned " << key;
    } catch (const kr::ProgramEnded& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(c.script.size(), 1u);  // the "1" after it was never read
}

TEST_F(Shell, TrapReturnsAfterAnyKeyAndClearsItsMessage) {
    for (int number : {24, 25, 27, 53, 57, 5, 76}) {
        kr::drawFrame();
        c.screen.setTextWindow(4, 22);
        c.screen.setColours(2, 0);
        int beeps = c.beeps;
        c.type("^");  // the key that goes on; "^" has no special meaning here
        EXPECT_NO_THROW(kr::programErrorTrap(number)) << number;
        EXPECT_EQ(c.beeps, beeps + 1) << number;
        EXPECT_EQ(text(24, 1, 79), std::string(79, ' ')) << number;
        EXPECT_EQ(c.screen.attribute(), 0x1F);
        EXPECT_EQ(c.screen.windowTop(), 1);
        EXPECT_EQ(c.screen.windowBottom(), 25);
    }
}

TEST_F(Shell, TrapMessageStandsOnRow24WhileItWaits) {
    struct Case {
        int number;
        std::string message;
        int column;
    } cases[] = {
        {27, "DRUCKER NICHT BETRIEBSBEREIT", 26},
        {53, "Fehler: 53", 35},
    };
    for (const auto& k : cases) {
        kr::drawFrame();
        // No key: the trap waits, the script runs out, and the screen shows what the user sees.
        EXPECT_THROW(kr::programErrorTrap(k.number), kr::ScriptExhausted);
        EXPECT_EQ(firstNonBlank(24), k.column) << k.number;
        EXPECT_EQ(text(24, k.column, k.column + static_cast<int>(k.message.size()) - 1), k.message);
        EXPECT_EQ(c.screen.cell(24, k.column).attr, 0x1F);
    }
}

TEST_F(Shell, FailedOperationRunsAgainAfterAKey) {
    int attempts = 0;
    c.type("xy");
    kr::retrying([&] { return ++attempts < 3 ? 25 : 0; });
    EXPECT_EQ(attempts, 3);
    EXPECT_TRUE(c.script.empty());  // one key for each report
    EXPECT_EQ(c.beeps, 2);
}

// A trap that puts start.exe in place while it "waits for the key".
struct Fixer {
    static void trap(int number) {
        seen = number;
        std::ofstream(dir / "start.exe") << "#!/bin/sh\n";
    }
    static inline int seen = 0;
    static inline fs::path dir;
};

class HandOver : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        fs::create_directories(drive.path("glb"));
    }
    const fs::path& root = drive.root();
};

TEST_F(HandOver, RunsStartExeFromGlb) {
    drive.writeStartExe();
    try {
        kr::leaveToStartProgram();
    } catch (const kr::HandedOver& h) {
        EXPECT_EQ(fs::path(h.dir), root / "glb");
        EXPECT_EQ(fs::path(h.path), root / "glb" / "start.exe");
        return;
    }
    FAIL() << "no hand-over";
}

TEST_F(HandOver, MissingStartExeIsError53UntilItIsThere) {
    Fixer::seen = 0;
    Fixer::dir = root / "glb";
    kr::installErrorTrap(Fixer::trap);
    EXPECT_THROW(kr::leaveToStartProgram(), kr::HandedOver);
    EXPECT_EQ(Fixer::seen, 53);
}

TEST_F(HandOver, MissingGlbIsError76) {
    fs::remove_all(root / "glb");
    c.type("x");
    EXPECT_THROW(kr::leaveToStartProgram(), kr::ScriptExhausted);  // reported, waiting for the next key
    EXPECT_EQ(text(24, 35, 44), "Fehler: 76");
}

// Errors no key cures: Ctrl+C at the message ends the program as SIGINT does.
TEST_F(HandOver, CtrlCAtTheTrapEndsTheProgramWith130) {
    fs::remove_all(root / "glb");
    c.type("x\x03y");  // a retry, then Ctrl+C; the key after it is never read
    try {
        kr::leaveToStartProgram();
        FAIL() << "the hand-over returned";
    } catch (const kr::ProgramEnded& e) {
        EXPECT_EQ(e.status, 130);
    }
    EXPECT_EQ(c.beeps, 2);
    EXPECT_EQ(c.script.size(), 1u);
}
