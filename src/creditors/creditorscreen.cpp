#include "creditors/creditorscreen.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "creditors/creditorfile.h"
#include "creditors/printout.h"
#include "forms/editor.h"
#include "forms/fields.h"
#include "forms/fieldscreen.h"
#include "forms/keycode.h"
#include "forms/textutil.h"
#include "shell/colours.h"
#include "shell/screenlines.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "windows/selectionlist.h"

namespace kr {
namespace {

const char* const title = "K R E D I T O R - A D R E S S E N";
const char* const firstMenu =
    "1 = \x8e"
    "NDERN     3 = DRUCK     5 = ZUR\x9a"
    "CK     9 = ENDE";
const char* const secondMenu =
    "(1) = \x8e"
    "NDERN     (3) = SPEICHERN     (9) = ENDE";
const char* const storedMessage = "!! ADRESSE GESPEICHERT !!";
const char* const conflictMessage =
    "!! ADRESSE INZWISCHEN GE\x8e"
    "NDERT !!";

// Where the search text is typed: the name's place, beside its label.
constexpr int searchRow = 6, searchColumn = 16;

struct Label {
    int row;
    const char* text;
};
const Label labels[8] = {
    {6, "EMPF\x8eNGER...:"}, {8, "STRASSE.....:"},  {10, "STADT.......:"}, {12, "KUNDENNUMMER:"},
    {14, "TELEFON.....:"},   {17, "KONTO.......:"}, {19, "BANKLEITZAHL:"}, {21, "BANK........:"},
};

// The editor's variables, kept for as long as the screen runs.
struct EditState {
    int16_t fieldKind = 0, textPos = 0, cursorCol = 0, foreground = 0, background = 0, exitKey = 0;
};
EditState ed;

void edit() { editField(ed.fieldKind, ed.textPos, ed.cursorCol, ed.foreground, ed.background, ed.exitKey); }

void applyToField(int field, void (*utility)(std::string&)) {
    std::string text = ps().fieldText[field];
    utility(text);
    ps().fieldText[field] = text;
}

enum class Next { Search, Shown, Editing, Confirm, Stored };

// Reads record n and shows its eight fields, trimmed.
void showCreditor(long n) {
    ProgramState& p = ps();
    Screen& s = con().screen;
    readCreditor(n);
    // The name is written where the search text stood; a short name must not leave
    // the end of the search text or its overflow marker showing after it.
    s.setColours(TextColours);
    writeField(searchRow, searchColumn, std::string(p.layout.length[fieldSearch] + 1, ' '));
    for (int field = fieldName; field <= fieldBank; ++field) {
        applyToField(field, trimText);
        s.setColours(TextColours);
        writeField(p.layout.row[field], p.layout.column[field], p.fieldText[field]);
    }
}

// The frame, the title and the eight labels, the fields empty.
void drawForm() {
    Screen& s = con().screen;
    drawFrame();
    showTitleAndMenu(title, "");
    s.setColours(FrameColours);
    for (const Label& l : labels) {
        s.locate(l.row, 2);
        s.write(l.text, true);
    }
}

// Search: the user types the beginning of a name and picks the creditor.
Next search() {
    ProgramState& p = ps();
    p.fieldText[fieldSearch].clear();
    drawForm();
    p.currentField = fieldSearch;
    p.layout.row[fieldSearch] = searchRow;
    p.layout.column[fieldSearch] = searchColumn;
    ed.fieldKind = 0;
    ed.cursorCol = 1;
    ed.textPos = 1;
    edit();
    if (ed.exitKey == codeEsc) leaveToStartProgram();
    // Up in the search field steps before it: there is nothing there, so search again.
    if (p.currentField != fieldSearch) return Next::Search;
    if (p.fieldText[fieldSearch].empty()) return Next::Search;
    applyToField(fieldSearch, upperCaseText);
    buildSelectionList();
    long n = recordNumberOf(p.fieldText[fieldSearch]);
    if (n < 1) return Next::Search;
    showCreditor(n);
    return Next::Shown;
}

Next shown() {
    con().screen.setColours(TextColours);
    showMessage(firstMenu, messageRow);
    std::string key;
    askKey("1359", key);
    if (key == "9") leaveToStartProgram();
    if (key == "5") return Next::Search;
    if (key == "3") {
        addressPrintout();
        return Next::Shown;
    }
    return Next::Editing;
}

Next editing() {
    ProgramState& p = ps();
    for (p.currentField = fieldName; p.currentField <= fieldBank; ++p.currentField) {
        ed.cursorCol = 1;
        ed.textPos = 1;
        ed.fieldKind = 0;
        ed.foreground = TextColours.foreground;  // the text kept, not blanked
        ed.background = TextColours.background;
        edit();
        if (ed.exitKey == codeEsc) leaveToStartProgram();
        if (p.currentField == fieldBankCode) applyToField(fieldBankCode, zeroFillField);
        // Up on the name stays on the name.
        if (p.currentField == fieldName - 2) p.currentField = fieldName - 1;
    }
    return Next::Confirm;
}

Next confirm() {
    con().screen.setColours(TextColours);
    showMessage(secondMenu, messageRow);
    std::string key;
    askKey("139", key);
    for (int field = fieldName; field <= fieldBank; ++field) applyToField(field, upperCaseText);
    if (key == "9") leaveToStartProgram();
    if (key == "1") return Next::Editing;
    return Next::Stored;
}

// Stored, or, where another workstation changed a field that this user changed too,
// nothing stored: after a key the creditor is shown afresh as the file holds it now.
Next stored() {
    const long n = recordNumberOf(ps().fieldText[fieldSearch]);
    const bool done = storeCreditor(n);
    con().beep();
    con().screen.setColours(TextColours);
    showMessage(done ? storedMessage : conflictMessage, messageRow);
    con().readKey();  // any key, "^" included
    if (done) return Next::Search;
    drawForm();
    showCreditor(n);
    return Next::Shown;
}

}  // namespace

void creditorScreen() {
    ed = EditState{};
    Next next = Next::Search;
    for (;;) {
        switch (next) {
        case Next::Search: next = search(); break;
        case Next::Shown: next = shown(); break;
        case Next::Editing: next = editing(); break;
        case Next::Confirm: next = confirm(); break;
        case Next::Stored: next = stored(); break;
        }
    }
}

}  // namespace kr
