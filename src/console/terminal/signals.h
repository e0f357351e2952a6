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
void writeFully(int fd, const char* p, size_t n);
void writeFully(int fd, const std::string& s);

// Resize and end signals write their number here; the wait reads it (non-blocking, both ends).
extern int wakePipe[2];
// The terminal as the shell had it, and whether a crash must put that back.
extern struct termios shellTermios;
extern volatile sig_atomic_t termiosSaved;
// ncurses has the terminal: a crash writes the reset bytes first.
extern volatile sig_atomic_t cursesActive;

// The bytes a crash writes to put the terminal back (mouse off, cursor, colours, screen).
void setCrashReset(const std::string& bytes);

// From one list: resize, end signals, SIGTSTP and SIGCONT wake the wait; SIGPIPE and
// SIGXFSZ are ignored; a crash and every other signal that would end the program
// restore the terminal, write "kreditor 1.0.0: fatal signal 11 (SIGSEGV)" to standard
// error, for a signal that dumps core with what becomes of the core, and take their
// default course. Their handler runs on a stack of its own, so that a stack overflow
// still puts the terminal back. Installed before ncurses starts, so that it leaves resize,
// termination and stopping to us.
void installSignalHandlers();

// Empties the wake pipe: the end signal among what it held (SIGTERM, SIGHUP, SIGINT),
// or 0. For the hand-over, which must not carry an end signal over into the next program.
int takeEndSignal();
// The next program starts with the signals as a shell would give them (end signals,
// SIGPIPE and SIGXFSZ at their defaults); after a failed hand-over they come back.
void signalsForNextProgram();
void signalsBackFromNextProgram();

// SIGTSTP from outside, once the terminal is the shell's again: stops the program
// until SIGCONT.
void stopAsAsked();

}  // namespace kr
