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
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Without GoogleTest (a benchmark using the harness) a failure is printed.
__attribute__((weak)) void reportFailure(const std::string& message) {
    std::fprintf(stderr, "e2e failure: %s\n", message.c_str());
}

int defaultTimeoutMs() {
    static const int ms = [] {
        const char* v = std::getenv("KREDITOR_E2E_TIMEOUT_MS");
        int n = v ? std::atoi(v) : 0;
        return n > 0 ? n : 8000;
    }();
    return ms;
}

namespace {

int msLeft(Clock::time_point deadline) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return d < 0 ? 0 : static_cast<int>(d);
}


void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// argv and environment as the child needs them, built before fork so that the child
// only calls async-signal-safe functions.
struct ExecImage {
    std::vector<std::string> argStore, envStore;
    std::vector<char*> argv, envp;
    std::string binary, cwd;

    explicit ExecImage(const Options& o) {
        binary = o.binary;
        cwd = o.cwd;
        argStore.push_back(o.argv0.empty() ? o.binary : o.argv0);
        for (auto& a : o.args) argStore.push_back(a);

        std::map<std::string, std::string> env;
        env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
        env["HOME"] = "/nonexistent";   // no ~/.terminfo of the developer's
        for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
            if (const char* v = std::getenv(pass)) env[pass] = v;
        if (!o.term.empty()) env["TERM"] = o.term;
        if (!o.colorterm.empty()) env["COLORTERM"] = o.colorterm;
        if (!o.locale.empty()) env["LANG"] = env["LC_ALL"] = o.locale;
        for (auto& [k, v] : o.env) env[k] = v;
        for (auto& [k, v] : env) envStore.push_back(k + "=" + v);

        for (auto& s : argStore) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStore) envp.push_back(s.data());
        envp.push_back(nullptr);
    }

    // In the child after fork: default signal handling, then exec. Reports errno on
    // errFd when exec fails.
    [[noreturn]] void exec(int errFd) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            signal(s, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!write(errFd, &e, sizeof e);
            _exit(127);
        }
        execve(binary.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!write(errFd, &e, sizeof e);
        _exit(127);
    }
};

// Waits for the exec report of a child: 0 once exec succeeded (the pipe closed).
int execResult(int fd) {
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

int charCount(std::string_view utf8) {
    int n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string padded(std::string utf8, int chars) {
    utf8.append(static_cast<size_t>(std::max(0, chars - charCount(utf8))), ' ');
    return utf8;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ---------------------------------------------------------------------------------
// colours

std::string toString(Rgb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
    return buf;
}

std::ostream& operator<<(std::ostream& o, Rgb c) { return o << toString(c); }

Rgb vgaColour(int pc) {
    static const Rgb table[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    return table[pc & 15];
}

Rgb xterm256(int index) {
    if (index < 16) return vgaColour((index & 8) | ((index & 1) << 2) | (index & 2) | ((index & 4) >> 2));
    if (index >= 232) {
        int g = 8 + 10 * (index - 232);
        return {g, g, g};
    }
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    return {level[i / 36], level[(i / 6) % 6], level[i % 6]};
}

int nearestPcColour(Rgb c) {
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < 16; ++i) {
        Rgb v = vgaColour(i);
        long d = long(c.r - v.r) * (c.r - v.r) + long(c.g - v.g) * (c.g - v.g) + long(c.b - v.b) * (c.b - v.b);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string ExitStatus::describe() const {
    if (timedOut) return "still running";
    if (exited) return "exit status " + std::to_string(code);
    if (signal) return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "unknown";
}

// ---------------------------------------------------------------------------------
// keys

std::string ctrlKey(char letter) {
    char c = static_cast<char>((letter | 0x20) - 'a' + 1);
    return std::string(1, c);
}

std::string keyBytes(Key key, int mods, bool cursorAppMode) {
    const std::string m = std::to_string(1 + mods);
    // Cursor keys and Home/End: CSI 1;m X with modifiers, SS3 X or CSI X without.
    auto cursor = [&](char final) {
        if (mods) return "\x1b[1;" + m + final;
        return std::string(cursorAppMode ? "\x1bO" : "\x1b[") + final;
    };
    auto tilde = [&](int n) {
        if (mods) return "\x1b[" + std::to_string(n) + ";" + m + "~";
        return "\x1b[" + std::to_string(n) + "~";
    };
    auto pf = [&](char final) {   // F1..F4
        if (mods) return "\x1b[1;" + m + final;
        return std::string("\x1bO") + final;
    };
    std::string alt = (mods & Alt) ? "\x1b" : "";
    switch (key) {
    case Key::Up: return cursor('A');
    case Key::Down: return cursor('B');
    case Key::Right: return cursor('C');
    case Key::Left: return cursor('D');
    case Key::Home: return cursor('H');
    case Key::End: return cursor('F');
    case Key::Ins: return tilde(2);
    case Key::Del: return tilde(3);
    case Key::PgUp: return tilde(5);
    case Key::PgDn: return tilde(6);
    case Key::F1: return pf('P');
    case Key::F2: return pf('Q');
    case Key::F3: return pf('R');
    case Key::F4: return pf('S');
    case Key::F5: return tilde(15);
    case Key::F6: return tilde(17);
    case Key::F7: return tilde(18);
    case Key::F8: return tilde(19);
    case Key::F9: return tilde(20);
    case Key::F10: return tilde(21);
    case Key::F11: return tilde(23);
    case Key::F12: return tilde(24);
    case Key::Esc: return alt + "\x1b";
    case Key::Enter: return alt + "\r";
    case Key::Tab: return alt + "\t";
    case Key::BackTab: return "\x1b[Z";
    case Key::Backspace: return alt + "\x7f";
    }
    return {};
}

// ---------------------------------------------------------------------------------
// the emulator's callbacks

struct TerminalCallbacks {
    static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        auto* t = static_cast<Terminal*>(user);
        t->cursorRow_ = pos.row + 1;
        t->cursorCol_ = pos.col + 1;
        (void)visible;   // visibility comes through the termprop
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* t = static_cast<Terminal*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = val->boolean; break;
        case VTERM_PROP_CURSORSHAPE: t->cursorShape_ = static_cast<CursorShape>(val->number); break;
        case VTERM_PROP_ALTSCREEN: t->altScreen_ = val->boolean; break;
        case VTERM_PROP_MOUSE: t->mouseMode_ = val->number; break;
        case VTERM_PROP_TITLE: t->title_ = val->string ? val->string : ""; break;
        default: break;
        }
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<Terminal*>(user)->bells_;
        return 1;
    }
    static void output(const char* s, size_t len, void* user) {
        auto* t = static_cast<Terminal*>(user);
        if (t->forwardAnswers_) {
            t->send(std::string_view(s, len));
        } else {
            t->answers_.append(s, len);
            if (t->opt_.answerQueries) t->send(std::string_view(s, len));
        }
    }
};

// ---------------------------------------------------------------------------------
// Terminal

Terminal::Terminal(Options options) : opt_(std::move(options)), rows_(opt_.rows), cols_(opt_.cols) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks cbs = {
        nullptr,                         // damage
        nullptr,                         // moverect
        &TerminalCallbacks::movecursor,
        &TerminalCallbacks::settermprop,
        &TerminalCallbacks::bell,
        nullptr,                         // resize
        nullptr,                         // sb_pushline
        nullptr,                         // sb_popline
    };
    vterm_screen_set_callbacks(screen_, &cbs, this);
    vterm_output_set_callback(vt_, &TerminalCallbacks::output, this);
    vterm_screen_enable_altscreen(screen_, opt_.altScreen ? 1 : 0);
    vterm_screen_reset(screen_, 1);

    // A PC-like emulator: the 16 palette colours are the VGA colours (in ANSI order,
    // which swaps the red and blue bits of the PC's numbering), light grey on black.
    for (int ansi = 0; ansi < 16; ++ansi) {
        int pc = (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
        Rgb v = vgaColour(pc);
        VTermColor c;
        vterm_color_rgb(&c, static_cast<uint8_t>(v.r), static_cast<uint8_t>(v.g), static_cast<uint8_t>(v.b));
        vterm_state_set_palette_color(state_, ansi, &c);
    }
    VTermColor fg, bg;
    vterm_color_rgb(&fg, 0xAA, 0xAA, 0xAA);
    vterm_color_rgb(&bg, 0, 0, 0);
    vterm_state_set_default_colors(state_, &fg, &bg);

    try {
        start();
    } catch (...) {
        if (master_ >= 0) close(master_);
        if (errFd_ >= 0) close(errFd_);
        vterm_free(vt_);
        throw;
    }
}

Terminal::~Terminal() {
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);   // the program's own session and process group
        kill(pid_, SIGKILL);
        int ws;
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {}
    }
    if (master_ >= 0) close(master_);
    if (errFd_ >= 0) close(errFd_);
    if (vt_) vterm_free(vt_);
}

void Terminal::start() {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    fcntl(master_, F_SETFD, FD_CLOEXEC);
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
        if (login_tty(slave) != 0) _exit(126);   // new session, pty as controlling terminal and 0/1/2
        if (errPipe[1] >= 0) dup2(errPipe[1], 2);
        image.exec(report[1]);
    }
    close(slave);
    close(report[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    errFd_ = errPipe[0];
    if (int e = execResult(report[0])) {
        int w;
        waitpid(pid_, &w, 0);
        status_ = statusFrom(w);
        throw std::runtime_error("cannot start " + opt_.binary + ": " + std::strerror(e));
    }
    setNonBlocking(master_);
    if (errFd_ >= 0) setNonBlocking(errFd_);
}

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
            pump(5);   // let the program's output flow so that it can read on
        } else {
            return;    // the pty is gone: the program has ended
        }
    }
}

void Terminal::press(Key key, int mods) { send(keyBytes(key, mods, privateMode(1) == 1)); }

void Terminal::sendMouse(int button, int row, int col, bool press, int mods) {
    int b = button | ((mods & Shift) ? 4 : 0) | ((mods & Alt) ? 8 : 0) | ((mods & Ctrl) ? 16 : 0);
    send("\x1b[<" + std::to_string(b) + ";" + std::to_string(col) + ";" + std::to_string(row) + (press ? "M" : "m"));
}

void Terminal::click(int row, int col, int button) {
    sendMouse(button, row, col, true);
    sendMouse(button, row, col, false);
}

void Terminal::emulatorMouseMove(int row, int col) {
    forwardAnswers_ = true;
    vterm_mouse_move(vt_, row - 1, col - 1, VTERM_MOD_NONE);
    forwardAnswers_ = false;
}

void Terminal::emulatorMouseButton(int button, bool press) {
    forwardAnswers_ = true;
    vterm_mouse_button(vt_, button == 0 ? 1 : button == 1 ? 2 : 3, press, VTERM_MOD_NONE);
    forwardAnswers_ = false;
}

// libvterm takes only the first mode of a DECSET/DECRST with several (ncurses sends
// "CSI ? 1006 ; 1000 h" for the mouse); xterm takes them all. So the stream is fed
// with such sequences split into one per mode, and the modes are recorded here.
// REP (CSI n b, which ncurses sends for a run of one character where xterm's entry
// has rep) is written out here as the characters: libvterm 0.1 leaves the cursor a
// column too far after it, so that a line drawn to the last column wraps.
std::string Terminal::filterModes(const char* data, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char c = data[i];
        if (c == '\x1b') {
            out += scanPending_;
            scanPending_ = c;
            scanState_ = 1;
            continue;
        }
        switch (scanState_) {
        case 0:
            out += c;
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                if (opt_.latin1 || (static_cast<unsigned char>(c) & 0xC0) != 0x80) lastGraphic_.clear();
                lastGraphic_ += c;
            }
            break;
        case 1:
        case 2:
            scanPending_ += c;
            if (scanState_ == 1 && c == '[') {
                scanState_ = 2;
            } else if (scanState_ == 1 && (c == '=' || c == '>')) {  // DECKPAM, DECKPNM
                keypadApp_ = c == '=';
                out += scanPending_;
                scanPending_.clear();
                scanState_ = 0;
            } else if (scanState_ == 2 && (c == '?' || (c >= '0' && c <= '9'))) {
                scanState_ = 3;
                scanPrivate_ = c == '?';
                scanParams_ = scanPrivate_ ? "" : std::string(1, c);
            } else {
                out += scanPending_;
                scanPending_.clear();
                scanState_ = 0;
            }
            break;
        case 3:
            if ((c >= '0' && c <= '9') || c == ';') {
                scanPending_ += c;
                scanParams_ += c;
                break;
            }
            if (scanPrivate_ && (c == 'h' || c == 'l') && !scanParams_.empty()) {
                std::stringstream ss(scanParams_);
                std::string p;
                while (std::getline(ss, p, ';')) {
                    if (p.empty()) continue;
                    modes_[std::atoi(p.c_str())] = (c == 'h');
                    out += "\x1b[?" + p + c;
                }
            } else if (!scanPrivate_ && c == 'b') {
                for (int n = std::clamp(std::atoi(scanParams_.c_str()), 1, 10000); n > 0; --n) out += lastGraphic_;
            } else {
                out += scanPending_;
                out += c;
            }
            scanPending_.clear();
            scanState_ = 0;
            break;
        default: break;
        }
    }
    return out;
}

void Terminal::feed(const char* data, size_t len) {
    output_.append(data, len);
    std::string filtered = filterModes(data, len);
    if (opt_.latin1) {  // the emulator reads UTF-8: each character as its code point
        std::string utf8;
        for (char c : filtered) appendUtf8(utf8, static_cast<unsigned char>(c));
        filtered = utf8;
    }
    vterm_input_write(vt_, filtered.data(), filtered.size());
}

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

bool Terminal::pump(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool gotAny = false;
    for (;;) {
        struct pollfd fds[2];
        int n = 0;
        if (!eof_) fds[n++] = {master_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        if (n == 0) return false;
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
                eof_ = true;   // EIO: the program's side of the pty is closed
                progressed = true;
                break;
            }
        }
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

void Terminal::signal(int sig) {
    if (!status_ && pid_ > 0) kill(pid_, sig);
}

void Terminal::hangUp() {
    pump(0);
    if (master_ >= 0) close(master_);
    master_ = -1;
    eof_ = true;
}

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
            if (pred()) return true;
            reportFailure("waiting for " + what + ": the program ended (" + status_->describe() + ")\n" + screenDump());
            return false;
        }
        int left = msLeft(deadline);
        if (left == 0) {
            reportFailure("waiting for " + what + ": timed out after " + std::to_string(timeoutMs) + " ms\n" + screenDump());
            return false;
        }
        pump(std::min(left, 20));
    }
}

bool Terminal::rowContains(int row, std::string_view text, int col) const {
    if (col > 0) return this->text(row, col, cols_ - col + 1).rfind(text, 0) == 0;
    return rowText(row).find(text) != std::string::npos;
}

bool Terminal::waitForText(int row, std::string_view text, int col, int timeoutMs) {
    std::string what = "\"" + std::string(text) + "\" on row " + std::to_string(row) +
                       (col > 0 ? " at column " + std::to_string(col) : "");
    return waitFor([&] { return rowContains(row, text, col); }, what, timeoutMs);
}

void Terminal::settle(int quietMs, int maxMs) {
    if (maxMs < 0) maxMs = defaultTimeoutMs();
    auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    auto lastOutput = Clock::now();
    for (;;) {
        size_t before = output_.size();
        int quietLeft = quietMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastOutput).count());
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
            reportFailure("waiting for the program to end: timed out after " + std::to_string(timeoutMs) + " ms\n" + screenDump());
            ExitStatus s;
            s.timedOut = true;
            return s;
        }
        pump(std::min(left, 10));
    }
    // Read what the program wrote last, then its standard error to the end.
    for (int i = 0; i < 100 && pump(0); ++i) {}
    auto errDeadline = Clock::now() + std::chrono::milliseconds(200);
    while (errFd_ >= 0 && Clock::now() < errDeadline) {
        struct pollfd p = {errFd_, POLLIN, 0};
        if (poll(&p, 1, msLeft(errDeadline)) <= 0) break;
        drainStderr();
    }
    return *status_;
}

Cell Terminal::cell(int row, int col) const {
    Cell out;
    if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
    VTermScreenCell c;
    VTermPos pos{row - 1, col - 1};
    vterm_screen_get_cell(screen_, pos, &c);
    if (c.chars[0] != 0 && c.chars[0] != static_cast<uint32_t>(-1)) {
        out.ch = c.chars[0];
        out.text.clear();
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) appendUtf8(out.text, c.chars[i]);
    }
    auto colour = [&](VTermColor v, Rgb& rgb, int& index, bool& isDefault, bool& direct, bool fg) {
        isDefault = fg ? VTERM_COLOR_IS_DEFAULT_FG(&v) : VTERM_COLOR_IS_DEFAULT_BG(&v);
        if (!isDefault && VTERM_COLOR_IS_INDEXED(&v)) index = v.indexed.idx;
        if (!isDefault && VTERM_COLOR_IS_RGB(&v)) direct = true;
        if (index >= 16) {
            rgb = xterm256(index);   // libvterm's own cube and grey ramp differ from xterm's
            return;
        }
        vterm_screen_convert_color_to_rgb(screen_, &v);
        rgb = {v.rgb.red, v.rgb.green, v.rgb.blue};
    };
    colour(c.fg, out.fg, out.fgIndex, out.fgDefault, out.fgDirect, true);
    colour(c.bg, out.bg, out.bgIndex, out.bgDefault, out.bgDirect, false);
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.underline = c.attrs.underline != 0;
    return out;
}

std::string Terminal::text(int row, int col, int length) const {
    std::string s;
    for (int c = col; c < col + length && c <= cols_; ++c) {
        VTermScreenCell vc;
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &vc);
        if (vc.chars[0] == static_cast<uint32_t>(-1)) continue;   // right half of a wide character
        s += cell(row, c).text;
    }
    return s;
}

std::string Terminal::rowText(int row) const { return text(row, 1, cols_); }

int Terminal::privateMode(int mode) const {
    auto it = modes_.find(mode);
    return it == modes_.end() ? -1 : it->second;
}

std::string Terminal::screenDump() const {
    std::ostringstream o;
    o << "screen (cursor at row " << cursorRow_ << ", column " << cursorCol_ << (cursorVisible_ ? ", visible" : ", hidden")
      << (altScreen_ ? "; alternate screen" : "; normal screen") << "; mouse mode " << mouseMode_ << "; "
      << output_.size() << " bytes written; " << bells_ << " bells):\n";
    o << "     ";
    for (int c = 1; c <= cols_; ++c) o << (c % 10 == 0 ? static_cast<char>('0' + (c / 10) % 10) : ' ');
    o << "\n     ";
    for (int c = 1; c <= cols_; ++c) o << static_cast<char>('0' + c % 10);
    o << "\n";
    for (int r = 1; r <= rows_; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%3d |", r);
        o << num << rowText(r) << "|\n";
    }
    if (status_) o << "program: " << status_->describe() << "\n";
    if (!stderr_.empty()) o << "standard error:\n" << stderr_.substr(stderr_.size() > 4000 ? stderr_.size() - 4000 : 0) << "\n";
    return o.str();
}

struct termios Terminal::termiosNow() const {
    struct termios t {};
    tcgetattr(master_, &t);
    return t;
}

void Terminal::resize(int rows, int cols) {
    pump(0);   // what was drawn for the old size is interpreted at the old size
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
    signal(SIGWINCH);
}

CellBlock Terminal::capture(int top, int left, int bottom, int right) const {
    CellBlock b;
    b.top = top;
    b.left = left;
    b.bottom = bottom;
    b.right = right;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) b.cells.push_back(cell(r, c));
    return b;
}

CellBlock Terminal::captureScreen() const { return capture(1, 1, rows_, cols_); }

std::string describe(const Cell& c) {
    std::string s = "\"" + c.text + "\" " + std::to_string(c.fgPc()) + " on " + std::to_string(c.bgPc()) + " (" +
                    toString(c.fg) + " on " + toString(c.bg) + ")";
    if (c.bold) s += " bold";
    if (c.blink) s += " blink";
    if (c.reverse) s += " reverse";
    if (c.underline) s += " underline";
    return s;
}

void Options::setEnv(const std::string& name, const std::string& value) {
    for (auto& [k, v] : env)
        if (k == name) {
            v = value;
            return;
        }
    env.emplace_back(name, value);
}

std::ostream& operator<<(std::ostream& o, CursorShape s) {
    switch (s) {
    case CursorShape::Block: return o << "block";
    case CursorShape::Underline: return o << "underline";
    case CursorShape::Bar: return o << "bar";
    }
    return o << "shape " << static_cast<int>(s);
}

std::string cellDifferences(const CellBlock& before, const CellBlock& after, const std::function<bool(int, int)>& skip,
                            int maxLines) {
    if (before.top != after.top || before.left != after.left || before.bottom != after.bottom || before.right != after.right)
        return "the rectangles differ";
    std::string out;
    int count = 0;
    for (int r = before.top; r <= before.bottom; ++r)
        for (int c = before.left; c <= before.right; ++c) {
            if (skip && skip(r, c)) continue;
            const Cell &a = before.at(r, c), &b = after.at(r, c);
            if (a.text == b.text && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink &&
                a.reverse == b.reverse && a.underline == b.underline)
                continue;
            if (++count <= maxLines)
                out += "row " + std::to_string(r) + " column " + std::to_string(c) + ": " + describe(a) + " became " +
                       describe(b) + "\n";
        }
    if (count > maxLines) out += std::to_string(count - maxLines) + " more cells differ\n";
    return out;
}

// ---------------------------------------------------------------------------------
// without a terminal

RunResult runWithoutTerminal(const Options& options, int timeoutMs) {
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
        setsid();   // no controlling terminal: /dev/tty cannot be opened either
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        image.exec(report[1]);
    }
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
                struct timespec ts = {0, 5'000'000};
                nanosleep(&ts, nullptr);
            }
            continue;
        }
        if (poll(p, static_cast<nfds_t>(n), std::min(left, 20)) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            int k = (p[i].fd == fds[0]) ? 0 : 1;
            char buf[4096];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[k]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[k]);
                fds[k] = -1;
            }
        }
    }
    result.status = statusFrom(ws);
    return result;
}

// ---------------------------------------------------------------------------------
// whole screens as text literals

namespace {

// The lines of a literal, without the newline at its start and at its end.
std::vector<std::string> literalLines(std::string_view s) {
    if (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    std::vector<std::string> lines;
    if (s.empty()) return lines;
    for (size_t from = 0;;) {
        size_t nl = s.find('\n', from);
        lines.emplace_back(s.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos) return lines;
        from = nl + 1;
    }
}

std::string rightTrimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The legend letter of a cell's colours; 0 where the legend has none.
char letterOf(const Legend& legend, const Cell& c) {
    for (const Colour& k : legend)
        if (k.fg == c.fgPc() && k.bg == c.bgPc()) return k.letter;
    return 0;
}

// The row's colours as legend letters ('?' where the legend has none).
std::string colourRow(const Terminal& t, int row, const Legend& legend) {
    std::string out;
    for (int col = 1; col <= t.cols(); ++col) {
        char l = letterOf(legend, t.cell(row, col));
        out += l ? l : '?';
    }
    return out;
}

}  // namespace

std::string pictureLiteral(const Terminal& t, const Legend& given) {
    Legend legend = given;
    static constexpr std::string_view spare = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int row = 1; row <= t.rows(); ++row)
        for (int col = 1; col <= t.cols(); ++col) {
            const Cell c = t.cell(row, col);
            if (letterOf(legend, c)) continue;
            char letter = '?';
            for (char l : spare)
                if (std::none_of(legend.begin(), legend.end(), [&](const Colour& k) { return k.letter == l; })) {
                    letter = l;
                    break;
                }
            legend.push_back({letter, c.fgPc(), c.bgPc()});
        }
    std::string o = "{R\"(\n";
    for (int row = 1; row <= t.rows(); ++row) o += rightTrimmed(t.rowText(row)) + "\n";
    o += ")\",\n R\"(\n";
    for (int row = 1; row <= t.rows(); ++row) o += colourRow(t, row, legend) + "\n";
    o += ")\",\n {";
    for (size_t i = 0; i < legend.size(); ++i)
        o += std::string(i ? ", " : "") + "{'" + legend[i].letter + "', " + std::to_string(legend[i].fg) + ", " +
             std::to_string(legend[i].bg) + "}";
    return o + "}}\n";
}

std::string pictureDifferences(const Terminal& t, const Picture& p) {
    const std::vector<std::string> text = literalLines(p.text), colours = literalLines(p.colours);
    std::string problems;
    int shown = 0;
    auto problem = [&](const std::string& s) {
        if (shown++ < 12) problems += s + "\n";
    };
    auto mismatch = [&](int row, const char* what, const std::string& got, const std::string& want) {
        const std::string head = "row " + std::to_string(row) + " " + what + " ";
        problem(head + "\"" + got + "\"\n" + std::string(head.size() - 9, ' ') + "expected \"" + want + "\"");
    };
    if (static_cast<int>(text.size()) != t.rows())
        problem("the picture's text has " + std::to_string(text.size()) + " rows, the terminal " + std::to_string(t.rows()));
    if (!p.colours.empty() && static_cast<int>(colours.size()) != t.rows())
        problem("the picture's colours have " + std::to_string(colours.size()) + " rows, the terminal " + std::to_string(t.rows()));
    for (int row = 1; row <= t.rows(); ++row) {
        const size_t i = static_cast<size_t>(row - 1);
        if (i < text.size()) {
            const std::string want = padded(text[i], t.cols()), got = t.rowText(row);
            if (got != want) mismatch(row, "text   ", got, want);
        }
        if (i < colours.size() && !p.colours.empty()) {
            const std::string got = colourRow(t, row, p.legend);
            if (got != colours[i]) mismatch(row, "colours", got, colours[i]);
        }
    }
    if (problems.empty()) return {};
    if (shown > 12) problems += "(" + std::to_string(shown - 12) + " more)\n";
    return problems + "The screen as it is now:\n" + pictureLiteral(t, p.legend);
}

bool expectScreen(const Terminal& t, const Picture& p) {
    std::string d = pictureDifferences(t, p);
    if (!d.empty()) reportFailure("the screen differs from the picture:\n" + d);
    return d.empty();
}

bool waitForScreen(Terminal& t, const Picture& p, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? defaultTimeoutMs() : timeoutMs);
    while (!pictureDifferences(t, p).empty()) {
        const int left = msLeft(deadline);
        if (left == 0 || !t.pump(std::min(left, 20))) return expectScreen(t, p);
    }
    return true;
}

std::string notRestored(Terminal& t) {
    std::string problems;
    struct termios now = t.termiosNow(), before = t.termiosAtStart();
    if (!(now.c_lflag & ICANON)) problems += "ICANON off; ";
    if (!(now.c_lflag & ECHO)) problems += "ECHO off; ";
    if (now.c_lflag != before.c_lflag || now.c_iflag != before.c_iflag || now.c_oflag != before.c_oflag ||
        now.c_cflag != before.c_cflag)
        problems += "line discipline differs from before the start; ";
    if (t.altScreen()) problems += "alternate screen still on; ";
    if (t.mouseMode() != 0) problems += "mouse reporting still on; ";
    // smkx sets both: a shell left with them reads cursor keys as SS3 it does not expect.
    if (t.privateMode(1) == 1) problems += "cursor keys still in application mode; ";
    if (t.keypadApplicationMode()) problems += "keypad still in application mode; ";
    if (!t.cursorVisible()) problems += "cursor hidden; ";
    if (t.cursorShape() != CursorShape::Block) problems += "cursor shape not given back; ";
    return problems;
}

}  // namespace e2e
