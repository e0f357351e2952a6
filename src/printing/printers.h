#pragma once
#include <memory>
#include <string>

#include "platform/printerport.h"

namespace kr {

// The printer a KREDITOR_PRINTER setting names:
//   cups:QUEUE (cups: the default destination)  each print-out one CUPS job, as a PDF
//   cups-raw:QUEUE                               each print-out one raw CUPS job, the printer's bytes
//   pdf:DIR                                      each print-out a new PDF file in DIR
//   anything else                                a device or file path, the bytes as they come
std::unique_ptr<PrinterPort> printerFor(const std::string& setting);

enum class PrinterForm { Device, CupsRaw, Cups, Pdf };
// Which of those forms a setting has; rest is what follows its prefix (for a device
// the whole setting).
PrinterForm printerForm(const std::string& setting, std::string& rest);

}  // namespace kr
