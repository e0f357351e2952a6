#include "printing/printmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "console/console.h"
#include "platform/errors.h"
#include "printing/module/interface.h"

namespace kr {
namespace {

// A module as the loader left it: its table, or why there is none.
struct Loaded {
    const void* table = nullptr;
    std::string from, why;
};

// The program's own directory, where a build has the modules, then their place in an
// installation, relative to the program's. The first that loads and speaks this
// program's interface version wins.
Loaded load(const std::string& file, const char* entry) {
    Loaded m;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        m.why = "the program's own path is unknown (/proc/self/exe)";
        return m;
    }
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const std::string& path : {dir + "/" + file, dir + "/" KREDITOR_MODULE_RELDIR "/" + file}) {
        std::string why;
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const void* (*)(int);
            const auto hand = reinterpret_cast<Entry>(::dlsym(handle, entry));
            if (!hand) {
                why = ::dlerror();
            } else if (const void* table = hand(KREDITOR_MODULE_INTERFACE)) {
                m.table = table;
                char* real = ::realpath(path.c_str(), nullptr);
                m.from = real ? real : path;
                std::free(real);
                return m;
            } else {
                why = path + ": not of interface version " + std::to_string(KREDITOR_MODULE_INTERFACE);
            }
            ::dlclose(handle);
        } else {
            why = ::dlerror();
        }
        // A module that is there but fails says more than one that is missing.
        if (m.why.empty() || ::access(path.c_str(), F_OK) == 0) m.why = why;
    }
    return m;
}

// Loaded once; a module that cannot be loaded is noted for standard error once.
template <class Table>
const Table* module(const Loaded& m) {
    static bool noted = false;
    if (!m.table && !noted) {
        noted = true;
        noteAtExit("kreditor: printing module not loadable: " + m.why);
    }
    return static_cast<const Table*>(m.table);
}

const Loaded& pageModule() {
    static const Loaded m = load("kreditor-page.so", "kreditorPageModule");
    return m;
}
const Loaded& cupsModule() {
    static const Loaded m = load("kreditor-cups.so", "kreditorCupsModule");
    return m;
}

void pause(int ms) { waitQuietly(-1, 0, ms); }

std::string reportOf(const char* file, const Loaded& m) {
    return std::string(file) + ": " + (m.table ? "loads from " + m.from : "not loadable: " + m.why) + "\n";
}

}  // namespace

int renderPdf(const std::string& job, std::string& pdf) {
    const auto* page = module<KreditorPageModule>(pageModule());
    if (!page) return ErrFileNotFound;
    char* bytes = nullptr;
    size_t length = 0;
    const int err = page->jobToPdf(job.data(), job.size(), &bytes, &length);
    if (err == 0) pdf.assign(bytes, length);
    std::free(bytes);
    return err;
}

int sendToCups(const std::string& queue, const std::string& document, bool raw) {
    const auto* cups = module<KreditorCupsModule>(cupsModule());
    if (!cups) return ErrFileNotFound;
    return cups->sendToCups(queue.c_str(), document.data(), document.size(), raw ? 1 : 0, pause);
}

std::string pageModuleRefusal() { return pageModule().table ? std::string() : pageModule().why; }
std::string cupsModuleRefusal() { return cupsModule().table ? std::string() : cupsModule().why; }

KreditorQueueReport reportCupsQueue(const std::string& queue) {
    KreditorQueueReport report{};
    if (const auto* cups = module<KreditorCupsModule>(cupsModule())) cups->reportQueue(queue.c_str(), &report, pause);
    return report;
}

std::string printingModulesReport() {
    return reportOf("kreditor-page.so", pageModule()) + reportOf("kreditor-cups.so", cupsModule());
}

}  // namespace kr
