#include <sys/ioctl.h>

#include <curses.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminalconsole.h"

// The drawing on a real terminal: the ncurses canvas, and the console's part in it.
namespace kr {

int CursesCanvas::height() const { return LINES; }
int CursesCanvas::width() const { return COLS; }

bool CursesCanvas::setHomeColours(int fg, int bg) { return assume_default_colors(fg, bg) == OK; }

bool CursesCanvas::definePair(int pair, int fg, int bg) {
    return pair < COLOR_PAIRS && init_extended_pair(pair, fg, bg) == OK;
}

void CursesCanvas::put(int row, int col, char32_t glyph, unsigned look, int pair) {
    attr_t a = A_NORMAL;
    if (look & Bold) a |= A_BOLD;
    if (look & Blink) a |= A_BLINK;
    if (look & Reverse) a |= A_REVERSE;
    wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, a, 0, &pair);
    // The bottom right cell of a window "fails" since the cursor cannot move on; it is drawn.
    mvwadd_wch(stdscr, row, col, &cc);
}

void CursesCanvas::setCursorVisible(bool visible) { curs_set(visible ? 1 : 0); }
void CursesCanvas::moveCursor(int row, int col) { move(row, col); }
void CursesCanvas::update() { refresh(); }

void CursesCanvas::setCursorShape(int shape) {
    if (setShape.empty()) return;
    if (const char* s = tiparm(setShape.c_str(), shape)) writeFully(TtyOut, s);
}

void CursesCanvas::forgetScreen() { clearok(curscr, TRUE); }

// --- The terminal's drawing

void TerminalConsole::resize() {
    struct winsize ws;
    if (::ioctl(TtyOut, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    drawing_.repaint();
}

void TerminalConsole::soundBeeps() {
    for (; screen.beepsPending > 0; --screen.beepsPending) beep();
}

void TerminalConsole::render() {
    soundBeeps();
    if (!curses_) return;
    drawing_.render(screen);
}

}  // namespace kr
