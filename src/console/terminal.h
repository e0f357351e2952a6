#pragma once
#include <memory>
#include <string>

#include "console/console.h"

namespace kr {

// The console on a real terminal through ncursesw. Returns null and sets error
// (a sentence for standard error) when there is no usable terminal.
std::unique_ptr<Console> openTerminal(const std::string& printerPath, std::string& error);

}  // namespace kr
