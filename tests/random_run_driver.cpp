// The random run's driver: starts the program on the headless console, picks the next
// input by what the screen shows, and says what the input must lead to.
#include "random_run.h"

namespace randomrun {

// Drives the program through many seeded runs, each on a fresh console, while the creditor file,
// its model, the step count and the random generator carry on from run to run. The console calls
// back through onPoll whenever it wants input; generate() then takes one step for the state on
// screen, mostly recording in expect_ what must follow and queueing keys, mouse events or faults.
// A Failure thrown during a run passes through runProgramOnce() and becomes the report run()
// returns. All choices are drawn from the one generator, so adding, dropping or reordering a draw
// changes what a given seed does.
Driver* activeDriver = nullptr;

// The driver judges the error first, so an unexpected number throws before the program's own trap
// can handle it. With no active driver the error goes straight to that trap.
void checkingTrap(int errorNumber) {
    if (activeDriver) activeDriver->trapped(errorNumber);
    kr::programErrorTrap(errorNumber);
}

// The generator makes the file before it picks any input, so the seed fixes both. Seeds whose
// remainder by 8 is 7, such as 7, 15 and 23, ask for the long file.
Driver::Driver(uint64_t seed, long steps) : seed_(seed), steps_(steps), rng_(seed) {
    drive_.writeStartExe("#!/bin/sh\necho started\n");
    std::string bytes = creditorFileFor(rng_, seed % 8 == 7);
    drive_.writeCreditors(bytes);
    // The model starts from the same bytes that were written to the drive; from here on it must
    // learn of each stored record or the comparison fails.
    model_ = std::make_unique<FileModel>(bytes);
    // The driver reads the file through a descriptor of its own, independent of the files the
    // program opens and closes. It stays -1 when the open fails, which the destructor allows for.
    fd_ = ::open(drive_.creditorFile().c_str(), O_RDONLY | O_CLOEXEC);
    // The list offers records 1 to 400 only, so this counts the seeds whose file reaches past it.
    if (model_->records() > 400) ++events["file of more than 400 records"];
}

// Also cleans up after a failed run, which leaves activeDriver set. The pointer is cleared only if
// it still names this driver. The console is parked while console_ still exists, since members are
// destroyed after this body.
Driver::~Driver() {
    if (fd_ >= 0) ::close(fd_);
    kr::closeAllFiles();
    kr::installErrorTrap(kr::programErrorTrap);
    if (activeDriver == this) activeDriver = nullptr;
    kr::test::parkConsole();
}

// A program run may end long before the steps are used up; the loop then starts the next.
// generate() does the counting, so a run stops at the limit only when input is asked for.
std::string Driver::run() {
    activeDriver = this;
    try {
        while (step_ < steps_) runProgramOnce();
    } catch (const Failure& f) {
        // Leaves activeDriver pointing here; the destructor resets it.
        return report(f.what);
    }
    activeDriver = nullptr;
    return {};
}

// The error is counted before it is judged, so events also shows the one that ended the seed.
void Driver::trapped(int errorNumber) {
    ++events["trap " + std::to_string(errorNumber)];
    if (!expectedError(errorNumber)) fail("run-time error " + std::to_string(errorNumber) + " reached the trap");
}

// The first five numbers are the ones printerFault() can queue and are accepted at any time. 53 is
// accepted only while start.exe is renamed and 75 only while the hand-over is set to fail, so
// either one after a cure is a failure.
bool Driver::expectedError(int e) const {
    if (e == 24 || e == 25 || e == 27 || e == 57 || e == 68) return true;
    if (e == 53) return startAway_;
    if (e == 75) return console_ && console_->handOverError == 75;
    return false;
}

// Breaks the way out in one of two ways: half the time the file is moved, otherwise the console is
// told to refuse the hand-over with 75.
void Driver::breakTheWayOut() {
    if (chance(0.5)) {
        fs::rename(startExe(), startAwayPath());
        startAway_ = true;
        note("start.exe taken away");
    } else {
        console_->handOverError = 75;
        note("the hand-over fails");
    }
}

// The rename depends on the flag because fs::rename throws when its source is missing. That makes
// a call harmless when nothing is broken.
void Driver::cureTheWayOut() {
    if (startAway_) fs::rename(startAwayPath(), startExe());
    startAway_ = false;
    if (console_) console_->handOverError = 0;
}

// The trail is not emptied between program runs, so the oldest inputs listed may belong to an
// earlier run than the one named.
std::string Driver::report(const std::string& what) const {
    std::string out = "seed " + std::to_string(seed_) + ", step " + std::to_string(step_) + ", run " +
                      std::to_string(runs_) + ", in state " + stateNames[static_cast<int>(last_)] + ": " + what +
                      "\n  last inputs, oldest first:";
    for (const std::string& t : trail_) out += "\n    " + t;
    return out + "\n  (repeat with KREDITOR_FUZZ_SEED=" + std::to_string(seed_) + ")";
}

// Resets what belongs to one program run and leaves the model, the generator and step_ alone. The
// three endings caught here are normal ones that still have to pass their checks; a Failure is not
// caught and skips the file check at the end.
void Driver::runProgramOnce() {
    ++runs_;
    console_ = std::make_unique<kr::HeadlessConsole>();
    kr::HeadlessConsole& c = *console_;
    c.mouseAvailable = chance(0.85);
    // Must be set before startUp(), which runs the whole program and asks for input from inside.
    c.onPoll = [this] { poll(); };
    // A renamed start.exe outlives the run that renamed it, because the drive is kept. It has to
    // be back before this run decides whether to break the way out again.
    cureTheWayOut();
    exitFaultSeen_ = false;
    if (chance(0.1)) breakTheWayOut();
    last_ = previous_ = State::Other;
    pendingPrint_.active = false;
    // An expectation left from the previous run would otherwise be held against the first screen
    // of this one.
    expect_ = {};
    editor_ = {};
    keyTaken_ = false;
    editorFieldLastPoll_ = 0;
    stopping_ = false;
    firstPoll_ = true;
    try {
        kr::startUp(c, drive_.root().string());
    } catch (const kr::ProgramEnded& e) {
        // Ctrl+C at the error trap ends the program as SIGINT does.
        if (e.status == 130 && last_ == State::Trap && lastKey_ == "\x03") {
            ++events["ended by Ctrl+C at the trap"];
        } else {
            // Whatever ended the program other than Ctrl+C at the trap must have status 0, come
            // from a menu prompt and agree with a pending expectation. Status 130, which is 128
            // plus signal 2, is a failure anywhere else.
            ++events["ended by ^"];
            if (e.status != 0) fail("the program ended with status " + std::to_string(e.status));
            // Looks at row 24 as well as the status, since an end with status 0 could still have
            // left this message there.
            if (rowText(24).find(bufferMessage) != std::string::npos) fail("the window buffer ran out");
            if (last_ != State::Shown && last_ != State::Confirm) fail("the program ended outside a menu prompt");
            if (expect_.active && !expect_.ended) fail("the program ended after " + expect_.after);
        }
    } catch (const kr::HandedOver& h) {
        ++events["handed over"];
        // With an error code, equivalent() returns false for a missing path instead of throwing,
        // so that case reaches fail() too. It compares file identity, so another spelling of the
        // same path passes.
        std::error_code ec;
        if (!fs::equivalent(h.path, drive_.root() / "glb" / "start.exe", ec) ||
            !fs::equivalent(h.dir, drive_.root() / "glb", ec))
            fail("handed over to " + h.path + " in " + h.dir);
        // The trap is the exception among these waits: a hand-over from it is accepted once
        // exitFaultSeen_ is set in this run.
        if (last_ == State::Stored || last_ == State::List || (last_ == State::Trap && !exitFaultSeen_))
            fail("handed over from a wait that takes any key");
        if (expect_.active && !expect_.handOver) fail("the program handed over after " + expect_.after);
    } catch (const kr::ScriptExhausted&) {
        ++events["script ran out"];
    }
    // Files are closed first so that the comparison sees the file as the finished run leaves it.
    // This follows all three normal endings.
    kr::closeAllFiles();
    checkFile();
}

// Each entry is labelled with the state last seen, and only the newest 40 are kept.
void Driver::note(const std::string& what) {
    trail_.push_back(std::string(stateNames[static_cast<int>(last_)]) + ": " + what);
    if (trail_.size() > 40) trail_.pop_front();
}

// An extended key is two bytes, the first zero, and is shown by its scan code. A single byte
// outside printable ASCII is shown by number, so 0x8e gives "byte 142".
std::string Driver::show(const kr::Keystroke& k) {
    if (k.size() == 2 && k[0] == '\0') return "ext " + std::to_string(static_cast<unsigned char>(k[1]));
    const auto b = static_cast<unsigned char>(k[0]);
    if (b >= 32 && b < 127) return "'" + k + "'";
    return "byte " + std::to_string(b);
}

// lastKey_ is what tells an end by Ctrl+C from other ends in runProgramOnce().
void Driver::key(const kr::Keystroke& k) {
    lastKey_ = k;
    console_->key(k);
    note("key " + show(k));
}

// Queues one keystroke per character but writes a single trail entry with the first 60, so a paste
// of over 32768 characters does not push out the other inputs. Unlike key(), it leaves lastKey_ as
// it was.
void Driver::text(const std::string& s) {
    for (char ch : s) console_->key(kr::Keystroke(1, ch));
    std::string shown;
    for (char ch : s.substr(0, 60)) {
        const auto b = static_cast<unsigned char>(ch);
        shown += b >= 32 && b < 127 ? std::string(1, ch) : "\\" + std::to_string(b);
    }
    note("text \"" + shown + (s.size() > 60 ? "...\" (" + std::to_string(s.size()) + " characters)" : "\""));
}

// Button 0 is the left one and 1 the right. A press without a release leaves the button held, and
// generate() then stops predicting in the search field and the list.
void Driver::press(int button, int row, int col) {
    console_->mousePress(button, row, col);
    note("press " + std::to_string(button) + " at " + std::to_string(row) + "," + std::to_string(col));
}

void Driver::release(int button, int row, int col) {
    console_->mouseRelease(button, row, col);
    note("release " + std::to_string(button) + " at " + std::to_string(row) + "," + std::to_string(col));
}

void Driver::ticks(int n) {
    for (int i = 0; i < n; ++i) console_->tick();
    note(std::to_string(n) + " ticks");
}

// Faults wait in the console's queue until sends use them up, so one queued now may strike a much
// later print-out. A 0 stands for a send that succeeds.
void Driver::fault(int e) {
    console_->printerFaults.push_back(e);
    note("printer fault " + std::to_string(e));
}

// Of six equal cases, one gives a control byte, two a listed scan code, one any scan code and two
// a byte from 32 up. A lone zero byte is not produced, since zero marks an extended key.
kr::Keystroke Driver::anyKey() {
    switch (uniform(0, 5)) {
    case 0: return kr::Keystroke(1, static_cast<char>(uniform(1, 31)));
    case 1:
    case 2: return kr::extendedKey(scanCodes[static_cast<size_t>(uniform(0, static_cast<int>(scanCodes.size()) - 1))]);
    case 3: return kr::extendedKey(uniform(0, 255));
    default: return kr::Keystroke(1, static_cast<char>(uniform(32, 255)));
    }
}

// The bytes at the end of the set are umlauts and ß, so random text also meets the rule that ß is
// stored as SS. No byte is below 32, so this text holds no control keys.
char Driver::letter() {
    static const std::string letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-&/\x84\x94\x81\xe1\x8e\x99\x9a";
    return letters[static_cast<size_t>(uniform(0, static_cast<int>(letters.size()) - 1))];
}

std::string Driver::plainText(size_t n) {
    std::string t;
    while (t.size() < n) t += letter();
    return t;
}

// One draw in six gives 0, a send that works, so queued faults also come after successes.
int Driver::printerFault() {
    static const int faults[] = {24, 25, 27, 57, 68, 0};
    return faults[uniform(0, 5)];
}

// Records no expectation. A press or release may come without its partner, which is how a button
// can stay held across steps.
void Driver::noise() {
    switch (uniform(0, 7)) {
    case 0:
    case 1:
    case 2: key(anyKey()); break;
    case 3: press(uniform(0, 1), mouseRow(), mouseCol()); break;
    case 4: release(uniform(0, 1), mouseRow(), mouseCol()); break;
    case 5:
        console_->mouseMove(mouseRow(), mouseCol());
        note("move");
        break;
    case 6: ticks(uniform(1, 3)); break;
    default: fault(printerFault()); break;
    }
}

// Sets these three members only. Callers add details such as field, views or text afterwards, and
// anything not set keeps its value.
void Driver::expect(std::string after, std::vector<State> states) {
    expect_.active = true;
    expect_.after = std::move(after);
    expect_.states = std::move(states);
}

// Whether the way out works is decided when the input is chosen, so it must not be broken or cured
// between this call and the key. The empty state list means that the program should not wait for
// input again.
void Driver::expectHandOver(std::string after) {
    if (wayOutBroken()) {
        expect(after + " while the way out fails", {State::Trap});
        return;
    }
    expect(std::move(after), {});
    expect_.handOver = true;
}

void Driver::expectEnd(std::string after) {
    expect(std::move(after), {});
    expect_.ended = true;
}

void Driver::expectSearch(const std::string& typed) {
    // Works on an upper-cased copy because the search ignores case. The cases are tried in order:
    // empty text, then matching names, then the text as a record number.
    std::string s = typed;
    kr::upperCaseText(s);
    if (s.empty()) {
        expect("Enter on an empty search", {State::Search});
    } else if (!listFor(s).empty()) {
        expect("a search that finds names", {State::List});
        // A newly opened list has both its first line and its mark on entry 1.
        expect_.views = {ListView{1, 1}};
    } else {
        expectRecordOf(s, "a search that finds no name");
    }
}

// There is no upper limit on the number: a record past the end of the file is expected to be shown
// as well, and the model gives zero bytes for it. Anything below 1 leads back to the search field.
void Driver::expectRecordOf(const std::string& field1, const std::string& after) {
    if (kr::recordNumberOf(field1) >= 1) {
        expect(after, {State::Shown});
        expect_.field1 = field1;
    } else {
        expect(after, {State::Search});
    }
}

void Driver::generate(State st) {
    ++step_;
    // Besides the step limit, about one step in 2000 cuts the run short at whatever state it has
    // reached.
    if (step_ >= steps_ || chance(0.0005)) {
        stopping_ = true;  // the script runs out: the program is started again
        return;
    }
    if (chance(0.06)) {
        noise();
        return;
    }
    // While a button is held, the wait itself may act on it, so the result of a key cannot be
    // foretold. The input is still given; only the expectation is left out.
    const bool predictable = !buttonHeld();
    switch (st) {
    case State::Search: search(predictable); break;
    case State::List: list(predictable); break;
    case State::Shown: shown(); break;
    case State::Editing: editing(); break;
    case State::Confirm: confirm(); break;
    case State::Stored:
        // Any key goes on, "^" included.
        expect("a key at the stored message", {State::Search});
        if (chance(0.2))
            byte('^');
        else
            key(anyKey());
        break;
    case State::Trap:
        // The cure comes on about three steps in ten, so the same error can be met several times
        // in a row before the way out works.
        if (wayOutBroken() && chance(0.3)) {
            cureTheWayOut();
            note("the way out works again");
        }
        if (chance(0.15))
            byte('^');
        else if (chance(0.5))
            byte(kr::codeEnter);
        else
            key(anyKey());
        break;
    default: key(anyKey()); break;
    }
}

void Driver::search(bool predictable) {
    const std::string& current = kr::ps().fieldText[kr::fieldSearch];
    // One draw splits the cases: 55 in 100 type a name, 12 a record number, 4 press Enter on what
    // is there, 1.5 leave, 2.5 press Up and 25 edit.
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (r < 0.67) {
        std::string typed;
        if (r < 0.55 && chance(0.0004)) {
            typed = pasted();
        } else if (r < 0.55) {
            typed = namePrefix();
            if (chance(0.3)) {
                // Lower-cases the text, 'M' (77) becoming 'm' (109) and the three umlauts by
                // table, to show that the search finds the same names. expectSearch() turns it
                // back to capitals.
                for (char& ch : typed) {
                    const auto b = static_cast<unsigned char>(ch);
                    if (b >= 'A' && b <= 'Z') ch = static_cast<char>(b + 32);
                    if (b == 0x8e) ch = '\x84';
                    if (b == 0x99) ch = '\x94';
                    if (b == 0x9a) ch = '\x81';
                }
            }
        } else {
            // A record number where a list line carries it, or one typed after a letter.
            const int records = static_cast<int>(std::max<long>(model_->records(), 1));
            // One time in five the range runs to 30 past the last record, so records beyond the
            // end are asked for too.
            const int n = chance(0.8) ? uniform(1, records) : uniform(1, records + 30);
            typed = (chance(0.7) ? "(" : "X") + std::to_string(n) + (chance(0.5) ? ")" : "");
            // Now and then the number is one with a sign, fraction, exponent or inner blank, to
            // try how such text is read.
            if (chance(0.03)) {
                static const char* const odd[] = {"X-5",  "X0",   "X1.5", "X2.5",  "X 12)", "X9999",
                                                  "X1E3", "X2E9", "X9E9", "X&H1F", "X1D2"};
                typed = odd[uniform(0, 10)];
            }
        }
        // Typed into an empty field, the text is what was typed, unless it holds keys that act.
        const bool plain = current.empty() && std::all_of(typed.begin(), typed.end(),
                                                          [](char ch) { return static_cast<unsigned char>(ch) >= 32; });
        // The editor stops taking characters at position 32767, so of a paste of 32770 only the
        // first 32766 count. Without the cut, the expected search text would be longer than the
        // field can hold.
        if (predictable && plain) expectSearch(typed.substr(0, MostTyped));
        text(typed);
        byte(kr::codeEnter);
    } else if (r < 0.71) {
        if (predictable) expectSearch(current);
        byte(kr::codeEnter);
    } else if (r < 0.725) {
        // Esc and Shift+F9 are the same key to the program: scan code 92 less 65 is 27, the code
        // of Esc.
        expectHandOver("Esc in the search field");
        if (chance(0.5))
            byte(kr::codeEsc);
        else
            ext(kr::scanShiftF9);
    } else if (r < 0.75) {
        expect("Up in the search field", {State::Search});
        if (chance(0.5))
            ext(kr::scanUp);
        else
            byte(kr::codeUp);
    } else {
        expect("editing keys in the search field", {State::Search});
        editKeys(uniform(1, 4));
    }
}

std::string Driver::namePrefix() {
    // Capped at 400 because names in later records are not offered by the list, and at least 1 so
    // that the range is not empty.
    const int records = static_cast<int>(std::min<long>(std::max<long>(model_->records(), 1), 400));
    std::string name;
    for (int tries = 0; tries < 8; ++tries) {
        // Offset 5 and width 40 are the name field of the record. Up to eight records are tried,
        // stopping at a name with M or on a 40 percent chance; otherwise the last one drawn is
        // used.
        name = model_->record(uniform(1, records)).substr(5, 40);
        if (name[0] == 'M' || chance(0.4)) break;
    }
    if (chance(0.3)) return name.substr(0, 1);
    std::string prefix = name.substr(0, static_cast<size_t>(uniform(1, chance(0.2) ? 40 : 4)));
    while (!prefix.empty() && prefix.back() == '\0') prefix.pop_back();
    // A zero record leaves nothing once its trailing zero bytes are gone, so "M" stands in for it.
    return prefix.empty() ? "M" : prefix;
}

void Driver::editKeys(int count) {
    for (int i = 0; i < count; ++i) {
        const int r = uniform(0, 99);
        // Many actions are tried both as a byte and as an extended key, since both reach the same
        // code: PgUp, scan code 73, gives 8 like Backspace. Scan codes 97 to 134 give 32 to 69,
        // the codes of typed characters, yet must type nothing because the keystroke has two
        // bytes.
        if (r < 50)
            byte(static_cast<unsigned char>(letter()));
        else if (r < 58)
            byte(kr::codeBackspace);
        else if (r < 61)
            ext(kr::scanDel);
        else if (r < 63)
            ext(kr::scanPgUp);
        else if (r < 70)
            ext(chance(0.5) ? kr::scanLeft : kr::scanRight);
        else if (r < 73)
            byte(chance(0.5) ? kr::codeLeft : kr::codeRight);
        else if (r < 77)
            ext(kr::scanIns);
        else if (r < 79)
            byte(kr::codeIns);
        else if (r < 81)
            ext(kr::scanCtrlF3);
        else if (r < 82)
            byte(kr::codeClear);
        else if (r < 86)
            ext(uniform(97, 134));
        else if (r < 90)
            byte(uniform(32, 255));
        else if (r < 94)
            ext(chance(0.5) ? kr::scanF1 : kr::scanF3);
        else
            byte(chance(0.5) ? 9 : 3);
    }
}

void Driver::list(bool predictable) {
    const kr::ProgramState& p = kr::ps();
    const int L = p.windowLeft[1], T = p.windowTop[1], W = p.windowWidth[1], H = p.windowHeight[1];
    const int n = listEntries_, V = listVisible();
    const bool mouse = p.mousePresent == 1;
    const std::string search = p.fieldText[kr::fieldSearch];
    // Turns an outcome of the list model into an expectation. A cancelled list falls back to the
    // search text as a record number, a taken entry puts its own list text into the search field,
    // and entry 0 leads to a new search.
    auto expectOutcome = [&](const ListOutcome& o, const std::string& after) {
        if (o.kind == ListOutcome::Stay) {
            expect(after, {State::List});
            expect_.views = {o.view};
        } else if (o.kind == ListOutcome::Cancel) {
            expectRecordOf(search, after + " (no choice)");
        } else if (o.entry >= 1) {
            expect(after + " (entry " + std::to_string(o.entry) + ")", {State::Shown});
            expect_.field1 = p.selectionList[static_cast<size_t>(o.entry)];
        } else {
            expect(after + " (a blank line)", {State::Search});
        }
    };
    auto keyed = [&](const kr::Keystroke& k) {
        // "+" and "-" move the mark like Down and Up.
        const int code = k == "+" ? kr::codeDown : k == "-" ? kr::codeUp : codeOf(k);
        expectOutcome(listStep(n, V, view_, code, k), "key " + show(k) + " in the list");
        key(k);
    };
    const int r = uniform(0, 99);
    if (r < 22) {
        keyed(chance(0.7) ? kr::extendedKey(kr::scanDown) : "+");
    } else if (r < 32) {
        keyed(chance(0.7) ? kr::extendedKey(kr::scanUp) : "-");
    } else if (r < 38) {
        keyed(kr::extendedKey(kr::scanPgDn));
    } else if (r < 43) {
        keyed(chance(0.6) ? kr::extendedKey(kr::scanPgUp) : kr::Keystroke(1, kr::codeBackspace));
    } else if (r < 46) {
        keyed(kr::extendedKey(kr::scanHome));
    } else if (r < 56) {
        keyed("\r");
    } else if (r < 61) {
        keyed(kr::Keystroke(1, static_cast<char>('0' + uniform(0, 9))));
    } else if (r < 64) {
        keyed("\x1b");
    } else if (r < 70) {
        // A click on a line, its number or its name: the number shown there is taken.
        const int row = T + uniform(1, std::max(H - 2, 1)), col = uniform(L + 1, L + W - 4);
        // Reads the number from the three cells as the screen shows them, counting a blank as 0: "
        // 12" goes 0, 1, 12. A blank line gives 0, which expectOutcome() treats as no record.
        int e = 0;
        for (int c = L + 1; c <= L + 3; ++c) {
            const int ch = screen().charAt(row, c);
            e = e * 10 + (ch >= '0' && ch <= '9' ? ch - '0' : 0);
        }
        if (mouse)
            expectOutcome({ListOutcome::Take, view_, e}, "a click on list line " + std::to_string(row - T));
        else
            expectOutcome({ListOutcome::Stay, view_, 0}, "a click without a mouse");
        press(0, row, col);
        release(0, row, col);
    } else if (r < 78) {
        // An arrow held for a while moves the mark on every pass of the wait.
        const bool up = chance(0.5);
        const int row = up ? T + 1 : T + H - 2, k = uniform(0, 12);
        expect("an arrow held in the list", {State::List});
        if (mouse) {
            ListView v = view_;
            // The number of passes made before the release is not fixed, so each position along
            // the way is accepted. With k = 2 the list holds the views after one, two and three
            // moves. Codes 7 and 15 are Up and Down, scan codes 72 and 80 less 65.
            for (int j = 0; j <= k; ++j) {
                // The up arrow is checked first: in a window of one line both are one cell.
                v = listStep(n, V, v, up || row == T + 1 ? 7 : 15, {}).view;
                expect_.views.push_back(v);
            }
        } else {
            expect_.views = {view_};
        }
        press(0, row, L + W);
        ticks(k);
        release(0, row, L + W);
    } else if (r < 81) {
        // The position does not matter: a right click takes the marked entry wherever it falls.
        const int row = uniform(1, 25), col = uniform(1, 80);
        if (mouse)
            expectOutcome({ListOutcome::Take, view_, view_.selected}, "a right click");
        else
            expectOutcome({ListOutcome::Stay, view_, 0}, "a right click without a mouse");
        press(1, row, col);
        release(1, row, col);
    } else if (r < 86) {
        // The borders, the scroll bar, the shadow, the three columns left of the bar.
        const int row = uniform(T, T + H), col = chance(0.5) ? uniform(L + W - 3, L + W + 2) : L;
        // Only the two end cells of the bar move the mark; a click on the cells between them must
        // change nothing.
        const bool arrow = col == L + W && (row == T + 1 || row == T + H - 2);
        if (mouse && arrow) {
            expectOutcome({ListOutcome::Stay, listStep(n, V, view_, row == T + 1 ? 7 : 15, {}).view, 0},
                          "a click on an arrow");
        } else {
            expectOutcome({ListOutcome::Stay, view_, 0}, "a click beside the lines");
        }
        press(0, row, col);
        // One time in five the button stays down. The mark may then go on moving, so the
        // expectation just set is dropped.
        if (chance(0.8))
            release(0, row, col);
        else
            expect_ = {};
    } else if (r < 90) {
        keyed(kr::extendedKey(uniform(97, 134)));  // Ctrl+Left and its kind have codes of digits
    } else {
        keyed(anyKey());
    }
    // Stands at the end so that it covers every branch above, whichever one set an expectation.
    if (!predictable) expect_ = {};
}

void Driver::promptKey(const kr::Keystroke& k, const std::string& allowed, State here) {
    const std::string after = "key " + show(k) + " at the " + stateNames[static_cast<int>(here)] + " prompt";
    // Tested first because "^" is in neither caller's set and would otherwise be expected to do
    // nothing.
    if (k == "^") {
        expectEnd(after);
    } else if (k.size() != 1 || allowed.find(k) == std::string::npos) {
        expect(after, {here});
    } else if (k == "9") {
        expectHandOver(after);
    } else if (k == "1") {
        expect(after, {State::Editing});
        expect_.field = kr::fieldName;
    } else if (k == "5") {
        expect(after, {State::Search});
    } else if (k == "3" && here == State::Confirm) {
        expect(after, {State::Stored});
    } else if (k == "3") {
        // The print-out stops at the first fault queued for it.
        const auto& q = console_->printerFaults;
        // Looks at no more than the first 15 queued entries. {0, 0, 25} leads to the trap, while
        // an empty queue or one of zeros returns to the shown record.
        const bool faulty = std::any_of(q.begin(), q.begin() + static_cast<long>(std::min<size_t>(q.size(), 15)),
                                        [](int e) { return e != 0; });
        expect(after, {faulty ? State::Trap : State::Shown});
        // Taken before the key is queued: the length of the output so far and the printer column
        // mark where this print-out begins, so that its bytes can be told from earlier ones.
        pendingPrint_ = {true, console_->printed.size(), kr::printerState().column};
    }
    key(k);
}

void Driver::shown() {
    const int r = uniform(0, 999);
    // The range is that of key "3", so these faults come just ahead of a print-out. They must be
    // queued before promptKey(), which reads the queue to choose between the trap and the record.
    if (r >= 380 && r < 640 && chance(0.4))
        for (int i = uniform(1, 3); i > 0; --i) fault(printerFault());
    kr::Keystroke k = r < 380 ? "1" : r < 640 ? "3" : r < 800 ? "5" : r < 820 ? "9" : r < 835 ? "^" : anyKey();
    promptKey(k, "1359", State::Shown);
}

void Driver::confirm() {
    const int r = uniform(0, 999);
    // Storing is the most frequent choice, at 48 in 100. "5" is not in the allowed set here, so if
    // anyKey() draws it the prompt must stay.
    kr::Keystroke k = r < 480 ? "3" : r < 750 ? "1" : r < 770 ? "9" : r < 785 ? "^" : anyKey();
    promptKey(k, "139", State::Confirm);
}

void Driver::editing() {
    const int f = kr::ps().currentField;
    const int r = uniform(0, 999);
    // Leaving the bank field forwards ends the form at the confirm prompt; any other field leads
    // to the next one. Leaving the bank code this way also asks for the check of its zero filling.
    auto forwards = [&](const std::string& after) {
        if (f == kr::fieldBank) {
            expect(after, {State::Confirm});
        } else {
            expect(after, {State::Editing});
            expect_.field = f + 1;
        }
        expect_.zeroFilled = f == kr::fieldBankCode;
    };
    static const int enders[] = {kr::codeEnter, kr::codeEnter, kr::codeEnter, kr::codeEnter, kr::codeEnter,
                                 kr::codeDown,  kr::codeEnd,   kr::codePgDn,  kr::codeHome,  kr::codeF9};
    // Only a field just entered will do, because the model below starts at the first character.
    // The bank code is left out, as its text is changed on leaving.
    if (fieldEntry_ && f != kr::fieldBankCode && chance(0.25)) {
        // Typed from the first character on, the text overwrites the field's text.
        const std::string old = kr::ps().fieldText[static_cast<size_t>(f)];
        const std::string typed = chance(0.0007) ? pasted() : plainText(static_cast<size_t>(uniform(1, 12)));
        forwards("typing into field " + std::to_string(f));
        expect_.textField = f;
        // An address field keeps no more than its width, ß counted as the SS it is stored as.
        EditorModel model;
        // Replays the typing on a separate model: "AB" typed over "MEIER" gives "ABIER", since
        // each character replaces the one at its place.
        model.start(f, kr::ps().layout.length[static_cast<size_t>(f)], old);
        for (char c : typed) model.apply(kr::Keystroke(1, c));
        expect_.text = model.text;
        text(typed);
        byte(enders[uniform(0, 9)]);
        return;
    }
    editKeys(chance(0.5) ? 0 : uniform(1, 5));
    if (f == kr::fieldBankCode && chance(0.5)) {
        std::string digits;
        // Up to ten digits are tried although the bank code has eight places in the record, so the
        // limit of the field is met as well.
        for (int i = uniform(0, 10); i > 0; --i) digits += static_cast<char>('0' + uniform(0, 9));
        text(digits);
    }
    if (r < 800) {
        static const int extEnders[] = {kr::scanDown, kr::scanDown, kr::scanEnd,
                                        kr::scanHome, kr::scanPgDn, kr::scanF9};
        // Set after the editing keys, which never leave the field, so f is still the field being
        // left.
        forwards("leaving field " + std::to_string(f) + " forwards");
        if (r < 700)
            byte(enders[uniform(0, 9)]);
        else
            ext(extEnders[uniform(0, 5)]);
    } else if (r < 900) {
        expect("Up in field " + std::to_string(f), {State::Editing});
        // Up in the name field has nowhere to go and stays there.
        expect_.field = f == kr::fieldName ? kr::fieldName : f - 1;
        if (chance(0.5))
            ext(kr::scanUp);
        else
            byte(kr::codeUp);
    } else if (r < 915) {
        expectHandOver("Esc in field " + std::to_string(f));
        if (chance(0.5))
            byte(kr::codeEsc);
        else
            ext(kr::scanShiftF9);
    } else {
        // Any key may edit, leave or do nothing here, so no expectation is recorded.
        key(anyKey());
    }
}

}  // namespace randomrun
