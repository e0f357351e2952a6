#pragma once
// The end-to-end tests' terminal: runs a program on a pseudo-terminal whose output a
// real terminal emulator (libvterm) interprets, types keys the way xterm sends them and
// reads back the emulator's cells, modes and the pty's line discipline. It knows
// nothing of kreditor (kreditor.h does).
//
// Rows and columns count from 1, as on the program's screen.
// Nothing here depends on GoogleTest: a failed wait goes to reportFailure, which
// the test binary routes to ADD_FAILURE (report.cpp) and anything else prints.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

// A failed wait or expectation of the harness; the test binary makes it a test failure.
void reportFailure(const std::string& message);

// How long a wait may take before it fails. Generous, since the program under test is
// usually built with the sanitizers and the tests run in parallel; a wait that succeeds
// returns as soon as its condition holds. KREDITOR_E2E_TIMEOUT_MS overrides it.
int defaultTimeoutMs();
// The milliseconds left until deadline; 0 once it has passed.
int msLeft(std::chrono::steady_clock::time_point deadline);

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
std::string toString(Rgb c);
std::ostream& operator<<(std::ostream& o, Rgb c);

// The VGA text-mode colour of PC colour 0..15 (#0000AA for 1, #AA5500 for 6, ...).
Rgb vgaColour(int pc);
// The colour of a 256-colour palette index as xterm shows it (0..15: the VGA colours
// in ANSI order, as this harness's emulator has them).
Rgb xterm256(int index);
// The PC colour 0..15 whose VGA colour lies nearest (by squared distance).
int nearestPcColour(Rgb c);
// Whether every channel of a lies within tolerance of b.
bool near(Rgb a, Rgb b, int tolerance = 24);

struct Cell {
    char32_t ch = 0;                 // 0: the cell was never written (shows as a blank)
    std::string text = " ";          // the character as UTF-8 (a blank for an empty cell)
    Rgb fg, bg;                      // as the emulator would paint them
    int fgIndex = -1, bgIndex = -1;  // palette index where the colour was indexed, else -1
    bool fgDefault = false, bgDefault = false;
    bool fgDirect = false, bgDirect = false;  // given as 24-bit RGB
    bool bold = false, blink = false, reverse = false, underline = false;

    // The PC colour the cell shows: the nearest VGA colour of what is painted.
    // Palette entries 0..15 of the emulator are the VGA colours in ANSI order, 16..255
    // xterm's. Colours are as given, before any reverse attribute.
    int fgPc() const { return nearestPcColour(fg); }
    int bgPc() const { return nearestPcColour(bg); }
};

// A rectangle of the emulator's cells, row after row.
struct CellBlock {
    int top = 1, left = 1, bottom = 0, right = 0;
    std::vector<Cell> cells;
    const Cell& at(int row, int col) const {
        return cells[static_cast<size_t>((row - top) * (right - left + 1) + col - left)];
    }
};
// Where after differs from before, the same rectangle: each differing cell with its
// character, colours and attributes on both sides (at most maxLines of them), or empty.
// Cells for which skip(row, col) holds are left out.
std::string cellDifferences(const CellBlock& before, const CellBlock& after,
                            const std::function<bool(int, int)>& skip = {}, int maxLines = 12);
// A cell's character, PC colours and attributes, for messages.
std::string describe(const Cell& c);

struct ExitStatus {
    bool exited = false;  // ended normally with code
    int code = -1;
    int signal = 0;         // killed by this signal
    bool timedOut = false;  // still running when the wait gave up
    std::string describe() const;
};

struct Options {
    std::string binary;
    std::vector<std::string> args;                         // after argv[0]
    std::string argv0;                                     // empty: the binary's path
    std::string term = "xterm-256color";                   // empty: TERM not set
    std::string colorterm;                                 // empty: COLORTERM not set
    std::string locale = "C.UTF-8";                        // LANG and LC_ALL; empty: neither set
    std::string cwd;                                       // empty: the harness's working directory
    std::vector<std::pair<std::string, std::string>> env;  // further variables
    // Sets (or replaces) a variable of env.
    void setEnv(const std::string& name, const std::string& value);
    int rows = 25, cols = 80;
    // Standard error to a pipe the harness collects (stderrText) rather than the pty,
    // so that sanitizer reports and messages never garble the screen under test.
    bool stderrToPipe = true;
    // Send the emulator's answers to queries (cursor position, device attributes)
    // back to the program. Off: the terminal answers nothing.
    bool answerQueries = false;
    // The emulator is a Latin-1 terminal: every byte from 160 up is one character.
    // Off: UTF-8.
    bool latin1 = false;
    // The emulator switches to an alternate screen when asked; off, it ignores smcup
    // and rmcup, as GNU screen does with altscreen off.
    bool altScreen = true;
};

// Key modifiers as xterm encodes them: the parameter is 1 + the sum.
enum Mod : int { None = 0, Shift = 1, Alt = 2, Ctrl = 4 };

enum class Key {
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PgUp,
    PgDn,
    Ins,
    Del,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Esc,
    Enter,
    Tab,
    BackTab,
    Backspace,
};

// The bytes xterm sends for a key. cursorAppMode: DECCKM is set (the program has
// switched the keypad to application mode, as ncurses does), so that plain cursor
// keys, Home and End go as SS3 sequences.
std::string keyBytes(Key key, int mods = None, bool cursorAppMode = false);
// Ctrl + a letter: the byte 1..26.
std::string ctrlKey(char letter);
// Alt + a character key as xterm sends it with its default resources: Esc and the key
// while metaSendsEscape (private mode 1036) is on; else the character with its eighth
// bit set (eightBitInput), as UTF-8 in a UTF-8 terminal (Alt+1 is ±).
std::string altKeyBytes(char key, bool metaSendsEscape, bool utf8 = true);

// The cursor shapes of the emulator (VTERM_PROP_CURSORSHAPE_*).
enum class CursorShape { Block = 1, Underline = 2, Bar = 3 };
std::ostream& operator<<(std::ostream& o, CursorShape s);

class Terminal {
public:
    explicit Terminal(Options options = {});
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // --- input ---------------------------------------------------------------
    void send(std::string_view bytes);
    void type(std::string_view utf8) { send(utf8); }
    // A key as xterm sends it, following the cursor-key mode the program has set.
    void press(Key key, int mods = None);
    // Alt + a character key as xterm sends it, following the metaSendsEscape mode the
    // program has set (altKeyBytes).
    void pressAlt(char key);
    // An xterm SGR mouse report (mode 1006): button 0 left, 1 middle, 2 right.
    void sendMouse(int button, int row, int col, bool press, int mods = None);
    void click(int row, int col, int button = 0);
    // The mouse through the emulator: reported only if the program asked for mouse
    // reporting, and in the coordinates it asked for (SGR or X10).
    void emulatorMouseMove(int row, int col);
    void emulatorMouseButton(int button, bool press);

    // --- output --------------------------------------------------------------
    // Reads and interprets what arrives within timeoutMs (0: only what is there now).
    // False once the program's side of the pty is closed and everything is read.
    bool pump(int timeoutMs = 0);
    // Pumps until pred holds. On time-out, or when the program has ended without
    // pred holding, reports a failure naming what with the screen and returns false.
    bool waitFor(const std::function<bool()>& pred, const std::string& what, int timeoutMs = -1);
    // Waits until row shows text at col (col 0: anywhere in the row).
    bool waitForText(int row, std::string_view text, int col = 0, int timeoutMs = -1);
    // Pumps until no output has come for quietMs (or maxMs passed). For checking
    // that a key did nothing; never needed to wait for something to appear.
    void settle(int quietMs = 60, int maxMs = -1);

    // --- the window size -----------------------------------------------------
    // Resizes the terminal as a window manager does: the emulator to rows x cols, the
    // pty by TIOCSWINSZ (so the kernel signals the program) and a SIGWINCH besides.
    void resize(int rows, int cols);

    // --- the process ---------------------------------------------------------
    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // Closes the terminal as a closed terminal window does: the pty's master side goes
    // away (the kernel hangs the program's side up). The screen stays as last read;
    // the line discipline can no longer be read.
    void hangUp();
    // Waits for the program to end, reading its output meanwhile. On time-out the
    // status says timedOut and a failure is reported.
    ExitStatus waitExit(int timeoutMs = -1);
    // The status once the program has ended (after waitExit or a wait that saw it).
    std::optional<ExitStatus> exitStatus() const { return status_; }

    // --- the emulator's screen ----------------------------------------------
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    Cell cell(int row, int col) const;
    std::string rowText(int row) const;  // all columns, as UTF-8
    std::string text(int row, int col, int length) const;
    bool rowContains(int row, std::string_view text, int col = 0) const;
    std::string screenDump() const;  // the screen and the modes, for messages

    // The cells of rows top..bottom, columns left..right as they are now.
    CellBlock capture(int top, int left, int bottom, int right) const;
    CellBlock captureScreen() const;

    int cursorRow() const { return cursorRow_; }
    int cursorCol() const { return cursorCol_; }
    bool cursorVisible() const { return cursorVisible_; }
    // The cursor's shape as the program last set it (DECSCUSR); a block until then.
    CursorShape cursorShape() const { return cursorShape_; }
    // Whether the cursor blinks, as DECSCUSR and private mode 12 last set it; steady
    // until then, as xterm's default is.
    bool cursorBlink() const { return cursorBlink_; }
    bool altScreen() const { return altScreen_; }
    int mouseMode() const { return mouseMode_; }  // VTERM_PROP_MOUSE_*: 0 none
    int bells() const { return bells_; }
    std::string title() const { return title_; }
    // The last DECSET/DECRST of a private mode in the raw output: 1 set, 0 reset, -1 never.
    // As in xterm, CSI ? Pm s saves a mode and CSI ? Pm r restores it (-1 again when it
    // had never been set).
    int privateMode(int mode) const;
    // Whether the keypad was last switched to application mode (DECKPAM, ESC =).
    bool keypadApplicationMode() const { return keypadApp_; }

    // --- the pty and the raw stream -----------------------------------------
    struct termios termiosNow() const;  // the line discipline now (even after the end)
    const struct termios& termiosAtStart() const { return startTermios_; }
    const std::string& output() const { return output_; }  // every byte the program wrote
    const std::string& stderrText() const { return stderr_; }
    const std::string& answers() const { return answers_; }  // what the emulator would answer

private:
    friend struct TerminalCallbacks;
    void start();
    void feed(const char* data, size_t len);
    std::string filterModes(const char* data, size_t len);
    bool reap(bool block);
    void drainStderr();

    Options opt_;
    int rows_, cols_;
    pid_t pid_ = -1;
    int master_ = -1;
    int errFd_ = -1;
    bool eof_ = false;
    std::optional<ExitStatus> status_;
    struct termios startTermios_ {};

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    bool forwardAnswers_ = false;

    std::string output_, stderr_, answers_, title_;
    int cursorRow_ = 1, cursorCol_ = 1;
    bool cursorVisible_ = true, altScreen_ = false;
    CursorShape cursorShape_ = CursorShape::Block;
    bool cursorBlink_ = false;
    int mouseMode_ = 0, bells_ = 0;

    // raw-stream scanner for CSI ? Pm h / l and REP (CSI n b)
    int scanState_ = 0;
    std::string scanParams_, scanPending_;
    bool scanPrivate_ = false;  // CSI ?: a private mode; else perhaps REP
    std::string lastGraphic_;   // the last character printed, which REP repeats
    std::map<int, int> modes_, savedModes_;
    bool keypadApp_ = false;
};

// The program run without a terminal: standard input from /dev/null, standard
// output and error to pipes, in a session of its own (so no controlling terminal).
struct RunResult {
    ExitStatus status;
    std::string out, err;
};
RunResult runWithoutTerminal(const Options& options, int timeoutMs = -1);

// --- whole screens as text literals -------------------------------------------------

// One letter of a colour legend and the PC colours, foreground on background, it stands for.
struct Colour {
    char letter;
    int fg, bg;
};
using Legend = std::vector<Colour>;

// What the whole screen should show, as text literals. text has a line per row (UTF-8;
// a short line ends in blanks); colours the same rows with a legend letter a cell (empty:
// colours are not compared). One newline at the start and at the end of each is ignored,
// so that a raw string literal can begin and end on a line of its own.
struct Picture {
    std::string_view text, colours;
    Legend legend;
};

// The screen as it is, written as a Picture that can be pasted into a test: the colours
// in the legend's letters, with new letters added for the colours it lacks.
std::string pictureLiteral(const Terminal& t, const Legend& legend = {});
// "" when the terminal shows the picture; else the rows that differ and pictureLiteral.
std::string pictureDifferences(const Terminal& t, const Picture& p);
// Reports the differences as a failure unless the terminal shows the picture.
bool expectScreen(const Terminal& t, const Picture& p);
// Pumps until the terminal shows the picture; on time-out reports the differences.
bool waitForScreen(Terminal& t, const Picture& p, int timeoutMs = -1);

// What the program has left unrestored of the terminal: the line discipline as it
// was before the start (ICANON and ECHO on), the normal screen, mouse reporting off,
// the cursor visible and of the emulator's own shape (a block), keypad transmit mode off,
// xterm's metaSendsEscape not left on. Empty when all is back.
std::string notRestored(Terminal& t);

// Appends one character as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The characters of a UTF-8 text, and the text filled with blanks to that many.
int charCount(std::string_view utf8);
std::string padded(std::string utf8, int chars);

}  // namespace e2e
