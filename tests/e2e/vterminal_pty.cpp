// The pty and process side of the end-to-end tests' terminal: starting the program on a
// pseudo-terminal, feeding its output to the emulator, waiting, signals, its end.
#include "vterminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Without GoogleTest (a benchmark using the harness) a failure is printed.
__attribute__((weak)) void reportFailure(const std::string& message) {
    std::fprintf(stderr, "e2e failure: %s\n", message.c_str());
}

int defaultTimeoutMs() {
    // The environment is read once, at the first call; later changes have no effect. Unset,
    // non-numeric, zero and negative values all give 8000.
    static const int ms = [] {
        const char* v = std::getenv("KREDITOR_E2E_TIMEOUT_MS");
        int n = v ? std::atoi(v) : 0;
        return n > 0 ? n : 8000;
    }();
    return ms;
}

// Never negative, because poll would take a negative timeout as waiting forever. Less than one
// millisecond left already counts as 0, which the waiting loops take as time up.
int msLeft(Clock::time_point deadline) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return d < 0 ? 0 : static_cast<int>(d);
}

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// argv and environment as the child needs them, built before fork so that the child
// only calls async-signal-safe functions.
struct ExecImage {
    std::vector<std::string> argStore, envStore;
    // These pointers lead into the strings of argStore and envStore, so the stores must not change
    // once the constructor is done, and a copy of the object would still point into the original.
    std::vector<char*> argv, envp;
    std::string binary, cwd;

    explicit ExecImage(const Options& o) {
        binary = o.binary;
        cwd = o.cwd;
        // An empty argv0 means the program sees its own path as its name.
        argStore.push_back(o.argv0.empty() ? o.binary : o.argv0);
        for (auto& a : o.args) argStore.push_back(a);

        // The environment is built from nothing rather than inherited, so a test does not depend
        // on the developer's shell. The map keeps one value per name, and o.env is applied last,
        // so it overrides the defaults.
        std::map<std::string, std::string> env;
        env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
        env["HOME"] = "/nonexistent";  // no ~/.terminfo of the developer's
        for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
            if (const char* v = std::getenv(pass)) env[pass] = v;
        if (!o.term.empty()) env["TERM"] = o.term;
        if (!o.colorterm.empty()) env["COLORTERM"] = o.colorterm;
        if (!o.locale.empty()) env["LANG"] = env["LC_ALL"] = o.locale;
        for (auto& [k, v] : o.env) env[k] = v;
        for (auto& [k, v] : env) envStore.push_back(k + "=" + v);

        // Pointers are taken only after both stores are filled, since a growing vector moves its
        // strings.
        for (auto& s : argStore) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStore) envp.push_back(s.data());
        envp.push_back(nullptr);
    }

    // In the child after fork: default signal handling, then exec. Reports errno on
    // errFd when exec fails.
    [[noreturn]] void exec(int errFd) {
        // The signal mask and ignored signals survive exec, so without this the program would
        // inherit those of the test runner.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            signal(s, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            // errno is saved before write can change it. A bad directory is reported the same way
            // as a failed exec.
            int e = errno;
            (void)!write(errFd, &e, sizeof e);
            _exit(127);
        }
        // execve does not search PATH, so binary has to be a path. On success it does not return,
        // and the close-on-exec report pipe closes, which execResult reads as success.
        execve(binary.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!write(errFd, &e, sizeof e);
        _exit(127);
    }
};

// Waits for the exec report of a child: 0 once exec succeeded (the pipe closed).
int execResult(int fd) {
    // Blocks until the child has executed the program or ended, so the caller must close its own
    // copy of the write end first. A child that ends without a report also gives 0 here: a failed
    // login_tty shows up later as exit status 126.
    int e = 0;
    ssize_t n;
    do n = read(fd, &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

ExitStatus statusFrom(int ws) {
    ExitStatus s;
    if (WIFEXITED(ws)) {
        s.exited = true;
        s.code = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        s.signal = WTERMSIG(ws);
    }
    return s;
}

}  // namespace

std::string ExitStatus::describe() const {
    // A timeout is tested first because such a status carries neither an exit code nor a signal.
    if (timedOut) return "still running";
    if (exited) return "exit status " + std::to_string(code);
    if (signal) return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "unknown";
}

Terminal::~Terminal() {
    // Once status_ is set the process has been waited for and its number may belong to another
    // one, so nothing is sent then.
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);  // the program's own session and process group
        kill(pid_, SIGKILL);
        int ws;
        // Waiting after the kill keeps the ended program from staying behind as a zombie.
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {}
    }
    if (master_ >= 0) close(master_);
    if (errFd_ >= 0) close(errFd_);
    if (vt_) vterm_free(vt_);
}

// Opens the pty at the wanted size, forks, and returns once the program has really been executed;
// failures are thrown as runtime_error. The size is set before the fork, so the program finds it
// right from its first look.
void Terminal::start() {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // If the program inherited the master side, closing ours in hangUp would not hang up the
    // terminal.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Keeps the line settings from before the program could change them.
    tcgetattr(slave, &startTermios_);

    int errPipe[2] = {-1, -1};
    if (opt_.stderrToPipe && pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    ExecImage image(opt_);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        close(report[0]);
        if (login_tty(slave) != 0) _exit(126);  // new session, pty as controlling terminal and 0/1/2
        // Must come after login_tty, which puts the pty on descriptor 2. The duplicate lacks the
        // close-on-exec flag and so stays open in the program.
        if (errPipe[1] >= 0) dup2(errPipe[1], 2);
        image.exec(report[1]);
    }
    // With a slave side still open here, the master would not report the end when the program
    // closes its own.
    close(slave);
    close(report[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    errFd_ = errPipe[0];
    if (int e = execResult(report[0])) {
        // The child has already ended with 127. It is collected here and status_ set, so that no
        // later call signals or waits for it again.
        int w;
        waitpid(pid_, &w, 0);
        status_ = statusFrom(w);
        throw std::runtime_error("cannot start " + opt_.binary + ": " + std::strerror(e));
    }
    // pump reads until EAGAIN and send relies on EAGAIN to notice a full pty; on blocking
    // descriptors both could hang.
    setNonBlocking(master_);
    if (errFd_ >= 0) setNonBlocking(errFd_);
}

// Writes all the bytes, in parts if the pty takes fewer at once. The deadline covers the whole
// call, not each part. After hangUp it does nothing.
void Terminal::send(std::string_view bytes) {
    if (master_ < 0) return;
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(defaultTimeoutMs());
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (Clock::now() > deadline) {
                reportFailure("send: the program reads no input\n" + screenDump());
                return;
            }
            // The program may itself be stuck writing to a full pty; without reading its output
            // here, both sides would wait for each other.
            pump(5);  // let the program's output flow so that it can read on
        } else {
            return;  // the pty is gone: the program has ended
        }
    }
}

// Reads what is there without waiting. At end of file the descriptor is closed and set to -1,
// which takes it out of pump's poll.
void Terminal::drainStderr() {
    if (errFd_ < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(errFd_, buf, sizeof buf);
        if (n > 0) {
            stderr_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            close(errFd_);
            errFd_ = -1;
        }
        return;
    }
}

// Returns whether the program has ended. The status is kept, because waitpid hands it out only
// once.
bool Terminal::reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int ws = 0;
    pid_t r;
    do r = waitpid(pid_, &ws, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = statusFrom(ws);
        return true;
    }
    return false;
}

// Waits up to timeoutMs for the first output, feeds it to the emulator and then takes only what is
// ready. Returns false once the pty is closed, which is not the same as the program having ended:
// use reap for that.
bool Terminal::pump(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool gotAny = false;
    for (;;) {
        struct pollfd fds[2];
        int n = 0;
        // A closed pty would make poll return at once each time, so it is left out after the end.
        // This also covers hangUp, where master_ is -1.
        if (!eof_) fds[n++] = {master_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        if (n == 0) return false;
        // After the first bytes the wait drops to 0, so a program that writes steadily with short
        // pauses does not hold the call until the deadline.
        int wait = gotAny ? 0 : msLeft(deadline);
        int r = poll(fds, static_cast<nfds_t>(n), wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        bool progressed = false;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == errFd_) {
                drainStderr();
                progressed = true;
                continue;
            }
            char buf[8192];
            for (;;) {
                ssize_t got = read(master_, buf, sizeof buf);
                if (got > 0) {
                    feed(buf, static_cast<size_t>(got));
                    gotAny = progressed = true;
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && errno == EAGAIN) break;
                eof_ = true;  // EIO: the program's side of the pty is closed
                progressed = true;
                break;
            }
        }
        // Events that brought neither bytes nor an end would otherwise make this loop spin.
        if (!progressed) break;
        if (eof_) drainStderr();
    }
    if (eof_) reap(false);
    return !eof_;
}

bool Terminal::running() {
    pump(0);
    return !reap(false);
}

// Reaches the program's own process, not its group, and does nothing once the program has been
// reaped.
void Terminal::signal(int sig) {
    if (!status_ && pid_ > 0) kill(pid_, sig);
}

void Terminal::hangUp() {
    // Output still in the pty is lost when the master closes, so it is read first. The close makes
    // the kernel send SIGHUP to the program, as when a terminal window is shut.
    pump(0);
    if (master_ >= 0) close(master_);
    master_ = -1;
    eof_ = true;
}

// Tests pred after reading the waiting output, at least once even with a timeout of 0. It fails
// early if the program ends, and reports the failure itself, so callers need only check the
// result.
bool Terminal::waitFor(const std::function<bool()>& pred, const std::string& what, int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = defaultTimeoutMs();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pump(0);
        if (pred()) return true;
        if (reap(false)) {
            // Ended: what is still in the pty is all there will be (a child of the
            // program may hold the pty open, so read only while bytes come).
            for (;;) {
                size_t before = output_.size();
                if (!pump(0) || output_.size() == before) break;
            }
            drainStderr();
            // The last output may have met the condition, so it is tested again before the end
            // counts as a failure.
            if (pred()) return true;
            reportFailure("waiting for " + what + ": the program ended (" + status_->describe() + ")\n" + screenDump());
            return false;
        }
        int left = msLeft(deadline);
        if (left == 0) {
            reportFailure("waiting for " + what + ": timed out after " + std::to_string(timeoutMs) + " ms\n" +
                          screenDump());
            return false;
        }
        // pump returns early when output comes. The limit of 20 ms is for conditions that change
        // without output, such as a file's content.
        pump(std::min(left, 20));
    }
}

bool Terminal::waitForText(int row, std::string_view text, int col, int timeoutMs) {
    std::string what = "\"" + std::string(text) + "\" on row " + std::to_string(row) +
                       (col > 0 ? " at column " + std::to_string(col) : "");
    return waitFor([&] { return rowContains(row, text, col); }, what, timeoutMs);
}

// Returns after quietMs without new output, or after maxMs, without reporting a failure in either
// case. Each output restarts the quiet time: with quietMs 200 and one output at 150 ms, it returns
// at about 350 ms.
void Terminal::settle(int quietMs, int maxMs) {
    if (maxMs < 0) maxMs = defaultTimeoutMs();
    auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    auto lastOutput = Clock::now();
    for (;;) {
        size_t before = output_.size();
        int quietLeft = quietMs -
                        static_cast<int>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastOutput).count());
        if (quietLeft <= 0 || Clock::now() >= end) return;
        bool open = pump(std::min(quietLeft, msLeft(end)));
        if (output_.size() != before) lastOutput = Clock::now();
        if (!open && reap(false)) return;
    }
}

ExitStatus Terminal::waitExit(int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = defaultTimeoutMs();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reap(false)) {
        int left = msLeft(deadline);
        if (left == 0) {
            reportFailure("waiting for the program to end: timed out after " + std::to_string(timeoutMs) + " ms\n" +
                          screenDump());
            ExitStatus s;
            s.timedOut = true;
            return s;
        }
        // Output is read while waiting, because a program blocked on a full pty would never come
        // to its end.
        pump(std::min(left, 10));
    }
    // Read what the program wrote last, then its standard error to the end.
    for (int i = 0; i < 100 && pump(0); ++i) {}
    // A child of the program may still hold standard error open, so its end is awaited for 200 ms
    // at most.
    auto errDeadline = Clock::now() + std::chrono::milliseconds(200);
    while (errFd_ >= 0 && Clock::now() < errDeadline) {
        struct pollfd p = {errFd_, POLLIN, 0};
        if (poll(&p, 1, msLeft(errDeadline)) <= 0) break;
        drainStderr();
    }
    return *status_;
}

struct termios Terminal::termiosNow() const {
    struct termios t {};
    // Asking the master side gives the settings of the program's terminal, so a test can see
    // whether raw mode is on or was undone.
    tcgetattr(master_, &t);
    return t;
}

void Terminal::resize(int rows, int cols) {
    pump(0);  // what was drawn for the old size is interpreted at the old size
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    // The size is set before the signal, so that a program reacting to SIGWINCH reads the new one.
    // The kernel sends SIGWINCH itself only when the size really changes.
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
    signal(SIGWINCH);
}

// Replaces the value of a name already listed, so setting it twice leaves one entry.
void Options::setEnv(const std::string& name, const std::string& value) {
    for (auto& [k, v] : env)
        if (k == name) {
            v = value;
            return;
        }
    env.emplace_back(name, value);
}

// ---------------------------------------------------------------------------------
// without a terminal

RunResult runWithoutTerminal(const Options& options, int timeoutMs) {
    // Runs the program to its end with standard input empty and its two outputs collected apart. A
    // failed start is thrown; a timeout is reported and marked in the status.
    if (timeoutMs < 0) timeoutMs = defaultTimeoutMs();
    RunResult result;
    int out[2], err[2], report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    ExecImage image(options);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(report[0]);
        setsid();  // no controlling terminal: /dev/tty cannot be opened either
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        image.exec(report[1]);
    }
    // The write ends must be closed here, or the reads below would not see the end of the output.
    close(out[1]);
    close(err[1]);
    close(report[1]);
    if (int e = execResult(report[0])) {
        int w;
        waitpid(pid, &w, 0);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + options.binary + ": " + std::strerror(e));
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    int ws = 0;
    bool reaped = false;
    // Goes on until both pipes are closed and the program is reaped: output can still be in a pipe
    // after the exit, and a program can close its outputs long before it ends.
    while (fds[0] >= 0 || fds[1] >= 0 || !reaped) {
        if (!reaped && waitpid(pid, &ws, WNOHANG) == pid) reaped = true;
        int left = msLeft(deadline);
        if (left == 0) {
            kill(pid, SIGKILL);
            if (!reaped) waitpid(pid, &ws, 0);
            result.status.timedOut = true;
            reportFailure("the program without a terminal did not end within " + std::to_string(timeoutMs) + " ms");
            for (int fd : fds)
                if (fd >= 0) close(fd);
            return result;
        }
        struct pollfd p[2];
        int n = 0;
        for (int fd : fds)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        if (n == 0) {
            if (!reaped) {
                // With both pipes closed there is nothing to poll, so a short sleep keeps the wait
                // for the exit from using a whole processor.
                struct timespec ts = {0, 5'000'000};
                nanosleep(&ts, nullptr);
            }
            continue;
        }
        // The limit of 20 ms lets the loop return to waitpid and the deadline even when no output
        // comes.
        if (poll(p, static_cast<nfds_t>(n), std::min(left, 20)) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            // The stream is found by its descriptor, not by i: once standard output is closed,
            // p[0] is standard error.
            int k = (p[i].fd == fds[0]) ? 0 : 1;
            char buf[4096];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[k]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file and read errors close the stream; after EINTR it stays open and is
                // read in the next round.
                close(fds[k]);
                fds[k] = -1;
            }
        }
    }
    result.status = statusFrom(ws);
    return result;
}

}  // namespace e2e
