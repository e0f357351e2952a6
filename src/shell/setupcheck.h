#pragma once
// kreditor --check-setup: for the administrator who sets up a workstation, one line a
// check of what the program will meet (the drive, its files and locks, the filesystem
// under it, the printer, the hand-over, the bank directory, the terminal), each OK,
// WARNUNG or FEHLER with what to do, in German.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The settings as the program read them.
struct SetupSettings {
    std::string drive;               // the drive root
    bool driveFromVariable = false;  // KREDITOR_DRIVE, or else the working directory
    std::string printer;             // KREDITOR_PRINTER, or the default /dev/lp0
};

// Runs every check and writes its lines, then a count of the faults and warnings, on
// out. 0 when no line says FEHLER, 1 when one does, 2 when the lines could not be
// written.
int checkSetup(const SetupSettings& settings, std::ostream& out);

// --- The pieces, one file each ------------------------------------------------------

// FEHLER: what will fail or make reads stale; WARNUNG: what works but should be looked at.
enum class Verdict { Ok, Warning, Fault };

struct SetupLine {
    Verdict verdict;
    std::string topic;  // "Laufwerk", "Drucker", ...
    std::string text;   // what was found and, for a WARNUNG or FEHLER, what to do
};
using SetupLines = std::vector<SetupLine>;

// A run-time error as row 24 shows it, in quotes: "Fehler: 68".
std::string shownError(int errorNumber);

// One mount of /proc/self/mountinfo.
struct MountEntry {
    std::string device;   // "major:minor"
    std::string root;     // the directory of the filesystem mounted there
    std::string point;    // where it is mounted
    std::string type;     // "nfs4", "cifs", "fuse.glusterfs", ...
    std::string source;   // "server:/export", "//server/share", "server:volume"
    std::string options;  // the mount's and the filesystem's options, comma-separated
};

// The mount that holds a path: of the mounts of its device ("major:minor"), the last
// whose mount point is the longest leading part of the path (its real path).
std::optional<MountEntry> mountHolding(std::string_view mountinfo, const std::string& device,
                                       const std::string& realPath);

// The filesystem under the drive (at drive, its real path): local, NFS, SMB, GlusterFS,
// and for a network filesystem each setting that keeps reads under a lock from being
// current, with the option to set. GlusterFS is asked through the mount's .meta.
SetupLines filesystemLines(const std::string& drive);
// The same for a mount already found; for NFS and SMB its options decide.
SetupLines mountLines(const MountEntry& mount);

// The printer setting: the device or file, the CUPS queue, the pdf: directory, and the
// printing modules it needs.
SetupLines printerLines(const std::string& setting);

// The hand-over: glb/start.exe, its kind, and whether KREDITOR_MENU or DOSBox runs it.
SetupLines menuLines();

// The terminal the check runs on: TERM known to terminfo, its size, the locale's charset.
SetupLines terminalLines();

}  // namespace kr
