#pragma once

namespace kr {

// Prints the creditor's address under the firm's sender line on the printer.
void addressPrintout();

}  // namespace kr
