#pragma once
// What a change of the screen cost: the bytes the program sent for it, beside the
// least a renderer could have sent for the same change (see leastBytes). The bench
// reports these figures; the byte tests hold the program to them.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vterminal.h"

namespace e2e {

inline constexpr int kScreenRows = 25, kScreenCols = 80;

struct Style {
    int fgKind = 0, fg = 0, bgKind = 0, bg = 0;  // kind 0 default, 1 palette index, 2 RGB
    bool bold = false, blink = false, reverse = false, underline = false;
    bool operator==(const Style&) const = default;
};

struct CellState {
    std::string text = " ";
    Style style;
    bool operator==(const CellState&) const = default;
};

struct Snapshot {
    std::vector<CellState> cells = std::vector<CellState>(static_cast<size_t>(kScreenRows) * kScreenCols);
    int row = 1, col = 1;  // the cursor
    bool cursorVisible = true;
    Style pen;
    const CellState& at(int r, int c) const {
        return cells[static_cast<size_t>(r - 1) * kScreenCols + static_cast<size_t>(c - 1)];
    }
};

// A second emulator, fed the same bytes as the terminal's. It gives what the terminal
// does not: the pen (the colours the next glyph would get), which cells a stretch of
// output wrote, and snapshots of the whole screen to compare.
class Replica {
public:
    Replica();
    ~Replica();
    Replica(const Replica&) = delete;
    Replica& operator=(const Replica&) = delete;

    // Feeds what the program wrote since the last call.
    void sync(const Terminal& t);
    Snapshot snapshot() const;
    // The cells (row * 80 + col, from 0) that output wrote or erased since the last call.
    std::set<int> takeWritten();

    // For the emulator's callbacks.
    void noteWritten(int startRow, int endRow, int startCol, int endCol);
    void noteCursorVisible(bool visible) { cursorVisible_ = visible; }

private:
    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    VTermScreen* screen_ = nullptr;
    size_t fed_ = 0;
    bool cursorVisible_ = true;
    std::set<int> written_;
};

struct Least {
    size_t bytes = 0;
    int cells = 0;  // cells that look different
};

// The least bytes that turn the screen before into the screen after.
Least leastBytes(const Snapshot& before, const Snapshot& after);

// The bytes as text: ESC as \e, other control and non-ASCII bytes as \xNN.
std::string escaped(std::string_view bytes);

// One change of the screen as the program made it.
struct ScreenChange {
    bool ok = false;   // the change came about
    std::string sent;  // every byte the program sent for it
    Least least;
    std::set<int> written;  // the cells the bytes wrote or erased
    Snapshot before, after;
    // measured / least
    double ratio() const {
        return least.bytes ? static_cast<double>(sent.size()) / static_cast<double>(least.bytes) : 0;
    }
    // The rows, from 1, of the cells written.
    std::set<int> writtenRows() const;
};

// Does action, waits until done holds (what names it in the failure), lets the output
// settle for settleMs and takes what changed.
ScreenChange measureChange(Terminal& t, Replica& rep, const std::function<void()>& action,
                           const std::function<bool()>& done, const std::string& what, int settleMs = 100);

// --- what kreditor is held to -------------------------------------------------------------

// One character typed into a field: what a well-made ncurses form sends for it.
inline constexpr size_t kTypedCharacterMost = 34;
// Every other change of the screen, against the least a renderer could send for it. The
// least leaves out the mode switches (mouse reporting on and off, the cursor's blink) and
// the colours ncurses sets again after each refresh, which weigh on a small change; a
// needless rewrite of what did not change costs many times the least.
inline constexpr double kChangeRatioMost = 2.5;

// The list window's place on the screen (left, top, width and height of its frame).
struct ListPlace {
    int left = 30, top = 7, width = 40, height = 12;
};
// Of a highlight move in the list: the lines inside the window whose text or colours
// changed, and the cells written outside them and outside the scroll bar.
struct HighlightMove {
    std::set<int> changedLines;
    int strays = 0;
};
HighlightMove highlightMove(const ScreenChange& c, ListPlace list = {});

}  // namespace e2e
