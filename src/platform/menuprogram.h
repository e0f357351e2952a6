#pragma once
// The bookkeeping's menu program, glb/start.exe: what kind of program it is, and how
// the hand-over runs it on this host. The hand-over and the set-up check both ask.
#include <string>
#include <vector>

namespace kr {

enum class MenuKind {
    Missing,  // not there, or not a regular file
    Host,     // an ELF program or a "#!" script: the host runs it itself
    Dos,      // anything else, an MZ (or ZM) executable or a .COM image: it needs DOSBox
};

// The kind of the file at hostPath, told from its first bytes. One that cannot be
// read counts as a host program: the hand-over's exec then says why it fails.
MenuKind menuKind(const std::string& hostPath);

enum class MenuWay {
    Named,   // the host program KREDITOR_MENU names
    Direct,  // start.exe itself
    Dosbox,  // start.exe in DOSBox, the drive root as C:
    None,    // nothing can run it: why says what is missing and what to do
};

struct MenuRun {
    MenuWay way = MenuWay::None;
    MenuKind kind = MenuKind::Missing;  // of start.exe
    std::string program;                // the host file to exec, an absolute path
    std::vector<std::string> args;      // its arguments, argv[0] first
    std::string why;                    // for None: one line for the user, in German
    std::string dosbox;                 // for a DOS program: where dosbox is; empty: not installed
};

// How the menu would be run under this process's environment (KREDITOR_MENU, the
// display variables, PATH). startExe is glb/start.exe's host path, driveRoot the host
// directory that stands for the drive's root (hostPath("\\glb\\start.exe") and
// hostPath("\\") of platform/drive.h). Relative paths count from the working directory.
MenuRun menuRun(const std::string& startExe, const std::string& driveRoot);

}  // namespace kr
