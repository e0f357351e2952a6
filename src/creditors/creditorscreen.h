#pragma once

namespace kr {

// The creditor address screen: search, show, change, store, print, leave.
// The program's main loop; every way out ends the program.
[[noreturn]] void creditorScreen();

}  // namespace kr
