#include "windows/windowstack.h"

#include "console/console.h"
#include "platform/recordfile.h"
#include "shell/screenlines.h"
#include "shell/state.h"

namespace kr {
namespace {

constexpr int LastLevel = 10;  // levels 1 to 10; a push needs room for the next one

// The stack cannot take this window: say so on the message line and end at once.
[[noreturn]] void bufferTooSmall() {
    Screen& s = con().screen;
    s.locate(messageRow, 12);
    s.write("Fenster-Pufferspeicher zu klein", true);
    closeAllFiles();
    endProgram(0);
}

}  // namespace

void copyScreenRect(int left, int top, int width, int height, std::array<uint16_t, 4001>& buffer, int startCell,
                    bool restore) {
    Screen& s = con().screen;
    int slot = startCell;
    // Cells off the 25 x 80 screen, or buffer slots outside 1 to 4000, are
    // skipped; the others keep the places they would have in the whole rectangle.
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c, ++slot) {
            int row = top + r, col = left + c;
            if (!Screen::validRow(row) || !Screen::validCol(col)) continue;
            if (slot < 1 || slot >= static_cast<int>(buffer.size())) continue;
            if (restore) {
                uint16_t v = buffer[slot];
                s.setCell(row, col, Cell{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
            } else {
                Cell cell = s.cell(row, col);
                buffer[slot] = static_cast<uint16_t>(cell.ch | cell.attr << 8);
            }
        }
    }
}

void pushWindow() {
    ProgramState& p = ps();
    int d = p.windowDepth;
    if (d < 1 || d >= LastLevel) bufferTooSmall();
    int left = p.windowLeft[d], top = p.windowTop[d];
    int w = p.windowWidth[d] + 3, h = p.windowHeight[d] + 3;
    int start = p.windowBufferStart[d];
    if (start + w * h > p.windowBufferCapacity) bufferTooSmall();
    copyScreenRect(left, top, w, h, p.windowBuffer, start, false);
    p.windowBufferStart[d + 1] = static_cast<int16_t>(start + w * h);
    p.windowDepth = static_cast<int16_t>(d + 1);
}

void popWindow() {
    ProgramState& p = ps();
    // With no window open the level-1 screen comes back again, unless level 1
    // never held one: then there is nothing to put back.
    if (p.windowDepth <= 1 && p.windowBufferStart[2] == 0) {
        p.windowDepth = 1;
        return;
    }
    int d = p.windowDepth - 1;
    if (d < 1) d = 1;
    if (d > LastLevel) d = LastLevel;
    p.windowDepth = static_cast<int16_t>(d);
    copyScreenRect(p.windowLeft[d], p.windowTop[d], p.windowWidth[d] + 3, p.windowHeight[d] + 3, p.windowBuffer,
                   p.windowBufferStart[d], true);
}

}  // namespace kr
