#pragma once
#include <memory>
#include <string>

#include "platform/printerport.h"

namespace kr {

// The device or file at path, the bytes appended.
std::unique_ptr<PrinterPort> devicePort(const std::string& path);

// How long one statement may take to go out before the printer counts as not ready.
constexpr int printerDeadlineMs = 10000;

// Sends bytes to the printer port at path (a device or an existing file, appended);
// 0, or the run-time error number. Nothing is created at path.
int sendToPrinterPort(const std::string& path, const std::string& bytes, int deadlineMs = printerDeadlineMs);

}  // namespace kr
