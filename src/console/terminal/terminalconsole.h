#pragma once
// The console on a real terminal, shared by the files that make it up, one a
// concern: signals.cpp, terminfo.cpp, ttymodes.cpp, input.cpp, cursescanvas.cpp,
// handover.cpp, and terminal.cpp, which opens it.
#include <deque>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/printer.h"
#include "console/terminal/drawing.h"
#include "console/terminal/inputdecoder.h"
#include "console/terminal/typeahead.h"

namespace kr {

constexpr char MouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char MouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// xterm's metaSendsEscape: saved when the program takes the terminal, on while it runs,
// given back on every way out (ttymodes.cpp says why).
constexpr char MetaSendsEscapeSave[] = "\x1b[?1036s";
constexpr char MetaSendsEscapeOn[] = "\x1b[?1036h";
constexpr char MetaSendsEscapeBack[] = "\x1b[?1036r";

int64_t nowMs();

// The terminal is put back on exit() and on an uncaught exception too (handover.cpp).
void restoreOnEveryExit();

// The canvas of ncurses' standard screen.
class CursesCanvas final : public Canvas {
public:
    std::string setShape;  // terminfo Ss; empty where the terminal has no cursor shapes

    int height() const override;
    int width() const override;
    bool setHomeColours(int fg, int bg) override;
    bool definePair(int pair, int fg, int bg) override;
    void put(int row, int col, char32_t glyph, unsigned look, int pair) override;
    void setCursorVisible(bool visible) override;
    void moveCursor(int row, int col) override;
    void update() override;
    void setCursorShape(int shape) override;
    void forgetScreen() override;
};

class TerminalConsole;
extern TerminalConsole* activeTerminal;

class TerminalConsole final : public Console {
public:
    explicit TerminalConsole(std::unique_ptr<PrinterPort> printer) : Console(std::move(printer)) {}
    ~TerminalConsole() override {
        leaveCurses();
        if (activeTerminal == this) activeTerminal = nullptr;
    }

    bool open(std::string& error);

    Keystroke pollKey() override;
    void idle(int timeoutMs) override;
    void beep() override;
    void setMouseReporting(bool on) override;
    int waitFor(int fd, short events, int timeoutMs) override;
    [[noreturn]] void endProgram(int status) override;
    int handOver(const std::string& hostDir, const std::string& program, const std::vector<std::string>& args) override;

    void leaveCurses();

private:
    // terminfo.cpp
    void learnCapabilities();
    std::string crashReset() const;
    void takeCursorStyle(const std::string& style);
    // ttymodes.cpp
    void setUpTty();
    void enterModes();
    void reenterCurses();
    void reportMouse(bool on);
    // input.cpp
    bool readInput();
    bool dispatch(int64_t now);
    void keyArrived(const InputEvent& e, bool blind, int64_t now);
    void mouseArrived(const InputEvent& e, bool blind, int64_t now);
    void handleWakeups();
    void suspend();
    void redrawAfterStop();
    // cursescanvas.cpp
    void resize();
    void render();
    void soundBeeps();
    // handover.cpp
    void dropLateInput();

    struct screen* term_ = nullptr;  // ncurses' SCREEN
    bool curses_ = false;
    bool mouseOn_ = false;
    std::string se_;           // gives the terminal's own cursor shape back
    std::string smkx_, rmkx_;  // keypad transmit mode on, off
    // Clears the screen on the way out, in the terminal's own colours: the last screen
    // stays otherwise above the prompt where the terminal has no alternate screen, or
    // ignores it (GNU screen with altscreen off, though its entry has rmcup).
    std::string clear_;
    bool altScreen_ = false;  // the entry has rmcup
    CursesCanvas canvas_;
    Drawing drawing_{canvas_};
    bool hungUp_ = false;
    InputDecoder decoder_;
    TypeAheadQueue keys_;
};

}  // namespace kr
