#include "console/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <unistd.h>

namespace kr {
namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};

char resetBytes[1024];
size_t resetLength = 0;
struct sigaction crashPrevious[std::size(CrashSignals)];

// Resize, end signals: the wait wakes and deals with them in ordinary code.
void onWakeSignal(int sig) {
    int saved = errno;
    char b = static_cast<char>(sig);
    if (wakePipe[1] >= 0) (void)!::write(wakePipe[1], &b, 1);
    errno = saved;
}

// A crash: put the terminal back with async-signal-safe calls only, then let the
// signal take its usual course (the handler that was there before, normally the default).
void onCrashSignal(int sig, siginfo_t* info, void*) {
    if (cursesActive) writeAll(TtyOut, resetBytes, resetLength);
    if (termiosSaved) ::tcsetattr(TtyIn, TCSANOW, &shellTermios);
    for (size_t i = 0; i < std::size(CrashSignals); ++i)
        if (CrashSignals[i] == sig) ::sigaction(sig, &crashPrevious[i], nullptr);
    // A fault comes back by itself when the instruction runs again; a sent signal does not.
    if (sig == SIGABRT || sig == SIGQUIT || info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

int wakePipe[2] = {-1, -1};
struct termios shellTermios;
volatile sig_atomic_t termiosSaved = 0;
volatile sig_atomic_t cursesActive = 0;

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeAll(int fd, const std::string& s) { writeAll(fd, s.data(), s.size()); }

void setCrashReset(const std::string& bytes) {
    resetLength = std::min(bytes.size(), sizeof resetBytes);
    std::memcpy(resetBytes, bytes.data(), resetLength);
}

void installSignalHandlers() {
    struct sigaction wake {};
    wake.sa_handler = onWakeSignal;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &wake, nullptr);
    for (int sig : EndSignals) ::sigaction(sig, &wake, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction crash {};
    crash.sa_sigaction = onCrashSignal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (size_t i = 0; i < std::size(CrashSignals); ++i) ::sigaction(CrashSignals[i], &crash, &crashPrevious[i]);
}

}  // namespace kr
