// The entry point of kreditor-page.so. Nothing may leave it as an exception: the
// program on the other side is built on its own.
#include "printing/module/interface.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "printing/module/page/page.h"

namespace {

int jobToPdf(const char* job, size_t length, char** pdf, size_t* pdfLength) {
    try {
        const std::string page = kr::jobToPdf(std::string_view(job, length));
        if (page.empty()) return kr::ErrIoError;
        *pdf = static_cast<char*>(std::malloc(page.size()));
        if (!*pdf) return kr::ErrIoError;
        std::memcpy(*pdf, page.data(), page.size());
        *pdfLength = page.size();
        return 0;
    } catch (...) {
        return kr::ErrIoError;
    }
}

const KreditorPageModule table{jobToPdf};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KreditorPageModule* kreditorPageModule(int interfaceVersion) {
    return interfaceVersion == KREDITOR_MODULE_INTERFACE ? &table : nullptr;
}
