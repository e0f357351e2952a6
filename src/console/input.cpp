// Reading the terminal's input and handing it on: keys queue up, mouse reports
// move the mouse at once, signals that woke the wait are dealt with here.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "console/signals.h"
#include "console/terminalconsole.h"

namespace kr {

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every byte the tty has now, without waiting.
void TerminalConsole::readInput() {
    for (;;) {
        struct pollfd p{TtyIn, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[512];
        ssize_t n = ::read(TtyIn, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {  // the terminal has gone away
            hungUp_ = true;
            return;
        }
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), nowMs());
    }
}

// Settles decoded input: keys queue up, mouse reports move the mouse at once.
bool TerminalConsole::dispatch(int64_t now) {
    std::vector<InputEvent> events = decoder_.take(now);
    // Nothing may happen out of sight: while the notice is up, a key is dropped with
    // a beep and a click is dropped; a button let go still counts.
    const bool blind = drawing_.tooSmall();
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::Key) {
            if (e.key.empty()) continue;
            if (blind)
                beep();
            else
                keys_.push_back(e.key);
            continue;
        }
        if (blind && (e.pressed || e.motion)) continue;
        int row = std::clamp(e.row, 1, Screen::Rows), col = std::clamp(e.col, 1, Screen::Cols);
        if (e.pressed && (e.button == 0 || e.button == 1)) {
            mouse.press(e.button, row, col);
        } else if (!e.pressed && !e.motion) {
            mouse.moveTo(row, col);
            if (e.button == 0 || e.button == 1) {
                mouse.release(e.button);
            } else if (e.button == -1) {  // a release that does not say which button
                mouse.release(0);
                mouse.release(1);
            }
        } else {
            mouse.moveTo(row, col);
        }
    }
    return !events.empty();
}

void TerminalConsole::handleWakeups() {
    char buf[64];
    ssize_t n;
    while ((n = ::read(wakePipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            int sig = static_cast<unsigned char>(buf[i]);
            if (sig == SIGWINCH)
                resize();
            else
                endProgram(128 + sig);
        }
    }
}

Keystroke TerminalConsole::pollKey() {
    soundBeeps();
    handleWakeups();  // a resize first: keys typed after it are for the new size
    readInput();
    dispatch(nowMs());
    if (keys_.empty()) return {};
    Keystroke k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void TerminalConsole::idle(int timeoutMs) {
    handleWakeups();
    readInput();
    const bool arrived = dispatch(nowMs());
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
