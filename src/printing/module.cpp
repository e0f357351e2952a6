/*
 * Wraps the C++ PDF drawing and CUPS hand-over as C calls that report failure by returned number.
 */
#include "printing/module.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/errors.h"
#include "printing/cupsqueue.h"
#include "printing/page.h"

extern "C" int kreditorJobToPdf(const char* job, size_t length, char** pdf, size_t* pdfLength) {
    const std::string page = kr::jobToPdf(std::string_view(job, length));
    // Leaving here also keeps malloc from a zero-byte request, which may return null.
    if (page.empty()) return kr::ErrIoError;
    *pdf = static_cast<char*>(std::malloc(page.size()));
    if (!*pdf) return kr::ErrIoError;
    std::memcpy(*pdf, page.data(), page.size());
    *pdfLength = page.size();
    return 0;
}

extern "C" int kreditorSendToCups(const char* queue, const char* document, size_t length, int raw, void (*pause)(int ms)) {
    // The document is copied by length, so raw bytes may include NUL; queue must be non-null and
    // NUL-terminated.
    return kr::sendToCupsQueue(queue, std::string(document, length), raw != 0, pause);
}
