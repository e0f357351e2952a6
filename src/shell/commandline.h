#pragma once
#include <string>

namespace kr {

// What the command line asks for. Only the bare program needs a terminal.
enum class Command {
    Run,
    Help,
    Version,
    ExportCsv,
    ExportJson,
    CheckBanks,
    CheckJournal,
    BankChanges,
    CheckSetup,
    Wrong
};

struct CommandLine {
    Command command = Command::Run;
    std::string wrong;  // the argument that was not understood
    std::string since;  // --bank-changes: the first day, YYYY-MM-DD; empty for the default
};

CommandLine parseCommandLine(int argc, const char* const* argv);

std::string versionText();  // "kreditor X.Y.Z" and a line end
std::string usageText();    // the short form, for a command line that was not understood
std::string helpText();     // what the program is, its settings, drive and options

}  // namespace kr
