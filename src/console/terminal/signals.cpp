#include "console/terminal/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "platform/eintr.h"

namespace kr {
namespace {

// What the program does with each signal it takes over. Every signal whose default
// action ends the process is here, so that none leaves the terminal raw, on the
// alternate screen or with mouse reports on (SIGKILL alone cannot be caught).
enum class Course {
    Wake,    // the wait wakes and deals with it in ordinary code (input.cpp)
    Crash,   // the terminal is put back at once, then the signal takes its default course
    Ignore,  // SIGPIPE: a printer gone away is an error number
};
// SIGXFSZ, the last of them, start-up ignores for the record files (ignoreFileSizeSignal),
// headless runs too: a write over the file-size limit fails as disk full instead.
struct Rule {
    int sig;
    Course course;
};
constexpr Rule rules[] = {
    {SIGWINCH, Course::Wake}, {SIGTERM, Course::Wake},  {SIGHUP, Course::Wake},     {SIGINT, Course::Wake},
    {SIGTSTP, Course::Wake},  {SIGCONT, Course::Wake},  {SIGPIPE, Course::Ignore},  {SIGSEGV, Course::Crash},
    {SIGBUS, Course::Crash},  {SIGFPE, Course::Crash},  {SIGILL, Course::Crash},    {SIGABRT, Course::Crash},
    {SIGQUIT, Course::Crash}, {SIGTRAP, Course::Crash}, {SIGSYS, Course::Crash},    {SIGXCPU, Course::Crash},
    {SIGUSR1, Course::Crash}, {SIGUSR2, Course::Crash}, {SIGALRM, Course::Crash},   {SIGVTALRM, Course::Crash},
    {SIGPROF, Course::Crash}, {SIGPWR, Course::Crash},  {SIGSTKFLT, Course::Crash}, {SIGIO, Course::Crash},
};
// The real-time signals SIGRTMIN to SIGRTMAX end the process too and take the crash path.
constexpr int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};

char resetBytes[1024];
size_t resetLength = 0;
struct sigaction previous[NSIG];
// "kreditor: fatal signal N\n" for each signal, made before any handler can run.
char fatalLine[NSIG][40];
size_t fatalLength[NSIG];

// Resize, end signals, stop and continue: the wait wakes and deals with them.
void onWakeSignal(int sig) {
    int saved = errno;
    char b = static_cast<char>(sig);
    if (wakePipe[1] >= 0) (void)!::write(wakePipe[1], &b, 1);
    errno = saved;
}

// A crash or another fatal signal: put the terminal back with async-signal-safe calls
// only, say which signal it was, then let the signal take its usual course (the handler
// that was there before, normally the default, so the exit status is the signal's).
void onCrashSignal(int sig, siginfo_t* info, void*) {
    if (cursesActive) writeFully(TtyOut, resetBytes, resetLength);
    if (termiosSaved) ::tcsetattr(TtyIn, TCSANOW, &shellTermios);
    if (sig > 0 && sig < NSIG) {
        writeFully(STDERR_FILENO, fatalLine[sig], fatalLength[sig]);
        ::sigaction(sig, &previous[sig], nullptr);
    }
    // A fault comes back by itself when the instruction runs again; anything else
    // (a sent signal, a timer, a CPU limit) must be raised again.
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!fault || info == nullptr || info->si_code <= 0) ::raise(sig);
}

template <class Each>
void forEachCrashSignal(Each each) {
    for (const Rule& r : rules)
        if (r.course == Course::Crash) each(r.sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

struct sigaction restarting(void (*handler)(int)) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    return a;
}

void setEndSignals(void (*handler)(int)) {
    const struct sigaction a = restarting(handler);
    for (int sig : EndSignals) ::sigaction(sig, &a, nullptr);
}

}  // namespace

int wakePipe[2] = {-1, -1};
struct termios shellTermios;
volatile sig_atomic_t termiosSaved = 0;
volatile sig_atomic_t cursesActive = 0;

void writeFully(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = retryInterrupted([&] { return ::write(fd, p, n); });
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeFully(int fd, const std::string& s) { writeFully(fd, s.data(), s.size()); }

void setCrashReset(const std::string& bytes) {
    resetLength = std::min(bytes.size(), sizeof resetBytes);
    std::memcpy(resetBytes, bytes.data(), resetLength);
}

void installSignalHandlers() {
    const struct sigaction wake = restarting(onWakeSignal);
    struct sigaction crash {};
    crash.sa_sigaction = onCrashSignal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (const Rule& r : rules) {
        if (r.course == Course::Wake) ::sigaction(r.sig, &wake, nullptr);
        if (r.course == Course::Ignore) std::signal(r.sig, SIG_IGN);
    }
    forEachCrashSignal([&](int sig) {
        const int n = std::snprintf(fatalLine[sig], sizeof fatalLine[sig], "kreditor: fatal signal %d\n", sig);
        fatalLength[sig] = n > 0 ? static_cast<size_t>(n) : 0;
        ::sigaction(sig, &crash, &previous[sig]);
    });
}

int takeEndSignal() {
    char buf[64];
    ssize_t n;
    int end = 0;
    while ((n = ::read(wakePipe[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            for (int sig : EndSignals)
                if (buf[i] == static_cast<char>(sig)) end = sig;
    return end;
}

void signalsForNextProgram() {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    setEndSignals(SIG_DFL);
}

void signalsBackFromNextProgram() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    setEndSignals(onWakeSignal);
}

void stopAsAsked() {
    // SIGSTOP rather than SIGTSTP again: the kernel drops SIGTSTP's stop for a program
    // with no job-control shell above it (one a terminal window started directly),
    // and whoever asked for the stop would find it running on a terminal given back.
    ::raise(SIGSTOP);  // stops here until SIGCONT
}

}  // namespace kr
