// The random run's checks, made every time the program asks for input: the screen, the
// program state and the file against the model, key by key.
#include "random_run.h"

namespace randomrun {

// Returns the row as 80 characters; screen columns count from 1 and the string from 0, so column c
// is at index c - 1. That shift matters to callers: substr(1, 11) on row 2 covers columns 2 to 12.
std::string Driver::rowText(int row) const {
    std::string s(kr::Screen::Cols, ' ');
    for (int col = 1; col <= kr::Screen::Cols; ++col)
        s[static_cast<size_t>(col - 1)] = static_cast<char>(screen().charAt(row, col));
    return s;
}

// Decides the state from the screen and the program state together, and the order of the tests
// matters. A message on row 24 wins over an open list window or an active field, so a trap that
// shows while the list is open counts as Trap, not List. What fits no test is Other.
State Driver::classify() const {
    const kr::ProgramState& p = kr::ps();
    const std::string row24 = rowText(24);
    if (row24.find(printerMessage) != std::string::npos || row24.find("Fehler:") != std::string::npos)
        return State::Trap;
    if (row24.find(storedMessage) != std::string::npos) return State::Stored;
    if (p.windowDepth == 2) return State::List;
    const kr::Screen& s = screen();
    // Both prompts wait with a hidden cursor at row 24, column 70, so the menu text on that row
    // tells them apart.
    if (s.cursorRow() == 24 && s.cursorCol() == 70 && !s.cursorVisible()) {
        if (row24.find(firstMenu) != std::string::npos) return State::Shown;
        if (row24.find(secondMenu) != std::string::npos) return State::Confirm;
        return State::Other;
    }
    // The current field alone is not enough: the cursor must also stand on that field's row,
    // otherwise the state is Other.
    if (p.currentField == kr::fieldSearch && s.cursorRow() == 6) return State::Search;
    if (p.currentField >= kr::fieldName && p.currentField <= kr::fieldBank &&
        s.cursorRow() == p.layout.row[p.currentField])
        return State::Editing;
    return State::Other;
}

// Runs the checks in an order they depend on: the general screen checks, the state, the editor
// model, the model's new record, the file, then the state's own checks, which set view_ and
// bankCode_ for checkExpectation. New input is generated last, so it is chosen from a screen that
// has passed.
void Driver::poll() {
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
    // True only at the first poll in an address field that differs from the one edited at the last
    // poll; outside the address fields editedField is 0 and this is false.
    fieldEntry_ = editedField != 0 && editedField != editedAtLastPoll_;
    editedAtLastPoll_ = editedField;
    ++polls[static_cast<int>(st)];
    followTheEditor(st);
    // The stored message is the moment the model takes the new record.
    if (st == State::Stored && previous_ != State::Stored) stored();
    // This must come after stored(): the program has already written the record, so a comparison
    // with the model as it was before would report the new bytes as a difference.
    checkFile();
    checkState(st);
    // An expectation describes the state after the whole input, so it is judged only once the
    // script is used up. It is then cleared, because generate may set a new one or leave none.
    if (console_->script.empty()) {
        if (expect_.active) checkExpectation(st);
        expect_ = {};
        if (!stopping_) generate(st);
    }
    // The key that this poll hands to the program, if any.
    const auto& script = console_->script;
    // Looks at the front of the script without removing it. The key's effect shows at the next
    // poll, where followTheEditor applies taken_ to the model before comparing; an event of
    // another kind leaves the model alone.
    keyTaken_ = !script.empty() && script.front().kind == kr::HeadlessConsole::Event::Key;
    if (keyTaken_) taken_ = script.front().key;
}

// Applies the key handed over at the last poll to the model, then compares the text, the visible
// part of the field and the cursor. When the edit has ended or the field has changed, it drops the
// model and, if an editor field is active, starts afresh from what that field holds now.
void Driver::followTheEditor(State st) {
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
            // The text position shown in the field's first column. With length 20, textPos 25 and
            // cursorCol 21 this is 25 - 21 + 1 = 5, so the field must show characters 5 to 24 and
            // the cursor stands one column past its end.
            const long view = editor_.textPos - editor_.cursorCol + 1;
            const int row = p.layout.row[f], c0 = p.layout.column[f];
            for (int i = 0; i < editor_.length; ++i) {
                const long at = view + i;  // position in the text, from 1
                const bool inText = at >= 1 && at <= static_cast<long>(editor_.text.size());
                const auto want = static_cast<unsigned char>(inText ? editor_.text[static_cast<size_t>(at - 1)] : ' ');
                const int shows = screen().cell(row, c0 + i).ch;
                if (shows != want)
                    fail("field " + std::to_string(f) + " shows byte " + std::to_string(shows) + " in its column " +
                         std::to_string(i + 1) + " where its text has " + std::to_string(want) + " (textPos " +
                         std::to_string(editor_.textPos) + ", cursorCol " + std::to_string(editor_.cursorCol) +
                         ", length " + std::to_string(editor_.text.size()) + ")");
            }
        }
        const long col = p.layout.column[f] + editor_.cursorCol - 1;
        if (screen().cursorCol() != col)
            fail("the cursor stands in column " + std::to_string(screen().cursorCol()) + " of field " +
                 std::to_string(f) + ", the keys put it in " + std::to_string(col));
        // Returning here leaves editorFieldLastPoll_ as it is, which is right: it was set to this
        // same field when the model started.
        return;
    }
    // A field just entered (or entered again): the cursor is on its first character.
    editor_.active = false;
    // The test of ended catches an edit that finishes and begins again in the same field, for
    // example a search that leads straight back to the search field; the field number alone would
    // not show it.
    if (inEditor && f >= 1 && (ended || f != editorFieldLastPoll_)) {
        editor_.start(f, p.layout.length[f], p.fieldText[static_cast<size_t>(f)]);
        ++events["edits followed"];
    }
    editorFieldLastPoll_ = f;
}

// Checks what must hold in whatever state the program waits. The cursor comes first, then the
// state's ranges, the frame and banners, and last the error number and the text window.
void Driver::checkScreenAndState() {
    const kr::ProgramState& p = kr::ps();
    const kr::Screen& s = screen();
    if (!kr::Screen::validRow(s.cursorRow()) || !kr::Screen::validCol(s.cursorCol()))
        fail("the cursor is off the screen at " + std::to_string(s.cursorRow()) + "," + std::to_string(s.cursorCol()));
    if (p.currentField < -1 || p.currentField > 100) fail("the current field is " + std::to_string(p.currentField));
    if (!p.fieldText[0].empty()) fail("field text 0 was written");
    // Together with the test of field 0 this leaves fields 1, 2 and 22 to 29 as the ones that may
    // hold text. A write through a wrong index shows up here.
    for (int f = 3; f <= 100; ++f)
        if ((f < 22 || f > 29) && !p.fieldText[static_cast<size_t>(f)].empty())
            fail("field text " + std::to_string(f) + ", which no screen uses, was written");
    // layout_ was copied at the first poll, so a later change to a row, column or length is caught
    // even if the screen still looks right.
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
        // The number begins 7 characters after the start of the match, the length of "Fehler:",
        // and atoi skips blanks before it.
        int e = std::atoi(row24.c_str() + at + 7);
        if (!expectedError(e)) fail("the trap shows run-time error " + std::to_string(e));
        if (e == 53 || e == 75) exitFaultSeen_ = true;
    }
    if (s.windowTop() != 1 || s.windowBottom() != 25) fail("the text window is not rows 1 to 25");
}

// Compares the file with the model at each poll, so a stray write is reported at the next request
// for input, close to the step that caused it.
void Driver::checkFile() {
    if (fd_ < 0) fail("the creditor file cannot be opened");
    std::string d = model_->differences(fd_);
    if (!d.empty()) fail(d);
}

void Driver::checkState(State st) {
    kr::ProgramState& p = kr::ps();
    const kr::Screen& s = screen();
    switch (st) {
    case State::Search:
    case State::Editing: {
        const int f = p.currentField, col = p.layout.column[f], len = p.layout.length[f];
        // One column past the field's last is allowed, because the cursor waits there when the
        // field is full: a field of 8 columns starting at column 16 permits 16 to 24.
        if (s.cursorCol() < col || s.cursorCol() > col + len)
            fail("the cursor stands at column " + std::to_string(s.cursorCol()) + " outside field " +
                 std::to_string(f));
        if (st == State::Editing && previous_ != State::Editing) ++events["editing begun"];
        // Copied again at each poll in this field, so once the field is left it still holds the
        // text from before the zeros were added. checkExpectation works out the filled code from
        // it.
        if (st == State::Editing && f == kr::fieldBankCode) bankCode_ = p.fieldText[kr::fieldBankCode];
        break;
    }
    case State::List:
        if (previous_ != State::List) {
            ++events["list opened"];
            // checkList must run before readList, which relies on the listEntries_ it sets. The
            // entries are compared once, on opening; the window is read again at each poll.
            checkList();
        }
        view_ = readList();
        break;
    case State::Shown:
        if (previous_ != State::Shown) ++events["shown"];
        checkShown();
        // A print-out is compared only when the program is back at the shown record, since until
        // then part of it may still be unsent.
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

// Runs after checkState, whose view_ and bankCode_ it reads. Parts of the expectation left empty
// or zero are not checked, so an empty states list accepts whatever state was reached.
void Driver::checkExpectation(State st) {
    const Expectation& e = expect_;
    const kr::ProgramState& p = kr::ps();
    auto name = [](State s) { return std::string(stateNames[static_cast<int>(s)]); };
    // Being asked for input again is itself the failure here: after a hand-over or an end there
    // should be no further poll.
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
        fail("after " + e.after + " field " + std::to_string(e.textField) + " holds " + std::to_string(got.size()) +
             " characters \"" + got.substr(0, 60) + "\", expected " + std::to_string(e.text.size()) + " \"" +
             e.text.substr(0, 60) + "\"");
    }
    ++events["expectations met"];
    if (e.zeroFilled) {
        // The code is filled with zeros on the right to 8 characters: "123" becomes "12300000",
        // and an empty code becomes "00000000".
        std::string want = bankCode_.empty() ? "0" : bankCode_;
        want = (want + "00000000").substr(0, 8);
        if (p.fieldText[kr::fieldBankCode] != want)
            fail("the bank code \"" + bankCode_ + "\" became \"" + p.fieldText[kr::fieldBankCode] + "\", expected \"" +
                 want + "\"");
    }
}

// Matches byte for byte against the 40-byte name at offset 5, so case and leading blanks count and
// a search text over 40 bytes finds nothing. An empty search text matches all 400 records,
// including those past the file's end, which the model returns as zero bytes.
std::vector<std::string> Driver::listFor(const std::string& s) const {
    std::vector<std::string> found;
    for (long n = 1; n <= 400; ++n) {
        std::string name = model_->record(n).substr(5, 40);
        if (s.size() <= name.size() && name.compare(0, s.size(), s) == 0)
            found.push_back("(" + (std::to_string(n) + ")   ").substr(0, 5) + name);
    }
    return found;
}

void Driver::checkList() {
    const kr::ProgramState& p = kr::ps();
    const std::string& search = p.fieldText[kr::fieldSearch];
    const std::vector<std::string> want = listFor(search);
    if (want.empty()) fail("a list opened for \"" + search + "\", which no name begins with");
    for (size_t i = 0; i < want.size() && i < 199; ++i)
        if (p.selectionList[i + 1] != want[i])
            fail("list entry " + std::to_string(i + 1) + " is \"" + p.selectionList[i + 1] + "\", expected \"" +
                 want[i] + "\"");
    // Two rows go to the frame: 3 matches make a window 5 high and 10 make it 12. From 11 on the
    // height stays 12, with 10 lines visible and the rest reached by scrolling.
    const int height = want.size() >= 11 ? 12 : static_cast<int>(want.size()) + 2;
    if (p.windowLeft[1] != 30 || p.windowTop[1] != 7 || p.windowWidth[1] != 40 || p.windowHeight[1] != height)
        fail("the list window stands at " + std::to_string(p.windowLeft[1]) + "," + std::to_string(p.windowTop[1]) +
             " and is " + std::to_string(p.windowHeight[1]) + " high");
    // The list keeps at most 199 entries, so readList must number and scale against that count and
    // not against the full number of matches.
    listEntries_ = static_cast<int>(std::min<size_t>(want.size(), 199));
    if (listEntries_ >= 11) ++events["list scrolls"];
    if (want.size() > 199) ++events["more matches than the list holds"];
}

// Takes the first line's number from the window and rebuilds each visible line from the selection
// list, so text, colour and mark are checked cell by cell. Needs listEntries_ from checkList.
ListView Driver::readList() {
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
    // Checked before the loop because the entry number e, counted up from v.first, indexes
    // selectionList.
    if (v.first < 1 || v.first > n) fail("the list's first line shows entry " + std::to_string(v.first));
    for (int m = 1; m <= V; ++m) {
        const int e = v.first + m - 1;
        std::string line;
        if (e <= n) {
            char num[16];
            std::snprintf(num, sizeof num, "%3d = ", e);
            // The number takes 6 characters and the entry fills the other W - 8 of the W - 2
            // columns. At width 40 that is 32 characters: the 5 of the record number and 27 of the
            // name.
            line = num + p.selectionList[static_cast<size_t>(e)].substr(0, static_cast<size_t>(W - 8));
        }
        line.resize(static_cast<size_t>(W - 2), ' ');
        // The first cell decides whether the line is marked; the loop below then demands that
        // colour across the whole line, so a half-marked line fails.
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
        // The percentage is rounded first and the position after it, and both steps matter for the
        // row. With T = 7, H = 12 and entry 10 of 20, 50 percent of 7 is 3.5, which nearbyint
        // rounds to the even 4, so the thumb is on row 13 of rows 9 to 16.
        const double percent = std::nearbyint(100.0 * v.selected / n);
        const int thumb = T + 2 + static_cast<int>(std::nearbyint((H - 5) * percent / 100.0));
        for (int row = T + 2; row <= T + H - 3; ++row)
            if (s.cell(row, L + W).ch != (row == thumb ? 219 : 177))
                fail("the scroll bar is wrong at row " + std::to_string(row));
    }
    return v;
}

// Compares the record in the model with the field texts and then with the screen. Cells claimed by
// a field or a label are noted in used; the remaining form cells must be blank.
void Driver::checkShown() {
    const kr::ProgramState& p = kr::ps();
    const long n = kr::recordNumberOf(p.fieldText[kr::fieldSearch]);
    if (n < 1) fail("a record is shown for the search text \"" + p.fieldText[kr::fieldSearch] + "\"");
    const std::string r = model_->record(n);
    std::array<std::array<bool, 81>, 26> used{};
    for (const RecordField& f : recordFields) {
        std::string want = r.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
        // The creditor key is compared with its blanks and odd bytes intact, because it is carried
        // through to the file unchanged. It has no place on the form, so the loop skips its screen
        // check.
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
        {6, "EMPF\x8eNGER...:"}, {8, "STRASSE.....:"},  {10, "STADT.......:"}, {12, "KUNDENNUMMER:"},
        {14, "TELEFON.....:"},   {17, "KONTO.......:"}, {19, "BANKLEITZAHL:"}, {21, "BANK........:"},
    };
    for (const auto& [row, label] : labels)
        for (int i = 0; label[i]; ++i) {
            if (!(screen().cell(row, 2 + i) == kr::Cell{static_cast<uint8_t>(label[i]), FormAttr}))
                fail("the label on row " + std::to_string(row) + " is broken");
            used[static_cast<size_t>(row)][2 + static_cast<size_t>(i)] = true;
        }
    for (int col = 16; col <= 19; ++col) used[6][static_cast<size_t>(col)] = true;  // what the search field left
    // Only the trimmed text was claimed above, so the rest of a field must be blank in the form's
    // colour. A remnant of a longer text from another record is caught here.
    for (int row = 4; row <= 22; ++row)
        for (int col = 1; col <= kr::Screen::Cols; ++col)
            if (!used[static_cast<size_t>(row)][static_cast<size_t>(col)] &&
                !(screen().cell(row, col) == kr::Cell{32, FormAttr}))
                fail("the form holds a stray cell at " + std::to_string(row) + "," + std::to_string(col));
    if (n > model_->records()) ++events["shown past the end"];
    if (n > 1000000) ++events["shown far past the end"];
}

// Prints the same address again to a fresh console without faults and compares the bytes. The
// printer state and the current console are shared by the whole program, so both are switched for
// the reference and put back afterwards.
void Driver::checkPrint() {
    pendingPrint_.active = false;
    kr::HeadlessConsole reference;
    const kr::PrinterState after = kr::printerState();
    // The reference must start from the column the printer stood in when the real print-out began,
    // or the two outputs could differ for that reason alone.
    kr::printerState().column = pendingPrint_.column;
    kr::setConsole(&reference);
    kr::addressPrintout();
    // The run's own console must be current again before this method returns, because the
    // reference console is a local object and ends with it.
    kr::setConsole(console_.get());
    kr::printerState() = after;
    const std::string sent = console_->printed.substr(pendingPrint_.from);
    if (sent != reference.printed)
        fail("the print-out sent " + std::to_string(sent.size()) + " bytes, expected " +
             std::to_string(reference.printed.size()));
    ++events["printed"];
}

// Builds the record the program should have written from the field texts and hands it to the
// model. poll calls it once on entering the Stored state, just before the file is compared.
void Driver::stored() {
    const kr::ProgramState& p = kr::ps();
    const long n = kr::recordNumberOf(p.fieldText[kr::fieldSearch]);
    if (n < 1) fail("stored under the search text \"" + p.fieldText[kr::fieldSearch] + "\"");
    const std::string old = model_->record(n);
    // Starting from the old record keeps the bytes that no field covers: the last field ends at
    // 177 + 12 = 189, so bytes 189 to 257 must come through a store unchanged.
    std::string r = old;
    for (const RecordField& f : recordFields) {
        if (f.text == kr::fieldCreditorKey) continue;  // the creditor key is carried through as it was
        std::string text = p.fieldText[static_cast<size_t>(f.text)];
        std::string upper = text;
        kr::upperCaseText(upper);
        if (upper != text) fail("field " + std::to_string(f.text) + " was stored without upper-casing");
        // Cutting and padding to the exact width keeps the record at 258 bytes: a 4-character
        // account becomes those 4 and 8 blanks.
        r.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.width),
                  padded(text.substr(0, static_cast<size_t>(f.width)), static_cast<size_t>(f.width)));
    }
    if (p.fieldText[kr::fieldCreditorKey] != old.substr(0, 5)) fail("the creditor key changed");
    // Counted before the model takes the record, since store moves the expected end of the file
    // and the record would then no longer lie past it.
    if (n > model_->records()) ++events["stored past the end"];
    if (n > 1000000) ++events["stored far past the end"];
    model_->store(n, r);
    ++events["stored"];
}

}  // namespace randomrun
