#include "printing/printmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "console/console.h"
#include "console/errors.h"
#include "printing/module.h"

namespace kr {
namespace {

struct Module {
    decltype(&kreditorJobToPdf) jobToPdf = nullptr;
    decltype(&kreditorSendToCups) sendToCups = nullptr;
};

// The program's own directory, where a build has the module, then the module's place
// in an installation, relative to the program's.
const Module& module() {
    static const Module m = [] {
        Module found;
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return found;
        std::string dir(exe, static_cast<size_t>(n));
        dir.erase(dir.rfind('/'));
        for (const std::string& path : {dir + "/kreditor-printing.so", dir + "/" KREDITOR_MODULE_RELDIR "/kreditor-printing.so"}) {
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) continue;
            found.jobToPdf = reinterpret_cast<decltype(found.jobToPdf)>(::dlsym(handle, "kreditorJobToPdf"));
            found.sendToCups = reinterpret_cast<decltype(found.sendToCups)>(::dlsym(handle, "kreditorSendToCups"));
            if (found.jobToPdf && found.sendToCups) break;
            found = Module{};
        }
        return found;
    }();
    return m;
}

void pause(int ms) { waitQuietly(-1, 0, ms); }

}  // namespace

int renderPdf(const std::string& job, std::string& pdf) {
    if (!module().jobToPdf) return ErrIoError;
    char* bytes = nullptr;
    size_t length = 0;
    const int err = module().jobToPdf(job.data(), job.size(), &bytes, &length);
    if (err == 0) pdf.assign(bytes, length);
    std::free(bytes);
    return err;
}

int sendToCups(const std::string& queue, const std::string& document, bool raw) {
    if (!module().sendToCups) return ErrIoError;
    return module().sendToCups(queue.c_str(), document.data(), document.size(), raw ? 1 : 0, pause);
}

}  // namespace kr
