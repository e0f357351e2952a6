#pragma once
#include <string>

namespace kr {

// What row 24 shows for a run-time error: "Fehler: 68", or for a printer that is not
// ready (24, 25, 27) "DRUCKER NICHT BETRIEBSBEREIT".
std::string errorMessage(int errorNumber);

// The program's one handler of run-time errors: reports on row 24, waits for a key,
// and returns so that the failed operation runs again; Ctrl+C there ends the program
// with status 130, as SIGINT does.
void programErrorTrap(int errorNumber);

}  // namespace kr
