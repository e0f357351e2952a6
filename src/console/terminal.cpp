// The console on a real terminal. ncursesw draws the screen model; the keyboard
// and mouse bytes are read from the tty directly and decoded by KeyDecoder, so
// that every key the PC knows reaches the program and nothing is lost while the
// terminal is too small or being resized.
#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include "console/errors.h"
#include "console/keyboard.h"
#include "console/printer.h"
#include "console/render.h"

namespace kr {
namespace {

constexpr int TtyIn = 0, TtyOut = 1;
constexpr char MouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char MouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// What the signal handlers need, set up before they are installed.
int wakePipe[2] = {-1, -1};
struct termios shellTermios;
volatile sig_atomic_t termiosSaved = 0;
volatile sig_atomic_t cursesActive = 0;
char resetBytes[1024];
size_t resetLength = 0;
struct sigaction crashPrevious[std::size(CrashSignals)];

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

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A string capability of the terminal, or empty.
std::string capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

// The run-time error number of a failed chdir or execv in the hand-over.
int handOverError(int err, bool directory) {
    if (err == ENOENT || err == ENOTDIR) return directory ? ErrPathNotFound : ErrFileNotFound;
    if (err == EACCES || err == EPERM) return ErrAccessDenied;
    return ErrIoError;
}

// What terminfo says of a terminal type.
enum class Probe { Usable, Unknown, NoDatabase, NoCursor };

// The terminal says it shows direct colour.
bool saysDirectColour() {
    const char* c = std::getenv("COLORTERM");
    return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

// The description ncurses has loaded for the current terminal, read through
// term.h's TERMTYPE (which is there for reading; ncurses draws from its own copy).
TermDescription loadedDescription() {
    const TERMTYPE& t = cur_term->type;
    auto text = [](const char* s) -> std::optional<std::string> {
        if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::nullopt;  // absent, cancelled
        return std::string(s);
    };
    TermDescription d;
    d.names = t.term_names;
    const int bools = t.num_Booleans - t.ext_Booleans, nums = t.num_Numbers - t.ext_Numbers,
              strs = t.num_Strings - t.ext_Strings;
    for (int i = 0; i < bools; ++i) d.booleans.push_back(t.Booleans[i] > 0);
    for (int i = 0; i < nums; ++i) d.numbers.push_back(std::max<int>(t.Numbers[i], -1));
    for (int i = 0; i < strs; ++i) d.strings.push_back(text(t.Strings[i]));
    int name = 0;  // ext_Names: the extended Booleans, numbers, strings in turn
    for (int i = 0; i < t.ext_Booleans; ++i) d.extBooleans.emplace_back(t.ext_Names[name++], t.Booleans[bools + i] > 0);
    for (int i = 0; i < t.ext_Numbers; ++i)
        d.extNumbers.emplace_back(t.ext_Names[name++], std::max<int>(t.Numbers[nums + i], -1));
    for (int i = 0; i < t.ext_Strings; ++i) d.extStrings.emplace_back(t.ext_Names[name++], text(t.Strings[strs + i]));
    return d;
}

// Whether TERM will do. Where the terminal shows direct colour (its entry has 2^24
// colours, or COLORTERM says so and the entry has 256), direct is set to the
// description that sends the exact colours (see render.h), as a TERMINFO value.
Probe probeTerminal(const char* type, std::string& direct) {
    int status = 0;
    if (setupterm(type, TtyOut, &status) != OK) return status == -1 ? Probe::NoDatabase : Probe::Unknown;
    // A hard-copy or "dumb" terminal would get the screen as a stream of lines.
    const bool placesCursor = !capability("cup").empty() && tigetflag(const_cast<char*>("hc")) <= 0;
    const int colours = tigetnum(const_cast<char*>("colors"));
    if (placesCursor && (colours >= 0x1000000 || (colours >= 256 && saysDirectColour()))) {
        TermDescription d = loadedDescription();
        giveDirectColour(d);
        direct = terminfoValue(d);
    }
    del_curterm(cur_term);
    return placesCursor ? Probe::Usable : Probe::NoCursor;
}

// newterm on the description given as a TERMINFO value. The variable is put back
// at once: a program handed over to gets it as the shell set it.
SCREEN* newtermDescribed(const char* type, const std::string& description) {
    const char* was = std::getenv("TERMINFO");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TERMINFO", description.c_str(), 1);
    SCREEN* s = newterm(type, stdout, stdin);
    if (saved)
        ::setenv("TERMINFO", saved->c_str(), 1);
    else
        ::unsetenv("TERMINFO");
    return s;
}

class TerminalConsole;
TerminalConsole* activeTerminal = nullptr;
std::terminate_handler previousTerminate = nullptr;
void restoreActive();

class TerminalConsole final : public Console {
public:
    explicit TerminalConsole(std::string printerPath) : printerPath_(std::move(printerPath)) {}
    ~TerminalConsole() override {
        leaveCurses();
        if (activeTerminal == this) activeTerminal = nullptr;
    }

    bool open(std::string& error);

    Keystroke pollKey() override;
    void idle(int timeoutMs) override;
    void beep() override;
    Date today() override;
    int sendToPrinter(const std::string& bytes) override { return sendToPrinterPort(printerPath_, bytes); }
    [[noreturn]] void endProgram(int status) override;
    int handOver(const std::string& hostDir, const std::string& hostPath) override;

    void leaveCurses();

private:
    void setUpTty();
    void learnCapabilities();
    void enterModes();
    void reenterCurses();
    void readInput();
    bool dispatch(int64_t now);
    void handleWakeups();
    void resize();
    void render();
    void drawCell(int index);
    void drawNotice();
    void showCursor();
    int pairFor(int fg, int bg);
    void useHomeColours();
    void clearToBorder();
    void dropLateInput();
    void soundBeeps();
    void setMouseReporting(bool on);

    std::string printerPath_;
    SCREEN* term_ = nullptr;
    bool curses_ = false;
    bool mouseOn_ = false;
    ColourDepth depth_ = ColourDepth::None;
    char32_t glyph_[256] = {};
    std::map<std::pair<int, int>, int> pairs_;
    int nextPair_ = 1;
    int plainPair_ = 0;  // the blanks around the PC screen and the notice
    std::string ss_, se_;  // cursor shape: set (DECSCUSR), reset
    ShownScreen shown_;
    struct {
        bool valid = false, visible = true;
        int shape = 0;
    } cursor_;
    bool small_ = false, noticeShown_ = false;
    bool hungUp_ = false;
    KeyDecoder decoder_;
    std::deque<Keystroke> keys_;
};

bool TerminalConsole::open(std::string& error) {
    if (!isatty(TtyIn) || !isatty(TtyOut)) {
        error = "kreditor needs a terminal (standard input and output must be a terminal)";
        return false;
    }
    std::setlocale(LC_ALL, "");
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        error = "the terminal type is not set (TERM is empty)";
        return false;
    }
    if (::tcgetattr(TtyIn, &shellTermios) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot set up the wake-up pipe: ") + std::strerror(errno);
        return false;
    }
    termiosSaved = 1;

    // Our handlers go in first, so that ncurses leaves resize and termination to us.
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

    std::string direct;
    switch (probeTerminal(type, direct)) {
    case Probe::NoDatabase: error = "the terminfo database cannot be found"; return false;
    case Probe::Unknown: error = std::string("the terminal type \"") + type + "\" is not known (TERM)"; return false;
    case Probe::NoCursor: error = std::string("the terminal type \"") + type + "\" cannot place the cursor (TERM)"; return false;
    case Probe::Usable: break;
    }
    // An ncurses that does not take the description still draws with TERM's own colours.
    if (!direct.empty()) term_ = newtermDescribed(type, direct);
    if (term_ == nullptr) term_ = newterm(type, stdout, stdin);
    if (term_ == nullptr) {
        error = std::string("cannot set up the terminal of type \"") + type + "\"";
        return false;
    }
    set_term(term_);
    curses_ = true;
    cursesActive = 1;
    activeTerminal = this;

    if (has_colors() && start_color() == OK) {
        if (COLORS >= 0x1000000)
            depth_ = ColourDepth::Direct;  // the colour numbers are RGB values
        else if (COLORS >= 256)
            depth_ = ColourDepth::Xterm256;
        else if (COLORS >= 16)
            depth_ = ColourDepth::Sixteen;
        else if (COLORS >= 8)
            depth_ = ColourDepth::Eight;
    }
    const char* codeset = nl_langinfo(CODESET);
    const bool unicode = std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
    for (int b = 0; b < 256; ++b) {
        char32_t g = glyphFor(static_cast<uint8_t>(b), unicode);
        // A glyph the locale would draw wide or not at all would shift the row.
        if (unicode && wcwidth(static_cast<wchar_t>(g)) != 1) g = glyphFor(static_cast<uint8_t>(b), false);
        glyph_[b] = g;
    }

    if (depth_ != ColourDepth::None) useHomeColours();
    learnCapabilities();
    setUpTty();
    enterModes();
    small_ = LINES < Screen::Rows || COLS < Screen::Cols;
    return true;
}

void TerminalConsole::learnCapabilities() {
    for (const auto& [name, key] : terminfoKeys()) {
        std::string seq = capability(name);
        if (!seq.empty()) decoder_.addSequence(seq, key);
    }
    mouseAvailable = !capability("kmous").empty();
    ss_ = capability("Ss");
    se_ = capability("Se");
    if (se_.empty() && !ss_.empty()) {
        const char* s = tiparm(ss_.c_str(), 0);
        if (s) se_ = s;
    }

    // What a crash writes to put the terminal back.
    std::string reset;
    if (mouseAvailable) reset += MouseOff;
    reset += se_ + capability("sgr0") + capability("op") + capability("cnorm") + capability("rmcup");
    resetLength = std::min(reset.size(), sizeof resetBytes);
    std::memcpy(resetBytes, reset.data(), resetLength);
}

// Raw bytes in: ncurses only draws. Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S and Ctrl-Q are keys.
void TerminalConsole::setUpTty() {
    raw();
    noecho();
    nonl();
    typeahead(-1);  // draw the whole frame even while keys are arriving
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, FALSE);
    struct termios t;
    if (::tcgetattr(TtyIn, &t) == 0) {
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        t.c_cflag |= CS8;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(TtyIn, TCSANOW, &t);
    }
    def_prog_mode();  // ncurses comes back to these settings after a failed hand-over
}

void TerminalConsole::setMouseReporting(bool on) {
    if (!mouseAvailable || on == mouseOn_) return;
    writeAll(TtyOut, on ? MouseOn : MouseOff);
    mouseOn_ = on;
}

void TerminalConsole::enterModes() {
    setMouseReporting(true);
    shown_.valid = false;
    cursor_.valid = false;
    noticeShown_ = false;
    clearok(curscr, TRUE);
}

// Puts the terminal back as the shell had it. Safe to call more than once.
void TerminalConsole::leaveCurses() {
    if (!curses_) return;
    setMouseReporting(false);
    if (!hungUp_) dropLateInput();
    if (!se_.empty()) writeAll(TtyOut, se_);
    attrset(A_NORMAL);
    curs_set(1);
    endwin();
    curses_ = false;
    cursesActive = 0;
    ::tcsetattr(TtyIn, TCSANOW, &shellTermios);
}

void TerminalConsole::reenterCurses() {
    refresh();  // after endwin this restores the program's terminal modes and screen
    curses_ = true;
    cursesActive = 1;
    setUpTty();
    enterModes();
    resize();
}

// Every byte the tty has now, without waiting.
void TerminalConsole::readInput() {
    for (;;) {
        struct pollfd p{TtyIn, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[512];
        ssize_t n = ::read(TtyIn, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {  // the terminal has gone away
            hungUp_ = true;
            return;
        }
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), nowMs());
    }
}

// Settles decoded input: keys queue up, mouse reports move the mouse at once.
bool TerminalConsole::dispatch(int64_t now) {
    std::vector<InputEvent> events = decoder_.take(now);
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::Key) {
            if (!e.key.empty()) keys_.push_back(e.key);
            continue;
        }
        int row = std::clamp(e.row, 1, Screen::Rows), col = std::clamp(e.col, 1, Screen::Cols);
        if (e.pressed && (e.button == 0 || e.button == 1)) {
            mouse.press(e.button, row, col);
        } else if (!e.pressed && !e.motion) {
            mouse.moveTo(row, col);
            if (e.button == 0 || e.button == 1) {
                mouse.release(e.button);
            } else if (e.button == -1) {  // a release that does not say which button
                mouse.release(0);
                mouse.release(1);
            }
        } else {
            mouse.moveTo(row, col);
        }
    }
    return !events.empty();
}

void TerminalConsole::handleWakeups() {
    char buf[64];
    ssize_t n;
    while ((n = ::read(wakePipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            int sig = static_cast<unsigned char>(buf[i]);
            if (sig == SIGWINCH)
                resize();
            else
                endProgram(128 + sig);
        }
    }
}

void TerminalConsole::resize() {
    struct winsize ws;
    if (::ioctl(TtyOut, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    small_ = LINES < Screen::Rows || COLS < Screen::Cols;
    shown_.valid = false;
    cursor_.valid = false;
    noticeShown_ = false;
    clearok(curscr, TRUE);  // what the terminal shows after a resize is anyone's guess
}

void TerminalConsole::soundBeeps() {
    for (; screen.beepsPending > 0; --screen.beepsPending) beep();
}

Keystroke TerminalConsole::pollKey() {
    soundBeeps();
    readInput();
    dispatch(nowMs());
    if (keys_.empty()) return {};
    Keystroke k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void TerminalConsole::idle(int timeoutMs) {
    handleWakeups();
    readInput();
    const bool arrived = dispatch(nowMs());
    if (hungUp_) endProgram(128 + SIGHUP);
    render();
    if (arrived || !keys_.empty()) return;

    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    if (int64_t d = decoder_.deadline(); d >= 0) {
        int untilSettled = static_cast<int>(std::clamp<int64_t>(d - nowMs(), 1, INT_MAX));
        wait = wait < 0 ? untilSettled : std::min(wait, untilSettled);
    }
    struct pollfd p[2] = {{TtyIn, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    ::poll(p, 2, wait);
    handleWakeups();
    readInput();
    dispatch(nowMs());
    if (hungUp_) endProgram(128 + SIGHUP);
    if (shown_.valid == false) render();  // a resize: repaint at once
}

void TerminalConsole::beep() {
    if (curses_) ::beep();
}

Date TerminalConsole::today() {
    time_t t = std::time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// --- Drawing

// ncurses falls back to pair 0 at the end of every update. Making pair 0 the
// colours of the field texts means typing into a field sends the character and
// no colour changes. The terminal's own colours are then out of reach, so the
// blanks around the PC screen are black, as a PC screen's border is.
void TerminalConsole::useHomeColours() {
    const TermStyle home = styleFor(0x1F, depth_);
    // With eight colours the field texts are bold, which ncurses resets anyway.
    if (home.bold || assume_default_colors(home.fg, home.bg) != OK) return;
    pairs_[{home.fg, home.bg}] = 0;
    const TermStyle border = styleFor(0x07, depth_);
    plainPair_ = pairFor(border.fg, border.bg);
}

// Blanks the whole terminal in the border's colours.
void TerminalConsole::clearToBorder() {
    cchar_t blank;
    setcchar(&blank, L" ", A_NORMAL, 0, &plainPair_);
    for (int r = 0; r < LINES; ++r)
        for (int c = 0; c < COLS; ++c) mvwadd_wch(stdscr, r, c, &blank);
}

int TerminalConsole::pairFor(int fg, int bg) {
    auto key = std::make_pair(fg, bg);
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    int pair = 0;
    if (nextPair_ < COLOR_PAIRS && init_extended_pair(nextPair_, fg, bg) == OK) pair = nextPair_++;
    pairs_[key] = pair;
    return pair;
}

void TerminalConsole::drawCell(int index) {
    const Cell c = shown_.cells[index];
    const TermStyle s = styleFor(c.attr, depth_);
    attr_t a = A_NORMAL;
    if (s.bold) a |= A_BOLD;
    if (s.blink) a |= A_BLINK;
    if (s.reverse) a |= A_REVERSE;
    int pair = s.fg >= 0 ? pairFor(s.fg, s.bg) : 0;
    wchar_t text[2] = {s.hidden ? L' ' : static_cast<wchar_t>(glyph_[c.ch]), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, a, 0, &pair);
    // The bottom right cell of a window "fails" since the cursor cannot move on; it is drawn.
    mvwadd_wch(stdscr, index / Screen::Cols, index % Screen::Cols, &cc);
}

void TerminalConsole::drawNotice() {
    // Code page 437, like everything the program shows.
    static const char* const noticeLines[] = {
        "Das Fenster ist zu klein.", "Bitte auf mindestens", "80 x 25 Zeichen", "vergr\x94\xe1" "ern."};
    clearToBorder();
    int row = 0;
    for (const char* line : noticeLines) {
        if (row >= LINES) break;
        for (int col = 0; line[col] && col < COLS; ++col) {
            wchar_t text[2] = {static_cast<wchar_t>(glyph_[static_cast<unsigned char>(line[col])]), L'\0'};
            cchar_t cc;
            setcchar(&cc, text, A_NORMAL, 0, &plainPair_);
            mvwadd_wch(stdscr, row, col, &cc);
        }
        ++row;
    }
    curs_set(0);
    cursor_.valid = false;
    refresh();
    noticeShown_ = true;
}

void TerminalConsole::showCursor() {
    const bool visible = screen.cursorVisible();
    const int shape = cursorShapeFor(screen.cursorStart());
    if (!cursor_.valid || visible != cursor_.visible) curs_set(visible ? 1 : 0);
    int row = std::clamp(screen.cursorRow(), 1, Screen::Rows), col = std::clamp(screen.cursorCol(), 1, Screen::Cols);
    move(row - 1, col - 1);
    refresh();
    if (!ss_.empty() && (!cursor_.valid || shape != cursor_.shape)) {
        if (const char* s = tiparm(ss_.c_str(), shape)) writeAll(TtyOut, s);
    }
    cursor_.valid = true;
    cursor_.visible = visible;
    cursor_.shape = shape;
}

// Mirrors the model onto the terminal: only the cells that changed go out.
void TerminalConsole::render() {
    soundBeeps();
    if (!curses_) return;
    if (small_) {
        if (!noticeShown_) drawNotice();
        return;
    }
    if (!shown_.valid) clearToBorder();
    for (int index : changedCells(screen, shown_)) drawCell(index);
    showCursor();
}

// --- Ways out

// A late mouse report or key still on its way would otherwise land in the shell.
void TerminalConsole::dropLateInput() {
    const int64_t limit = nowMs() + 500;
    struct pollfd p{TtyIn, POLLIN, 0};
    while (nowMs() < limit && ::poll(&p, 1, 50) > 0) {
        char buf[512];
        if (::read(TtyIn, buf, sizeof buf) <= 0) break;
    }
}

void TerminalConsole::endProgram(int status) {
    if (curses_) {
        leaveCurses();
        ::tcflush(TtyIn, TCIFLUSH);
    }
    std::exit(status);
}

int TerminalConsole::handOver(const std::string& hostDir, const std::string& hostPath) {
    // The program's path may be relative to where we are now, not to hostDir.
    std::string program = hostPath;
    if (!program.empty() && program[0] != '/') {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here)) program = std::string(here) + "/" + program;
    }
    int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    leaveCurses();
    int err;
    if (::chdir(hostDir.c_str()) != 0) {
        err = handOverError(errno, true);
    } else {
        std::signal(SIGPIPE, SIG_DFL);  // the next program starts as a shell would start it
        char arg0[] = "start.exe";
        char* argv[] = {arg0, nullptr};
        ::execv(program.c_str(), argv);
        err = handOverError(errno, false);
        std::signal(SIGPIPE, SIG_IGN);
        if (back >= 0) (void)!::fchdir(back);  // the program's relative paths stay valid
    }
    if (back >= 0) ::close(back);
    reenterCurses();
    render();
    return err;
}

void restoreActive() {
    if (activeTerminal) activeTerminal->leaveCurses();
}

void onTerminate() {
    restoreActive();
    if (previousTerminate) previousTerminate();
    std::abort();
}

}  // namespace

std::unique_ptr<Console> openTerminal(const std::string& printerPath, std::string& error) {
    auto console = std::make_unique<TerminalConsole>(printerPath);
    if (!console->open(error)) return nullptr;
    static bool netInstalled = false;
    if (!netInstalled) {
        std::atexit(restoreActive);
        previousTerminate = std::set_terminate(onTerminate);
        netInstalled = true;
    }
    return console;
}

}  // namespace kr
