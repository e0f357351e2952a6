// The terminal's modes: raw bytes in, mouse reporting, and back as the shell had it.
#include <curses.h>

#include "console/signals.h"
#include "console/terminalconsole.h"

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

void TerminalConsole::setMouseReporting(bool on) {
    if (!mouseAvailable || on == mouseOn_) return;
    writeAll(TtyOut, on ? MouseOn : MouseOff);
    mouseOn_ = on;
}

void TerminalConsole::enterModes() {
    setMouseReporting(true);
    drawing_.repaint();
}

// Puts the terminal back as the shell had it. Safe to call more than once.
void TerminalConsole::leaveCurses() {
    if (!curses_) return;
    setMouseReporting(false);
    if (!hungUp_) dropLateInput();
    if (!se_.empty()) writeAll(TtyOut, se_);
    attrset(A_NORMAL);
    curs_set(1);
    endwin();
    curses_ = false;
    cursesActive = 0;
    ::tcsetattr(TtyIn, TCSANOW, &shellTermios);
}

void TerminalConsole::reenterCurses() {
    refresh();  // after endwin this restores the program's terminal modes and screen
    curses_ = true;
    cursesActive = 1;
    setUpTty();
    enterModes();
    resize();
}

}  // namespace kr
