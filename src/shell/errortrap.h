#pragma once

namespace kr {

// The program's one handler of run-time errors: reports on row 24, waits for a key,
// and returns so that the failed operation runs again; Ctrl+C there ends the program
// with status 130, as SIGINT does.
void programErrorTrap(int errorNumber);

}  // namespace kr
