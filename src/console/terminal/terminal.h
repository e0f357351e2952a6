#pragma once
#include <memory>
#include <string>

#include "console/console.h"
#include "console/printer.h"

namespace kr {

// The console on a real terminal through ncursesw. Returns null and sets error
// (a sentence for standard error) when there is no usable terminal. The printer's
// bytes go to printer.
std::unique_ptr<Console> openTerminal(std::unique_ptr<PrinterPort> printer, std::string& error);

}  // namespace kr
