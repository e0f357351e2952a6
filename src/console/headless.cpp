/*
 * Drives the program from a queue of scripted events: pollKey takes keys from the front and idle
 * applies the mouse events ahead of them, so input keeps its order. Program end, a successful
 * hand-over and a used-up script leave as exceptions.
 */
#include "console/headless.h"

namespace kr {

// The base is built first, with a RecordingPort, which makes the cast of printer_ valid.
HeadlessConsole::HeadlessConsole(std::unique_ptr<PrinterPort> behind)
    : Console(std::make_unique<RecordingPort>(std::move(behind))), printer(static_cast<RecordingPort&>(*printer_)) {
    mouseAvailable = true;
}

void HeadlessConsole::type(const std::string& bytes) {
    for (char b : bytes) key(Keystroke(1, b));
}

Keystroke HeadlessConsole::pollKey() {
    if (onPoll) onPoll();
    beeps += screen.beepsPending;
    screen.beepsPending = 0;
    // A mouse event or tick at the front holds back later keys until idle has removed it.
    if (script.empty() || script.front().kind != Event::Key) return {};
    Keystroke k = script.front().key;
    script.pop_front();
    return k;
}

void HeadlessConsole::apply(const Event& e) {
    switch (e.kind) {
    case Event::MousePress: mouse.press(e.button, e.row, e.col); break;
    case Event::MouseRelease:
        mouse.moveTo(e.row, e.col);
        mouse.release(e.button);
        break;
    case Event::MouseMove: mouse.moveTo(e.row, e.col); break;
    default: break;
    }
}

void HeadlessConsole::idle(int) {
    ++idles;
    if (script.empty()) throw ScriptExhausted();
    if (script.front().kind == Event::Key) return;
    apply(script.front());
    script.pop_front();
}

int RecordingPort::send(const std::string& bytes) {
    if (!faults.empty()) {
        const int err = faults.front();
        faults.pop_front();
        if (err != 0) return err;
    }
    // The port behind goes first, so a send that fails there leaves nothing in the record.
    if (behind_)
        if (const int err = behind_->send(bytes)) return err;
    printed += bytes;
    jobs.push_back(bytes);
    return 0;
}

void HeadlessConsole::endProgram(int status) { throw ProgramEnded{status}; }

int HeadlessConsole::handOver(const std::string& hostDir, const std::string& program,
                              const std::vector<std::string>& args) {
    if (handOverError) return handOverError;
    throw HandedOver{hostDir, program, args};
}

}  // namespace kr
