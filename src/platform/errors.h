#pragma once

namespace kr {

// The PC's run-time error numbers that the platform services raise.
enum ErrorNumber : int {
    ErrIllegalCall = 5,
    ErrPrinterTimeout = 24,
    ErrDeviceFault = 25,
    ErrOutOfPaper = 27,
    ErrFieldOverflow = 50,
    ErrFileNotFound = 53,
    ErrIoError = 57,
    ErrDiskFull = 61,
    ErrBadRecordNumber = 63,
    ErrTooManyFiles = 67,
    ErrDeviceUnavailable = 68,
    ErrLocked = 70,  // "permission denied": a record locked elsewhere
    ErrAccessDenied = 75,
    ErrPathNotFound = 76,
};

// Maps a host errno of a file operation to the run-time error number.
int fileErrorNumber(int err);
// Maps a host errno of the printer port to the run-time error number. ETIMEDOUT
// stands for a statement that did not go out before the deadline.
int printerErrorNumber(int err, bool portOffLine);

// The program-wide handler of run-time errors. It reports, waits and returns;
// the failed operation then runs again from its start.
using ErrorTrap = void (*)(int errorNumber);

void installErrorTrap(ErrorTrap trap);

// Hands an error to the installed trap. Before a trap is installed an error
// ends the program with a message on standard error.
void raiseError(int errorNumber);

// Runs op until it reports success (0), handing every failure to the trap.
template <class Op>
void retrying(Op op) {
    for (;;) {
        int err = op();
        if (err == 0) return;
        raiseError(err);
    }
}

}  // namespace kr
