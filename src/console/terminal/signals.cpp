#include "console/terminal/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/prctl.h>
#include <sys/resource.h>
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
// "kreditor 1.0.0: fatal signal 11 (SIGSEGV)" for each signal, and what becomes of a
// core for the signals that leave one, made before any handler can run.
char fatalLine[NSIG][64];
size_t fatalLength[NSIG];
bool leavesCore[NSIG];
char coreNote[256];
size_t coreNoteLength = 0;
// The crash handler's own stack: a stack overflow leaves none to run it on.
alignas(16) char crashStack[64 * 1024];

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
        if (leavesCore[sig]) writeFully(STDERR_FILENO, coreNote, coreNoteLength);
        writeFully(STDERR_FILENO, "\n", 1);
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

// The signals whose default action dumps core.
bool dumpsCore(int sig) {
    for (int s : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ})
        if (s == sig) return true;
    return false;
}

// As kill -l names them: the real-time signals from both ends, SIGRTMIN+n and SIGRTMAX-n.
std::string signalName(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        const int up = sig - SIGRTMIN, down = SIGRTMAX - sig;
        if (up <= down) return up == 0 ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(up);
        return down == 0 ? "SIGRTMAX" : "SIGRTMAX-" + std::to_string(down);
    }
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "?";
}

// Where a crash's core goes, told with the crash: the kernel writes one only where the
// core size limit (left as the user set it) is above 0, or where the pattern hands the
// core to a program, which decides itself.
std::string whereTheCoreGoes() {
    constexpr char PatternFile[] = "/proc/sys/kernel/core_pattern";
    std::string pattern;
    std::ifstream in(PatternFile);
    std::getline(in, pattern);
    struct rlimit core {};
    const bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0;
    if (::prctl(PR_GET_DUMPABLE) == 0) return "; no core file (the process may not dump one)";
    if (noCore && (pattern.empty() || pattern[0] != '|')) return "; no core file (ulimit -c is 0)";
    if (pattern.empty()) return std::string("; a core file may be left (see ") + PatternFile + ")";
    return std::string("; a core file may be left as ") + PatternFile + " says: " + pattern;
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
    crash.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    stack_t own{};
    own.ss_sp = crashStack;
    own.ss_size = sizeof crashStack;
    ::sigaltstack(&own, nullptr);
    const std::string note = whereTheCoreGoes();
    coreNoteLength = std::min(note.size(), sizeof coreNote);
    std::memcpy(coreNote, note.data(), coreNoteLength);
    for (const Rule& r : rules) {
        if (r.course == Course::Wake) ::sigaction(r.sig, &wake, nullptr);
        if (r.course == Course::Ignore) std::signal(r.sig, SIG_IGN);
    }
    forEachCrashSignal([&](int sig) {
        const int n = std::snprintf(fatalLine[sig], sizeof fatalLine[sig], "kreditor %s: fatal signal %d (%s)",
                                    KREDITOR_VERSION, sig, signalName(sig).c_str());
        fatalLength[sig] = n > 0 ? std::min(static_cast<size_t>(n), sizeof fatalLine[sig] - 1) : 0;
        leavesCore[sig] = dumpsCore(sig);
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
