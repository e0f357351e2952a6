// kreditor --check-setup: the drive and its files, the record lock, the bank directory,
// and the lines and their count. The filesystem, the printer, the hand-over and the
// terminal have files of their own (setupmount, setupprinter, setupmenu, setupterminal).
#include "shell/setupcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

#include "console/console.h"
#include "creditors/bankcheck.h"
#include "creditors/journal.h"
#include "creditors/record.h"
#include "platform/deadline.h"
#include "platform/drive.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "platform/filecalls.h"
#include "platform/host.h"
#include "platform/linefile.h"
#include "platform/locks.h"
#include "shell/errortrap.h"
#include "shell/faulttext.h"

namespace kr {

namespace {

// What the checks of the files learn and the later ones use.
struct DriveFiles {
    std::string root;
    bool creditorsRead = false;
    std::string creditors;  // the creditor file's bytes
};

// A host path below the drive as the drive carries it ("FIBU/0124.REL").
std::string onDrive(const DriveFiles& d, const std::string& path) {
    // The slash at the end keeps a root "/mnt/f" from matching "/mnt/fibu/x". With it
    // "/mnt/f/FIBU/0124.REL" becomes "FIBU/0124.REL", and a path that is not below the root comes
    // back whole.
    const std::string root = d.root.back() == '/' ? d.root : d.root + "/";
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

// A file a store on another workstation holds for longer than the wait for a lock.
constexpr const char* lockedElsewhere = " ist seit 3 Sekunden anderswo gesperrt, ungeprüft. Später noch einmal prüfen.";

// 1 gives "1 Satz"; 0 and 2 take the plural, "0 Sätze" and "2 Sätze".
std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Goes from presence to kind to access rights, so that the text names the first thing to put
// right. checkSetup looks at the files on the drive only when this line is Ok.
SetupLine driveLine(const SetupSettings& s) {
    const std::string from = s.driveFromVariable ? " (KREDITOR_DRIVE)"
                                                 : " (das Arbeitsverzeichnis, KREDITOR_DRIVE ist nicht gesetzt)";
    struct stat st;
    if (::stat(s.drive.c_str(), &st) != 0)
        return {
            Verdict::Fault, "Laufwerk",
            s.drive + from + " ist nicht da. Die Freigabe einhängen und KREDITOR_DRIVE auf ihr Verzeichnis setzen."};
    if (!S_ISDIR(st.st_mode))
        return {Verdict::Fault, "Laufwerk",
                s.drive + from + " ist kein Verzeichnis. KREDITOR_DRIVE auf das Verzeichnis des Laufwerks setzen."};
    // Reading lists the directory, and the search right (X_OK) is needed to reach the files below
    // it.
    if (::access(s.drive.c_str(), R_OK | X_OK) != 0)
        return {Verdict::Fault, "Laufwerk",
                s.drive + from + " ist nicht lesbar. Dem Benutzer Lese- und Zugriffsrecht geben."};
    return {Verdict::Ok, "Laufwerk", s.drive + from};
}

// Whether the file's directory lets a new file be made there, or the file itself be
// written: what is refused and why.
std::string unwritable(const std::string& path) {
    // An empty result means writable. access() only asks and changes nothing, so the check leaves
    // the file as it was.
    if (::access(path.c_str(), W_OK) == 0) return {};
    // Told apart from a missing right, since granting rights does not help on a file system
    // mounted read-only.
    if (errno == EROFS) return "das Dateisystem ist schreibgeschützt";
    return errno == EACCES || errno == EPERM ? "kein Schreibrecht" : errorNumberText(fileErrorNumber(errno));
}

// Fills d as it goes, with the bytes and creditorsRead; journalLine and lockLine depend on both,
// so this check has to run before them.
SetupLine creditorLine(DriveFiles& d) {
    const std::string path = hostPath(creditorFilePath), name = onDrive(d, path);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return {Verdict::Fault, "Kreditorendatei",
                "fibu/0124.rel fehlt auf dem Laufwerk " + d.root +
                    " (kreditor legte eine leere an). KREDITOR_DRIVE auf das Laufwerk der Buchhaltung setzen."};
    // lstat does not follow a link, so a symbolic link to a good file is reported here as well.
    if (!S_ISREG(st.st_mode))
        return {Verdict::Fault, "Kreditorendatei",
                name +
                    " ist keine gewöhnliche Datei (eine Verknüpfung, ein Gerät oder ein Verzeichnis); kreditor zeigt " +
                    shownError(ErrIoError) + ". Die Datei selbst an diesen Platz legen."};
    const int err = readWholeFile(creditorFilePath, d.creditors);
    // A warning and not a fault: a lock held elsewhere passes and says nothing against the set-up.
    if (err == ErrLocked) return {Verdict::Warning, "Kreditorendatei", name + lockedElsewhere};
    if (err)
        return {Verdict::Fault, "Kreditorendatei",
                name + " kann nicht gelesen werden: " + fileFaultText(path, err) + "; kreditor zeigt " +
                    shownError(err) + ". Dem Benutzer Leserecht geben."};
    // Set before the length is judged, so that a cut-off or empty file still gets its lock check
    // and the comparison with the journal.
    d.creditorsRead = true;
    const long size = static_cast<long>(d.creditors.size()), whole = size / CreditorRecord::Length;
    // 1000 bytes, for example, are 3 whole records (774 bytes) and 226 bytes over.
    if (size % CreditorRecord::Length != 0)
        return {Verdict::Fault, "Kreditorendatei",
                name + " hat " + std::to_string(size) + " Bytes, keine ganze Zahl von Sätzen zu 258 Bytes (" +
                    plural(whole, "Satz", "Sätze") + " und " + std::to_string(size % CreditorRecord::Length) +
                    " Bytes): die Datei ist abgeschnitten. Aus der Sicherung zurückholen."};
    long inUse = 0;
    for (long n = 0; n < whole; ++n) {
        // The name is the second field, so it starts width[0] bytes into the record.
        const std::string_view nameField = std::string_view(d.creditors)
                                               .substr(n * CreditorRecord::Length + CreditorRecord::width[0],
                                                       CreditorRecord::width[1]);
        // The length 2 is needed because a string_view made from the bare literal would end before
        // the NUL. A record counts as in use when its name holds anything but blanks and NULs.
        if (nameField.find_first_not_of(std::string_view(" \0", 2)) != std::string_view::npos) ++inUse;
    }
    const std::string found = name + ", " + plural(whole, "Satz", "Sätze") + ", " + std::to_string(inUse) + " belegt";
    // Asked before the test for an empty file, so that an empty file without write permission
    // gives the fault and not the milder warning.
    if (const std::string why = unwritable(path); !why.empty())
        return {Verdict::Fault, "Kreditorendatei",
                found + ", nur lesbar (" + why + "); Speichern zeigt " + shownError(ErrAccessDenied) +
                    ". Dem Benutzer Schreibrecht geben."};
    if (whole == 0)
        return {Verdict::Warning, "Kreditorendatei",
                found + ": die Datei ist leer. Ist KREDITOR_DRIVE das Laufwerk der Buchhaltung?"};
    return {Verdict::Ok, "Kreditorendatei", found + ", lesbar und beschreibbar"};
}

// The last line of the journal is settled when its outcome is known: it ends with a line
// end and is a notStored line, or a store whose new texts the file holds.
std::string unsettledLastLine(const std::string& journal, const DriveFiles& d) {
    // back() needs at least one character; journalLine returns for an empty journal before it
    // calls this.
    if (journal.back() != '\n') return "die letzte Zeile ist nicht zu Ende geschrieben";
    // Searching from size - 2 passes over the line end that closes the last line. In "a\nbc\n" (5
    // characters) it finds position 1, and the line is the 5 - 1 - 2 = 2 characters from position
    // 2, "bc". With a single line start is npos, and the unsigned arithmetic still comes out
    // right: "bc\n" gives 3 + 1 - 2 = 2.
    const size_t start = journal.rfind('\n', journal.size() - 2);
    JournalLine line;
    if (!parseJournalLine(journal.substr(start == std::string::npos ? 0 : start + 1, journal.size() - start - 2), line))
        return "die letzte Zeile ist keine Zeile des Journals";
    // A notStored line has its outcome by itself. Without the creditor file's bytes there is
    // nothing to compare, and the line passes as settled.
    if (line.notStored || !d.creditorsRead) return {};
    // Records count from 1, so record 3 starts at byte 516.
    const size_t at = static_cast<size_t>(line.record - 1) * CreditorRecord::Length;
    std::string record = at < d.creditors.size() ? d.creditors.substr(at, CreditorRecord::Length) : std::string();
    // A record past the end of the file, or cut off by it, is filled up with NULs, so that
    // fieldJson gets a full record in each case.
    record.resize(CreditorRecord::Length, '\0');
    for (const JournalLine::Change& c : line.changes)
        if (fieldJson(record, c.field) != c.now)
            return "die Datei hält die neuen Texte der letzten Zeile (Satz " + std::to_string(line.record) +
                   ") nicht: ein Speichern wurde unterbrochen";
    return {};
}

SetupLine journalLine(const DriveFiles& d) {
    const std::string path = hostPath(journalPath), name = onDrive(d, path);
    struct stat st;
    // A missing journal is no fault in itself. What counts then is whether its directory is there
    // and lets a file be made.
    if (::lstat(path.c_str(), &st) != 0) {
        const std::string dir = path.substr(0, path.rfind('/'));
        if (::stat(dir.c_str(), &st) != 0)
            return {Verdict::Warning, "Journal", "ungeprüft, da das Verzeichnis " + onDrive(d, dir) + " fehlt"};
        if (const std::string why = unwritable(dir); !why.empty())
            return {Verdict::Fault, "Journal",
                    name + " ist noch nicht da und kann in " + onDrive(d, dir) + " nicht angelegt werden (" + why +
                        "); Speichern zeigt " + shownError(ErrAccessDenied) +
                        ". Dem Benutzer Schreibrecht auf das Verzeichnis geben."};
        return {Verdict::Ok, "Journal", name + " ist noch nicht da; das erste Speichern legt es an"};
    }
    if (!S_ISREG(st.st_mode))
        return {Verdict::Fault, "Journal",
                name + " ist keine gewöhnliche Datei; Speichern zeigt " + shownError(ErrIoError) +
                    ". Die Datei selbst an diesen Platz legen."};
    // Asked before reading, because a journal that cannot be written stops every store, whatever
    // it holds.
    if (const std::string why = unwritable(path); !why.empty())
        return {Verdict::Fault, "Journal",
                name + " ist nicht beschreibbar (" + why + "); Speichern zeigt " + shownError(ErrAccessDenied) +
                    ". Dem Benutzer Schreibrecht geben."};
    std::string journal;
    const int err = readWholeFile(journalPath, journal);
    if (err == ErrLocked) return {Verdict::Warning, "Journal", name + lockedElsewhere};
    if (err)
        return {Verdict::Fault, "Journal",
                name + " kann nicht gelesen werden: " + fileFaultText(path, err) + "; Speichern zeigt " +
                    shownError(err) + ". Dem Benutzer Leserecht geben."};
    long lines = 0;
    // Counts line ends, so an unfinished last line is not in the number; unsettledLastLine reports
    // it.
    for (char c : journal) lines += c == '\n';
    const std::string found = name + ", " + plural(lines, "Zeile", "Zeilen");
    if (journal.empty()) return {Verdict::Ok, "Journal", found + ", beschreibbar"};
    if (const std::string why = unsettledLastLine(journal, d); !why.empty())
        return {Verdict::Warning, "Journal",
                found + ": " + why +
                    ". Der nächste Start von kreditor trägt es nach; kreditor --check-journal prüft die Kette."};
    return {Verdict::Ok, "Journal", found + ", die letzte abgeschlossen, beschreibbar"};
}

// These errors say that locking is not offered at all, unlike EAGAIN and EACCES, which say that
// another holds the lock.
bool locksUnsupported(int err) { return err == ENOLCK || err == ENOSYS || err == EOPNOTSUPP; }

// One fcntl lock call, waiting a few seconds for a lock held elsewhere; 0 or errno.
int lockCall(int fd, int& command, struct flock fl) {
    // command is a reference because the fallback below changes it: the caller must release with
    // the same kind of lock, and has to know which kind it got. fl is a copy, so the caller's
    // structure stays as it was.
    const Deadline giveUp(lockWaitMs);
    for (;;) {
        // Linux refuses an open-file-description lock with EINVAL unless l_pid is 0.
        fl.l_pid = 0;
        if (retryInterrupted([&] { return ::fcntl(fd, command, &fl); }) == 0) return 0;
        const int err = errno;
        // The test of command lets this switch happen once; a second EINVAL is returned as an
        // error instead of looping.
        if (err == EINVAL && command == F_OFD_SETLK) {
            command = F_SETLK;  // a kernel without open-file-description locks
            continue;
        }
        // POSIX allows either error for a lock held elsewhere. These two are tried again until the
        // time is up, others are returned at once.
        if ((err != EAGAIN && err != EACCES) || giveUp.passed()) return err;
        waitQuietly(-1, 0, 20);
    }
}

// Whether another open file of the creditor file sees a lock on record 1 (an
// open-file-description lock, F_OFD_GETLK), for as long as it takes to see what is wanted.
bool seenElsewhere(int fd, bool wanted) {
    const Deadline giveUp(lockWaitMs);
    for (;;) {
        struct flock probe {};
        // The probe asks for a write lock because that conflicts with a read lock as well; a read
        // probe would not notice the read lock lockLine takes.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_len = CreditorRecord::Length;
        // F_OFD_GETLK sets l_type to F_UNLCK when nothing stands in the way. A call that fails
        // counts as not seen.
        const bool seen = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        // Returns what was seen last, so a result other than wanted means that the time ran out.
        if (seen == wanted || giveUp.passed()) return seen;
        waitQuietly(-1, 0, 20);
    }
}

// A read lock on record 1, as every search takes one, seen from another open file of it
// (another workstation would see it so), and given back.
SetupLine lockLine(const DriveFiles& d) {
    if (!d.creditorsRead) return {Verdict::Warning, "Satzsperre", "ungeprüft ohne lesbare Kreditorendatei"};
    const std::string path = hostPath(creditorFilePath);
    // Two separate opens, since open-file-description locks belong to the open file: the second
    // one meets the first one's lock even within this process. A descriptor copied with dup would
    // share the lock and see nothing.
    const int fd = openRegular(path, O_RDONLY), other = openRegular(path, O_RDONLY);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = CreditorRecord::Length;
    int command = F_OFD_SETLK;
    const auto started = std::chrono::steady_clock::now();
    const int taken = fd < 0 || other < 0 ? errno : lockCall(fd, command, fl);
    // After the fallback to F_SETLK the lock belongs to the whole process and the second
    // descriptor cannot see it, so the visibility test is left out, here and in the verdict below.
    const bool seen = taken == 0 && command == F_OFD_SETLK && seenElsewhere(other, true);
    fl.l_type = F_UNLCK;
    const int given = taken == 0 ? lockCall(fd, command, fl) : 0;
    // Waits for the record to become free. A lock still seen after the release belongs to someone
    // else.
    const bool free = command != F_OFD_SETLK || !seenElsewhere(other, false);
    const long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Closed ahead of the verdicts, so that none of the returns below leaves a descriptor open.
    if (fd >= 0) ::close(fd);
    if (other >= 0) ::close(other);

    const std::string shared = " Zwei Arbeitsplätze könnten zugleich denselben Satz speichern.";
    // Judged before the general error below, since it has a remedy of its own, the mount options.
    if (locksUnsupported(taken))
        return {Verdict::Fault, "Satzsperre",
                std::string("das Dateisystem nimmt keine Sperren an (") + strerrorname_np(taken) + ")." + shared +
                    " Das Laufwerk mit Sperren einhängen (NFS: ohne nolock, mit laufendem rpc.statd)."};
    if (taken == EAGAIN || taken == EACCES)
        return {Verdict::Warning, "Satzsperre",
                "Satz 1 ist seit 3 Sekunden anderswo zum Schreiben gesperrt. Später noch einmal prüfen."};
    // given stays 0 when the lock was not taken, so the text names the step that failed, setting
    // or releasing.
    if (taken != 0 || given != 0)
        return {Verdict::Fault, "Satzsperre",
                std::string(taken ? "nicht gesetzt (" : "nicht freigegeben (") +
                    strerrorname_np(taken ? taken : given) + "); kreditor zeigt " +
                    shownError(fileErrorNumber(taken ? taken : given)) + "."};
    if (command == F_OFD_SETLK && !seen)
        return {Verdict::Fault, "Satzsperre", "gesetzt, aber für andere Zugriffe auf die Datei unsichtbar." + shared};
    if (!free)
        return {Verdict::Warning, "Satzsperre",
                "gesetzt und freigegeben, doch Satz 1 bleibt gesperrt, wohl von einem anderen Arbeitsplatz. Später "
                "noch einmal prüfen."};
    return {Verdict::Ok, "Satzsperre", "auf Satz 1 gesetzt, sichtbar und freigegeben in " + std::to_string(ms) + " ms"};
}

// The directory's date as year, month, day from "20.04.2020".
std::tuple<int, int, int> dateOf(const std::string& ddmmyyyy) {
    // Relies on the form DD.MM.YYYY: "20.04.2020" gives (2020, 4, 20). std::stoi throws on
    // anything that is not a number, so an empty date must not get here; bankLine tests for that
    // first.
    return {std::stoi(ddmmyyyy.substr(6, 4)), std::stoi(ddmmyyyy.substr(3, 2)), std::stoi(ddmmyyyy.substr(0, 2))};
}

// A message for standard error as a line's text: without "kreditor: " and the line end.
std::string withoutProgramName(std::string message) {
    // 10 is the length of "kreditor: ".
    if (message.rfind("kreditor: ", 0) == 0) message.erase(0, 10);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

// The Bundesbank publishes a new directory every quarter; a year is two missed at least.
SetupLine bankLine() {
    BankDirectory directory;
    try {
        directory = loadBankDirectory();
    } catch (const BankDataError& e) {
        return {Verdict::Fault, "Bankverzeichnis",
                withoutProgramName(e.what()) +
                    "; --check-banks und der Export brechen ab. KREDITOR_BANKDATA auf ein "
                    "Bankleitzahlenverzeichnis der Bundesbank (blz_JJJJMMTT.txt) setzen."};
    }
    bool rules = false;
    // One bank with a rule is enough for the directory to count as having rules.
    for (const auto& [code, bank] : directory.banks) rules = rules || !bank.ibanRule.empty();
    std::string found = directory.file + (directory.date.empty() ? ", ohne Datum im Namen" : " vom " + directory.date) +
                        ", " + std::to_string(directory.banks.size()) + " Bankleitzahlen, " +
                        (rules ? "mit IBAN-Regeln" : "ohne IBAN-Regeln (Zeilen zu 168 Zeichen)");
    std::vector<std::string> why;
    if (directory.date.empty()) why.push_back("sein Alter ist unbekannt");
    if (!directory.date.empty()) {
        const auto [year, month, day] = dateOf(directory.date);
        const Date today = localTimeNow().date;
        // Tuples compare year, then month, then day. A directory of 20.04.2020 gives (2021, 4, 20)
        // and warns from 21 April 2021 on, not yet on the 20th. A 29 February needs no special
        // case, as the sum is only compared and never used as a date.
        if (std::tuple(year + 1, month, day) < std::tuple(today.year, today.month, today.day))
            why.push_back("es ist älter als ein Jahr");
    }
    if (!rules) why.push_back("der Export gibt ohne IBAN-Regeln keine IBAN");
    if (why.empty()) return {Verdict::Ok, "Bankverzeichnis", found};
    std::string text = found + ": ";
    // The reasons are collected first and joined here, so one line can carry several; the comma
    // goes before each but the first.
    for (size_t i = 0; i < why.size(); ++i) text += (i ? ", " : "") + why[i];
    return {Verdict::Warning, "Bankverzeichnis",
            text +
                ". Das neueste der Bundesbank (blz_JJJJMMTT.txt, jedes Vierteljahr neu) laden und "
                "KREDITOR_BANKDATA darauf setzen."};
}

// Each word is padded to eight characters, so that the topics start in the same column.
const char* verdictWord(Verdict v) {
    switch (v) {
    case Verdict::Ok: return "OK      ";
    case Verdict::Warning: return "WARNUNG ";
    case Verdict::Fault: break;
    }
    return "FEHLER  ";
}

}  // namespace

// Puts the trap's own message in quotes, so the check names just what the user would see on row
// 24, "Fehler: 75" for instance.
std::string shownError(int errorNumber) { return "\"" + errorMessage(errorNumber) + "\""; }

int checkSetup(const SetupSettings& settings, std::ostream& out) {
    // The drive root and the data files are set before the first check that calls hostPath or
    // readWholeFile.
    setDriveRoot(settings.drive);
    setDataFiles({creditorFilePath, journalPath});
    DriveFiles files{settings.drive, false, {}};
    SetupLines lines = {driveLine(settings)};
    // Without the drive its files, locks, filesystem and menu cannot be looked at.
    if (lines[0].verdict == Verdict::Ok) {
        // The elements of a braced list are evaluated from left to right, so creditorLine has
        // filled files before the other two read it. As arguments of an ordinary function call
        // they would have no such order.
        lines.insert(lines.end(), {creditorLine(files), journalLine(files), lockLine(files)});
        for (SetupLines more : {filesystemLines(settings.drive), printerLines(settings.printer), menuLines()})
            lines.insert(lines.end(), more.begin(), more.end());
    } else {
        // The printer does not depend on the drive, so it is checked in this case too.
        const SetupLines printer = printerLines(settings.printer);
        lines.insert(lines.end(), printer.begin(), printer.end());
    }
    lines.push_back(bankLine());
    const SetupLines terminal = terminalLines();
    lines.insert(lines.end(), terminal.begin(), terminal.end());
    long faults = 0, warnings = 0;
    for (const SetupLine& line : lines) {
        out << verdictWord(line.verdict) << line.topic << ": " << line.text << '\n';
        // The comparison adds 1 or 0.
        faults += line.verdict == Verdict::Fault;
        warnings += line.verdict == Verdict::Warning;
    }
    out << plural(faults, "Fehler", "Fehler") << ", " << plural(warnings, "Warnung", "Warnungen") << ".\n";
    // Flushed before the state is tested, since a full disk or a closed pipe may show only when
    // the buffer is written out.
    out.flush();
    if (!out) return 2;
    // Warnings are counted in the last line but leave the status at 0.
    return faults > 0 ? 1 : 0;
}

}  // namespace kr
