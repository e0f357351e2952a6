/*
 * Draws the fixed parts of the 80-column screen and the texts on its title and message rows, and
 * waits for menu keys. All of it works on the one console that con() returns.
 */
#include "shell/screenlines.h"

#include "console/console.h"
#include "shell/colours.h"
#include "shell/state.h"
#include "text/convert.h"
#include "text/cp437.h"

namespace kr {

void drawFrame() {
    Screen& s = con().screen;
    ProgramState& p = ps();
    p.doubleLine = std::string(80, static_cast<char>(glyphDoubleHorizontal));
    s.setColours(FrameColours);
    s.locate(1, 1);
    s.write(p.doubleLine);
    s.locate(2, 1);
    s.write(std::string(80, ' '));
    s.locate(3, 1);
    s.write(p.doubleLine);
    s.locate(23, 1);
    s.write(p.doubleLine);
    s.locate(messageRow, 1);
    s.write(std::string(80, ' '));
    // The window confines clear() to rows 4 to 22; without it the lines just drawn would go too.
    s.setTextWindow(4, 22);
    s.clear();
    s.resetTextWindow();
    s.locate(25, 1);
    s.write(p.doubleLine);
    s.setColours(WindowColours);
    s.locate(2, 2);
    s.write(" *** D W K ", true);
    s.locate(2, 69);
    s.write(" D W K *** ", true);
}

// Length 10 gives column 35; 11 gives 34.5, rounded to the even 34.
int centredColumn(int length) { return static_cast<int>(roundHalfEven(40.0 - length / 2.0)); }

void showMessage(std::string_view text, int row) {
    Screen& s = con().screen;
    // 78 characters start at column 1; 79 would give 0.5, rounded to column 0.
    if (text.size() > 78) text = text.substr(0, 78);
    if (row == 2) {
        s.locate(2, 13);
        s.write(std::string(54, ' '));
    } else {
        s.locate(row, 1);
        s.write(std::string(79, ' '));
    }
    s.locate(row, centredColumn(static_cast<int>(text.size())));
    s.write(text, true);
}

void showTitleAndMenu(std::string_view title, std::string_view menu) {
    con().screen.setColours(TextColours);
    showMessage(title, 2);
    showMessage(menu, messageRow);
}

void askKey(std::string_view allowed, std::string& key) {
    Console& c = con();
    for (;;) {
        c.screen.locate(messageRow, 70);
        c.screen.setCursorVisible(false);
        Keystroke k = c.pollKey();
        if (k == "^") endProgram(0);
        // Must come before find, which reports an empty string as found at 0.
        if (k.empty()) {
            c.idle(-1);
            continue;
        }
        if (allowed.find(k) != std::string_view::npos) {
            key = k;
            return;
        }
    }
}

}  // namespace kr
