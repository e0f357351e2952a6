/*
 * Puts text into screen cells in the colours set beforehand, cut at the right edge, and pads a
 * field's text with zeros to eight characters before showing it.
 */
#include "forms/fieldscreen.h"

#include <algorithm>

#include "console/console.h"
#include "platform/errors.h"
#include "shell/colours.h"
#include "shell/state.h"

namespace kr {

std::string zeroFilled(std::string text) {
    if (text.empty()) text = "0";
    // Zeros go on the right and longer text is cut: "123" becomes "12300000".
    return (text + "00000000").substr(0, 8);
}

void zeroFillField(std::string& text) {
    // The caller's text is already changed when a bad field number raises the error below.
    text = zeroFilled(text);

    ProgramState& s = ps();
    int field = s.currentField;
    if (field < 1 || field > 100) {
        raiseError(ErrIllegalCall);
        return;
    }
    Screen& screen = con().screen;
    screen.setColours(TextColours);
    writeField(s.layout.row[field], s.layout.column[field], text);
    screen.write("", true);
}

void writeField(int row, int col, std::string_view text) {
    Screen& screen = con().screen;
    if (!Screen::validRow(row) || !Screen::validCol(col)) {
        raiseError(ErrIllegalCall);
        return;
    }
    // From column 78 only 3 characters fit; the rest is dropped, not wrapped.
    int fits = std::min<int>(static_cast<int>(text.size()), Screen::Cols - col + 1);
    uint8_t attr = screen.attribute();
    for (int i = 0; i < fits; ++i) screen.setCell(row, col + i, Cell{static_cast<uint8_t>(text[i]), attr});
    int end = col + fits;
    if (end <= Screen::Cols) {
        // An empty text draws nothing and just leaves the cursor at col.
        screen.locate(row, end);
    } else {
        // The last cell is column 80: leave the wrap pending as writing would, by
        // writing a plain blank there through the screen and putting the byte back.
        Cell last = screen.cell(row, Screen::Cols);
        screen.locate(row, Screen::Cols);
        screen.write(" ");
        screen.setCell(row, Screen::Cols, last);
    }
}

}  // namespace kr
