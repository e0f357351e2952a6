#pragma once

namespace kr {

// Start-up: program state, field layout, error handler, mouse, frame and date,
// then the creditor screen. Does not return.
[[noreturn]] void startUp();

// Leaves to the bookkeeping's menu: "\glb" becomes the current directory and
// start.exe runs in place of this program. Does not return.
[[noreturn]] void leaveToStartProgram();

}  // namespace kr
