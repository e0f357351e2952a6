// Stub: replaced by the real printer port.
#include "console/printer.h"
#include "console/console.h"
#include "console/errors.h"
namespace kr {
std::string printerBytes(std::string_view bytes, bool lineEnd, int&) { return std::string(bytes) + (lineEnd ? "\r\n" : ""); }
void printStatement(std::string_view bytes, bool lineEnd) {
    retrying([&] { int col = con().printerColumn; return con().sendToPrinter(printerBytes(bytes, lineEnd, col)); });
}
int sendToPrinterPort(const std::string&, const std::string&) { return 68; }
int printerErrorNumber(int, bool) { return 57; }
}  // namespace kr
