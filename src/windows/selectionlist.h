#pragma once
#include <cstdint>

namespace kr {

// Collects every creditor whose name begins with the search text in field 1
// into the selection list, stores the list window's geometry at the current
// window level and, when something matched, runs the list window.
void buildSelectionList();

// The list window over selection list entries 1 to n: the chosen line goes into
// the current field's text; Esc leaves it as it was.
void showSelectionList(int16_t n);

}  // namespace kr
