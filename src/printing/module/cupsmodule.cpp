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

void copyCut(const std::string& text, char* to, size_t size) { to[text.copy(to, size - 1)] = '\0'; }

void reportQueue(const char* queue, KreditorQueueReport* report, void (*pause)(int ms)) {
    *report = KreditorQueueReport{};
    try {
        const kr::QueueReport r = kr::reportQueue(queue, pause);
        *report = {r.answered, r.error, r.stopped, r.accepting, {}, {}};
        copyCut(r.name, report->name, sizeof report->name);
        copyCut(r.reasons, report->reasons, sizeof report->reasons);
    } catch (...) {
        report->answered = 0;
    }
}

const KreditorCupsModule table{sendToCups, reportQueue};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KreditorCupsModule* kreditorCupsModule(int interfaceVersion) {
    return interfaceVersion == KREDITOR_MODULE_INTERFACE ? &table : nullptr;
}
