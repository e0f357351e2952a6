/*
 * Passes run-time errors to the one installed trap; while none is set, an error ends the program
 * with status 1.
 */
#include "console/errors.h"

#include <cstdio>
#include <cstdlib>

namespace kr {
namespace {
ErrorTrap installedTrap = nullptr;
}

void installErrorTrap(ErrorTrap trap) { installedTrap = trap; }

void raiseError(int errorNumber) {
    if (installedTrap) {
        installedTrap(errorNumber);
        return;
    }
    std::fprintf(stderr, "kreditor: run-time error %d before the error handler was installed\n", errorNumber);
    std::exit(1);
}

}  // namespace kr
