/*
 * Decides how the menu can be started, without starting it. menuRun first sorts start.exe by its
 * leading bytes, then lets KREDITOR_MENU override that; otherwise a host program runs directly and
 * a DOS one goes to dosbox, if it is found and a display variable is set. Where no way is left,
 * way stays None and why holds the message. The environment is read afresh on each call.
 */
#include "platform/menuprogram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace kr {
namespace {

// An empty path stays empty, and a relative one is returned unchanged if the working directory
// can't be had.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

// The regular-file test matters because a directory passes X_OK too.
bool executable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where a shell would find the program name; empty when nowhere.
std::string inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // An empty entry means the working directory: "/usr/bin::/bin" tries /usr/bin, then ".", then
    // /bin. A PATH set to nothing is one such entry, while an unset one takes the default list.
    for (size_t at = 0;;) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        std::string dir(dirs.substr(at, end - at));
        if (dir.empty()) dir = ".";
        const std::string candidate = absolute(dir + "/" + name);
        if (executable(candidate)) return candidate;
        if (end == dirs.size()) return {};
        at = end + 1;
    }
}

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// DOSBox ends with the menu, and its status becomes this program's.
std::vector<std::string> dosboxArgs(const std::string& driveRoot) {
    char real[PATH_MAX];
    const std::string root = ::realpath(driveRoot.c_str(), real) ? std::string(real) : absolute(driveRoot);
    return {"dosbox", "-c", "MOUNT C \"" + root + "\"", "-c", "C:", "-c", "CD \\GLB", "-c", "START.EXE", "-c", "EXIT"};
}

constexpr const char* OtherWay = "oder KREDITOR_MENU auf ein Programm setzen, das das Menü startet";

}  // namespace

MenuKind menuKind(const std::string& hostPath) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return MenuKind::Missing;
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place since the
    // stat.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return MenuKind::Host;
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n < 0) return MenuKind::Host;
    // Only the bytes really read are compared, so a file of one byte matches no signature and an
    // empty one counts as Dos.
    const std::string_view got(head, static_cast<size_t>(n));
    if (got.starts_with("MZ") || got.starts_with("ZM")) return MenuKind::Dos;
    if (got.starts_with("\x7f"
                        "ELF") ||
        got.starts_with("#!"))
        return MenuKind::Host;
    return MenuKind::Dos;  // a .COM image has no header at all
}

MenuRun menuRun(const std::string& startExe, const std::string& driveRoot) {
    MenuRun run;
    run.kind = menuKind(startExe);
    if (const char* named = std::getenv("KREDITOR_MENU"); named && *named) {
        const std::string name = named;
        // As in a shell, a name with a slash is a path and is not looked up in PATH.
        run.program = name.find('/') == std::string::npos ? inPath(name) : absolute(name);
        if (run.program.empty() || !executable(run.program)) {
            run.program.clear();
            run.why = "KREDITOR_MENU nennt " + name + ", kein ausführbares Programm";
            return run;
        }
        // This holds whatever run.kind says, so a named program can run even when start.exe is
        // missing.
        run.way = MenuWay::Named;
        run.args = {name};
        return run;
    }
    switch (run.kind) {
    case MenuKind::Missing: run.why = "glb/start.exe fehlt"; return run;
    case MenuKind::Host:
        run.way = MenuWay::Direct;
        run.program = absolute(startExe);
        run.args = {"start.exe"};
        return run;
    case MenuKind::Dos: break;
    }
    // Recorded before the display is checked, so run.dosbox tells a missing dosbox from a missing
    // display.
    const std::string dosbox = run.dosbox = inPath("dosbox");
    if (dosbox.empty()) {
        run.why =
            "glb/start.exe ist ein DOS-Programm, und dosbox ist nicht installiert: das Paket dosbox installieren ";
        run.why += OtherWay;
    } else if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
        run.why =
            "glb/start.exe ist ein DOS-Programm, und dosbox braucht eine Anzeige (DISPLAY, WAYLAND_DISPLAY oder "
            "SDL_VIDEODRIVER): kreditor auf dem Desktop starten ";
        run.why += OtherWay;
    } else {
        run.way = MenuWay::Dosbox;
        run.program = dosbox;
        run.args = dosboxArgs(driveRoot);
    }
    return run;
}

}  // namespace kr
