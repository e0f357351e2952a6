// Stub: replaced by the real terminal console.
#include "console/terminal.h"
namespace kr {
std::unique_ptr<Console> openTerminal(const std::string&, std::string& error) {
    error = "the terminal console is not built yet";
    return nullptr;
}
}  // namespace kr
