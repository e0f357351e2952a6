#pragma once
#include <string>

namespace kr {

// The printing module's services (printing/module.h), the module loaded on first use
// from beside the program or from its library directory. 0, or the run-time error
// number; 57 when the module cannot be loaded.
int renderPdf(const std::string& job, std::string& pdf);
int sendToCups(const std::string& queue, const std::string& document, bool raw);

}  // namespace kr
