#include "windows/selectionlist.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "console/console.h"
#include "creditors/creditorfile.h"
#include "forms/fields.h"
#include "forms/keycode.h"
#include "mouse/mouse.h"
#include "platform/recordfile.h"
#include "shell/colours.h"
#include "shell/state.h"
#include "text/convert.h"
#include "text/cp437.h"
#include "windows/windowstack.h"

namespace kr {
namespace {

constexpr int ListEntries = 199;  // room in the selection list
constexpr int CreditorRecords = 400;
constexpr int ArrowRepeatMs = 66;  // a held arrow moves the mark about 15 times a second

// "(" and the record number, ")" and blanks to six characters, then the name.
std::string entryFor(long record, const std::string& name) {
    std::string number = std::to_string(record) + ")   ";
    return "(" + number.substr(0, 5) + name;
}

// The screen cells' attribute bytes of the window's colours.
constexpr uint8_t windowAttribute = Screen::attributeOf(WindowColours);
constexpr uint8_t selectedAttribute = Screen::attributeOf(SelectedColours);
constexpr uint8_t shadowAttribute = Screen::attributeOf(ShadowColours);

// The list's texts come from the file and may hold any byte, so they go on the
// screen cell by cell as characters, never through the console's control codes.
void put(int row, int col, uint8_t ch, uint8_t attr) {
    if (Screen::validRow(row) && Screen::validCol(col)) con().screen.setCell(row, col, Cell{ch, attr});
}

void putText(int row, int col, std::string_view text, uint8_t attr) {
    for (char b : text) put(row, col++, static_cast<uint8_t>(b), attr);
}

void shade(int row, int col) {
    if (!Screen::validRow(row) || !Screen::validCol(col)) return;
    Cell c = con().screen.cell(row, col);
    c.attr = shadowAttribute;
    con().screen.setCell(row, col, c);
}

struct ListWindow {
    int left, top, width, height;  // the frame's; width inside it
    int shownLines;                // entries the window shows at once
    int entries;
    int first = 1, selected = 1;  // the first entry shown, the selected one
};

void drawWindowFrame(const ListWindow& w) {
    const int right = w.left + w.width + 1;
    put(w.top, w.left, glyphDoubleTopLeft, windowAttribute);
    for (int c = w.left + 1; c < right; ++c) put(w.top, c, glyphDoubleHorizontal, windowAttribute);
    put(w.top, right, glyphDoubleTopRight, windowAttribute);
    for (int r = w.top + 1; r <= w.top + w.height - 2; ++r) {
        put(r, w.left, glyphDoubleVertical, windowAttribute);
        for (int c = w.left + 1; c < right; ++c) put(r, c, ' ', windowAttribute);
        put(r, right, glyphDoubleVertical, windowAttribute);
        shade(r, right + 1);
    }
    const int bottom = w.top + w.height - 1;
    put(bottom, w.left, glyphDoubleBottomLeft, windowAttribute);
    for (int c = w.left + 1; c < right; ++c) put(bottom, c, glyphDoubleHorizontal, windowAttribute);
    put(bottom, right, glyphDoubleBottomRight, windowAttribute);
    shade(bottom, right + 1);
    for (int c = w.left + 1; c <= right + 1; ++c) shade(w.top + w.height, c);

    put(w.top + 1, w.left + w.width, glyphArrowUp, windowAttribute);
    put(w.top + w.height - 2, w.left + w.width, glyphArrowDown, windowAttribute);
}

// The scroll bar and the visible lines: all that a move of the mark changes.
void drawLines(const ListWindow& w) {
    const ProgramState& p = ps();
    const int bar = w.left + w.width;
    for (int r = w.top + 2; r <= w.top + w.height - 3; ++r) put(r, bar, glyphShade, windowAttribute);
    // A window of one or two entries has no track to put a thumb on.
    if (w.height >= 5) {
        long percent = roundHalfEven(100.0 * w.selected / w.entries);
        long offset = roundHalfEven(static_cast<double>((w.height - 5) * percent) / 100.0);
        put(w.top + 2 + static_cast<int>(offset), bar, glyphBlock, windowAttribute);
    }
    for (int m = 1; m <= w.shownLines; ++m) {
        int e = w.first + m - 1;
        std::string line;
        if (e <= w.entries) {
            line = formatNumber("### = ", e) +
                   p.selectionList[e].substr(0, static_cast<size_t>(std::max(w.width - 8, 0)));
        }
        if (static_cast<int>(line.size()) < w.width - 2) line.resize(w.width - 2, ' ');
        putText(w.top + m, w.left + 1, line, e == w.selected ? selectedAttribute : windowAttribute);
    }
}

void storeChoice(const std::string& text) {
    ProgramState& p = ps();
    if (p.currentField >= 1 && p.currentField < static_cast<int>(p.fieldText.size()))
        p.fieldText[p.currentField] = text;
}

// Enter, or a click on a line: a blank line (e = 0) gives "0".
void acceptByKey(int e) {
    popWindow();
    if (e >= 1 && e <= ListEntries)
        storeChoice(ps().selectionList[e]);
    else
        storeChoice("0");
    con().screen.setColours(TextColours);
}

// A digit key or the right button: e = 0 closes without a choice.
void acceptDirectly(int e) {
    popWindow();
    if (e >= 1 && e <= ListEntries) storeChoice(ps().selectionList[e]);
    con().screen.setColours(TextColours);
}

// Home, and the arrows and page keys where the list has more entries than lines: moves
// the highlight, and the shown part with it. False where the key moves nothing.
bool moveHighlight(ListWindow& w, KeyCode code) {
    if (code == codeHome) {
        w.first = 1;
        w.selected = 1;
        return true;
    }
    if (w.shownLines == w.entries) {
        const int step = code == codeDown && w.selected < w.entries ? 1 : code == codeUp && w.selected > 1 ? -1 : 0;
        w.selected += step;
        return step != 0;
    }
    const int page = w.shownLines - 1;
    if (code == codePgDn && w.entries > w.first + w.shownLines - 1) {
        w.first += page;
        w.selected = std::min(w.selected + page, w.entries);
        return true;
    }
    if (code == codePgUp && w.first > 1) {
        w.first = std::max(w.first - page, 1);
        w.selected = std::max(w.selected - page, 1);
        return true;
    }
    if (code == codeDown && w.selected < w.entries) {
        if (w.selected - w.first + 1 == w.shownLines) ++w.first;
        ++w.selected;
        return true;
    }
    if (code == codeUp && w.selected > 1) {
        if (w.selected == w.first) --w.first;
        --w.selected;
        return true;
    }
    return false;
}

// One key code (a keystroke's, or an arrow's under the mouse); true when the window closed.
bool handleCode(ListWindow& w, KeyCode code, const Keystroke& k) {
    if (w.entries < 10 && code >= codeDigit1 && code <= codeDigit9) {
        int d = static_cast<int>(numberFromText(k));
        if (d <= w.entries) {
            acceptDirectly(d);
            return true;
        }
    }
    if (moveHighlight(w, code)) drawLines(w);
    if (code == codeEnter) {
        acceptByKey(w.selected);
        return true;
    }
    if (code == codeEsc) {
        popWindow();
        return true;
    }
    return false;
}

KeyCode listCode(const Keystroke& k) {
    if (k == "+") return codeDown;
    if (k == "-") return codeUp;
    return keyCode(k);
}

// The terminal reports the mouse while the window is open, and not after any way out of it.
struct MouseReportsWhileOpen {
    MouseReportsWhileOpen() { con().setMouseReporting(true); }
    ~MouseReportsWhileOpen() { con().setMouseReporting(false); }
};

int digitAt(int row, int col) {
    int ch = con().screen.charAt(row, col);
    return ch >= '0' && ch <= '9' ? ch - '0' : 0;
}

}  // namespace

void buildSelectionList() {
    ProgramState& p = ps();
    if (p.currentField != fieldSearch) return;
    const std::string search = p.fieldText[fieldSearch];

    RecordFile& creditors = creditorFile();
    // Records past the end of the file are all zero bytes, whose name matches no search.
    std::string records;
    readLeadingRecords(creditors, CreditorRecords, records);
    int n = 0;
    for (long record = 1; record <= static_cast<long>(records.size()) / CreditorRecord::Length; ++record) {
        creditors.buffer = records.substr(static_cast<size_t>(record - 1) * CreditorRecord::Length,
                                          CreditorRecord::Length);
        std::string name = fieldOf(creditors, 2);
        if (search.size() > name.size() || name.compare(0, search.size(), search) != 0) continue;
        // The list holds 199 entries: further matches are left out.
        if (n < ListEntries) p.selectionList[++n] = entryFor(record, name);
    }

    int d = p.windowDepth;
    p.windowLeft[d] = 30;
    p.windowTop[d] = 7;
    p.windowWidth[d] = 40;
    p.windowHeight[d] = 12;
    if (n < 11) p.windowHeight[d] = static_cast<int16_t>(n + 2);
    if (n == 0) return;
    showSelectionList(static_cast<int16_t>(n));
}

void showSelectionList(int16_t count) {
    if (count < 1) return;  // nothing to choose from
    ProgramState& p = ps();
    Screen& screen = con().screen;

    mouseReset();
    const int d = p.windowDepth;
    ListWindow w{p.windowLeft[d],   p.windowTop[d],        p.windowWidth[d],
                 p.windowHeight[d], p.windowHeight[d] - 2, std::min<int>(count, ListEntries)};
    pushWindow();
    drawWindowFrame(w);
    drawLines(w);
    const MouseReportsWhileOpen reports;

    for (;;) {
        mouseShow();
        screen.locate(22, 70);
        screen.setCursorVisible(false);

        Keystroke k = con().pollKey();
        if (!k.empty()) {
            mouseHide();
            if (handleCode(w, listCode(k), k)) return;
            continue;
        }

        bool onArrow = false;
        if (p.mousePresent == 1) {
            int16_t y = 0, x = 0, left = 0, right = 0;
            mouseStatus(y, x, left, right);
            const int bar = w.left + w.width;
            if (left && y == w.top + 1 && x == bar) {
                onArrow = true;
                handleCode(w, codeUp, {});
            } else if (left && y == w.top + w.height - 2 && x == bar) {
                onArrow = true;
                handleCode(w, codeDown, {});
            } else if (left && y > w.top && y < w.top + w.height - 1 && x > w.left && x < w.left + w.width - 3) {
                int e = 100 * digitAt(y, w.left + 1) + 10 * digitAt(y, w.left + 2) + digitAt(y, w.left + 3);
                mouseHide();
                acceptByKey(e);
                return;
            } else {
                int16_t button = 1, row = 0, col = 0, presses = 0;
                mousePressInfo(button, row, col, presses);
                if (presses == 1) {
                    mouseHide();
                    acceptDirectly(w.selected);
                    return;
                }
            }
        }
        // Nothing to do: sleep until input comes, or, while an arrow is held,
        // until it is time to move the mark again.
        con().idle(onArrow ? ArrowRepeatMs : -1);
    }
}

}  // namespace kr
