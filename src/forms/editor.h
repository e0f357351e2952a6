#pragma once
#include <cstdint>

namespace kr {

// Edits the text of field currentField in place at its row, column and length and
// returns, in exitKey, the code of the key that ended the edit: 2, 6, 7, 13, 14, 15,
// 16 or 27. fieldKind 0 is plain text, the only kind there is. textPos is the place
// in the text of the character under the cursor and cursorCol the cursor's column
// within the field, both from 1 (callers start with 1 and 1). foreground 0 asks for
// a blank start: the field is blanked and emptied, shown in 15 on 1, and foreground
// is 0 again (background 1) on return. Code 7 lowers currentField by 2; the text
// stays with the field that was edited. A currentField outside 1 to 100 raises
// error 5 and edits nothing.
void editField(int16_t& fieldKind, int16_t& textPos, int16_t& cursorCol, int16_t& foreground, int16_t& background,
               int16_t& exitKey);

}  // namespace kr
