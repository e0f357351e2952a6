#pragma once
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"

namespace kr {

// The program ended through the console (the status it gave).
struct ProgramEnded {
    int status;
};

// The program handed over to another one.
struct HandedOver {
    std::string dir, path;
    std::vector<std::string> args;
};

// The script of input ran out while the program waited.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the input script is used up") {}
};

// The headless console's printer: it keeps what it takes and hands it on to the port
// behind it, where there is one (any printer form: a port, a file, a queue, a PDF
// directory). Faults are injected here, the same way whatever lies behind.
class RecordingPort final : public PrinterPort {
public:
    explicit RecordingPort(std::unique_ptr<PrinterPort> behind = nullptr) : behind_(std::move(behind)) {}
    bool takesJobs() const override { return behind_ ? behind_->takesJobs() : wholeJobs; }
    int send(const std::string& bytes) override;

    std::string printed;            // every byte that went through
    std::vector<std::string> jobs;  // what went through, one entry a send
    std::deque<int> faults;         // the next sends fail with these numbers (0: that send goes through)
    bool wholeJobs = false;         // without a port behind: take each print-out whole, as a queue does

private:
    std::unique_ptr<PrinterPort> behind_;
};

// A console without a terminal: input from a script, the printer recorded,
// a fixed clock. Tests and the random driver run the program on it.
class HeadlessConsole : public Console {
public:
    struct Event {
        enum Kind { Key, MousePress, MouseRelease, MouseMove, Tick } kind;
        Keystroke key;
        int button = 0, row = 0, col = 0;
    };

    // The printer's bytes go to behind after the recording, if it is given.
    explicit HeadlessConsole(std::unique_ptr<PrinterPort> behind = nullptr);

    // Script building.
    void type(const std::string& bytes);  // one keystroke per byte
    void key(const Keystroke& k) { script.push_back({Event::Key, k}); }
    void extended(int scanCode) { key(extendedKey(scanCode)); }
    void mousePress(int button, int row, int col) { script.push_back({Event::MousePress, {}, button, row, col}); }
    void mouseRelease(int button, int row, int col) { script.push_back({Event::MouseRelease, {}, button, row, col}); }
    void mouseMove(int row, int col) { script.push_back({Event::MouseMove, {}, 0, row, col}); }
    void tick() { script.push_back({Event::Tick, {}}); }

    Keystroke pollKey() override;
    void idle(int timeoutMs) override;
    void beep() override { ++beeps; }
    LocalTime now() override { return time; }
    [[noreturn]] void endProgram(int status) override;
    int handOver(const std::string& hostDir, const std::string& program, const std::vector<std::string>& args) override;

    std::deque<Event> script;
    int beeps = 0;
    int idles = 0;
    LocalTime time{{1994, 3, 5}, 9, 30, 0, 60};  // a Saturday morning in winter time
    RecordingPort& printer;                      // the console's own port
    // The printer's record by the names the tests use.
    std::string& printed = printer.printed;
    std::deque<int>& printerFaults = printer.faults;
    bool& takesJobs = printer.wholeJobs;
    std::vector<std::string>& jobs = printer.jobs;
    int handOverError = 0;  // a hand-over fails with this number when not 0
    // Called at the start of every pollKey: lets a test look at the program, or
    // add to the script, each time it asks for input.
    std::function<void()> onPoll;

private:
    void apply(const Event& e);
};

}  // namespace kr
