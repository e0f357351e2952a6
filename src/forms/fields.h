#pragma once

namespace kr {

// Fills the field layout entries 1 to 31 from the built-in table; 32 to 100 stay 0.
void fillFieldLayout();

}  // namespace kr
