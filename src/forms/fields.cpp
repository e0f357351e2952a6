#include "forms/fields.h"

#include <cstdint>

#include "shell/state.h"

namespace kr {
namespace {

// The built-in table: first the 31 rows, then the 31 columns, then the 31 lengths.
// Fields 22 to 29 are the creditor's address and bank; 1 is the search field.
const int16_t builtInLayout[93] = {
    5,  0,  14, 16, 18, 20, 21, 24, 24, 5,  7,  9,  11, 13, 5,  7,  9,  12, 16, 17, 19, 6,  8,  10,
    12, 14, 17, 19, 21, 10, 14, 22, 0,  22, 22, 22, 22, 22, 8,  23, 15, 15, 15, 15, 15, 19, 19, 19,
    19, 19, 19, 19, 16, 16, 16, 16, 16, 16, 16, 16, 36, 20, 3,  5,  10, 11, 5,  5,  30, 2,  10, 15,
    15, 10, 10, 10, 19, 19, 19, 19, 19, 19, 19, 40, 28, 28, 12, 16, 12, 8,  40, 8,  40,
};

}  // namespace

void fillFieldLayout() {
    FieldLayout& f = ps().layout;
    for (int n = 1; n <= 31; ++n) {
        f.row[n] = builtInLayout[n - 1];
        f.column[n] = builtInLayout[31 + n - 1];
        f.length[n] = builtInLayout[62 + n - 1];
    }
}

}  // namespace kr
