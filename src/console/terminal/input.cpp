// Reading the terminal's input and handing it on: keys queue up, mouse reports
// move the mouse at once, signals that woke the wait are dealt with here.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminalconsole.h"
#include "platform/deadline.h"
#include "platform/eintr.h"

namespace kr {

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every byte the tty has now, without waiting, each piece decoded and handed on as
// it comes, so that a paste of any length never piles up undecoded.
bool TerminalConsole::readInput() {
    bool arrived = false;
    for (;;) {
        struct pollfd p {
            TtyIn, POLLIN, 0
        };
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return arrived;
        char buf[512];
        const ssize_t n = retryInterrupted([&] { return ::read(TtyIn, buf, sizeof buf); });
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {  // the terminal has gone away
            hungUp_ = true;
            return arrived;
        }
        const int64_t now = nowMs();
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), now);
        arrived |= dispatch(now);
    }
    return arrived;
}

// Settles decoded input: keys queue up, mouse reports move the mouse at once.
bool TerminalConsole::dispatch(int64_t now) {
    std::vector<InputEvent> events = decoder_.take(now);
    // Nothing may happen out of sight: while the notice is up, a key is dropped with
    // a beep and a click is dropped; a button let go still counts. Ctrl+C there ends
    // the program, as at the error trap.
    const bool blind = drawing_.tooSmall();
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::CursorStyle)
            takeCursorStyle(e.key);
        else if (e.kind == InputEvent::Refused)  // a character code page 437 lacks
            beep();
        else if (e.kind == InputEvent::Key)
            keyArrived(e, blind, now);
        else
            mouseArrived(e, blind, now);
    }
    return !events.empty();
}

void TerminalConsole::keyArrived(const InputEvent& e, bool blind, int64_t now) {
    if (e.key.empty()) return;
    if (blind && e.key == "\x03") endProgram(128 + SIGINT);
    // Blind, every key beeps; else a key the full queue drops, as on a PC whose
    // keyboard buffer is full.
    if (blind || (!keys_.push(e.key, now) && keys_.takeOverflow())) beep();
}

void TerminalConsole::mouseArrived(const InputEvent& e, bool blind, int64_t now) {
    if (blind && (e.pressed || e.motion || e.wheel)) return;
    // A notch of the wheel moves the open list one line, as Up and Down do.
    if (e.wheel) {
        if (!keys_.push(extendedKey(e.wheel < 0 ? 72 : 80), now) && keys_.takeOverflow()) beep();
        return;
    }
    const int row = std::clamp(e.row + drawing_.topRow() - 1, 1, Screen::Rows);
    const int col = std::clamp(e.col, 1, Screen::Cols);
    if (e.pressed && (e.button == 0 || e.button == 1)) {
        mouse.press(e.button, row, col);
        return;
    }
    mouse.moveTo(row, col);
    if (e.pressed || e.motion) return;
    if (e.button == 0 || e.button == 1) {
        mouse.release(e.button);
    } else if (e.button == -1) {  // a release that does not say which button
        mouse.release(0);
        mouse.release(1);
    }
}

void TerminalConsole::handleWakeups() {
    char buf[64];
    ssize_t n;
    while ((n = ::read(wakePipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            int sig = static_cast<unsigned char>(buf[i]);
            if (sig == SIGWINCH)
                resize();
            else if (sig == SIGTSTP)
                suspend();
            else if (sig == SIGCONT)
                redrawAfterStop();
            else
                endProgram(128 + sig);
        }
    }
}

// SIGTSTP from outside (Ctrl-Z is a key here): the terminal is the shell's while the
// program is stopped, and the program's again when it goes on.
void TerminalConsole::suspend() {
    if (!curses_) return;
    leaveCurses();
    stopAsAsked();
    reenterCurses();
}

// SIGCONT: whoever had the terminal meanwhile (a SIGSTOP, a shell) may have changed
// its modes and screen; both are set up again and the screen drawn whole.
void TerminalConsole::redrawAfterStop() {
    if (!curses_) return;
    setUpTty();
    enterModes();
    resize();
}

int TerminalConsole::waitFor(int fd, short events, int timeoutMs) {
    const Deadline until(timeoutMs);
    for (;;) {
        handleWakeups();
        // The tty only for its hang-up: keys typed meanwhile wait there for later.
        struct pollfd p[3] = {{fd, events, 0}, {wakePipe[0], POLLIN, 0}, {TtyIn, 0, 0}};
        const int r = ::poll(p, 3, until.msLeft());
        if (p[2].revents & (POLLHUP | POLLERR)) {
            hungUp_ = true;
            endProgram(128 + SIGHUP);
        }
        if (r > 0 && p[0].revents) return p[0].revents;
        if (r == 0) return 0;  // else a signal woke it: dealt with above, then on waiting
    }
}

Keystroke TerminalConsole::pollKey() {
    soundBeeps();
    handleWakeups();  // a resize first: keys typed after it are for the new size
    readInput();
    dispatch(nowMs());
    return keys_.pop();
}

void TerminalConsole::idle(int timeoutMs) {
    handleWakeups();
    // Both run: what was read is dispatched, and so is a key whose Esc delay has passed.
    const bool read = readInput();
    const bool dispatched = dispatch(nowMs());
    const bool arrived = read || dispatched;
    if (hungUp_) endProgram(128 + SIGHUP);
    render();
    if (arrived || !keys_.empty()) return;

    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    if (int64_t d = decoder_.deadline(); d >= 0) {
        int untilSettled = static_cast<int>(std::clamp<int64_t>(d - nowMs(), 1, INT_MAX));
        wait = wait < 0 ? untilSettled : std::min(wait, untilSettled);
    }
    struct pollfd p[2] = {{TtyIn, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    ::poll(p, 2, wait);
    handleWakeups();
    readInput();
    dispatch(nowMs());
    if (hungUp_) endProgram(128 + SIGHUP);
    if (drawing_.stale()) render();  // a resize: repaint at once
}

}  // namespace kr
