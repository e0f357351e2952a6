#pragma once
#include <string>

#include "printing/module/interface.h"

namespace kr {

// The printing modules' services (printing/module/interface.h), each module loaded on first use
// from beside the program or from its library directory. 0, or the run-time error
// number; 53 when the module cannot be loaded, with the loader's text on standard
// error at exit.
int renderPdf(const std::string& job, std::string& pdf);
int sendToCups(const std::string& queue, const std::string& document, bool raw);

// One line a module for --version: whether it loads, and from where.
std::string printingModulesReport();

// Why a module cannot be loaded, as the loader said; empty when it loads.
std::string pageModuleRefusal();
std::string cupsModuleRefusal();

// What the scheduler says of a CUPS queue (empty: the default destination), through the
// CUPS module, which must load.
KreditorQueueReport reportCupsQueue(const std::string& queue);

}  // namespace kr
