#pragma once
#include <string>

#include "console/console.h"

namespace kr {

// Sets everything a run holds (the list in shell/state.h) as a run begins: this
// console, the drive at driveRoot with its root the current directory, no file
// open, a fresh program state with the field layout, the printer error trap, and
// the mouse driver not yet asked. Start-up and the tests begin a run with it.
void beginRun(Console& console, const std::string& driveRoot);

// Start-up: begins the run, resets the mouse, draws the frame and the date, then
// runs the creditor screen. Does not return.
[[noreturn]] void startUp(Console& console, const std::string& driveRoot);

// Leaves to the bookkeeping's menu: "\glb" becomes the current directory and
// start.exe runs in place of this program. Does not return.
[[noreturn]] void leaveToStartProgram();

}  // namespace kr
