#pragma once
// kreditor's side of the end-to-end tests: a temporary drive with the creditor file
// and a start.exe that records how it was started, and the program's screens.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vterminal.h"

#ifndef KREDITOR_BINARY
#define KREDITOR_BINARY "kreditor"
#endif

namespace e2e {

// --- the drive -------------------------------------------------------------------

// Code page 437 bytes of a UTF-8 text (ASCII, the German letters, é and a few more).
std::string cp437(std::string_view utf8);

struct Creditor {
    std::string key, name, phone, street, town, account, bankCode, bankName, customerNumber;
    std::string rest;  // bytes 189..257 (filled with blanks)
};
constexpr int kRecordSize = 258;
// One 258-byte record: the texts (UTF-8, converted to code page 437) left-aligned and
// blank-filled to 5, 40, 16, 28, 28, 12, 8, 40 and 12 bytes, then the 69-byte rest.
std::string creditorRecord(const Creditor& c);

// A line-discipline flag as start.exe recorded it (from the third marker line on,
// words as `stty -a` writes them): 1 for "icanon", 0 for "-icanon", -1 if absent.
int markerFlag(const std::vector<std::string>& markerLines, const std::string& flag);

// A temporary directory standing for the PC's drive; removed at the end.
class TempDrive {
public:
    TempDrive();
    ~TempDrive();
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

    // fibu/0124.rel holding these records (as relative: another name or case).
    void writeCreditors(const std::vector<Creditor>& records, const std::string& relative = "fibu/0124.rel");
    void writeFile(const std::string& relative, const std::string& bytes);
    std::string readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;

    // glb/start.exe as a shell script: writes its working directory and $0 as the first
    // two lines of marker(), then the line discipline as `stty -a` sees it, prints
    // "START.EXE UEBERNIMMT", sleeps sleepMs and exits with exitCode.
    // ($0 is the path the program passed to execv: the kernel puts it there for #! scripts.)
    void writeStartScript(int sleepMs = 0, int exitCode = 0);
    // glb/start.exe as a link to the test binary itself, which then records the working
    // directory, the true argv[0], whether ICANON and ECHO are on, its pid, whether it
    // started with SIGPIPE ignored ("sigpipe ignored" or "sigpipe default") and how many
    // bytes of input were waiting for it ("input N bytes"), prints "START.EXE UEBERNIMMT"
    // and exits 0. The program's environment must carry
    // probeEnv() (the hand-over keeps the environment).
    void writeStartProbe();
    std::pair<std::string, std::string> probeEnv() const;
    std::filesystem::path marker() const { return root_ / "start-marker.txt"; }
    // The marker's lines, empty while start.exe has not run.
    std::vector<std::string> markerLines() const;

    // An empty printer file.
    std::filesystem::path makePrinter(const std::string& relative = "printer.out");

    // Options for starting the program on this drive (KREDITOR_DRIVE, the printer
    // file if made, the working directory at the root).
    Options options() const;
    // The same, with probeEnv() in the environment, for runs that hand over to the probe.
    Options probeOptions() const;

private:
    std::filesystem::path root_;
    std::filesystem::path printer_;
};

// Another workstation: the test itself holds a write lock on length bytes of file from
// start (length 0: to its end, however it grows) through a descriptor of its own, until
// letGo or its end.
class LockElsewhere {
public:
    LockElsewhere(const std::filesystem::path& file, long long start, long long length);
    ~LockElsewhere() { letGo(); }
    LockElsewhere(const LockElsewhere&) = delete;
    LockElsewhere& operator=(const LockElsewhere&) = delete;
    bool locked() const { return locked_; }
    void letGo();

private:
    int fd_ = -1;
    bool locked_ = false;
};

// --- kreditor's screens ------------------------------------------------------------

inline constexpr std::string_view kTitle = "K R E D I T O R - A D R E S S E N";
inline constexpr std::string_view kFirstMenu = "1 = ÄNDERN     3 = DRUCK     5 = ZURÜCK     9 = ENDE";
inline constexpr std::string_view kDoubleLine =
    "════════════════════════════════════════════════════════════════════════════════";

// A creditor whose name begins with "MÜ", in upper case as the program stores it.
Creditor sampleCreditor();
// Waits for the search screen: frame, title and the last label drawn.
bool waitForSearchScreen(Terminal& t);
// From the search screen: types searchText and Enter, takes the first line of the
// list with Enter and waits for the creditor's first menu on row 24.
bool openFirstCreditor(Terminal& t, std::string_view searchText = "M");

}  // namespace e2e
