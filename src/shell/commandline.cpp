/*
 * Decides from the program's arguments what a run is to do, and holds the texts it can print about
 * itself. parseCommandLine only reports its decision in a CommandLine; it prints nothing and ends
 * nothing, so acting on the command is left to the caller. The help text contains the usage text,
 * so the two cannot disagree about the synopsis.
 */
#include "shell/commandline.h"

#include <string_view>

#ifndef KREDITOR_VERSION
#error "the build gives the version as KREDITOR_VERSION"
#endif

namespace kr {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    // With no argument the defaults stand: Command::Run and an empty wrong.
    if (argc <= 1) return line;
    const std::string_view arg = argv[1];
    // Options match only as a whole, so "--export" or "--export=xml" ends up as Wrong. An empty
    // argument does too and leaves wrong empty, so callers must test command, not wrong.
    if (arg == "--help") {
        line.command = Command::Help;
    } else if (arg == "--version") {
        line.command = Command::Version;
    } else if (arg == "--export=csv") {
        line.command = Command::ExportCsv;
    } else if (arg == "--export=json") {
        line.command = Command::ExportJson;
    } else if (arg == "--check-journal") {
        line.command = Command::CheckJournal;
    } else {
        line.command = Command::Wrong;
        // This copies the text, so the result does not depend on argv afterwards.
        line.wrong = arg;
    }
    // The first argument that fails is the one reported: "--help x" gives Wrong with "x", while
    // "foo x" keeps "foo".
    if (argc > 2 && line.command != Command::Wrong) {  // one option at a time
        line.command = Command::Wrong;
        line.wrong = argv[2];
    }
    return line;
}

// The literals are joined at compile time, so KREDITOR_VERSION must expand to a quoted string.
std::string versionText() { return "kreditor " KREDITOR_VERSION "\n"; }

std::string usageText() {
    return "Usage: kreditor\n"
           "       kreditor --export=csv | --export=json\n"
           "       kreditor --check-journal\n"
           "       kreditor --help | --version\n";
}

std::string helpText() {
    // The options are spelled out here independently of parseCommandLine, so a new one must be
    // added in both places and in usageText. The + signs around usageText() are needed because its
    // result is a std::string, which the compiler cannot join to neighbouring literals by itself.
    return "kreditor keeps the addresses and bank details of a firm's creditors in the\n"
           "bookkeeping's creditor file. Without options it runs full-screen, in German,\n"
           "on a terminal of at least 80 x 24: type the beginning of a name, pick the\n"
           "creditor from the list, then change and store it, or print its address.\n"
           "\n" +
           usageText() +
           "\n"
           "Options:\n"
           "  --export=csv    write every creditor in use to standard output as CSV (UTF-8)\n"
           "  --export=json   the same as one JSON array of objects\n"
           "  --check-journal follow each record's chain of changes in the journal against\n"
           "                  the creditor file and list every break (exit 1), or say\n"
           "                  that the chain holds (exit 0); 2: a file cannot be read\n"
           "  --help          show this help\n"
           "  --version       show the version\n"
           "\n"
           "Settings (environment variables):\n"
           "  KREDITOR_DRIVE    the directory that stands for the root of the PC's drive\n"
           "                    (default: the working directory)\n"
           "  KREDITOR_PRINTER  the printer port (default /dev/lp0), one of:\n"
           "    DEVICE          a printer device such as /dev/lp0 or /dev/usb/lp0, or an\n"
           "                    existing file that receives the printer's bytes, appended\n"
           "    cups:QUEUE      each print-out one job to the CUPS queue, rendered to PDF\n"
           "    cups:           the same on the default CUPS destination\n"
           "    cups-raw:QUEUE  the printer's ESC/P bytes as a raw job to the CUPS queue\n"
           "    pdf:DIR         each print-out a new PDF file in the existing directory DIR\n"
           "\n"
           "The drive:\n"
           "  fibu/0124.rel     the creditor file, 258-byte records in code page 437\n"
           "  fibu/KREDITOR.LOG the change journal, one JSON line for every store\n"
           "  glb/start.exe     the bookkeeping's menu program, which takes over on leaving\n"
           "  Names are also found when the drive carries them in another case.\n"
           "\n"
           "Exit status: 0 done, 1 the creditor file could not be read or no terminal,\n"
           "2 a command line that was not understood (--check-journal: see above).\n"
           "See kreditor(1).\n";
}

}  // namespace kr
