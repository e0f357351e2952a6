#pragma once
#include <string>
#include <string_view>

namespace kr {

// The message line at the foot of the frame: menus, messages, the date and the key prompt.
inline constexpr int messageRow = 24;

// The frame: double lines on rows 1, 3, 23 and 25, the banners on row 2, the work area cleared.
// Leaves the colours at 15 on 11.
void drawFrame();

// A text centred on a cleared row, in the current colours. Row 2 keeps the banners.
void showMessage(std::string_view text, int row);

// The screen's title on row 2 and its menu line on row 24; leaves the colours at 15 on 1.
void showTitleAndMenu(std::string_view title, std::string_view menu);

// Waits for one of the keys in allowed and stores it in key. "^" ends the program.
void askKey(std::string_view allowed, std::string& key);

// The column at which a text of this length starts when centred.
int centredColumn(int length);

}  // namespace kr
