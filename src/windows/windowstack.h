#pragma once
#include <array>
#include <cstdint>

namespace kr {

// Saves the screen under the window whose geometry is stored at the current
// level, then raises the level. Ends the program when the buffer cannot hold it.
void pushWindow();
// Lowers the level and puts back the screen saved at it.
void popWindow();
// Copies a width x height block of screen cells from (top, left) to the buffer
// from startCell on, row after row (restore false), or back to the screen
// (restore true). A saved cell is the character in the low byte and the
// attribute in the high byte. Cursor and colour stay as they are.
void copyScreenRect(int left, int top, int width, int height, std::array<uint16_t, 4001>& buffer, int startCell,
                    bool restore);

}  // namespace kr
