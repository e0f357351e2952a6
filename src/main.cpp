/*
 * Turns the command line into one run: the one-shot commands print their result and return an exit
 * status, while the plain run opens the terminal and hands it to startUp. Settings come from
 * environment variables, and a branch that sets the drive root or the bank data file does so
 * before it calls its command. A failed write to standard output also shows in the status.
 */
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "console/terminal/terminal.h"
#include "creditors/bankchanges.h"
#include "creditors/bankcheck.h"
#include "creditors/export.h"
#include "creditors/journal.h"
#include "platform/drive.h"
#include "platform/filecalls.h"
#include "printing/printers.h"
#include "printing/printmodule.h"
#include "shell/commandline.h"
#include "shell/faulttext.h"
#include "shell/setupcheck.h"
#include "shell/startup.h"

namespace {

// The first setting: the host directory that stands for the PC's drive.
std::string driveFromEnvironment() {
    // Unset and empty count the same: the current directory is taken, or "." when getcwd fails, as
    // it does for a path longer than the buffer.
    const char* drive = std::getenv("KREDITOR_DRIVE");
    if (drive && *drive) return drive;
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// Standard output after everything went to it: a failed write (a full disk) is status 1.
int outputWritten() {
    // Buffered text can fail as late as this flush, so the stream's state is tested only after it.
    std::cout.flush();
    if (std::cout) return 0;
    std::fprintf(stderr, "kreditor: Die Standardausgabe kann nicht geschrieben werden\n");
    return 1;
}

int printed(const std::string& text) {
    std::cout << text;
    return outputWritten();
}

int exportCreditors(kr::ExportFormat format) {
    try {
        kr::exportCreditors(format, std::cout);
    } catch (const kr::ExportError& e) {
        // Flushed first so that what was exported before the error comes ahead of the message.
        std::cout.flush();
        std::fputs(kr::messageLine(e.what()).c_str(), stderr);
        return 1;
    }
    return outputWritten();
}

// The third setting: a newer bank directory than the check library's.
void bankDataFromEnvironment() {
    const char* file = std::getenv("KREDITOR_BANKDATA");
    kr::setBankDataFile(file ? file : "");
}

// The second setting: where the printer port is.
std::string printerFromEnvironment() {
    const char* printer = std::getenv("KREDITOR_PRINTER");
    return printer && *printer ? printer : "/dev/lp0";
}

int checkBanks() {
    const int status = kr::checkBanks(std::cout, std::cerr);
    // A failed write overrides the check's own result: a status of 0 still becomes 2, as the
    // reader did not get the whole report.
    return outputWritten() != 0 ? 2 : status;
}

}  // namespace

int main(int argc, char** argv) {
    // Otherwise a file opened later could get a closed descriptor 0, 1 or 2, and messages would
    // land in it.
    kr::openStandardDescriptors();  // before any file is opened
    const kr::CommandLine line = kr::parseCommandLine(argc, argv);
    switch (line.command) {
    case kr::Command::Help: return printed(kr::helpText());
    case kr::Command::Version: {
        // A module that does not load is a fault of the installation: status 1.
        bool allLoad = false;
        const int status = printed(kr::versionText() + kr::printingModulesReport(allLoad));
        // A failed write returns its own 1; after a good one, allLoad decides between 0 and 1.
        return status != 0 || allLoad ? status : 1;
    }
    case kr::Command::Wrong:
        std::fprintf(stderr, "kreditor: unbekannte Option oder unbekanntes Argument: %s\n%s", line.wrong.c_str(),
                     kr::usageText().c_str());
        return 2;
    case kr::Command::ExportCsv:
        kr::setDriveRoot(driveFromEnvironment());
        bankDataFromEnvironment();
        return exportCreditors(kr::ExportFormat::Csv);
    case kr::Command::ExportJson:
        kr::setDriveRoot(driveFromEnvironment());
        bankDataFromEnvironment();
        return exportCreditors(kr::ExportFormat::Json);
    case kr::Command::CheckBanks:
        kr::setDriveRoot(driveFromEnvironment());
        bankDataFromEnvironment();
        return checkBanks();
    case kr::Command::CheckJournal: {
        kr::setDriveRoot(driveFromEnvironment());
        const int status = kr::checkJournal(std::cout, std::cerr);
        return outputWritten() == 0 ? status : 2;
    }
    case kr::Command::CheckSetup: {
        const char* drive = std::getenv("KREDITOR_DRIVE");
        bankDataFromEnvironment();
        // The middle value tells a drive that was set from the fallback, which the path alone does
        // not show.
        const kr::SetupSettings settings{driveFromEnvironment(), drive && *drive, printerFromEnvironment()};
        const int status = kr::checkSetup(settings, std::cout);
        return outputWritten() == 0 ? status : 2;
    }
    case kr::Command::BankChanges: {
        kr::setDriveRoot(driveFromEnvironment());
        bankDataFromEnvironment();
        const int status = kr::bankChanges(line.since.empty() ? kr::dateDaysAgo(30) : line.since, std::cout, std::cerr);
        return outputWritten() == 0 ? status : 2;
    }
    case kr::Command::Run: break;
    }

    const std::string drive = driveFromEnvironment();
    std::string error;
    auto console = kr::openTerminal(kr::printerFor(printerFromEnvironment()), error);
    // The reason is in error, and startUp has not run yet, so returning is enough.
    if (!console) {
        std::fprintf(stderr, "kreditor: %s\n", error.c_str());
        return 1;
    }
    // Should startUp return, main ends without a return statement, which gives status 0.
    kr::startUp(*console, drive);
}
