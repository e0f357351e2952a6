#include "forms/textutil.h"

#include <algorithm>

#include "console/console.h"
#include "console/errors.h"
#include "shell/colours.h"
#include "shell/state.h"

namespace kr {
namespace {

bool isBlankish(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

void trimText(std::string& text) {
    auto first = std::find_if_not(text.begin(), text.end(), isBlankish);
    if (first == text.end()) {
        text.clear();
        return;
    }
    auto last = std::find_if_not(text.rbegin(), text.rend(), isBlankish).base();
    text = std::string(first, last);
}

void upperCaseText(std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
        case 148: out += static_cast<char>(153); break;  // ö -> Ö
        case 132: out += static_cast<char>(142); break;  // ä -> Ä
        case 129: out += static_cast<char>(154); break;  // ü -> Ü
        case 225: out += "SS"; break;                    // ß has no capital of its own
        default:
            out += (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
            break;
        }
    }
    text = std::move(out);
}

void zeroFillField(std::string& text) {
    if (text.empty()) text = "0";
    text = (text + "00000000").substr(0, 8);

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
    int fits = std::min<int>(static_cast<int>(text.size()), Screen::Cols - col + 1);
    uint8_t attr = screen.attribute();
    for (int i = 0; i < fits; ++i)
        screen.setCell(row, col + i, Cell{static_cast<uint8_t>(text[i]), attr});
    int end = col + fits;
    if (end <= Screen::Cols) {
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
