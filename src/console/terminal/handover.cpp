// The ways out: the end of the program, the hand-over to the next program, and
// the terminal put back on an exit or an uncaught exception.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminalconsole.h"
#include "platform/deadline.h"
#include "platform/errors.h"

namespace kr {
namespace {

std::terminate_handler previousTerminate = nullptr;

// The run-time error number of a failed chdir or execv in the hand-over.
int handOverError(int err, bool directory) {
    if (err == ENOENT || err == ENOTDIR) return directory ? ErrPathNotFound : ErrFileNotFound;
    if (err == EACCES || err == EPERM) return ErrAccessDenied;
    return ErrIoError;
}

void restoreActive() {
    if (activeTerminal) activeTerminal->leaveCurses();
}

void onTerminate() {
    restoreActive();
    if (previousTerminate) previousTerminate();
    std::abort();
}

}  // namespace

void restoreOnEveryExit() {
    static bool installed = false;
    if (installed) return;
    std::atexit(restoreActive);
    previousTerminate = std::set_terminate(onTerminate);
    installed = true;
}

// A late mouse report or key still on its way would otherwise land in the shell.
// Only the terminal's answer about its cursor is taken from it: it may come late.
void TerminalConsole::dropLateInput() {
    const Deadline limit(500);
    struct pollfd p {
        TtyIn, POLLIN, 0
    };
    while (!limit.passed() && ::poll(&p, 1, 50) > 0) {
        char buf[512];
        ssize_t n = ::read(TtyIn, buf, sizeof buf);
        if (n <= 0) break;
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), nowMs());
    }
    for (const InputEvent& e : decoder_.take(nowMs() + InputDecoder::EscDelayMs))
        if (e.kind == InputEvent::CursorStyle) takeCursorStyle(e.key);
}

void TerminalConsole::endProgram(int status) {
    if (curses_) {
        leaveCurses();
        ::tcflush(TtyIn, TCIFLUSH);
    }
    std::exit(status);
}

int TerminalConsole::handOver(const std::string& hostDir, const std::string& program,
                              const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    leaveCurses();
    int err;
    if (::chdir(hostDir.c_str()) != 0) {
        err = handOverError(errno, true);
    } else {
        // The next program starts as a shell would start it. An end signal that came
        // while the terminal was being put back ends this program instead of being
        // lost in the exec; one that comes from here on takes its default course.
        signalsForNextProgram();
        if (int sig = takeEndSignal()) std::exit(128 + sig);
        ::execv(program.c_str(), argv.data());
        err = handOverError(errno, false);
        signalsBackFromNextProgram();
        if (back >= 0) (void)!::fchdir(back);  // the program's relative paths stay valid
    }
    if (back >= 0) ::close(back);
    reenterCurses();
    render();
    return err;
}

}  // namespace kr
