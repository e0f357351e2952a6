#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "platform/host.h"
#include "platform/printerport.h"

namespace kr {

// One keystroke as the PC keyboard gives it: one code page 437 byte, or the
// byte 0 followed by the scan code of an extended key. Empty: no key waiting.
using Keystroke = std::string;

inline Keystroke extendedKey(int scanCode) { return Keystroke{'\0', static_cast<char>(scanCode)}; }

// The mouse as the console's input has left it. Rows and columns count from 1.
struct MouseState {
    bool left = false, right = false;
    int row = 13, col = 41;
    int presses[2] = {0, 0};  // per button (0 left, 1 right) since the last query
    int pressRow[2] = {13, 13}, pressCol[2] = {41, 41};
    // Set by a press, cleared by whoever reads the button state: a click whose press and
    // release arrive together still reads once as the button held at the press position.
    bool latched[2] = {false, false};

    void moveTo(int r, int c) {
        row = r;
        col = c;
    }
    void press(int button, int r, int c);
    void release(int button);
};

// The PC's screen, keyboard, mouse, printer port, clock and program loader.
// The screen model is shared; a terminal form and a headless form supply the rest.
class Console {
public:
    explicit Console(std::unique_ptr<PrinterPort> printer) : printer_(std::move(printer)) {}
    virtual ~Console() = default;

    Screen screen;
    MouseState mouse;
    bool mouseAvailable = false;  // the terminal reports a mouse

    // The next keystroke, or empty when none is waiting. Never waits.
    virtual Keystroke pollKey() = 0;
    // Shows the screen and sleeps until input arrives or timeoutMs pass (-1: no limit).
    virtual void idle(int timeoutMs) = 0;
    // Sleeps until fd (-1: none) is ready for events or timeoutMs pass, taking no
    // keys; poll's revents for fd, 0 when the time ran out. On a terminal an end
    // signal or a hang-up meanwhile ends the program, so that no wait outlasts them.
    virtual int waitFor(int fd, short events, int timeoutMs);
    // Sounds the bell.
    virtual void beep() = 0;
    // Mouse reports on or off. Only a list window waiting for input has them on, so
    // that elsewhere the terminal's own mouse selects and copies text as usual.
    virtual void setMouseReporting(bool on) { mouseReporting_ = on; }
    bool mouseReporting() const { return mouseReporting_; }
    // The local time with its zone: what the journal and the PDF names write.
    virtual LocalTime now() { return hostTime(); }
    Date today() { return now().date; }

    // Sends bytes to the printer whole; 0, or the run-time error number.
    int sendToPrinter(const std::string& bytes) { return printer_->send(bytes); }
    // Whether the printer takes each print-out as one job (a print queue, a PDF
    // file) rather than bytes as they come.
    bool printerTakesJobs() const { return printer_->takesJobs(); }

    // Ends the program with this exit status, the terminal restored.
    [[noreturn]] virtual void endProgram(int status) = 0;
    // Replaces this program by the one at program (an absolute path) with these
    // arguments (argv[0] first), started in hostDir, the environment unchanged.
    // Returns only when that failed, with the run-time error number.
    virtual int handOver(const std::string& hostDir, const std::string& program,
                         const std::vector<std::string>& args) = 0;

    // Waits for a keystroke; the usual way to wait.
    Keystroke readKey();

protected:
    bool mouseReporting_ = false;
    std::unique_ptr<PrinterPort> printer_;
};

// The console the program runs on; set once at start-up.
Console& con();
void setConsole(Console* console);

// Ends the program through the console with this exit status.
[[noreturn]] void endProgram(int status);

// Console::now of the console in use; the host's clock where none is set up.
LocalTime localTimeNow();

// Runs fileName from the current directory in place of this program. A missing
// program (53) or a failed hand-over goes to the trap and is tried again, so this
// returns only if the console's hand-over reports no error without handing over.
void runProgram(std::string_view fileName);

}  // namespace kr
