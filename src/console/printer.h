#pragma once
#include <string>
#include <string_view>

namespace kr {

// One print statement: its bytes, then CR LF when it ends a line. A CR inside is
// followed by LF, and after the 80th character of code 32 or above in a line the
// port itself sends CR LF. A fault goes to the error trap and the statement is sent
// again from its first byte; the console's printer column moves only when it went out.
void printStatement(std::string_view bytes, bool lineEnd);

// The bytes the port sends for a statement, given the column the line has reached
// (updated to where the line stands after it).
std::string printerBytes(std::string_view bytes, bool lineEnd, int& column);

// How long one statement may take to go out before the printer counts as not ready.
constexpr int printerDeadlineMs = 10000;

// Sends bytes to the printer port at path (a device or an existing file, appended);
// 0, or the run-time error number. Nothing is created at path.
int sendToPrinterPort(const std::string& path, const std::string& bytes, int deadlineMs = printerDeadlineMs);

// Maps a host errno of the printer port to the run-time error number. ETIMEDOUT
// stands for a statement that did not go out before the deadline.
int printerErrorNumber(int err, bool portOffLine);

}  // namespace kr
