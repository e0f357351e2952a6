/*
 * Turns the command line into one Command, and holds the texts for --version, --help and a command
 * line that was not understood. parseCommandLine reads the first argument and counts a second one
 * as an error, so its result names either one mode or Wrong with the offending argument. It prints
 * nothing and ends nothing; that is left to the caller. The text functions share no state, and
 * helpText takes in usageText so that the short form stands in one place. Nothing ties the option
 * names in the parser to those in the texts, so a new option has to be entered in each.
 */
#include "shell/commandline.h"

#include <string_view>

#include "creditors/bankchanges.h"

#ifndef KREDITOR_VERSION
#error "the build gives the version as KREDITOR_VERSION"
#endif

namespace kr {

// The result starts as Run with both strings empty, and each branch changes just what differs from
// that. The strings are copies, so the result does not depend on argv staying alive.
CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    // Without an argument argv[1] is a null pointer, or lies past the array when argc is 0, so
    // this return has to come before the string_view is built from it.
    if (argc <= 1) return line;
    const std::string_view arg = argv[1];
    // The options are compared whole and with regard to case: "--export" without a format,
    // "--Help" or an empty argument match none of them and end in the Wrong branch.
    if (arg == "--help") {
        line.command = Command::Help;
    } else if (arg == "--version") {
        line.command = Command::Version;
    } else if (arg == "--export=csv") {
        line.command = Command::ExportCsv;
    } else if (arg == "--export=json") {
        line.command = Command::ExportJson;
    } else if (arg == "--check-banks") {
        line.command = Command::CheckBanks;
    } else if (arg == "--check-journal") {
        line.command = Command::CheckJournal;
    } else if (arg == "--check-setup") {
        line.command = Command::CheckSetup;
    } else if (arg == "--bank-changes") {
        // The bare option leaves since empty, which stands for the default period. It does not
        // meet the prefix test that follows, because that one includes the equals sign.
        line.command = Command::BankChanges;
    } else if (arg.starts_with("--bank-changes=") && isCalendarDate(std::string(arg.substr(15)))) {
        // "--bank-changes=" is 15 characters long, so "--bank-changes=2024-03-01" leaves
        // "2024-03-01" for the date test. A rest that isCalendarDate refuses does not come here
        // but falls through to Wrong, so a since that is not empty has passed the test. Both uses
        // of 15 must follow the prefix if it is ever renamed.
        line.command = Command::BankChanges;
        line.since = arg.substr(15);
    } else {
        // Keeps the argument whole, so that a message can show a bad date together with its
        // option.
        line.command = Command::Wrong;
        line.wrong = arg;
    }
    // A second argument spoils even a valid first one: "--help --version" gives Wrong with
    // "--version". If the first was already wrong it stays the one reported, so "--foo --help"
    // names "--foo". Arguments from the third on are not looked at. A since filled in earlier is
    // not cleared here, so command has to be read before it.
    if (argc > 2 && line.command != Command::Wrong) {  // one option at a time
        line.command = Command::Wrong;
        line.wrong = argv[2];
    }
    return line;
}

// The three literals are joined at compile time, so the build must define KREDITOR_VERSION with
// its quotes, as a string literal and not as a bare number.
std::string versionText() { return "kreditor " KREDITOR_VERSION "\n"; }

// German, as the messages on standard error are, while helpText around it is English. The
// continuation lines are indented by eight blanks, the width of "Aufruf: ", so that the commands
// stand below each other.
std::string usageText() {
    return "Aufruf: kreditor\n"
           "        kreditor --export=csv | --export=json\n"
           "        kreditor --check-banks\n"
           "        kreditor --check-journal\n"
           "        kreditor --bank-changes[=JJJJ-MM-TT]\n"
           "        kreditor --check-setup\n"
           "        kreditor --help | --version\n";
}

// The literals before and after usageText() can be added with + because that call returns a
// std::string; two bare literals could not be. The exit statuses told here repeat what the modes
// return, for --check-setup the 0, 1 and 2 of checkSetup, and have to change with them.
std::string helpText() {
    return "kreditor keeps the addresses and bank details of a firm's creditors in the\n"
           "bookkeeping's creditor file. Without options it runs full-screen, in German,\n"
           "on a terminal of at least 80 x 23: type the beginning of a name, pick the\n"
           "creditor from the list (keys, mouse, wheel), then change and store it, or\n"
           "print its address. A field takes no more characters than it shows, and a\n"
           "key with no meaning there types nothing; both beep. Ctrl+C at an error\n"
           "message, or at the notice of a window too small, ends the program (130).\n"
           "\n" +
           usageText() +
           "\n"
           "Options:\n"
           "  --export=csv    write every creditor in use to standard output as CSV (UTF-8)\n"
           "  --export=json   the same as one JSON array of objects\n"
           "                  Both end with bank_check (ok, account_mismatch,\n"
           "                  account_malformed, unknown_bank, bank_closing, unchecked,\n"
           "                  empty), iban and bic from the bank directory. The IBAN is\n"
           "                  given only for ok with the standard IBAN rule 000000, never\n"
           "                  for an account that could not be checked; the directory\n"
           "                  packaged with the check library has no rules, so it gives\n"
           "                  none.\n"
           "  --check-banks   bank codes, account numbers and bank names against the\n"
           "                  Bundesbank's directory: the findings (Befunde) and apart\n"
           "                  from them the notes (Hinweise: accounts that could not be\n"
           "                  checked), one line each (status 0 no finding, 1 some,\n"
           "                  2 a file that cannot be read or a damaged directory)\n"
           "  --check-journal follow each record's chain of changes in the journal against\n"
           "                  the creditor file and list every break (exit 1), or say\n"
           "                  that the chain holds (exit 0); 2: a file cannot be read\n"
           "  --bank-changes[=YYYY-MM-DD]\n"
           "                  every change of an account, bank code or bank in the\n"
           "                  journal since the day (default: the last 30 days), oldest\n"
           "                  first, with who, where, the creditor's name now, old and new\n"
           "                  and the bank check of the new details; a store the journal\n"
           "                  says did not take effect is left out (status 0 none, 1 some,\n"
           "                  2 a file that cannot be read)\n"
           "  --check-setup   check this workstation's set-up: the drive, the creditor\n"
           "                  file, the journal, a record lock, the mount options of a\n"
           "                  network drive, the printer, the menu program, the bank\n"
           "                  directory and the terminal; one line a check, OK, WARNUNG\n"
           "                  or FEHLER with what to do (exit 0 no FEHLER, 1 one or more,\n"
           "                  2 the check could not be written)\n"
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
           "  KREDITOR_BANKDATA a newer bank directory of the Bundesbank, blz_YYYYMMDD.txt\n"
           "                    in its fixed-width format (default: the check library's)\n"
           "  KREDITOR_MENU     a host program run in place of glb/start.exe on leaving\n"
           "\n"
           "The drive:\n"
           "  fibu/0124.rel     the creditor file, 258-byte records in code page 437\n"
           "  fibu/KREDITOR.LOG the change journal, one JSON line for every store\n"
           "  glb/start.exe     the bookkeeping's menu program, which takes over on leaving\n"
           "                    (status: the menu's); a DOS program runs in dosbox with\n"
           "                    the drive as C:, which needs a display. Without dosbox\n"
           "                    or a display leaving shows error 53: install dosbox, or\n"
           "                    set KREDITOR_MENU\n"
           "  Names are also found when the drive carries them in another case.\n"
           "\n"
           "Exit status: 0 done, 1 the creditor file could not be read, no terminal, or\n"
           "--check-banks found a finding, 2 a command line that was not understood or a\n"
           "file that --check-banks cannot read (--check-journal, --bank-changes: see\n"
           "above), 130 Ctrl+C. Messages on standard error are German.\n"
           "See kreditor(1).\n";
}

}  // namespace kr
