#include "printing/printmodule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "printing/module/interface.h"

namespace kr {
namespace {

// Why the file at path cannot be handed to the loader; empty when it can. The loader
// maps each loadable segment of an ELF file as its program headers describe it; where
// they reach past the file's end, touching that memory raises SIGBUS instead of an
// error. So the file must be a regular ELF file of this machine's class and at least as
// large as every segment says.
// Complexity over 25 left: the checks of one open file in turn; the first that fails says why.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string unloadable(const std::string& path) {
    const int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return path + ": cannot open shared object file: " + std::strerror(errno);
    std::string why;
    struct stat st;
    ElfW(Ehdr) header;
    if (::fstat(fd, &st) != 0) {
        why = std::string("cannot be examined: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
               std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG) {
        why = "not an ELF file";
    } else if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
               header.e_phentsize != sizeof(ElfW(Phdr))) {
        why = "an ELF file of another class";
    } else {
        // What the headers ask for, in sums that cannot wrap round.
        const auto size = static_cast<unsigned long long>(st.st_size);
        const auto end = [](unsigned long long offset, unsigned long long length) {
            unsigned long long sum = 0;
            return __builtin_add_overflow(offset, length, &sum) ? ULLONG_MAX : sum;
        };
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        const size_t tableBytes = segments.size() * sizeof(ElfW(Phdr));
        unsigned long long needed = end(header.e_phoff, tableBytes);
        if (needed <= size && ::pread(fd, segments.data(), tableBytes, static_cast<off_t>(header.e_phoff)) !=
                                  static_cast<ssize_t>(tableBytes)) {
            why = "its program headers cannot be read";
        } else if (needed <= size) {
            for (const ElfW(Phdr) & s : segments)
                if (s.p_type == PT_LOAD) needed = std::max(needed, end(s.p_offset, s.p_filesz));
        }
        if (needed > size)
            why = "cut short: its program headers need " + std::to_string(needed) + " bytes, it has " +
                  std::to_string(size);
    }
    ::close(fd);
    return why.empty() ? why : path + ": " + why;
}

// A module as the loader left it: its table, or why there is none.
struct Loaded {
    const void* table = nullptr;
    std::string from, why;
};

// Loads the module at path into m: empty once it loads and speaks this program's
// interface version, else why not.
std::string loadFrom(const std::string& path, const char* entry, Loaded& m) {
    if (std::string why = unloadable(path); !why.empty()) return why;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return ::dlerror();
    using Entry = const void* (*)(int);
    const auto hand = reinterpret_cast<Entry>(::dlsym(handle, entry));
    std::string why;
    if (!hand) {
        why = ::dlerror();
    } else if (const void* table = hand(KREDITOR_MODULE_INTERFACE)) {
        m.table = table;
        char* real = ::realpath(path.c_str(), nullptr);
        m.from = real ? real : path;
        std::free(real);
        return why;
    } else {
        why = path + ": not of interface version " + std::to_string(KREDITOR_MODULE_INTERFACE);
    }
    ::dlclose(handle);
    return why;
}

// The program's own directory, where a build has the modules, then their place in an
// installation, relative to the program's. The first that loads wins; otherwise every
// place says why not.
Loaded load(const std::string& file, const char* entry) {
    Loaded m;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        m.why = "the program's own path is unknown (/proc/self/exe)";
        return m;
    }
    const std::filesystem::path dir = std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path();
    for (const std::filesystem::path& place : {dir / file, (dir / KREDITOR_MODULE_RELDIR / file).lexically_normal()}) {
        const std::string why = loadFrom(place.string(), entry, m);
        if (why.empty()) {
            m.why.clear();
            return m;
        }
        m.why += (m.why.empty() ? "" : "; ") + why;
    }
    return m;
}

// Each module loaded once it can be: one that has not is tried again whenever it is
// needed, and each new reason it gives is noted for standard error at exit.
struct Module {
    const char* file;
    const char* entry;
    Loaded state;
    std::string noted;

    // Loads the module unless it has loaded already: empty once it has, else why not.
    const std::string& problem() {
        if (!state.table) state = load(file, entry);
        return state.why;
    }
    const void* table() {
        if (!problem().empty() && state.why != noted) {
            noted = state.why;
            noteAtExit("kreditor: printing module not loadable: " + state.why);
        }
        return state.table;
    }
};

Module pageModule{printingModuleFiles[0], "kreditorPageModule", {}, {}};
Module cupsModule{printingModuleFiles[1], "kreditorCupsModule", {}, {}};

Module* moduleOf(const std::string& file) {
    for (Module* m : {&pageModule, &cupsModule})
        if (file == m->file) return m;
    return nullptr;
}

void pause(int ms) { waitQuietly(-1, 0, ms); }

}  // namespace

int renderPdf(const std::string& job, std::string& pdf) {
    const auto* page = static_cast<const KreditorPageModule*>(pageModule.table());
    if (!page) return ErrFileNotFound;
    char* bytes = nullptr;
    size_t length = 0;
    const int err = page->jobToPdf(job.data(), job.size(), &bytes, &length);
    if (err == 0) pdf.assign(bytes, length);
    std::free(bytes);
    return err;
}

int sendToCups(const std::string& queue, const std::string& document, bool raw) {
    const auto* cups = static_cast<const KreditorCupsModule*>(cupsModule.table());
    if (!cups) return ErrFileNotFound;
    return cups->sendToCups(queue.c_str(), document.data(), document.size(), raw ? 1 : 0, pause);
}

KreditorQueueReport reportCupsQueue(const std::string& queue) {
    KreditorQueueReport report{};
    if (const auto* cups = static_cast<const KreditorCupsModule*>(cupsModule.table()))
        cups->reportQueue(queue.c_str(), &report, pause);
    return report;
}

std::string printingModuleProblem(const std::string& file) {
    Module* m = moduleOf(file);
    return m ? m->problem() : file + ": no printing module of this name";
}

std::string printingModulesReport(bool& allLoad) {
    std::string report;
    allLoad = true;
    for (Module* m : {&pageModule, &cupsModule}) {
        const std::string& why = m->problem();
        allLoad = allLoad && why.empty();
        report += std::string(m->file) + ": " + (why.empty() ? "loads from " + m->state.from : "not loadable: " + why) +
                  "\n";
    }
    return report;
}

}  // namespace kr
