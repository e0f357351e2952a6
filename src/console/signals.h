#pragma once
// The terminal's signal handling and crash path. Everything a handler touches is
// set up here before the handlers are installed, and written with
// async-signal-safe calls only.
#include <csignal>
#include <cstddef>
#include <string>

#include <termios.h>

namespace kr {

constexpr int TtyIn = 0, TtyOut = 1;

// Writes all of it, retrying after a signal; gives up quietly on an error.
void writeAll(int fd, const char* p, size_t n);
void writeAll(int fd, const std::string& s);

// Resize and end signals write their number here; the wait reads it (non-blocking, both ends).
extern int wakePipe[2];
// The terminal as the shell had it, and whether a crash must put that back.
extern struct termios shellTermios;
extern volatile sig_atomic_t termiosSaved;
// ncurses has the terminal: a crash writes the reset bytes first.
extern volatile sig_atomic_t cursesActive;

// The bytes a crash writes to put the terminal back (mouse off, cursor, colours, screen).
void setCrashReset(const std::string& bytes);

// Resize and end signals wake the wait, SIGPIPE is ignored, a crash restores the terminal.
// Installed before ncurses starts, so that it leaves resize and termination to us.
void installSignalHandlers();

}  // namespace kr
