#pragma once
#include <string>

#include "printing/module/interface.h"

namespace kr {

// The printing modules' services (printing/module/interface.h). Each print-out loads the
// module it needs while that module has not loaded yet, from beside the program or from
// its library directory, so that a module put back (or upgraded) works at the next try.
// 0, or the run-time error number; 53 when the module cannot be loaded, with the
// loader's text on standard error at exit.
int renderPdf(const std::string& job, std::string& pdf);
int sendToCups(const std::string& queue, const std::string& document, bool raw);

// The printing modules' files.
inline constexpr const char* printingModuleFiles[] = {"kreditor-page.so", "kreditor-cups.so"};

// Loads the module (one of printingModuleFiles) unless it has loaded already: empty
// once it has, else why not, every place tried named.
std::string printingModuleProblem(const std::string& file);

// One line a module for --version: whether it loads, and from where. allLoad says
// whether both did.
std::string printingModulesReport(bool& allLoad);

// What the scheduler says of a CUPS queue (empty: the default destination), through the
// CUPS module, which must load.
KreditorQueueReport reportCupsQueue(const std::string& queue);

}  // namespace kr
