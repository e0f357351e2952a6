// The printer setting, for --check-setup: what the first print-out would meet.
#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/drive.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "printing/printers.h"
#include "printing/printmodule.h"
#include "shell/setupcheck.h"

namespace kr {
namespace {

// Foretells in one line what a print-out to the configured printer would meet, without printing.
// printerForm sorts the setting, the modules that form needs are tried first, and then the queue,
// the directory or the device is examined. Each test returns at the first obstacle, so a second
// one shows only after the first is cleared and the check runs again. The messages quote the error
// number the user would see, so these tests have to agree with the printing code.
constexpr const char* Topic = "Drucker";
constexpr const char* OtherForms =
    "KREDITOR_PRINTER auf den Drucker setzen (ein Gerät wie /dev/usb/lp0, cups:WARTESCHLANGE oder pdf:VERZEICHNIS).";

SetupLine ok(const std::string& text) { return {Verdict::Ok, Topic, text}; }
SetupLine warning(const std::string& text) { return {Verdict::Warning, Topic, text}; }
SetupLine fault(const std::string& text) { return {Verdict::Fault, Topic, text}; }

// A module the form needs that does not load: each print-out then shows error 53.
std::optional<SetupLine> moduleFault(const std::string& setting, const char* file, const std::string& refusal) {
    // An empty refusal means the module loads; nullopt lets the caller go on to its next test.
    if (refusal.empty()) return std::nullopt;
    return fault(setting + " braucht das Druckmodul " + file + ", das nicht lädt: " + refusal + "; ein Druck zeigt " +
                 shownError(ErrFileNotFound) + ". Das Paket vollständig installieren.");
}

// A device or an existing file that receives the bytes, opened as the print-out opens
// it, but nothing written.
SetupLine portLine(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return fault(path + " ist nicht da; ein Druck zeigt " + shownError(printerErrorNumber(errno, true)) + ". " +
                     OtherForms);
    // Tested before the open, so a file of the bookkeeping is never opened for writing here.
    if (isDataFile(st))
        return fault(path + " ist eine Datei der Buchhaltung; ein Druck zeigt " + shownError(ErrDeviceUnavailable) +
                     ". " + OtherForms);
    // Without O_CREAT and O_TRUNC the open neither makes a file nor empties one. O_NONBLOCK keeps
    // the check from hanging: a FIFO without a reader fails with ENXIO at once. O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const int fd = retryInterrupted(
        [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) {
        // Kept at once, because building the strings below may change errno.
        const int err = errno;
        const std::string todo = err == EACCES || err == EPERM ? "Schreibrecht geben (bei einem Gerät die Gruppe lp)."
                                 : err == ENXIO || err == ENODEV ? "Den Drucker anschließen und einschalten."
                                                                 : OtherForms;
        return fault(path + " lässt sich nicht zum Schreiben öffnen (" + strerrorname_np(err) + "); ein Druck zeigt " +
                     shownError(printerErrorNumber(err, true)) + ". " + todo);
    }
    int status = 0;
    // Only a character device that answers LPGETSTATUS counts as a port. For anything else status
    // stays 0, which would read as off line, so both tests below ask for port first.
    const bool port = S_ISCHR(st.st_mode) && ::ioctl(fd, LPGETSTATUS, &status) == 0;
    ::close(fd);
    // Paper comes before off line, because a printer without paper may also drop its select bit:
    // status 0x20 gives the paper warning, 0x08 the off line one, and 0x18 passes both.
    if (port && (status & LP_POUTPA))
        return warning(path + " meldet kein Papier; ein Druck zeigt " + shownError(ErrOutOfPaper) +
                       ". Papier einlegen.");
    if (port && !(status & LP_PSELECD))
        return warning(path + " meldet sich nicht bereit (off line); ein Druck zeigt " + shownError(ErrPrinterTimeout) +
                       ". Den Drucker einschalten.");
    const char* kind = S_ISREG(st.st_mode) ? "Datei, die Druckbytes werden angehängt" : "Gerät";
    return ok(path + " (" + kind + "), beschreibbar");
}

SetupLine pdfLine(const std::string& setting, const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fault(setting + ": das Verzeichnis " + dir + " ist nicht da; ein Druck zeigt " +
                     shownError(ErrDeviceUnavailable) + ". Anlegen mit mkdir -p " + dir + ".");
    // Making a file in a directory takes both write and search permission, hence the two bits.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return fault(setting + ": das Verzeichnis ist nicht beschreibbar; ein Druck zeigt " + shownError(ErrIoError) +
                     ". Schreibrecht geben.");
    // Can say that the module loads only because printerLines tried it before calling here;
    // another caller would have to do the same.
    return ok(setting + ", Verzeichnis beschreibbar, kreditor-page.so lädt");
}

// Goes from the general to the particular: no scheduler, unknown queue, stopped, not accepting,
// any other error. A queue both stopped and refusing jobs is reported as stopped, and the refusal
// shows on the next run.
SetupLine queueLine(const std::string& setting, const std::string& queue) {
    const KreditorQueueReport r = reportCupsQueue(queue);
    // The name from the report, not the setting: queue is empty for the default printer, and the
    // commands in the advice need a real name.
    const std::string name = r.name;
    const std::string reasons = r.reasons[0] ? std::string(" (") + r.reasons + ")" : "";
    const std::string shown = "; ein Druck zeigt " + shownError(r.error) + ". ";
    if (!r.answered)
        return fault(setting + ": kein CUPS-Planer antwortet; ein Druck zeigt " + shownError(ErrPrinterTimeout) +
                     ". CUPS starten oder CUPS_SERVER auf den Planer setzen.");
    // This number is taken to mean that there is no such queue; an empty queue then means that no
    // default is set, which needs other advice.
    if (r.error == ErrDeviceUnavailable)
        return queue.empty() ? fault(setting + " nennt den Standarddrucker, CUPS hat keinen" + shown +
                                     "Einen mit lpoptions -d WARTESCHLANGE festlegen oder cups:WARTESCHLANGE setzen.")
                             : fault(setting + ": CUPS kennt die Warteschlange " + queue + " nicht" + shown +
                                     "lpstat -p zeigt die bekannten.");
    if (r.stopped)
        return fault(setting + ": die Warteschlange " + name + " ist angehalten" + reasons + shown + "cupsenable " +
                     name);
    if (!r.accepting)
        return fault(setting + ": die Warteschlange " + name + " nimmt keine Aufträge an" + reasons + shown +
                     "cupsaccept " + name);
    // Catches whatever error the tests above did not explain, so the line below is reached only
    // with error 0.
    if (r.error != 0)
        return fault(setting + ": die Warteschlange " + name + " nimmt jetzt keinen Auftrag" + reasons + shown +
                     "lpstat -p " + name + " zeigt, warum.");
    // Reasons alone are no fault; they are still shown beside a ready queue.
    return ok(setting + ", Warteschlange " + name + (queue.empty() ? " (Standarddrucker)" : "") + " bereit" + reasons);
}

}  // namespace

SetupLines printerLines(const std::string& setting) {
    std::string rest;
    const PrinterForm form = printerForm(setting, rest);
    if (form == PrinterForm::CupsRaw || form == PrinterForm::Cups) {
        if (auto f = moduleFault(setting, "kreditor-cups.so", printingModuleProblem("kreditor-cups.so"))) return {*f};
        // Cups needs both modules, CupsRaw only the first; when both fail to load, only
        // kreditor-cups.so is named.
        if (form == PrinterForm::Cups)
            if (auto f = moduleFault(setting, "kreditor-page.so", printingModuleProblem("kreditor-page.so")))
                return {*f};
        return {queueLine(setting, rest)};
    }
    if (form == PrinterForm::Pdf) {
        if (auto f = moduleFault(setting, "kreditor-page.so", printingModuleProblem("kreditor-page.so"))) return {*f};
        return {pdfLine(setting, rest)};
    }
    // Every other form is taken as a path, and the whole setting is passed, not rest.
    return {portLine(setting)};
}

}  // namespace kr
