// The whole program under seeded random input: keystrokes, mouse events, ticks and
// printer faults go into start-up on the headless console, with the creditor file on a
// drive of the run's own. Every time the program asks for input the run checks the
// screen, the program state and the file, and picks the next input by what the screen
// shows, so that it gets into every state of the creditor screen.
//
// make test runs a fixed set of seeds, each its own test, and then checks that together
// they reached every state. make fuzz runs fresh seeds: KREDITOR_FUZZ_SECONDS=N for about
// N seconds, KREDITOR_FUZZ_SEED=S seed S alone (and says what happened last).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/errors.h"
#include "console/recordfile.h"
#include "console/headless.h"
#include "console/printer.h"
#include "creditors/creditorfile.h"
#include "creditors/printout.h"
#include "forms/fields.h"
#include "forms/keycode.h"
#include "forms/textutil.h"
#include "shell/errortrap.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

namespace fs = std::filesystem;

// ---- the creditor file as the bookkeeping lays it out ----

constexpr long RecordLength = 258;

// Where each field of a record lies and which field text holds it.
struct RecordField {
    int offset, width, text;
};
constexpr RecordField recordFields[9] = {
    {0, 5, kr::fieldCreditorKey}, {5, 40, kr::fieldName},   {45, 16, kr::fieldTelephone},
    {61, 28, kr::fieldStreet},    {89, 28, kr::fieldTown},  {117, 12, kr::fieldAccount},
    {129, 8, kr::fieldBankCode},  {137, 40, kr::fieldBank}, {177, 12, kr::fieldCustomerNumber},
};

const std::string firstMenu = "1 = \x8e" "NDERN     3 = DRUCK     5 = ZUR\x9a" "CK     9 = ENDE";
const std::string secondMenu = "(1) = \x8e" "NDERN     (3) = SPEICHERN     (9) = ENDE";
const std::string storedMessage = "!! ADRESSE GESPEICHERT !!";
const std::string printerMessage = "DRUCKER NICHT BETRIEBSBEREIT";
const std::string bufferMessage = "Fenster-Pufferspeicher zu klein";

std::string padded(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

// What the file should hold: the bytes it started with, overlaid by every record
// stored since; zero bytes wherever neither reaches. Kept sparse, since a record
// number typed into the search field may lie far beyond the end.
class FileModel {
public:
    explicit FileModel(std::string base) : base_(std::move(base)), size_(static_cast<off_t>(base_.size())) {}

    off_t size() const { return size_; }
    long records() const { return static_cast<long>((size_ + RecordLength - 1) / RecordLength); }

    // Record n as the file should hold it, zero bytes past its end.
    std::string record(long n) const {
        std::string r(RecordLength, '\0');
        fill(static_cast<off_t>(n - 1) * RecordLength, r);
        return r;
    }

    void store(long n, const std::string& bytes) {
        stored_[n] = bytes;
        flatValid_ = false;
        size_ = std::max<off_t>(size_, static_cast<off_t>(n) * RecordLength);
    }

    // Empty when the file holds exactly the expected bytes; else the first difference.
    std::string differences(int fd) const {
        struct stat st;
        if (::fstat(fd, &st) != 0) return "cannot stat the creditor file";
        if (st.st_size != size_)
            return "the creditor file has " + std::to_string(st.st_size) + " bytes, expected " + std::to_string(size_);
        if (size_ <= FlatLimit) {
            // The usual case: the whole file at once against the whole expected image.
            if (!flatValid_) {
                flat_.assign(static_cast<size_t>(size_), '\0');
                fill(0, flat_);
                flatValid_ = true;
            }
            got_.resize(flat_.size());
            ssize_t r = ::pread(fd, got_.data(), got_.size(), 0);
            if (r != static_cast<ssize_t>(got_.size())) return "cannot read the creditor file";
            if (got_ == flat_) return {};
            return firstDifference(0, got_, flat_);
        }
        // Every stretch the model knows, and every stretch the file holds data in
        // (holes read as zeros, and zeros is what the model expects outside its stretches).
        std::vector<std::pair<off_t, off_t>> ranges{{0, static_cast<off_t>(base_.size())}};
        for (const auto& [n, bytes] : stored_)
            ranges.push_back({static_cast<off_t>(n - 1) * RecordLength, static_cast<off_t>(n) * RecordLength});
        for (off_t at = 0; at < size_;) {
            off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0) break;
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0) hole = size_;
            ranges.push_back({data, hole});
            at = hole;
        }
        std::string want, got;
        for (auto [from, to] : ranges) {
            for (off_t at = from; at < to;) {
                size_t n = static_cast<size_t>(std::min<off_t>(to - at, 1 << 20));
                want.assign(n, '\0');
                fill(at, want);
                got.assign(n, '\0');
                ssize_t r = ::pread(fd, got.data(), n, at);
                if (r < 0) return "cannot read the creditor file";
                got.resize(static_cast<size_t>(r));
                got.resize(n, '\0');
                if (got != want) return firstDifference(at, got, want);
                at += static_cast<off_t>(n);
            }
        }
        return {};
    }

private:
    static constexpr off_t FlatLimit = 1 << 20;

    static std::string firstDifference(off_t at, const std::string& got, const std::string& want) {
        size_t i = 0;
        while (got[i] == want[i]) ++i;
        off_t o = at + static_cast<off_t>(i);
        return "the creditor file differs at byte " + std::to_string(o) + " (record " +
               std::to_string(o / RecordLength + 1) + ", offset " + std::to_string(o % RecordLength) +
               "): " + std::to_string(static_cast<unsigned char>(got[i])) + ", expected " +
               std::to_string(static_cast<unsigned char>(want[i]));
    }

    // The expected bytes from offset at on, as many as out holds.
    void fill(off_t at, std::string& out) const {
        std::fill(out.begin(), out.end(), '\0');
        const off_t end = at + static_cast<off_t>(out.size());
        const off_t baseEnd = static_cast<off_t>(base_.size());
        if (at < baseEnd) std::copy(base_.begin() + at, base_.begin() + std::min(end, baseEnd), out.begin());
        auto it = stored_.lower_bound(static_cast<long>(at / RecordLength) + 1);
        for (; it != stored_.end(); ++it) {
            const off_t start = static_cast<off_t>(it->first - 1) * RecordLength;
            if (start >= end) break;
            const off_t from = std::max(start, at), to = std::min(start + RecordLength, end);
            it->second.copy(out.data() + (from - at), static_cast<size_t>(to - from), static_cast<size_t>(from - start));
        }
    }

    std::string base_;
    std::map<long, std::string> stored_;
    off_t size_;
    mutable std::string flat_, got_;  // the expected image while the file is small, and a read buffer
    mutable bool flatValid_ = false;
};

// A creditor file of a few dozen records: many names with M (the list scrolls), names
// that share beginnings, umlauts, control bytes, leading blanks, a name of 40 characters,
// a blank and a zero record; the rest of each record holds arbitrary bytes.
std::string creditorFileFor(std::mt19937_64& rng, bool longFile) {
    auto uniform = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    std::vector<std::string> names = {
        "MEIER",  "MEIER & SOEHNE", "MEIERHOF GMBH", "MAIER ELEKTRO", "M\x9aLLER B\x9aROBEDARF", "M\x9aNCHNER PAPIER",
        "MERTENS DRUCK", "MOSER METALLBAU", "MARKTKAUF", "MENZEL MALER", "MEDIENHAUS", "MAYER MOTOREN",
        "MARX & PARTNER", "MEYER MAKLER", "MAURER BAUSTOFFE", "M\x99" "BEL MANN", "MANN", "M",
        "M\x07\x09\x0a\x0b\x0c\x0d" "STEUER", "M\x1b\x1c\x1d\x1e\x1f" "KONTROLLE", std::string(40, 'M'),
        "BAUER TRANSPORTE", "BECKER ENERGIE", "SCHNEIDER IT", "FISCHER", "WEBER", "KOCH", "RICHTER",
        "\x9a" "BERSEE HANDEL", "\x8e" "RZTEBEDARF", "  LEER VORNE", "", "ZIMMERMANN", "WOLF", "KLEIN",
        "mueller klein", "SCHULZ \xe1" "TRASSE",
    };
    std::shuffle(names.begin(), names.end(), rng);
    names.resize(static_cast<size_t>(uniform(26, static_cast<int>(names.size()))));
    if (longFile) {
        // Now and then a file longer than the 400 records a search reads, with more
        // names of one beginning than the list holds.
        for (int i = static_cast<int>(names.size()); i < 460; ++i)
            names.push_back(i % 7 ? "MASSE " + std::to_string(i) : "ANDERE " + std::to_string(i));
    }
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + uniform(0, 9));
        return s;
    };
    auto anyBytes = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(uniform(0, 255));
        return s;
    };
    std::string file;
    int key = 70000;
    for (const std::string& name : names) {
        if (uniform(0, 29) == 0) {  // a record nobody filled in
            file += std::string(RecordLength, '\0');
            continue;
        }
        std::string town = uniform(0, 5) == 0 ? std::string("AB") : digits(5) + " STADT " + digits(uniform(0, 3));
        std::string street = uniform(0, 7) == 0 ? anyBytes(28) : "WEG " + digits(uniform(1, 3));
        std::string r = padded(std::to_string(++key), 5) + padded(name, 40) + padded("0" + digits(9), 16) +
                        padded(street, 28) + padded(town, 28) + padded(digits(uniform(0, 12)), 12) +
                        padded(digits(uniform(0, 8)), 8) + padded("BANK " + digits(2), 40) +
                        padded("K-" + digits(uniform(0, 4)), 12) + anyBytes(69);
        file += r;
    }
    if (uniform(0, 4) == 0) file += anyBytes(uniform(1, 257));  // a torn last record
    return file;
}

// ---- the run ----

enum class State { Search, List, Shown, Editing, Confirm, Stored, Trap, Other, Count };
const char* const stateNames[] = {"search", "list", "shown", "editing", "confirm", "stored", "trap", "other"};

struct Failure {
    std::string what;
};

class Driver;
Driver* activeDriver = nullptr;
void checkingTrap(int errorNumber);

// Scan codes of the extended keys the program knows, and some it does not.
const std::vector<int> scanCodes = {
    0,  15, 16, 17, 30, 44, 50, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83,
    84, 85, 88, 91, 92, 93, 94, 95, 96, 97, 98, 100, 103, 104, 110, 113, 114, 115, 116, 117, 118, 119, 120,
    122, 125, 128, 131, 132, 133, 134, 140, 200, 255,
};

// The code the program acts on for a keystroke: its byte, or its scan code - 65.
int codeOf(const kr::Keystroke& k) {
    const auto first = static_cast<unsigned char>(k[0]);
    return first != 0 ? first : static_cast<unsigned char>(k.back()) - 65;
}

constexpr uint8_t WindowAttr = 3 * 16 + 15, SelectedAttr = 7 * 16, FormAttr = 1 * 16 + 7;

// Where the list window's mark and first line stand.
struct ListView {
    int first = 1, selected = 1;
    bool operator==(const ListView&) const = default;
};

// What a key does in the list window: the mark moves (or not), an entry is taken, or
// the window closes without a choice.
struct ListOutcome {
    enum Kind { Stay, Take, Cancel } kind = Stay;
    ListView view;
    int entry = 0;  // Take: the entry; 0 puts "0" into the field
};

ListOutcome listStep(int n, int visible, ListView v, int code, const kr::Keystroke& k) {
    if (n < 10 && code >= kr::codeDigit1 && code <= kr::codeDigit9) {
        const int d = k.size() == 1 ? k[0] - '0' : 0;  // an extended key reads as no number
        if (d <= n) return d >= 1 ? ListOutcome{ListOutcome::Take, v, d} : ListOutcome{ListOutcome::Cancel, v, 0};
    }
    int& F = v.first;
    int& S = v.selected;
    if (code == kr::codeHome) {
        F = S = 1;
    } else if (visible == n) {
        if (code == kr::codeDown && S < n) ++S;
        if (code == kr::codeUp && S > 1) --S;
    } else if (code == kr::codePgDn) {
        if (n > F + visible - 1) {
            F += visible - 1;
            S = std::min(S + visible - 1, n);
        }
    } else if (code == kr::codePgUp) {
        if (F > 1) {
            F = std::max(F - (visible - 1), 1);
            S = std::max(S - (visible - 1), 1);
        }
    } else if (code == kr::codeDown) {
        if (S < n) {
            if (S - F + 1 == visible) ++F;
            ++S;
        }
    } else if (code == kr::codeUp) {
        if (S > 1) {
            if (S == F) --F;
            --S;
        }
    }
    if (code == kr::codeEnter) return {ListOutcome::Take, v, S};
    if (code == kr::codeEsc) return {ListOutcome::Cancel, v, 0};
    return {ListOutcome::Stay, v, 0};
}

// Typed from a field's first character on, a text keeps this many: the place in it is a
// 16-bit number, and a key typed once it has reached 32767 changes nothing.
constexpr size_t MostTyped = INT16_MAX - 1;

// The field editor as the keys should drive it: the text, the place in it and the
// cursor's column in the field, both from 1.
struct EditorModel {
    bool active = false;
    int field = 0, length = 0;
    std::string text;
    long textPos = 1, cursorCol = 1;

    void start(int f, int len, const std::string& t) {
        active = true;
        field = f;
        length = len;
        text = t;
        textPos = cursorCol = 1;
    }

    // An address field takes no more than its width; the search field scrolls.
    bool bounded() const { return field >= kr::fieldName && field <= kr::fieldBank; }

    // Acts on one keystroke; false when it ends the edit.
    bool apply(const kr::Keystroke& k) {
        int code = codeOf(k);
        const long size = static_cast<long>(text.size());
        if (code == kr::codeF9) return false;
        if (code >= kr::codeFirstTyped) {
            // An extended key types nothing; nor does a character past an address field's end.
            if (k.size() != 1 || (bounded() && textPos > length)) return true;
            // The place in the text is a 16-bit number: at 32767 it cannot move on, and a
            // key typed there must change nothing rather than wrap it round.
            if (textPos >= INT16_MAX) return true;
            text = text.substr(0, static_cast<size_t>(textPos - 1)) + k +
                   (textPos < size ? text.substr(static_cast<size_t>(textPos)) : std::string());
            ++textPos;
            cursorCol = std::min<long>(cursorCol + 1, length + 1);
            return true;
        }
        for (int ender :
             {kr::codeHome, kr::codePgDn, kr::codeEsc, kr::codeUp, kr::codeEnter, kr::codeEnd, kr::codeDown})
            if (code == ender) return false;
        if (code == kr::codeDel) code = kr::codeBackspace;
        if (code == kr::codeBackspace && size > 0) {
            if (cursorCol == 1) {
                if (textPos > size) textPos = size;
                text.erase(static_cast<size_t>(textPos - 1), 1);
            } else {
                text.erase(static_cast<size_t>(textPos - 2), 1);
                --cursorCol;
            }
            textPos = std::max<long>(textPos - 1, 1);
        } else if (code == kr::codeLeft && textPos > 1) {
            --textPos;
            if (cursorCol > 1) --cursorCol;
        } else if (code == kr::codeRight && textPos <= length && textPos <= size) {
            ++textPos;
            cursorCol = std::min<long>(cursorCol + 1, length + 1);
        } else if (code == kr::codeIns && textPos <= size && textPos <= length && !(bounded() && size >= length)) {
            // (Past the field's length Ins does nothing: there is nothing to push.)
            text = text.substr(0, static_cast<size_t>(textPos - 1)) + " " +
                   text.substr(static_cast<size_t>(textPos - 1), static_cast<size_t>(length - textPos));
        } else if (code == kr::codeClear) {
            text.clear();
            textPos = cursorCol = 1;
        }
        return true;
    }
};

// What the input just given must lead to, checked once the program has taken all of it.
struct Expectation {
    bool active = false;
    std::string after;          // the input, for the message
    std::vector<State> states;  // the program waits in one of these then
    int field = 0;              // Editing: in this field
    bool handOver = false, ended = false;
    std::vector<ListView> views;          // List: the mark stands so
    std::optional<std::string> field1;    // Shown: the search field holds this
    bool zeroFilled = false;              // the bank code was left forwards
    int textField = 0;                    // this field then holds text
    std::string text;
};

class Driver {
public:
    Driver(uint64_t seed, long steps) : seed_(seed), steps_(steps), rng_(seed) {
        drive_.writeStartExe("#!/bin/sh\necho started\n");
        std::string bytes = creditorFileFor(rng_, seed % 8 == 7);
        drive_.writeCreditors(bytes);
        model_ = std::make_unique<FileModel>(bytes);
        fd_ = ::open(drive_.creditorFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (model_->records() > 400) ++events["file of more than 400 records"];
    }
    ~Driver() {
        if (fd_ >= 0) ::close(fd_);
        kr::closeAllFiles();
        kr::installErrorTrap(kr::printerErrorTrap);
        if (activeDriver == this) activeDriver = nullptr;
        kr::test::parkConsole();
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Runs the seed to its end; empty when nothing went wrong.
    std::string run() {
        activeDriver = this;
        try {
            while (step_ < steps_) runProgramOnce();
        } catch (const Failure& f) {
            return report(f.what);
        }
        activeDriver = nullptr;
        return {};
    }

    std::array<long, static_cast<int>(State::Count)> polls{};
    std::map<std::string, long> events;

    void trapped(int errorNumber) {
        ++events["trap " + std::to_string(errorNumber)];
        if (!expectedError(errorNumber)) fail("run-time error " + std::to_string(errorNumber) + " reached the trap");
    }

private:
    // The printer's faults, and those of a way out that this run has made to fail.
    bool expectedError(int e) const {
        if (e == 24 || e == 25 || e == 27 || e == 57 || e == 68) return true;
        if (e == 53) return startAway_;
        if (e == 75) return console_ && console_->handOverError == 75;
        return false;
    }
    fs::path startExe() const { return drive_.root() / "glb" / "start.exe"; }
    fs::path startAwayPath() const { return drive_.root() / "glb" / "start.away"; }
    // The bookkeeping's menu program is gone, or the hand-over to it fails, until cured.
    void breakTheWayOut() {
        if (chance(0.5)) {
            fs::rename(startExe(), startAwayPath());
            startAway_ = true;
            note("start.exe taken away");
        } else {
            console_->handOverError = 75;
            note("the hand-over fails");
        }
    }
    void cureTheWayOut() {
        if (startAway_) fs::rename(startAwayPath(), startExe());
        startAway_ = false;
        if (console_) console_->handOverError = 0;
    }
    bool wayOutBroken() const { return startAway_ || console_->handOverError != 0; }

    [[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

    std::string report(const std::string& what) const {
        std::string out = "seed " + std::to_string(seed_) + ", step " + std::to_string(step_) + ", run " +
                          std::to_string(runs_) + ", in state " + stateNames[static_cast<int>(last_)] + ": " + what +
                          "\n  last inputs, oldest first:";
        for (const std::string& t : trail_) out += "\n    " + t;
        return out + "\n  (repeat with KREDITOR_FUZZ_SEED=" + std::to_string(seed_) + ")";
    }

    // One program run, from start-up to its end, a run-out script, or a failure.
    void runProgramOnce() {
        ++runs_;
        console_ = std::make_unique<kr::HeadlessConsole>();
        kr::HeadlessConsole& c = *console_;
        c.mouseAvailable = chance(0.85);
        c.onPoll = [this] { poll(); };
        cureTheWayOut();
        exitFaultSeen_ = false;
        if (chance(0.1)) breakTheWayOut();
        last_ = previous_ = State::Other;
        pendingPrint_.active = false;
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
                ++events["ended by ^"];
                if (e.status != 0) fail("the program ended with status " + std::to_string(e.status));
                if (rowText(24).find(bufferMessage) != std::string::npos) fail("the window buffer ran out");
                if (last_ != State::Shown && last_ != State::Confirm) fail("the program ended outside a menu prompt");
                if (expect_.active && !expect_.ended) fail("the program ended after " + expect_.after);
            }
        } catch (const kr::HandedOver& h) {
            ++events["handed over"];
            std::error_code ec;
            if (!fs::equivalent(h.path, drive_.root() / "glb" / "start.exe", ec) ||
                !fs::equivalent(h.dir, drive_.root() / "glb", ec))
                fail("handed over to " + h.path + " in " + h.dir);
            if (last_ == State::Stored || last_ == State::List || (last_ == State::Trap && !exitFaultSeen_))
                fail("handed over from a wait that takes any key");
            if (expect_.active && !expect_.handOver) fail("the program handed over after " + expect_.after);
        } catch (const kr::ScriptExhausted&) {
            ++events["script ran out"];
        }
        kr::closeAllFiles();
        checkFile();
    }

    // ---- what the screen shows ----

    kr::Screen& screen() const { return console_->screen; }

    std::string rowText(int row) const {
        std::string s(kr::Screen::Cols, ' ');
        for (int col = 1; col <= kr::Screen::Cols; ++col)
            s[static_cast<size_t>(col - 1)] = static_cast<char>(screen().charAt(row, col));
        return s;
    }

    State classify() const {
        const kr::ProgramState& p = kr::ps();
        const std::string row24 = rowText(24);
        if (row24.find(printerMessage) != std::string::npos || row24.find("Fehler:") != std::string::npos)
            return State::Trap;
        if (row24.find(storedMessage) != std::string::npos) return State::Stored;
        if (p.windowDepth == 2) return State::List;
        const kr::Screen& s = screen();
        if (s.cursorRow() == 24 && s.cursorCol() == 70 && !s.cursorVisible()) {
            if (row24.find(firstMenu) != std::string::npos) return State::Shown;
            if (row24.find(secondMenu) != std::string::npos) return State::Confirm;
            return State::Other;
        }
        if (p.currentField == kr::fieldSearch && s.cursorRow() == 6) return State::Search;
        if (p.currentField >= kr::fieldName && p.currentField <= kr::fieldBank &&
            s.cursorRow() == p.layout.row[p.currentField])
            return State::Editing;
        return State::Other;
    }

    bool buttonHeld() const { return console_->mouse.left || console_->mouse.right; }

    // ---- the checks made every time the program asks for input ----

    void poll() {
        // The real trap stays in charge; this one only looks at what reaches it.
        kr::installErrorTrap(checkingTrap);
        if (firstPoll_) {
            layout_ = kr::ps().layout;
            firstPoll_ = false;
        }
        checkScreenAndState();
        const State st = classify();
        previous_ = last_;
        last_ = st;
        // The editor starts every field with the cursor on its first character.
        const int editedField = st == State::Editing ? kr::ps().currentField : 0;
        fieldEntry_ = editedField != 0 && editedField != editedAtLastPoll_;
        editedAtLastPoll_ = editedField;
        ++polls[static_cast<int>(st)];
        followTheEditor(st);
        // The stored message is the moment the model takes the new record.
        if (st == State::Stored && previous_ != State::Stored) stored();
        checkFile();
        checkState(st);
        if (console_->script.empty()) {
            if (expect_.active) checkExpectation(st);
            expect_ = {};
            if (!stopping_) generate(st);
        }
        // The key that this poll hands to the program, if any.
        const auto& script = console_->script;
        keyTaken_ = !script.empty() && script.front().kind == kr::HeadlessConsole::Event::Key;
        if (keyTaken_) taken_ = script.front().key;
    }

    // The search field and the address fields, key by key against the model of the editor.
    void followTheEditor(State st) {
        const kr::ProgramState& p = kr::ps();
        const bool inEditor = st == State::Search || st == State::Editing;
        const int f = inEditor ? p.currentField : 0;
        bool ended = false;
        if (editor_.active && keyTaken_) {
            ended = !editor_.apply(taken_);
            keyTaken_ = false;
        }
        if (editor_.active && !ended && f == editor_.field) {
            const std::string& got = p.fieldText[static_cast<size_t>(f)];
            if (got != editor_.text)
                fail("field " + std::to_string(f) + " holds " + std::to_string(got.size()) + " characters \"" +
                     got.substr(0, 60) + "\", the keys make " + std::to_string(editor_.text.size()) + " \"" +
                     editor_.text.substr(0, 60) + "\"");
            // The field shows its text from the view's start, blanks past its end.
            {
                const long view = editor_.textPos - editor_.cursorCol + 1;
                const int row = p.layout.row[f], c0 = p.layout.column[f];
                for (int i = 0; i < editor_.length; ++i) {
                    const long at = view + i;  // position in the text, from 1
                    const bool inText = at >= 1 && at <= static_cast<long>(editor_.text.size());
                    const auto want = static_cast<unsigned char>(inText ? editor_.text[static_cast<size_t>(at - 1)] : ' ');
                    const int shows = screen().cell(row, c0 + i).ch;
                    if (shows != want)
                        fail("field " + std::to_string(f) + " shows byte " + std::to_string(shows) + " in its column " +
                             std::to_string(i + 1) + " where its text has " + std::to_string(want) +
                             " (textPos " + std::to_string(editor_.textPos) + ", cursorCol " +
                             std::to_string(editor_.cursorCol) + ", length " + std::to_string(editor_.text.size()) + ")");
                }
            }
            const long col = p.layout.column[f] + editor_.cursorCol - 1;
            if (screen().cursorCol() != col)
                fail("the cursor stands in column " + std::to_string(screen().cursorCol()) + " of field " +
                     std::to_string(f) + ", the keys put it in " + std::to_string(col));
            return;
        }
        // A field just entered (or entered again): the cursor is on its first character.
        editor_.active = false;
        if (inEditor && f >= 1 && (ended || f != editorFieldLastPoll_)) {
            editor_.start(f, p.layout.length[f], p.fieldText[static_cast<size_t>(f)]);
            ++events["edits followed"];
        }
        editorFieldLastPoll_ = f;
    }

    void checkScreenAndState() {
        const kr::ProgramState& p = kr::ps();
        const kr::Screen& s = screen();
        if (!kr::Screen::validRow(s.cursorRow()) || !kr::Screen::validCol(s.cursorCol()))
            fail("the cursor is off the screen at " + std::to_string(s.cursorRow()) + "," +
                 std::to_string(s.cursorCol()));
        if (p.currentField < -1 || p.currentField > 100)
            fail("the current field is " + std::to_string(p.currentField));
        if (!p.fieldText[0].empty()) fail("field text 0 was written");
        for (int f = 3; f <= 100; ++f)
            if ((f < 22 || f > 29) && !p.fieldText[static_cast<size_t>(f)].empty())
                fail("field text " + std::to_string(f) + ", which no screen uses, was written");
        if (p.layout.row != layout_.row || p.layout.column != layout_.column || p.layout.length != layout_.length)
            fail("the field layout changed");
        if (p.windowDepth < 1 || p.windowDepth > 2) fail("window depth " + std::to_string(p.windowDepth));
        for (int row : {1, 3, 23, 25})
            for (int col = 1; col <= kr::Screen::Cols; ++col)
                if (!(s.cell(row, col) == kr::Cell{205, 0x17}))
                    fail("the frame's double line is broken at " + std::to_string(row) + "," + std::to_string(col));
        const std::string row2 = rowText(2);
        if (row2.substr(1, 11) != " *** D W K " || row2.substr(68, 11) != " D W K *** ") fail("the banners are gone");
        const std::string row24 = rowText(24);
        if (size_t at = row24.find("Fehler:"); at != std::string::npos) {
            int e = std::atoi(row24.c_str() + at + 7);
            if (!expectedError(e)) fail("the trap shows run-time error " + std::to_string(e));
            if (e == 53 || e == 75) exitFaultSeen_ = true;
        }
        if (s.windowTop() != 1 || s.windowBottom() != 25) fail("the text window is not rows 1 to 25");
    }

    void checkFile() {
        if (fd_ < 0) fail("the creditor file cannot be opened");
        std::string d = model_->differences(fd_);
        if (!d.empty()) fail(d);
    }

    void checkState(State st) {
        kr::ProgramState& p = kr::ps();
        const kr::Screen& s = screen();
        switch (st) {
        case State::Search:
        case State::Editing: {
            const int f = p.currentField, col = p.layout.column[f], len = p.layout.length[f];
            if (s.cursorCol() < col || s.cursorCol() > col + len)
                fail("the cursor stands at column " + std::to_string(s.cursorCol()) + " outside field " +
                     std::to_string(f));
            if (st == State::Editing && previous_ != State::Editing) ++events["editing begun"];
            if (st == State::Editing && f == kr::fieldBankCode) bankCode_ = p.fieldText[kr::fieldBankCode];
            break;
        }
        case State::List:
            if (previous_ != State::List) {
                ++events["list opened"];
                checkList();
            }
            view_ = readList();
            break;
        case State::Shown:
            if (previous_ != State::Shown) ++events["shown"];
            checkShown();
            if (pendingPrint_.active) checkPrint();
            break;
        case State::Confirm:
            if (previous_ != State::Confirm) ++events["confirm"];
            break;
        case State::Trap:
            if (previous_ != State::Trap) ++events["trap shown"];
            break;
        default: break;
        }
        if (previous_ == State::Stored && st != State::Stored && st != State::Search)
            fail("after the stored message the program went to " + std::string(stateNames[static_cast<int>(st)]));
        if (previous_ == State::List && st == State::Shown) ++events["chosen from the list"];
    }

    void checkExpectation(State st) {
        const Expectation& e = expect_;
        const kr::ProgramState& p = kr::ps();
        auto name = [](State s) { return std::string(stateNames[static_cast<int>(s)]); };
        if (e.handOver || e.ended) fail("the program still runs after " + e.after + ", in state " + name(st));
        if (!e.states.empty() && std::find(e.states.begin(), e.states.end(), st) == e.states.end()) {
            std::string want;
            for (State s : e.states) want += (want.empty() ? "" : " or ") + name(s);
            fail("after " + e.after + " the program is in state " + name(st) + ", expected " + want);
        }
        if (st == State::Editing && e.field && p.currentField != e.field)
            fail("after " + e.after + " the program edits field " + std::to_string(p.currentField) + ", expected " +
                 std::to_string(e.field));
        if (st == State::List && !e.views.empty() && std::find(e.views.begin(), e.views.end(), view_) == e.views.end())
            fail("after " + e.after + " the list shows entry " + std::to_string(view_.first) + " first and marks " +
                 std::to_string(view_.selected) + ", expected " + std::to_string(e.views.front().first) + " and " +
                 std::to_string(e.views.front().selected));
        if (st == State::Shown && e.field1 && p.fieldText[kr::fieldSearch] != *e.field1)
            fail("after " + e.after + " the search field holds \"" + p.fieldText[kr::fieldSearch] + "\", expected \"" +
                 *e.field1 + "\"");
        if (e.textField && p.fieldText[static_cast<size_t>(e.textField)] != e.text) {
            const std::string& got = p.fieldText[static_cast<size_t>(e.textField)];
            fail("after " + e.after + " field " + std::to_string(e.textField) + " holds " +
                 std::to_string(got.size()) + " characters \"" + got.substr(0, 60) + "\", expected " +
                 std::to_string(e.text.size()) + " \"" + e.text.substr(0, 60) + "\"");
        }
        ++events["expectations met"];
        if (e.zeroFilled) {
            std::string want = bankCode_.empty() ? "0" : bankCode_;
            want = (want + "00000000").substr(0, 8);
            if (p.fieldText[kr::fieldBankCode] != want)
                fail("the bank code \"" + bankCode_ + "\" became \"" + p.fieldText[kr::fieldBankCode] + "\", expected \"" +
                     want + "\"");
        }
    }

    // The entries that a search for s finds, in the order of the file.
    std::vector<std::string> listFor(const std::string& s) const {
        std::vector<std::string> found;
        for (long n = 1; n <= 400; ++n) {
            std::string name = model_->record(n).substr(5, 40);
            if (s.size() <= name.size() && name.compare(0, s.size(), s) == 0)
                found.push_back("(" + (std::to_string(n) + ")   ").substr(0, 5) + name);
        }
        return found;
    }

    // The list offers every record of 1 to 400 whose name begins with the search text.
    void checkList() {
        const kr::ProgramState& p = kr::ps();
        const std::string& search = p.fieldText[kr::fieldSearch];
        const std::vector<std::string> want = listFor(search);
        if (want.empty()) fail("a list opened for \"" + search + "\", which no name begins with");
        for (size_t i = 0; i < want.size() && i < 199; ++i)
            if (p.selectionList[i + 1] != want[i])
                fail("list entry " + std::to_string(i + 1) + " is \"" + p.selectionList[i + 1] + "\", expected \"" +
                     want[i] + "\"");
        const int height = want.size() >= 11 ? 12 : static_cast<int>(want.size()) + 2;
        if (p.windowLeft[1] != 30 || p.windowTop[1] != 7 || p.windowWidth[1] != 40 || p.windowHeight[1] != height)
            fail("the list window stands at " + std::to_string(p.windowLeft[1]) + "," + std::to_string(p.windowTop[1]) +
                 " and is " + std::to_string(p.windowHeight[1]) + " high");
        listEntries_ = static_cast<int>(std::min<size_t>(want.size(), 199));
        if (listEntries_ >= 11) ++events["list scrolls"];
        if (want.size() > 199) ++events["more matches than the list holds"];
    }

    int listVisible() const { return kr::ps().windowHeight[1] - 2; }

    // Reads the mark and the first line off the window, and checks every line and the thumb.
    ListView readList() {
        const kr::ProgramState& p = kr::ps();
        const kr::Screen& s = screen();
        const int L = p.windowLeft[1], T = p.windowTop[1], W = p.windowWidth[1], H = p.windowHeight[1];
        const int V = H - 2, n = listEntries_;
        auto number = [&](int row) {
            int v = 0;
            for (int col = L + 1; col <= L + 3; ++col) {
                int ch = s.charAt(row, col);
                if (ch >= '0' && ch <= '9') v = v * 10 + ch - '0';
            }
            return v;
        };
        ListView v;
        v.first = number(T + 1);
        v.selected = 0;
        if (v.first < 1 || v.first > n) fail("the list's first line shows entry " + std::to_string(v.first));
        for (int m = 1; m <= V; ++m) {
            const int e = v.first + m - 1;
            std::string line;
            if (e <= n) {
                char num[16];
                std::snprintf(num, sizeof num, "%3d = ", e);
                line = num + p.selectionList[static_cast<size_t>(e)].substr(0, static_cast<size_t>(W - 8));
            }
            line.resize(static_cast<size_t>(W - 2), ' ');
            const bool marked = s.cell(T + m, L + 1).attr == SelectedAttr;
            if (marked) {
                if (v.selected) fail("the list marks two lines");
                v.selected = e;
            }
            for (int i = 0; i < W - 2; ++i) {
                const kr::Cell c = s.cell(T + m, L + 1 + i);
                if (c.ch != static_cast<unsigned char>(line[static_cast<size_t>(i)]) ||
                    c.attr != (marked ? SelectedAttr : WindowAttr))
                    fail("list line " + std::to_string(m) + " is wrong at column " + std::to_string(L + 1 + i));
            }
        }
        if (v.selected < 1 || v.selected > n) fail("the list marks no entry");
        if (!(s.cell(T, L) == kr::Cell{201, WindowAttr}) || !(s.cell(T + H - 1, L + W + 1) == kr::Cell{188, WindowAttr}))
            fail("the list window's frame is broken");
        if (H >= 5) {
            const double percent = std::nearbyint(100.0 * v.selected / n);
            const int thumb = T + 2 + static_cast<int>(std::nearbyint((H - 5) * percent / 100.0));
            for (int row = T + 2; row <= T + H - 3; ++row)
                if (s.cell(row, L + W).ch != (row == thumb ? 219 : 177))
                    fail("the scroll bar is wrong at row " + std::to_string(row));
        }
        return v;
    }

    // The shown fields are the trimmed fields of the record, on screen byte for byte,
    // on the form with nothing else on it.
    void checkShown() {
        const kr::ProgramState& p = kr::ps();
        const long n = kr::recordNumberOf(p.fieldText[kr::fieldSearch]);
        if (n < 1) fail("a record is shown for the search text \"" + p.fieldText[kr::fieldSearch] + "\"");
        const std::string r = model_->record(n);
        std::array<std::array<bool, 81>, 26> used{};
        for (const RecordField& f : recordFields) {
            std::string want = r.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
            if (f.text != kr::fieldCreditorKey) kr::trimText(want);
            if (p.fieldText[static_cast<size_t>(f.text)] != want)
                fail("field " + std::to_string(f.text) + " of record " + std::to_string(n) + " is \"" +
                     p.fieldText[static_cast<size_t>(f.text)] + "\", expected \"" + want + "\"");
            if (f.text == kr::fieldCreditorKey) continue;
            const int row = p.layout.row[f.text], col = p.layout.column[f.text];
            for (size_t i = 0; i < want.size(); ++i) {
                if (!(screen().cell(row, col + static_cast<int>(i)) == kr::Cell{static_cast<uint8_t>(want[i]), 0x1F}))
                    fail("field " + std::to_string(f.text) + " does not show its byte " + std::to_string(i + 1));
                used[static_cast<size_t>(row)][static_cast<size_t>(col) + i] = true;
            }
        }
        static const std::pair<int, const char*> labels[] = {
            {6, "EMPF\x8eNGER...:"}, {8, "STRASSE.....:"}, {10, "STADT.......:"}, {12, "KUNDENNUMMER:"},
            {14, "TELEFON.....:"},   {17, "KONTO.......:"}, {19, "BANKLEITZAHL:"}, {21, "BANK........:"},
        };
        for (const auto& [row, label] : labels)
            for (int i = 0; label[i]; ++i) {
                if (!(screen().cell(row, 2 + i) == kr::Cell{static_cast<uint8_t>(label[i]), FormAttr}))
                    fail("the label on row " + std::to_string(row) + " is broken");
                used[static_cast<size_t>(row)][static_cast<size_t>(2 + i)] = true;
            }
        for (int col = 16; col <= 19; ++col) used[6][static_cast<size_t>(col)] = true;  // what the search field left
        for (int row = 4; row <= 22; ++row)
            for (int col = 1; col <= kr::Screen::Cols; ++col)
                if (!used[static_cast<size_t>(row)][static_cast<size_t>(col)] &&
                    !(screen().cell(row, col) == kr::Cell{32, FormAttr}))
                    fail("the form holds a stray cell at " + std::to_string(row) + "," + std::to_string(col));
        if (n > model_->records()) ++events["shown past the end"];
        if (n > 1000000) ++events["shown far past the end"];
    }

    // A print-out sends the same bytes whatever faults interrupted it.
    void checkPrint() {
        pendingPrint_.active = false;
        kr::HeadlessConsole reference;
        const kr::PrinterState after = kr::printerState();
        kr::printerState().column = pendingPrint_.column;
        kr::setConsole(&reference);
        kr::addressPrintout();
        kr::setConsole(console_.get());
        kr::printerState() = after;
        const std::string sent = console_->printed.substr(pendingPrint_.from);
        if (sent != reference.printed)
            fail("the print-out sent " + std::to_string(sent.size()) + " bytes, expected " +
                 std::to_string(reference.printed.size()));
        ++events["printed"];
    }

    // The stored message: the record the screen stored is what the model expects from now on.
    void stored() {
        const kr::ProgramState& p = kr::ps();
        const long n = kr::recordNumberOf(p.fieldText[kr::fieldSearch]);
        if (n < 1) fail("stored under the search text \"" + p.fieldText[kr::fieldSearch] + "\"");
        const std::string old = model_->record(n);
        std::string r = old;
        for (const RecordField& f : recordFields) {
            if (f.text == kr::fieldCreditorKey) continue;  // the creditor key is carried through as it was
            std::string text = p.fieldText[static_cast<size_t>(f.text)];
            std::string upper = text;
            kr::upperCaseText(upper);
            if (upper != text) fail("field " + std::to_string(f.text) + " was stored without upper-casing");
            r.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.width),
                      padded(text.substr(0, static_cast<size_t>(f.width)), static_cast<size_t>(f.width)));
        }
        if (p.fieldText[kr::fieldCreditorKey] != old.substr(0, 5)) fail("the creditor key changed");
        if (n > model_->records()) ++events["stored past the end"];
        if (n > 1000000) ++events["stored far past the end"];
        model_->store(n, r);
        ++events["stored"];
    }

    // ---- the input ----

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int uniform(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }

    void note(const std::string& what) {
        trail_.push_back(std::string(stateNames[static_cast<int>(last_)]) + ": " + what);
        if (trail_.size() > 40) trail_.pop_front();
    }

    static std::string show(const kr::Keystroke& k) {
        if (k.size() == 2 && k[0] == '\0') return "ext " + std::to_string(static_cast<unsigned char>(k[1]));
        const auto b = static_cast<unsigned char>(k[0]);
        if (b >= 32 && b < 127) return "'" + k + "'";
        return "byte " + std::to_string(b);
    }

    void key(const kr::Keystroke& k) {
        lastKey_ = k;
        console_->key(k);
        note("key " + show(k));
    }
    void byte(int b) { key(kr::Keystroke(1, static_cast<char>(b))); }
    void ext(int scanCode) { key(kr::extendedKey(scanCode)); }
    void text(const std::string& s) {
        for (char ch : s) console_->key(kr::Keystroke(1, ch));
        std::string shown;
        for (char ch : s.substr(0, 60)) {
            const auto b = static_cast<unsigned char>(ch);
            shown += b >= 32 && b < 127 ? std::string(1, ch) : "\\" + std::to_string(b);
        }
        note("text \"" + shown + (s.size() > 60 ? "...\" (" + std::to_string(s.size()) + " characters)" : "\""));
    }
    void press(int button, int row, int col) {
        console_->mousePress(button, row, col);
        note("press " + std::to_string(button) + " at " + std::to_string(row) + "," + std::to_string(col));
    }
    void release(int button, int row, int col) {
        console_->mouseRelease(button, row, col);
        note("release " + std::to_string(button) + " at " + std::to_string(row) + "," + std::to_string(col));
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) console_->tick();
        note(std::to_string(n) + " ticks");
    }
    void fault(int e) {
        console_->printerFaults.push_back(e);
        note("printer fault " + std::to_string(e));
    }

    kr::Keystroke anyKey() {
        switch (uniform(0, 5)) {
        case 0: return kr::Keystroke(1, static_cast<char>(uniform(1, 31)));
        case 1:
        case 2: return kr::extendedKey(scanCodes[static_cast<size_t>(uniform(0, static_cast<int>(scanCodes.size()) - 1))]);
        case 3: return kr::extendedKey(uniform(0, 255));
        default: return kr::Keystroke(1, static_cast<char>(uniform(32, 255)));
        }
    }

    char letter() {
        static const std::string letters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-&/\x84\x94\x81\xe1\x8e\x99\x9a";
        return letters[static_cast<size_t>(uniform(0, static_cast<int>(letters.size()) - 1))];
    }

    // Mostly on the screen; now and then beyond it, as a terminal larger than 80 x 25 reports.
    int mouseRow() { return chance(0.9) ? uniform(1, 25) : uniform(0, 60); }
    int mouseCol() { return chance(0.9) ? uniform(1, 80) : uniform(0, 200); }

    std::string plainText(size_t n) {
        std::string t;
        while (t.size() < n) t += letter();
        return t;
    }
    // A text pasted into the terminal arrives as one keystroke per character: more of
    // them than a 16-bit position counts.
    std::string pasted() { return plainText(static_cast<size_t>(uniform(32768, 32800))); }

    int printerFault() {
        static const int faults[] = {24, 25, 27, 57, 68, 0};
        return faults[uniform(0, 5)];
    }

    // Something unrelated to the state: any key, the mouse anywhere, a tick, a printer fault.
    void noise() {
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

    // Sets what the input about to be given must lead to.
    void expect(std::string after, std::vector<State> states) {
        expect_.active = true;
        expect_.after = std::move(after);
        expect_.states = std::move(states);
    }
    void expectHandOver(std::string after) {
        if (wayOutBroken()) {
            expect(after + " while the way out fails", {State::Trap});
            return;
        }
        expect(std::move(after), {});
        expect_.handOver = true;
    }
    void expectEnd(std::string after) {
        expect(std::move(after), {});
        expect_.ended = true;
    }
    // A search for s (the search field's text as Enter ends it): a list, a record, or a new search.
    void expectSearch(const std::string& typed) {
        std::string s = typed;
        kr::upperCaseText(s);
        if (s.empty()) {
            expect("Enter on an empty search", {State::Search});
        } else if (!listFor(s).empty()) {
            expect("a search that finds names", {State::List});
            expect_.views = {ListView{1, 1}};
        } else {
            expectRecordOf(s, "a search that finds no name");
        }
    }
    void expectRecordOf(const std::string& field1, const std::string& after) {
        if (kr::recordNumberOf(field1) >= 1) {
            expect(after, {State::Shown});
            expect_.field1 = field1;
        } else {
            expect(after, {State::Search});
        }
    }

    void generate(State st) {
        ++step_;
        if (step_ >= steps_ || chance(0.0005)) {
            stopping_ = true;  // the script runs out: the program is started again
            return;
        }
        if (chance(0.06)) {
            noise();
            return;
        }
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
            if (chance(0.2)) byte('^'); else key(anyKey());
            break;
        case State::Trap:
            if (wayOutBroken() && chance(0.3)) {
                cureTheWayOut();
                note("the way out works again");
            }
            if (chance(0.15)) byte('^'); else if (chance(0.5)) byte(kr::codeEnter); else key(anyKey());
            break;
        default: key(anyKey()); break;
        }
    }

    // The search field: mostly the beginning of a name that is there.
    void search(bool predictable) {
        const std::string& current = kr::ps().fieldText[kr::fieldSearch];
        const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
        if (r < 0.67) {
            std::string typed;
            if (r < 0.55 && chance(0.0004)) {
                typed = pasted();
            } else if (r < 0.55) {
                typed = namePrefix();
                if (chance(0.3)) {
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
                const int n = chance(0.8) ? uniform(1, records) : uniform(1, records + 30);
                typed = (chance(0.7) ? "(" : "X") + std::to_string(n) + (chance(0.5) ? ")" : "");
                if (chance(0.03)) {
                    static const char* const odd[] = {"X-5",   "X0",   "X1.5", "X2.5",  "X 12)", "X9999",
                                                      "X1E3", "X2E9", "X9E9", "X&H1F", "X1D2"};
                    typed = odd[uniform(0, 10)];
                }
            }
            // Typed into an empty field, the text is what was typed, unless it holds keys that act.
            const bool plain = current.empty() && std::all_of(typed.begin(), typed.end(), [](char ch) {
                                   return static_cast<unsigned char>(ch) >= 32;
                               });
            if (predictable && plain) expectSearch(typed.substr(0, MostTyped));
            text(typed);
            byte(kr::codeEnter);
        } else if (r < 0.71) {
            if (predictable) expectSearch(current);
            byte(kr::codeEnter);
        } else if (r < 0.725) {
            expectHandOver("Esc in the search field");
            if (chance(0.5)) byte(kr::codeEsc); else ext(kr::scanShiftF9);
        } else if (r < 0.75) {
            expect("Up in the search field", {State::Search});
            if (chance(0.5)) ext(kr::scanUp); else byte(kr::codeUp);
        } else {
            expect("editing keys in the search field", {State::Search});
            editKeys(uniform(1, 4));
        }
    }

    std::string namePrefix() {
        const int records = static_cast<int>(std::min<long>(std::max<long>(model_->records(), 1), 400));
        std::string name;
        for (int tries = 0; tries < 8; ++tries) {
            name = model_->record(uniform(1, records)).substr(5, 40);
            if (name[0] == 'M' || chance(0.4)) break;
        }
        if (chance(0.3)) return name.substr(0, 1);
        std::string prefix = name.substr(0, static_cast<size_t>(uniform(1, chance(0.2) ? 40 : 4)));
        while (!prefix.empty() && prefix.back() == '\0') prefix.pop_back();
        return prefix.empty() ? "M" : prefix;
    }

    // Keys that change a field's text and never end the edit.
    void editKeys(int count) {
        for (int i = 0; i < count; ++i) {
            const int r = uniform(0, 99);
            if (r < 50) byte(static_cast<unsigned char>(letter()));
            else if (r < 58) byte(kr::codeBackspace);
            else if (r < 61) ext(kr::scanDel);
            else if (r < 63) ext(kr::scanPgUp);
            else if (r < 70) ext(chance(0.5) ? kr::scanLeft : kr::scanRight);
            else if (r < 73) byte(chance(0.5) ? kr::codeLeft : kr::codeRight);
            else if (r < 77) ext(kr::scanIns);
            else if (r < 79) byte(kr::codeIns);
            else if (r < 81) ext(kr::scanCtrlF3);
            else if (r < 82) byte(kr::codeClear);
            else if (r < 86) ext(uniform(97, 134));
            else if (r < 90) byte(uniform(32, 255));
            else if (r < 94) ext(chance(0.5) ? kr::scanF1 : kr::scanF3);
            else byte(chance(0.5) ? 9 : 3);
        }
    }

    // The list window: keys and clicks, each with where the mark must go.
    void list(bool predictable) {
        const kr::ProgramState& p = kr::ps();
        const int L = p.windowLeft[1], T = p.windowTop[1], W = p.windowWidth[1], H = p.windowHeight[1];
        const int n = listEntries_, V = listVisible();
        const bool mouse = p.mousePresent == 1;
        const std::string search = p.fieldText[kr::fieldSearch];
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
            int e = 0;
            for (int c = L + 1; c <= L + 3; ++c) {
                const int ch = screen().charAt(row, c);
                e = e * 10 + (ch >= '0' && ch <= '9' ? ch - '0' : 0);
            }
            if (mouse) expectOutcome({ListOutcome::Take, view_, e}, "a click on list line " + std::to_string(row - T));
            else expectOutcome({ListOutcome::Stay, view_, 0}, "a click without a mouse");
            press(0, row, col);
            release(0, row, col);
        } else if (r < 78) {
            // An arrow held for a while moves the mark on every pass of the wait.
            const bool up = chance(0.5);
            const int row = up ? T + 1 : T + H - 2, k = uniform(0, 12);
            expect("an arrow held in the list", {State::List});
            if (mouse) {
                ListView v = view_;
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
            const int row = uniform(1, 25), col = uniform(1, 80);
            if (mouse) expectOutcome({ListOutcome::Take, view_, view_.selected}, "a right click");
            else expectOutcome({ListOutcome::Stay, view_, 0}, "a right click without a mouse");
            press(1, row, col);
            release(1, row, col);
        } else if (r < 86) {
            // The borders, the scroll bar, the shadow, the three columns left of the bar.
            const int row = uniform(T, T + H), col = chance(0.5) ? uniform(L + W - 3, L + W + 2) : L;
            const bool arrow = col == L + W && (row == T + 1 || row == T + H - 2);
            if (mouse && arrow) {
                expectOutcome({ListOutcome::Stay, listStep(n, V, view_, row == T + 1 ? 7 : 15, {}).view, 0},
                              "a click on an arrow");
            } else {
                expectOutcome({ListOutcome::Stay, view_, 0}, "a click beside the lines");
            }
            press(0, row, col);
            if (chance(0.8)) release(0, row, col); else expect_ = {};
        } else if (r < 90) {
            keyed(kr::extendedKey(uniform(97, 134)));  // Ctrl+Left and its kind have codes of digits
        } else {
            keyed(anyKey());
        }
        if (!predictable) expect_ = {};
    }

    // A key at a prompt: "^" ends, a key of the set acts, any other is ignored.
    void promptKey(const kr::Keystroke& k, const std::string& allowed, State here) {
        const std::string after = "key " + show(k) + " at the " + stateNames[static_cast<int>(here)] + " prompt";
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
            const bool faulty = std::any_of(q.begin(), q.begin() + static_cast<long>(std::min<size_t>(q.size(), 15)),
                                            [](int e) { return e != 0; });
            expect(after, {faulty ? State::Trap : State::Shown});
            pendingPrint_ = {true, console_->printed.size(), kr::printerState().column};
        }
        key(k);
    }

    void shown() {
        const int r = uniform(0, 999);
        if (r >= 380 && r < 640 && chance(0.4))
            for (int i = uniform(1, 3); i > 0; --i) fault(printerFault());
        kr::Keystroke k = r < 380 ? "1" : r < 640 ? "3" : r < 800 ? "5" : r < 820 ? "9" : r < 835 ? "^" : anyKey();
        promptKey(k, "1359", State::Shown);
    }

    void confirm() {
        const int r = uniform(0, 999);
        kr::Keystroke k = r < 480 ? "3" : r < 750 ? "1" : r < 770 ? "9" : r < 785 ? "^" : anyKey();
        promptKey(k, "139", State::Confirm);
    }

    void editing() {
        const int f = kr::ps().currentField;
        const int r = uniform(0, 999);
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
                                     kr::codeDown, kr::codeEnd, kr::codePgDn, kr::codeHome, kr::codeF9};
        if (fieldEntry_ && f != kr::fieldBankCode && chance(0.25)) {
            // Typed from the first character on, the text overwrites the field's text.
            const std::string old = kr::ps().fieldText[static_cast<size_t>(f)];
            const std::string typed = chance(0.0007) ? pasted() : plainText(static_cast<size_t>(uniform(1, 12)));
            forwards("typing into field " + std::to_string(f));
            expect_.textField = f;
            // An address field keeps no more than its width.
            const std::string kept = typed.substr(0, static_cast<size_t>(kr::ps().layout.length[static_cast<size_t>(f)]));
            expect_.text = kept.size() >= old.size() ? kept : kept + old.substr(kept.size());
            text(typed);
            byte(enders[uniform(0, 9)]);
            return;
        }
        editKeys(chance(0.5) ? 0 : uniform(1, 5));
        if (f == kr::fieldBankCode && chance(0.5)) {
            std::string digits;
            for (int i = uniform(0, 10); i > 0; --i) digits += static_cast<char>('0' + uniform(0, 9));
            text(digits);
        }
        if (r < 800) {
            static const int extEnders[] = {kr::scanDown, kr::scanDown, kr::scanEnd,
                                            kr::scanHome, kr::scanPgDn, kr::scanF9};
            forwards("leaving field " + std::to_string(f) + " forwards");
            if (r < 700) byte(enders[uniform(0, 9)]); else ext(extEnders[uniform(0, 5)]);
        } else if (r < 900) {
            expect("Up in field " + std::to_string(f), {State::Editing});
            expect_.field = f == kr::fieldName ? kr::fieldName : f - 1;
            if (chance(0.5)) ext(kr::scanUp); else byte(kr::codeUp);
        } else if (r < 915) {
            expectHandOver("Esc in field " + std::to_string(f));
            if (chance(0.5)) byte(kr::codeEsc); else ext(kr::scanShiftF9);
        } else {
            key(anyKey());
        }
    }

    uint64_t seed_;
    long steps_;
    std::mt19937_64 rng_;
    kr::test::TempDrive drive_;
    std::unique_ptr<FileModel> model_;
    int fd_ = -1;
    std::unique_ptr<kr::HeadlessConsole> console_;
    long step_ = 0;
    long runs_ = 0;
    bool stopping_ = false, firstPoll_ = true;
    bool startAway_ = false, exitFaultSeen_ = false;
    bool fieldEntry_ = false;
    int editedAtLastPoll_ = 0;
    EditorModel editor_;
    bool keyTaken_ = false;
    kr::Keystroke taken_;
    int editorFieldLastPoll_ = 0;
    State last_ = State::Other, previous_ = State::Other;
    kr::Keystroke lastKey_;  // the last key put in the script
    kr::FieldLayout layout_;
    int listEntries_ = 0;
    ListView view_;
    std::string bankCode_;
    Expectation expect_;
    struct PendingPrint {
        bool active = false;
        size_t from = 0;
        int column = 0;
    } pendingPrint_;
    std::deque<std::string> trail_;
};

void checkingTrap(int errorNumber) {
    if (activeDriver) activeDriver->trapped(errorNumber);
    kr::printerErrorTrap(errorNumber);
}

// A sanitizer that stops the run says which seed it was running.
uint64_t runningSeed = 0;
#if defined(__SANITIZE_ADDRESS__)
void sayTheSeed() {
    std::fprintf(stderr, "\nkreditor random run: seed %llu\n", static_cast<unsigned long long>(runningSeed));
}
#endif

struct Totals {
    std::array<long, static_cast<int>(State::Count)> polls{};
    std::map<std::string, long> events;
    long seeds = 0;
    std::vector<std::string> failures;
};

void runSeed(uint64_t seed, long steps, Totals& totals) {
    runningSeed = seed;
    Driver d(seed, steps);
    std::string failure = d.run();
    ++totals.seeds;
    for (size_t i = 0; i < totals.polls.size(); ++i) totals.polls[i] += d.polls[i];
    for (const auto& [what, n] : d.events) totals.events[what] += n;
    if (!failure.empty()) totals.failures.push_back(failure);
}

std::string summary(const Totals& t) {
    std::string s = std::to_string(t.seeds) + " seeds; polls:";
    for (size_t i = 0; i < t.polls.size(); ++i) s += std::string(" ") + stateNames[i] + " " + std::to_string(t.polls[i]);
    s += "; events:";
    for (const auto& [what, n] : t.events) s += " [" + what + " " + std::to_string(n) + "]";
    return s;
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

constexpr long StepsPerSeed = 1800;

// The seeds make test runs, each its own test so that they run side by side. Seed 3 pastes
// more than 32767 characters into a field: the editor's 16-bit text position must stop
// there without losing the text.
constexpr uint64_t defaultSeeds[] = {1, 2, 3, 4, 5, 6, 7, 9, 11};

// Each default seed leaves what it reached in a tally file in the working directory, for
// the summary over all of them (ctest runs the seeds first).
std::string tallyPath(uint64_t seed) { return "random-run-seed-" + std::to_string(seed) + ".tally"; }

void writeTally(uint64_t seed, const Totals& t) {
    std::ofstream out(tallyPath(seed), std::ios::trunc);
    for (size_t i = 0; i < t.polls.size(); ++i) out << t.polls[i] << " state " << stateNames[i] << "\n";
    for (const auto& [what, n] : t.events) out << n << " event " << what << "\n";
}

bool readTally(uint64_t seed, Totals& t) {
    std::ifstream in(tallyPath(seed));
    if (!in) return false;
    long n = 0;
    std::string kind, name;
    while (in >> n >> kind && std::getline(in >> std::ws, name)) {
        if (kind == "event") t.events[name] += n;
        for (size_t i = 0; kind == "state" && i < t.polls.size(); ++i)
            if (name == stateNames[i]) t.polls[i] += n;
    }
    ++t.seeds;
    return true;
}

// The input must have taken the program everywhere, or the checks proved little.
void expectEverythingReached(const Totals& totals) {
    for (int st = 0; st < static_cast<int>(State::Other); ++st)
        EXPECT_GT(totals.polls[static_cast<size_t>(st)], 0) << "never reached: " << stateNames[st];
    for (const char* event :
         {"list opened", "list scrolls", "more matches than the list holds", "chosen from the list", "shown", "printed",
          "edits followed", "stored", "stored past the end", "trap shown", "trap 53", "trap 75", "handed over",
          "ended by ^", "script ran out", "expectations met"})
        EXPECT_GT(totals.events.count(event) ? totals.events.at(event) : 0, 0) << "never happened: " << event;
}

void reportFailures(const Totals& totals) {
    std::printf("%s\n", summary(totals).c_str());
    for (const std::string& f : totals.failures) ADD_FAILURE() << f;
}

class RandomRunSeed : public ::testing::TestWithParam<uint64_t> {};

}  // namespace

TEST_P(RandomRunSeed, KeepsScreenStateAndFileSound) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(sayTheSeed);
#endif
    std::remove(tallyPath(GetParam()).c_str());
    Totals totals;
    runSeed(GetParam(), StepsPerSeed, totals);
    reportFailures(totals);
    writeTally(GetParam(), totals);
}

INSTANTIATE_TEST_SUITE_P(Default, RandomRunSeed, ::testing::ValuesIn(defaultSeeds),
                         [](const ::testing::TestParamInfo<uint64_t>& p) { return "seed" + std::to_string(p.param); });

TEST(RandomRun, DefaultSeedsTogetherReachEveryState) {
    Totals totals;
    for (uint64_t seed : defaultSeeds)
        if (!readTally(seed, totals)) ADD_FAILURE() << "no " << tallyPath(seed) << ": run the seeds first (ctest does)";
    if (totals.seeds == static_cast<long>(std::size(defaultSeeds))) expectEverythingReached(totals);
}

// make fuzz: fresh seeds for KREDITOR_FUZZ_SECONDS, or seed KREDITOR_FUZZ_SEED alone.
TEST(RandomRun, FreshSeeds) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(sayTheSeed);
#endif
    Totals totals;
    const char* oneSeed = env("KREDITOR_FUZZ_SEED");
    const char* seconds = env("KREDITOR_FUZZ_SECONDS");
    if (oneSeed) {
        runSeed(std::strtoull(oneSeed, nullptr, 10), StepsPerSeed, totals);
    } else if (seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(seconds));
        uint64_t seed = std::random_device{}() % 1000000000ull + 1000;
        std::printf("random run from seed %llu\n", static_cast<unsigned long long>(seed));
        while (std::chrono::steady_clock::now() < deadline) runSeed(seed++, StepsPerSeed, totals);
    } else {
        GTEST_SKIP() << "make fuzz runs fresh seeds";
    }
    reportFailures(totals);
    if (totals.seeds >= 4) expectEverythingReached(totals);
}
