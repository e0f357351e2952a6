#pragma once
#include <string>
#include <string_view>

namespace kr {

// The printer as the program has used it in this run.
struct PrinterState {
    int column = 0;   // where its current line stands (characters of code 32 or above)
    std::string job;  // the print-out so far, for a printer that takes whole jobs
};
PrinterState& printerState();
void resetPrinterState();

// One print statement: its bytes, then CR LF when it ends a line. A CR inside is
// followed by LF, and after the 80th character of code 32 or above in a line the
// port itself sends CR LF. A port that takes bytes as they come gets them now: a
// fault goes to the error trap and the statement is sent again from its first byte,
// and the column moves only when it went out. A printer that takes jobs gets them
// with the rest of the print-out, from sendPrintJob.
void printStatement(std::string_view bytes, bool lineEnd);

// Ends a print-out: a printer that takes jobs gets its statements now, as one job.
// A fault goes to the error trap and the whole job is handed over again, never twice.
void sendPrintJob();

// The bytes the port sends for a statement, given the column the line has reached
// (updated to where the line stands after it).
std::string printerBytes(std::string_view bytes, bool lineEnd, int& column);

}  // namespace kr
