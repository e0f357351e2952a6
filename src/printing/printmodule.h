#pragma once
#include <string>

namespace kr {

// The printing modules' services (printing/module/interface.h), each module loaded on first use
// from beside the program or from its library directory. 0, or the run-time error
// number; 53 when the module cannot be loaded, with the loader's text on standard
// error at exit.
int renderPdf(const std::string& job, std::string& pdf);
int sendToCups(const std::string& queue, const std::string& document, bool raw);

// One line a module for --version: whether it loads, and from where.
std::string printingModulesReport();

}  // namespace kr
