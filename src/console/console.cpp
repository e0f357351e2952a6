/*
 * Routes waiting, the clock and the program's end through one installed Console, held as a plain
 * pointer and not owned here. setConsole must run before con or endProgram, which use the pointer
 * unchecked, while waitQuietly and localTimeNow fall back to the host when it is null. Notes for
 * standard error are collected meanwhile and written by an exit handler.
 */
#include "console/console.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace kr {
namespace {
Console* current = nullptr;
std::string exitNotes;

void writeExitNotes() {
    for (size_t at = 0; at < exitNotes.size();) {
        const ssize_t n = ::write(STDERR_FILENO, exitNotes.data() + at, exitNotes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

int pollOne(int fd, short events, int timeoutMs) {
    struct pollfd p {
        fd, events, 0
    };
    return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
}
}  // namespace

Console& con() { return *current; }
void setConsole(Console* console) { current = console; }

void endProgram(int status) {
    current->endProgram(status);
    std::abort();  // a console's endProgram never comes back
}

void MouseState::press(int button, int r, int c) {
    (button == 0 ? left : right) = true;
    ++presses[button];
    latched[button] = true;
    pressRow[button] = r;
    pressCol[button] = c;
    moveTo(r, c);
}

void MouseState::release(int button) { (button == 0 ? left : right) = false; }

int Console::waitFor(int fd, short events, int timeoutMs) { return pollOne(fd, events, timeoutMs); }

void noteAtExit(const std::string& line) {
    // Registers the handler with the first note only: even an empty line adds its newline, so the
    // text is never empty afterwards.
    if (exitNotes.empty()) std::atexit(writeExitNotes);
    exitNotes += line + "\n";
}

int waitQuietly(int fd, short events, int timeoutMs) {
    return current ? current->waitFor(fd, events, timeoutMs) : pollOne(fd, events, timeoutMs);
}

LocalTime hostTime() {
    const std::time_t t = std::time(nullptr);
    std::tm local;
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0; tm_gmtoff is in seconds, so 3600 becomes 60
    // minutes.
    return LocalTime{Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}, local.tm_hour, local.tm_min,
                     local.tm_sec, static_cast<int>(local.tm_gmtoff / 60)};
}

LocalTime localTimeNow() { return current ? current->now() : hostTime(); }

Keystroke Console::readKey() {
    for (;;) {
        Keystroke k = pollKey();
        if (!k.empty()) return k;
        // idle can return without a key having arrived, so the loop polls again.
        idle(-1);
    }
}

}  // namespace kr
