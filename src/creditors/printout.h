#pragma once

namespace kr {

// Prints the creditor's address on screen under the firm's sender line.
void addressPrintout();

}  // namespace kr
