// The terminal's modes: raw bytes in, keypad transmit mode, mouse reporting, and
// back as the shell had it.
#include <curses.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminalconsole.h"

namespace kr {

// Raw bytes in: ncurses only draws. Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S and Ctrl-Q are keys.
void TerminalConsole::setUpTty() {
    raw();
    noecho();
    nonl();
    typeahead(-1);  // draw the whole frame even while keys are arriving
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, FALSE);
    struct termios t;
    if (::tcgetattr(TtyIn, &t) == 0) {
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        t.c_cflag |= CS8;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(TtyIn, TCSANOW, &t);
    }
    def_prog_mode();  // ncurses comes back to these settings after a failed hand-over
}

// The list window asks for the mouse while it is open; while the program is away
// (hand-over, stopped) the terminal keeps its own mouse.
void TerminalConsole::setMouseReporting(bool on) {
    Console::setMouseReporting(on);
    if (curses_) reportMouse(on);
}

void TerminalConsole::reportMouse(bool on) {
    if (!mouseAvailable || on == mouseOn_) return;
    writeFully(TtyOut, on ? MouseOn : MouseOff);
    mouseOn_ = on;
    // A button let go while nothing was reported would otherwise stay held.
    mouse.release(0);
    mouse.release(1);
}

// At the start and after every return: the keys as terminfo names them (keypad
// transmit mode), Alt+key as Esc and the key, the mouse as the program wants it, the
// whole screen drawn anew.
//
// xterm with its default resources sends Alt+1 as the character with the eighth bit
// set (± in the locale's charset), which would be typed into a field; with
// metaSendsEscape (private mode 1036) it sends Esc 1, which is Alt+1. The mode goes to
// every terminal: one that does not know it ignores a private mode, and one that does
// not know the save and restore of private modes (CSI ? Pm s, CSI ? Pm r) ignores
// them, or at worst reads them as saving the cursor (which shows nothing) or resetting
// the scrolling region (which homes the cursor). So the restore goes out before the
// screen is cleared and left, where the cursor is the program's. Whether TERM names an
// xterm would say little: VTE, kitty and others call themselves xterm too.
void TerminalConsole::enterModes() {
    writeFully(TtyOut, smkx_);
    writeFully(TtyOut, MetaSendsEscapeOn);
    if (mouseReporting()) mouseOn_ = false;  // asked for again: others may have had the terminal
    reportMouse(mouseReporting());
    drawing_.repaint();
}

// Puts the terminal back as the shell had it, on every way out. Safe to call more than once.
void TerminalConsole::leaveCurses() {
    if (!curses_) return;
    reportMouse(false);
    if (!hungUp_) dropLateInput();
    writeFully(TtyOut, rmkx_);
    writeFully(TtyOut, MetaSendsEscapeBack);
    attrset(A_NORMAL);
    curs_set(1);
    // No screen of the program is left: on the alternate one before leaving it, so that
    // the shell's own comes back untouched; without one after, the prompt at the top.
    if (altScreen_) writeFully(TtyOut, clear_);
    endwin();
    if (!altScreen_) writeFully(TtyOut, clear_);
    // The cursor's style after endwin, whose cnorm may turn its blink off (xterm's ?12l).
    writeFully(TtyOut, se_);
    curses_ = false;
    cursesActive = 0;
    ::tcsetattr(TtyIn, TCSANOW, &shellTermios);
}

void TerminalConsole::reenterCurses() {
    refresh();  // after endwin this restores the program's terminal modes and screen
    curses_ = true;
    cursesActive = 1;
    writeFully(TtyOut, MetaSendsEscapeSave);  // as it is now, which may not be as it was
    setUpTty();
    enterModes();
    resize();
}

}  // namespace kr
