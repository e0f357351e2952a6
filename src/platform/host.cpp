/*
 * Supplies the local clock, a wait on a descriptor and lines held back until exit. Waits made
 * through waitQuietly go to the function last given to setQuietWait, or to pollOne while none is
 * set.
 */
#include "platform/host.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace kr {
namespace {
QuietWait quietWait = nullptr;
std::string exitNotes;

void writeExitNotes() {
    for (size_t at = 0; at < exitNotes.size();) {
        const ssize_t n = ::write(STDERR_FILENO, exitNotes.data() + at, exitNotes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}
}  // namespace

LocalTime hostTime() {
    const std::time_t t = std::time(nullptr);
    std::tm local;
    localtime_r(&t, &local);
    return LocalTime{Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}, local.tm_hour, local.tm_min,
                     local.tm_sec, static_cast<int>(local.tm_gmtoff / 60)};
}

int pollOne(int fd, short events, int timeoutMs) {
    struct pollfd p {
        fd, events, 0
    };
    // A poll that fails, as when a signal interrupts it, gives 0 just like a timeout.
    return ::poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
}

void setQuietWait(QuietWait wait) { quietWait = wait; }

int waitQuietly(int fd, short events, int timeoutMs) {
    return quietWait ? quietWait(fd, events, timeoutMs) : pollOne(fd, events, timeoutMs);
}

void noteAtExit(const std::string& line) {
    // Registered with the first line only, as exitNotes is never emptied; a second registration
    // would print everything twice.
    if (exitNotes.empty()) std::atexit(writeExitNotes);
    exitNotes += line + "\n";
}

}  // namespace kr
