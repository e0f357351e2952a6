/*
 * Routes waits, the clock, program end and program change through one registered console, held in
 * a pointer that this code does not own. setConsole has to come before con, endProgram and any
 * hand-over, which use that pointer as it stands; localTimeNow also works without it.
 */
#include "console/console.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/menuprogram.h"
#include "platform/recordfile.h"

namespace kr {
namespace {
Console* current = nullptr;

int consoleWait(int fd, short events, int timeoutMs) { return current->waitFor(fd, events, timeoutMs); }
}  // namespace

Console& con() { return *current; }
void setConsole(Console* console) {
    current = console;
    // A null console withdraws the hook as well, so consoleWait is not left in place with nothing
    // to call.
    setQuietWait(console ? consoleWait : nullptr);
}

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

LocalTime localTimeNow() { return current ? current->now() : hostTime(); }

void runProgram(std::string_view fileName) {
    retrying([&] {
        const std::string dir = hostPath(""), program = hostPath(fileName);
        if (program.empty()) return int(ErrPathNotFound);
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) return fileErrorNumber(errno);
        const MenuRun run = menuRun(program, hostPath("\\"));
        if (run.way != MenuWay::Named) {  // the program KREDITOR_MENU names stands in for it
            // fileErrorNumber would turn ENOENT into path not found; the current directory has
            // just passed its own check, so the program itself counts as missing.
            if (::stat(program.c_str(), &st) != 0)
                return errno == ENOENT ? int(ErrFileNotFound) : fileErrorNumber(errno);
            if (!S_ISREG(st.st_mode)) return int(ErrFileNotFound);
        }
        if (run.way == MenuWay::None) {
            // Nothing here can run it: no key at the error cures that, so the way
            // out, Ctrl+C, leaves a word on what to do.
            static std::string noted;
            // retrying runs this again after an error; the same reason twice running is noted
            // once.
            if (noted != run.why) noteAtExit("kreditor: " + run.why);
            noted = run.why;
            return int(ErrFileNotFound);
        }
        // Comes after the checks, so that a retry after a failed one still finds the record files
        // open.
        closeAllFiles();
        return current->handOver(dir, run.program, run.args);
    });
}

Keystroke Console::readKey() {
    for (;;) {
        // Polls before sleeping, so a key already waiting returns at once; idle may also wake for
        // other input, hence the loop.
        Keystroke k = pollKey();
        if (!k.empty()) return k;
        idle(-1);
    }
}

}  // namespace kr
