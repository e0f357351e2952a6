#pragma once
#include <cstdint>

namespace kr {

// The mouse driver as the program reaches it: function number in ax, arguments
// in bx, cx, dx; on return they hold the driver's answer. Positions are pixels
// of the 640 x 200 virtual screen, 8 x 8 per text cell. With no driver (the
// terminal reports no mouse) every call leaves its values as they were.
void mouseCall(int16_t& ax, int16_t& bx, int16_t& cx, int16_t& dx);

// Function 0: -1 when a mouse answers, else 0. Hides the pointer and clears the
// press counts.
int16_t mouseReset();
// Functions 1 and 2: pointer shown or hidden (the terminal draws its own pointer).
void mouseShow();
void mouseHide();
// Function 3: text row and column (from 1), and each button -1 when held, else 0.
void mouseStatus(int16_t& row, int16_t& col, int16_t& left, int16_t& right);
// Function 5 for button (0 left, 1 right): button and count both become the
// number of presses since the previous query for that button, row and column
// the place of its last press.
void mousePressInfo(int16_t& button, int16_t& row, int16_t& col, int16_t& count);

// Forgets whether a driver was found, as at the start of a run: the next call
// checks again. For each new run on a fresh console (tests).
void forgetMouseDriver();

}  // namespace kr
