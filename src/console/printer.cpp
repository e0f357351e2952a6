#include "console/printer.h"

#include "console/console.h"
#include "platform/errors.h"

namespace kr {

std::string printerBytes(std::string_view bytes, bool lineEnd, int& column) {
    std::string out;
    out.reserve(bytes.size() + 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += ch;
        if (b == 13) {
            out += '\n';
            column = 0;
        } else if (b >= 32 && ++column >= 80) {
            out += "\r\n";
            column = 0;
        }
    }
    if (lineEnd) {
        out += "\r\n";
        column = 0;
    }
    return out;
}

namespace {
PrinterState printer;
}

PrinterState& printerState() { return printer; }
void resetPrinterState() { printer = PrinterState{}; }

void printStatement(std::string_view bytes, bool lineEnd) {
    if (con().printerTakesJobs()) {
        printer.job += printerBytes(bytes, lineEnd, printer.column);
        return;
    }
    retrying([&] {
        // Worked out anew on every try, from the column the last statement that
        // went out left, so that a retry sends exactly what the first try would have.
        int column = printer.column;
        int err = con().sendToPrinter(printerBytes(bytes, lineEnd, column));
        if (err == 0) printer.column = column;
        return err;
    });
}

void sendPrintJob() {
    if (printer.job.empty()) return;
    retrying([] { return con().sendToPrinter(printer.job); });
    printer.job.clear();
}

}  // namespace kr
