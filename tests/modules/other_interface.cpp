// A CUPS module built for the interface version after the program's, which the program
// must refuse rather than call.
#include "printing/module/interface.h"

extern "C" __attribute__((visibility("default"))) const KreditorCupsModule* kreditorCupsModule(int interfaceVersion) {
    static const KreditorCupsModule table{nullptr, nullptr};
    return interfaceVersion == KREDITOR_MODULE_INTERFACE + 1 ? &table : nullptr;
}
