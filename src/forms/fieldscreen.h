#pragma once
// Field texts as the screen shows them.
#include <string>
#include <string_view>

namespace kr {

// The text made exactly 8 characters, filled with "0" on the right ("0" when empty).
std::string zeroFilled(std::string text);
// Makes the text zeroFilled, and writes it at the place of currentField in 15 on 1, followed by a line end.
void zeroFillField(std::string& text);

// Writes the bytes of text as characters, never as controls, in the current colours
// from (row, col) on. Field texts can hold any byte, and one that Screen::write takes
// as a control (7, 9-13, 28-31) would move the cursor, clear or beep instead of
// showing. Nothing wraps: bytes that would pass column 80 are dropped. The cursor is
// left where write without a line end would leave it: at col + length, or at column
// 80 with the wrap pending when the text reaches it. A row or column off the screen
// raises error 5 and writes nothing.
void writeField(int row, int col, std::string_view text);

}  // namespace kr
