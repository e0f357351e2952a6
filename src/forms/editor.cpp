#include "forms/editor.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "forms/fields.h"
#include "forms/fieldscreen.h"
#include "forms/keycode.h"
#include "forms/textutil.h"
#include "platform/errors.h"
#include "shell/colours.h"
#include "shell/state.h"

namespace kr {
namespace {

// Fixed settings of the editor.
constexpr int16_t refreshCursorStart = 0;  // first scan line while the character under the cursor is rewritten

// The field being edited and the caller's variables that describe the edit.
struct Edit {
    int16_t& textPos;
    int16_t& cursorCol;
    int16_t& foreground;
    int16_t& background;
    int row, col, len;
    std::string& text;
    // An address field holds no more than its record field's width, which is the
    // field's length on the screen: what is typed is what is stored. The search
    // field's text may run past it and scrolls.
    bool bounded;
};

// At most n characters of t from position pos (from 1); nothing outside the text.
std::string piece(const std::string& t, int pos, int n) {
    if (pos < 1 || n <= 0 || pos > static_cast<int>(t.size())) return {};
    return t.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(n));
}

// The characters of t from position pos on.
std::string tail(const std::string& t, int pos) {
    if (pos < 1 || pos > static_cast<int>(t.size())) return {};
    return t.substr(static_cast<size_t>(pos - 1));
}

std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

int textLength(const Edit& e) { return static_cast<int>(e.text.size()); }

// An address field whose text fills its record field as the store writes it (ß as SS).
bool full(const Edit& e) { return e.bounded && upperCasedLength(e.text) >= e.len; }
int viewStart(const Edit& e) { return e.textPos - e.cursorCol + 1; }
int cursorColumn(const Edit& e) { return e.col + e.cursorCol - 1; }

Screen& screen() { return con().screen; }

// Blanks the field with the cursor off, ready for its text to be written over it.
void blankField(const Edit& e) {
    screen().locate(e.row, e.col);
    screen().setCursorVisible(false);
    writeField(e.row, e.col, blanks(e.len));
}

// Rewrites the character under the cursor with the cursor shown as a full block.
void refresh(const Edit& e) {
    int x = cursorColumn(e);
    screen().locate(e.row, x);
    screen().setCursorVisible(true);
    screen().setCursorShape(refreshCursorStart, 12);
    writeField(e.row, x, piece(e.text, e.textPos, 1));
    screen().locate(e.row, x);
}

void redraw(const Edit& e) {
    screen().setColours(e.foreground, e.background);
    blankField(e);
    writeField(e.row, e.col, piece(e.text, 1, e.len));
}

// The cell right of the field turns black when the text is longer than the field.
void updateMarker(const Edit& e) {
    if (textLength(e) > e.len) {
        screen().setColours(MarkerColours);
        writeField(e.row, e.col + e.len, ">");
        screen().setColours(e.foreground, e.background);
    } else {
        writeField(e.row, e.col + e.len, " ");
    }
}

// The cursor has reached the column right of the field: the view follows it.
void scroll(const Edit& e) {
    screen().locate(e.row, e.col);
    writeField(e.row, e.col, piece(e.text, viewStart(e), e.len));
    if (e.textPos > textLength(e)) {
        writeField(e.row, e.col + e.len, " ");
        screen().locate(e.row, e.col + e.len);
    }
}

Keystroke waitForKey(const Edit& e) {
    for (;;) {
        screen().locate(e.row, cursorColumn(e));
        screen().setCursorVisible(true);
        screen().setCursorShape(8, 9);
        Keystroke k = con().pollKey();
        if (!k.empty()) return k;
        con().idle(-1);
    }
}

// A key that cannot act says so: the bell, and nothing changes.
void refuse() { con().beep(); }

void typeKey(Edit& e, const Keystroke& k) {
    // An extended key is no character: its 0 and scan code never enter a text.
    if (k.size() != 1 || (e.bounded && e.textPos > e.len)) return refuse();
    // The cursor's place is a 16-bit number: a text typed that long takes no more.
    if (e.textPos >= INT16_MAX) return;
    std::string typed = piece(e.text, 1, e.textPos - 1) + k + tail(e.text, e.textPos + 1);
    // An address field takes no character that the store could not keep, ß as SS (a
    // text from the file that holds ß may still be typed over, not made longer).
    const int stored = upperCasedLength(typed);
    if (e.bounded && stored > e.len && stored > upperCasedLength(e.text)) return refuse();
    e.text = std::move(typed);
    ++e.textPos;
    e.cursorCol = static_cast<int16_t>(std::min(e.cursorCol + 1, e.len + 1));
    if (e.cursorCol == e.len + 1) {
        scroll(e);
        return;
    }
    writeField(e.row, cursorColumn(e) - 1, k);
    refresh(e);
}

void backspace(Edit& e) {
    if (e.text.empty()) return;
    if (e.cursorCol == 1) {
        // In the first column the character under the cursor goes, and a scrolled
        // view moves one character left.
        if (e.textPos > textLength(e)) e.textPos = static_cast<int16_t>(textLength(e));
        if (e.textPos >= 1) e.text.erase(static_cast<size_t>(e.textPos - 1), 1);
        e.textPos = static_cast<int16_t>(std::max(e.textPos - 1, 1));
    } else {
        int left = e.textPos - 1;
        if (left >= 1 && left <= textLength(e)) e.text.erase(static_cast<size_t>(left - 1), 1);
        --e.cursorCol;
        e.textPos = static_cast<int16_t>(std::max(e.textPos - 1, 1));
    }
    blankField(e);
    writeField(e.row, e.col, piece(e.text, viewStart(e), e.len));
    updateMarker(e);
    refresh(e);
}

void moveLeft(Edit& e) {
    if (e.textPos <= 1) return;
    --e.textPos;
    if (e.cursorCol > 1) {
        --e.cursorCol;
        refresh(e);
        return;
    }
    screen().locate(e.row, e.col);
    screen().setCursorVisible(false);
    writeField(e.row, e.col, piece(e.text, e.textPos, e.len));
    updateMarker(e);
    refresh(e);
}

void moveRight(Edit& e) {
    if (e.textPos > e.len || e.textPos > textLength(e)) return;
    ++e.textPos;
    e.cursorCol = static_cast<int16_t>(std::min(e.cursorCol + 1, e.len + 1));
    if (e.cursorCol == e.len + 1)
        scroll(e);
    else
        refresh(e);
}

// Opens a blank at the cursor; the text is cut to the field's length. Beyond the
// field's length (the text was typed past its end) there is nothing to push, and
// cutting there would lose the text after the cursor: Ins does nothing.
void insertBlank(Edit& e) {
    // A full address field would lose its last character, wherever the cursor stands.
    if (full(e)) return refuse();
    if (e.textPos > textLength(e) || e.textPos > e.len) return;
    e.text = piece(e.text, 1, e.textPos - 1) + " " + piece(e.text, e.textPos, e.len - e.textPos);
    // The rest of the field is rewritten to its end, so that a scrolled view shows
    // no characters the cut has taken out of the text.
    int x = cursorColumn(e);
    int room = e.len - e.cursorCol + 1;
    std::string shown = piece(e.text, e.textPos, room);
    shown.resize(static_cast<size_t>(std::max(room, 0)), ' ');
    writeField(e.row, x, shown);
    screen().locate(e.row, x);
}

void clearField(Edit& e) {
    blankField(e);
    e.text.clear();
    e.textPos = 1;
    e.cursorCol = 1;
    redraw(e);
    refresh(e);
}

}  // namespace

void editField(int16_t& /*fieldKind: plain text only*/, int16_t& textPos, int16_t& cursorCol, int16_t& foreground,
               int16_t& background, int16_t& exitKey) {
    ProgramState& state = ps();
    const int field = state.currentField;
    if (field < 1 || field > 100) {
        raiseError(ErrIllegalCall);
        return;
    }
    Edit e{textPos,
           cursorCol,
           foreground,
           background,
           state.layout.row[field],
           state.layout.column[field],
           state.layout.length[field],
           state.fieldText[field],
           field >= fieldName && field <= fieldBank};

    const bool blankStart = foreground == 0;
    if (blankStart) {
        foreground = TextColours.foreground;
        background = TextColours.background;
        screen().setColours(TextColours);
        blankField(e);
        e.text.clear();
    } else {
        redraw(e);
        refresh(e);
    }

    for (;;) {
        Keystroke k = waitForKey(e);
        exitKey = keyCode(k);
        int code = exitKey;
        if (code == codeF9) break;
        if (code >= codeFirstTyped) {
            typeKey(e, k);
            continue;
        }
        if (code == codeHome || code == codePgDn || code == codeEsc) break;
        if (code == codeUp && state.currentField >= 1) {
            state.currentField = static_cast<int16_t>(state.currentField - 2);
            break;
        }
        if (code == codeDel) {
            exitKey = codeBackspace;
            code = codeBackspace;
        }
        if (code == codeEnter || code == codeEnd || code == codeDown) break;
        switch (code) {
        case codeBackspace: backspace(e); break;
        case codeLeft: moveLeft(e); break;
        case codeRight: moveRight(e); break;
        case codeIns: insertBlank(e); break;
        case codeClear: clearField(e); break;
        default: refuse(); break;
        }
    }
    if (blankStart) foreground = 0;
}

}  // namespace kr
