// The hand-over, for --check-setup: whether leaving kreditor reaches the bookkeeping's menu.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/menuprogram.h"
#include "shell/setupcheck.h"

namespace kr {
namespace {

// Works out whether leaving the program can start the bookkeeping's menu, and answers with a
// single line. The directory glb is tested first, then menuRun picks a way, and each usable way
// gets its answer in the switch. When there is no way, the tests after the switch find the reason
// by elimination, so their order matters.
constexpr const char* Topic = "Menü";
// Continues an unfinished sentence, so the text before it must end without a full stop.
constexpr const char* OtherWay = " oder KREDITOR_MENU auf ein Programm setzen, das das Menü startet.";

SetupLine fault(const std::string& text) { return {Verdict::Fault, Topic, text}; }

// Closes its sentence with a full stop, so the advice that follows begins with a blank and a
// capital.
std::string leaving(int errorNumber) { return "; Verlassen zeigt " + shownError(errorNumber) + "."; }

}  // namespace

SetupLines menuLines() {
    const std::string glb = hostPath("\\glb"), startExe = hostPath("\\glb\\start.exe");
    // For the messages, the path below the drive root: with root "/srv/k", 6 + 1 characters go
    // from "/srv/k/glb/start.exe" and "glb/start.exe" stays. A root that ends in a slash brings
    // its own separator. root must not be empty, or back() is undefined.
    const std::string root = hostPath("\\"), name = startExe.substr(root.size() + (root.back() == '/' ? 0 : 1));
    struct stat st;
    if (::stat(glb.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {fault("das Verzeichnis glb fehlt auf dem Laufwerk" + leaving(ErrPathNotFound) +
                      " Das Menüprogramm der Buchhaltung nach glb/start.exe legen.")};
    const MenuRun run = menuRun(startExe, root);
    const char* kind = run.kind == MenuKind::Dos    ? "ein DOS-Programm"
                       : run.kind == MenuKind::Host ? "ein Programm dieses Rechners"
                                                    : "nicht da";
    switch (run.way) {
    case MenuWay::Named:
        return {
            {Verdict::Ok, Topic, "KREDITOR_MENU startet " + run.program + " in glb (" + name + " ist " + kind + ")"}};
    case MenuWay::Direct:
        if (::access(run.program.c_str(), X_OK) != 0)
            return {fault(name + " ist " + kind + ", aber nicht ausführbar" + leaving(ErrAccessDenied) +
                          " Ausführrecht geben: chmod +x " + run.program)};
        return {{Verdict::Ok, Topic, name + " ist " + kind + ", ausführbar"}};
    case MenuWay::Dosbox:
        return {{Verdict::Ok, Topic,
                 name + " ist " + kind + " und läuft in DOSBox (" + run.dosbox + "), das Laufwerk als C:"}};
    case MenuWay::None: break;
    }
    // An empty KREDITOR_MENU counts as unset. A set one is named before start.exe is looked at,
    // since it is the setting that led nowhere.
    if (const char* named = std::getenv("KREDITOR_MENU"); named && *named)
        return {fault(std::string("KREDITOR_MENU nennt ") + named + ", kein ausführbares Programm" +
                      leaving(ErrFileNotFound) + " KREDITOR_MENU auf ein ausführbares Programm setzen.")};
    if (run.kind == MenuKind::Missing)
        return {fault("glb/start.exe fehlt" + leaving(ErrFileNotFound) +
                      " Das Menüprogramm der Buchhaltung dorthin legen" + OtherWay)};
    if (run.dosbox.empty())
        return {fault(name + " ist " + kind + ", und DOSBox ist nicht installiert" + leaving(ErrFileNotFound) +
                      " Das Paket dosbox installieren" + OtherWay)};
    // start.exe is there and dosbox has a path, so the display is the reason left.
    return {fault(name + " ist " + kind +
                  ", und DOSBox braucht eine Anzeige, doch DISPLAY, WAYLAND_DISPLAY und SDL_VIDEODRIVER sind leer" +
                  leaving(ErrFileNotFound) + " kreditor auf dem Desktop starten" + OtherWay)};
}

}  // namespace kr
