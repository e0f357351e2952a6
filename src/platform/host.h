#pragma once
#include <string>

namespace kr {

struct Date {
    int year, month, day;
};

// A moment of local time, with its zone's distance from UTC.
struct LocalTime {
    Date date;
    int hour = 0, minute = 0, second = 0;
    int utcOffsetMinutes = 0;
};

// The host's clock.
LocalTime hostTime();

// Sleeps until fd (-1: none) is ready for events or timeoutMs pass; poll's revents
// for fd, 0 when the time ran out.
int pollOne(int fd, short events, int timeoutMs);

// The waits of the file and printer layers (a lock held elsewhere, a busy printer).
// The console puts its own wait in, so that an end signal or a hang-up meanwhile still
// ends the program; without one it is a plain poll.
using QuietWait = int (*)(int fd, short events, int timeoutMs);
void setQuietWait(QuietWait wait);
int waitQuietly(int fd, short events, int timeoutMs);

// A line for standard error at the program's exit, once the terminal is the shell's
// again (the loader's text of a module that could not be loaded).
void noteAtExit(const std::string& line);

}  // namespace kr
