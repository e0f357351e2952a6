// The entry point of kreditor-cups.so. Nothing may leave it as an exception: the
// program on the other side is built on its own.
#include "platform/errors.h"
#include "printing/module/cups/cupsqueue.h"
#include "printing/module/interface.h"

namespace {

int sendToCups(const char* queue, const char* document, size_t length, int raw, void (*pause)(int ms)) {
    try {
        return kr::sendToCupsQueue(queue, std::string(document, length), raw != 0, pause);
    } catch (...) {
        return kr::ErrIoError;
    }
}

const KreditorCupsModule table{sendToCups};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KreditorCupsModule* kreditorCupsModule(int interfaceVersion) {
    return interfaceVersion == KREDITOR_MODULE_INTERFACE ? &table : nullptr;
}
