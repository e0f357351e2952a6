#pragma once
// The random run in three parts: the model of what the program must do with the file,
// the list and the editor (random_run_model.cpp); the driver that starts the program and
// picks its input (random_run_driver.cpp); the checks made every time the program asks for
// input (random_run_checks.cpp). random_run_test.cpp runs the seeds.
#include <fcntl.h>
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

#include "console/headless.h"
#include "console/printer.h"
#include "creditors/creditorfile.h"
#include "creditors/printout.h"
#include "forms/fields.h"
#include "forms/keycode.h"
#include "forms/textutil.h"
#include "platform/errors.h"
#include "platform/recordfile.h"
#include "shell/errortrap.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "support.h"

namespace randomrun {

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

inline const std::string firstMenu =
    "1 = \x8e"
    "NDERN     3 = DRUCK     5 = ZUR\x9a"
    "CK     9 = ENDE";
inline const std::string secondMenu =
    "(1) = \x8e"
    "NDERN     (3) = SPEICHERN     (9) = ENDE";
inline const std::string storedMessage = "!! ADRESSE GESPEICHERT !!";
inline const std::string printerMessage = "DRUCKER NICHT BETRIEBSBEREIT";
inline const std::string bufferMessage = "Fenster-Pufferspeicher zu klein";

inline std::string padded(std::string s, size_t width) {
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
            it->second.copy(out.data() + (from - at), static_cast<size_t>(to - from),
                            static_cast<size_t>(from - start));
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
std::string creditorFileFor(std::mt19937_64& rng, bool longFile);

// ---- the run ----

enum class State { Search, List, Shown, Editing, Confirm, Stored, Trap, Other, Count };
const char* const stateNames[] = {"search", "list", "shown", "editing", "confirm", "stored", "trap", "other"};

struct Failure {
    std::string what;
};

class Driver;
extern Driver* activeDriver;
void checkingTrap(int errorNumber);

// Scan codes of the extended keys the program knows, and some it does not.
inline const std::vector<int> scanCodes = {
    0,   15,  16,  17,  30,  44,  50,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  71,  72,  73,
    75,  77,  79,  80,  81,  82,  83,  84,  85,  88,  91,  92,  93,  94,  95,  96,  97,  98,  100, 103,
    104, 110, 113, 114, 115, 116, 117, 118, 119, 120, 122, 125, 128, 131, 132, 133, 134, 140, 200, 255,
};

// The code the program acts on for a keystroke: its byte, or its scan code - 65.
inline int codeOf(const kr::Keystroke& k) {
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

ListOutcome listStep(int n, int visible, ListView v, int code, const kr::Keystroke& k);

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
    // The places a text takes when stored: ß (225) is stored as SS.
    static long stored(const std::string& t) {
        return static_cast<long>(t.size()) + std::count(t.begin(), t.end(), static_cast<char>(225));
    }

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
            const std::string typed = text.substr(0, static_cast<size_t>(textPos - 1)) + k +
                                      (textPos < size ? text.substr(static_cast<size_t>(textPos)) : std::string());
            // Nor one that would make the stored text longer than the field.
            if (bounded() && stored(typed) > length && stored(typed) > stored(text)) return true;
            text = typed;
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
        } else if (code == kr::codeIns && textPos <= size && textPos <= length &&
                   !(bounded() && stored(text) >= length)) {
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
    std::vector<ListView> views;        // List: the mark stands so
    std::optional<std::string> field1;  // Shown: the search field holds this
    bool zeroFilled = false;            // the bank code was left forwards
    int textField = 0;                  // this field then holds text
    std::string text;
};

class Driver {
public:
    Driver(uint64_t seed, long steps);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Runs the seed to its end; empty when nothing went wrong.
    std::string run();

    std::array<long, static_cast<int>(State::Count)> polls{};
    std::map<std::string, long> events;

    void trapped(int errorNumber);

private:
    // The printer's faults, and those of a way out that this run has made to fail.
    bool expectedError(int e) const;
    fs::path startExe() const { return drive_.root() / "glb" / "start.exe"; }
    fs::path startAwayPath() const { return drive_.root() / "glb" / "start.away"; }
    // The bookkeeping's menu program is gone, or the hand-over to it fails, until cured.
    void breakTheWayOut();
    void cureTheWayOut();
    bool wayOutBroken() const { return startAway_ || console_->handOverError != 0; }

    [[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

    std::string report(const std::string& what) const;

    // One program run, from start-up to its end, a run-out script, or a failure.
    void runProgramOnce();

    // ---- what the screen shows ----

    kr::Screen& screen() const { return console_->screen; }

    std::string rowText(int row) const;

    State classify() const;

    bool buttonHeld() const { return console_->mouse.left || console_->mouse.right; }

    // ---- the checks made every time the program asks for input ----

    void poll();

    // The search field and the address fields, key by key against the model of the editor.
    void followTheEditor(State st);

    void checkScreenAndState();

    void checkFile();

    void checkState(State st);

    void checkExpectation(State st);

    // The entries that a search for s finds, in the order of the file.
    std::vector<std::string> listFor(const std::string& s) const;

    // The list offers every record of 1 to 400 whose name begins with the search text.
    void checkList();

    int listVisible() const { return kr::ps().windowHeight[1] - 2; }

    // Reads the mark and the first line off the window, and checks every line and the thumb.
    ListView readList();

    // The shown fields are the trimmed fields of the record, on screen byte for byte,
    // on the form with nothing else on it.
    void checkShown();

    // A print-out sends the same bytes whatever faults interrupted it.
    void checkPrint();

    // The stored message: the record the screen stored is what the model expects from now on.
    void stored();

    // ---- the input ----

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int uniform(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }

    void note(const std::string& what);

    static std::string show(const kr::Keystroke& k);

    void key(const kr::Keystroke& k);
    void byte(int b) { key(kr::Keystroke(1, static_cast<char>(b))); }
    void ext(int scanCode) { key(kr::extendedKey(scanCode)); }
    void text(const std::string& s);
    void press(int button, int row, int col);
    void release(int button, int row, int col);
    void ticks(int n);
    void fault(int e);

    kr::Keystroke anyKey();

    char letter();

    // Mostly on the screen; now and then beyond it, as a terminal larger than 80 x 25 reports.
    int mouseRow() { return chance(0.9) ? uniform(1, 25) : uniform(0, 60); }
    int mouseCol() { return chance(0.9) ? uniform(1, 80) : uniform(0, 200); }

    std::string plainText(size_t n);
    // A text pasted into the terminal arrives as one keystroke per character: more of
    // them than a 16-bit position counts.
    std::string pasted() { return plainText(static_cast<size_t>(uniform(32768, 32800))); }

    int printerFault();

    // Something unrelated to the state: any key, the mouse anywhere, a tick, a printer fault.
    void noise();

    // Sets what the input about to be given must lead to.
    void expect(std::string after, std::vector<State> states);
    void expectHandOver(std::string after);
    void expectEnd(std::string after);
    // A search for s (the search field's text as Enter ends it): a list, a record, or a new search.
    void expectSearch(const std::string& typed);
    void expectRecordOf(const std::string& field1, const std::string& after);

    void generate(State st);

    // The search field: mostly the beginning of a name that is there.
    void search(bool predictable);

    std::string namePrefix();

    // Keys that change a field's text and never end the edit.
    void editKeys(int count);

    // The list window: keys and clicks, each with where the mark must go.
    void list(bool predictable);

    // A key at a prompt: "^" ends, a key of the set acts, any other is ignored.
    void promptKey(const kr::Keystroke& k, const std::string& allowed, State here);

    void shown();

    void confirm();

    void editing();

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

}  // namespace randomrun
