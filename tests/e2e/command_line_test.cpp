// The command line, run as a script or a package tool runs it: no terminal anywhere
// (its own session, standard input from /dev/null, output into pipes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commandline.h"

namespace fs = std::filesystem;

namespace {

using e2e::Outcome;

// Runs the program with these arguments, KREDITOR_DRIVE set to drive when it is not empty,
// standard output into stdoutTo when given, KREDITOR_BANKDATA set to bankData when given.
Outcome run(const std::vector<std::string>& args, const std::string& drive = {}, const char* stdoutTo = nullptr,
            const char* bankData = nullptr) {
    // A null bankData is replaced by an empty string first, since building a std::string from a
    // null pointer is undefined behaviour.
    return e2e::runCommand(args, {{"KREDITOR_DRIVE", drive}, {"KREDITOR_BANKDATA", bankData ? bankData : ""}},
                           stdoutTo);
}

TEST(CommandLine, VersionIsTheBuildsVersion) {
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // Then whether each printing module loads, and from where: beside the program here.
    const std::string dir = fs::path(KREDITOR_BINARY).parent_path().string();
    // The whole output is compared, so an added, missing or reordered line fails here.
    // KREDITOR_VERSION has to be a string literal, because it is joined to its neighbours as
    // adjacent literals. With the program at /b/kreditor, dir is /b and the first module line ends
    // in /b/kreditor-page.so.
    EXPECT_EQ(r.out, "kreditor " KREDITOR_VERSION
                     "\n"
                     "kreditor-page.so: loads from " +
                         dir +
                         "/kreditor-page.so\n"
                         "kreditor-cups.so: loads from " +
                         dir + "/kreditor-cups.so\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, HelpNamesTheSettingsThePrinterFormsTheDriveAndTheOptions) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // "cups:  " with its two blanks is the entry without a queue name; "cups:QUEUE" cannot satisfy
    // it, as a letter follows the colon there.
    for (const char* word : {"KREDITOR_DRIVE", "KREDITOR_PRINTER", "/dev/lp0",          "cups:QUEUE",
                             "cups:  ",        "cups-raw:QUEUE",   "pdf:DIR",           "fibu/0124.rel",
                             "glb/start.exe",  "--export=csv",     "--export=json",     "--help",
                             "--version",      "--check-banks",    "KREDITOR_BANKDATA", "bank_check",
                             "000000",         "--check-journal",  "--bank-changes",    "--check-setup"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    size_t longest = 0, start = 0;
    // Measures from one newline to the next: "ab\ncde\n" gives 2, then 3. Text after the last
    // newline is not measured. The lengths are bytes, so a UTF-8 umlaut counts as two and the
    // limit is, if anything, stricter than 80 columns.
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    EXPECT_LE(longest, 80u) << "help lines fit a terminal";
}

TEST(CommandLine, AnythingElseGivesTheUsageOnStandardErrorAndStatus2) {
    // Each inner list is one command line. Most are near misses: a value given as a separate
    // argument, two valid options together, a date of the right form that does not exist
    // (2026-02-30), a year of two digits. The last is a single empty argument, which is not the
    // same as no argument: that one tries to start on the terminal.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                                      {"-h"},
                                                                                      {"file.rel"},
                                                                                      {"--export"},
                                                                                      {"--export=xml"},
                                                                                      {"--export", "csv"},
                                                                                      {"--help", "--version"},
                                                                                      {"--version", "extra"},
                                                                                      {"--check-banks", "x"},
                                                                                      {"--check-bank"},
                                                                                      {"--bank-changes=2026-02-30"},
                                                                                      {"--bank-changes=26-12-01"},
                                                                                      {"--bank-changes", "x"},
                                                                                      {""}}) {
        const Outcome r = run(args);
        // args[0] exists because no list above is empty; the second word is added only to tell
        // cases such as "--export csv" and "--export" apart in a failure message.
        const std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find("Aufruf: kreditor"), std::string::npos) << shown;
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // error must come before the usage text.
        EXPECT_EQ(r.err.rfind("kreditor: unbekannte Option oder unbekanntes Argument: ", 0), 0u) << shown;
    }
}

TEST(CommandLine, OutputThatCannotBeWrittenIsStatus1) {
    for (const char* option : {"--help", "--version"}) {
        // On Linux every write to /dev/full fails with "no space left". Text this short may stay
        // in a buffer until it is flushed, so the program passes only if it also notices a failure
        // at the end of its output.
        const Outcome r = run({option}, {}, "/dev/full");
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "kreditor: Die Standardausgabe kann nicht geschrieben werden\n") << option;
    }
}

TEST(CommandLine, WithoutOptionsItStillAsksForATerminal) {
    const Outcome r = run({});
    // Status 1, not 2: starting without arguments is a valid command line that fails for lack of a
    // terminal, so it is no usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}

class CommandLineExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, so SetUp clears what may be left there, also from an earlier
        // process with the same id.
        drive = fs::temp_directory_path() / ("kreditor-cli-" + std::to_string(::getpid()));
        fs::remove_all(drive);
        fs::create_directories(drive / "fibu");
    }
    void TearDown() override {
        // Removing entries needs write and search permission on the directory that holds them, so
        // the owner's rights on drive are given back before the removal.
        fs::permissions(drive, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(drive);
    }
    fs::path drive;
};

TEST_F(CommandLineExport, WritesTheCreditorsWithoutATerminalAndLeavesTheFile) {
    // One record: the key in bytes 0 to 4, the name from byte 5, blanks up to 258 bytes. The file
    // holds Ü as the single byte 9A, and the export must turn it into UTF-8. The hex escape ends
    // by itself before the L, which is no hex digit.
    std::string rec = "70001M\x9aLLER GMBH";
    rec.resize(258, ' ');
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << rec;
    // Without write permission the file opens for reading only (root excepted), so an export that
    // asked for more would fail here.
    fs::permissions(drive / "fibu" / "0124.rel", fs::perms::owner_read | fs::perms::group_read);
    const Outcome csv = run({"--export=csv"}, drive.string());
    EXPECT_EQ(csv.status, 0) << csv.err;
    // Skips the header line and its CR LF and compares all that follows. Without a CR LF, npos + 2
    // wraps to 1 and the comparison fails instead of throwing. "empty" stands in the column of the
    // bank check, before the IBAN and the BIC, because the record has no bank fields.
    EXPECT_EQ(csv.out.substr(csv.out.find("\r\n") + 2), "1,70001,MÜLLER GMBH,,,,,,,,empty,,\r\n");
    const Outcome json = run({"--export=json"}, drive.string());
    EXPECT_EQ(json.status, 0) << json.err;
    // The first 40 bytes end exactly after "name", so this fixes the opening bracket, the
    // indentation and the first two fields, but not how the name's value is written.
    EXPECT_EQ(json.out.substr(0, 40), "[\n  {\"record\": 1, \"key\": \"70001\", \"name\"");
    std::ifstream in(drive / "fibu" / "0124.rel", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rec);
}

TEST_F(CommandLineExport, AnExportThatCannotBeWrittenIsStatus1) {
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << std::string(258, 'A');
    const Outcome r = run({"--export=json"}, drive.string(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kreditor: Die Standardausgabe kann nicht geschrieben werden\n");
}

TEST_F(CommandLineExport, AMissingFileIsNamedWithStatus1) {
    const Outcome r = run({"--export=csv"}, drive.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find((drive / "fibu" / "0124.rel").string()), std::string::npos) << r.err;
    // A mode that only reads must not create the file it failed to find.
    EXPECT_FALSE(fs::exists(drive / "fibu" / "0124.rel"));
}

// --check-banks on a drive of its own: one creditor of each finding, and a creditor
// whose bank fields are empty, which is none.
class CheckBanks : public CommandLineExport {
protected:
    // s must not be longer than width: the difference is unsigned, so one character too many would
    // wrap to a huge count and the string constructor would throw.
    static std::string padded(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }
    static std::string record(const std::string& name, const std::string& account, const std::string& code,
                              const std::string& bank) {
        // The widths add up to one record: 5 + 40 + 72 + 12 + 8 + 40 + 81 = 258 bytes. The account
        // therefore starts at byte 117, the bank code at 129 and the bank's name at 137. A wrong
        // width would shift each field after it, and also each record that follows in the file.
        return padded("K", 5) + padded(name, 40) + std::string(16 + 28 + 28, ' ') + padded(account, 12) +
               padded(code, 8) + padded(bank, 40) + std::string(12 + 69, ' ');
    }
    void writeCreditors(const std::string& records) {
        // Opening without app empties the file, so a test can call this again for a new set of
        // records, numbered from 1 once more.
        std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << records;
    }
    // A bank-code file of the Commerzbank's line alone.
    std::string ownDirectory() {
        // The date in the name matters: the program reports it as the directory's date, here
        // 03.03.2025.
        const fs::path file = drive / "blz_20250303.txt";
        std::ofstream(file, std::ios::binary) << e2e::commerzbankDirectoryLine();
        return file.string();
    }
};

TEST_F(CheckBanks, NothingFoundIsStatus0) {
    // The third record is all blanks and does not count as a creditor, hence "2 Kreditoren" below
    // for a file of three records.
    writeCreditors(record("EINS", "0532013000", "37040044", "COMMERZBANK") + record("ZWEI", "", "", "") +
                   std::string(258, ' '));
    const Outcome r = run({"--check-banks"}, drive.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Bankverzeichnis vom 20.04.2020: /usr/share/ktoblzcheck/blz_20200420.txt\n"
              "Keine Befunde und keine Hinweise bei 2 Kreditoren.\n");
}

// The findings apart from the notes (an account that cannot be checked); only findings
// make the status 1.
TEST_F(CheckBanks, EachFindingIsALineAndStatus1) {
    // Record 1 passes. Record 2 gives two findings, one for the account and one for the bank's
    // name, and record 3 one, which makes three. Record 4 has a bank code but no account and is
    // reported nowhere. Record 5 gives the note. All five count as creditors.
    writeCreditors(record("EINS", "0532013000", "37040044", "COMMERZBANK") +
                   record("M\x9aLLER", "0542013000", "37040044", "DEUTSCHE BANK") +
                   record("DREI", "1100220", "86055599", "SPARKASSE LEIPZIG") + record("VIER", "", "37040044", "") +
                   record("F\x9aNF", "1234567890", "45050001", "SPARKASSE HAGENHERDECKE"));
    const Outcome r = run({"--check-banks"}, drive.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // The columns are as wide as their longest entry in characters, not bytes: MÜLLER takes 6
    // columns plus 2 blanks although it is 7 bytes in UTF-8.
    EXPECT_EQ(
        r.out,
        "Bankverzeichnis vom 20.04.2020: /usr/share/ktoblzcheck/blz_20200420.txt\n"
        "\n"
        "Befunde:\n"
        " Satz  Name    Bankleitzahl  Konto       Befund\n"
        "    2  MÜLLER  37040044      0542013000  Kontonummer passt nicht zur Bankleitzahl\n"
        "    2  MÜLLER  37040044      0542013000  Bankname weicht ab (Verzeichnis: Commerzbank)\n"
        "    3  DREI    86055599      1100220     Bankleitzahl unbekannt (Verzeichnis vom 20.04.2020)\n"
        "\n"
        "Hinweise:\n"
        " Satz  Name    Bankleitzahl  Konto       Hinweis\n"
        "    5  FÜNF    45050001      1234567890  Prüfmethode E4 der Bank nicht verfügbar, Kontonummer ungeprüft\n"
        "\n"
        "3 Befunde und 1 Hinweis bei 5 Kreditoren.\n");

    // Notes alone: status 0. A bank without check digits (09), a closing one.
    writeCreditors(record("EINS", "1", "60000000", "BUNDESBANK") + record("ZWEI", "1234567890", "45050001", "") +
                   record("DREI", "94012341", "10060198", "PAX-BANK") +
                   record("VIER", "92-90701", "12030000", "DEUTSCHE KREDITBANK"));
    // Records 1 and 2 give notes, records 3 and 4 findings, so the status is 1. The hyphen makes
    // record 4's account invalid before any check digit is looked at.
    const Outcome notes = run({"--check-banks"}, drive.string());
    EXPECT_EQ(notes.status, 1) << notes.err;
    // Both tables share their column widths: the accounts among the findings have 8 characters,
    // yet the column is 10 wide because of 1234567890 among the notes.
    EXPECT_EQ(notes.out,
              "Bankverzeichnis vom 20.04.2020: /usr/share/ktoblzcheck/blz_20200420.txt\n"
              "\n"
              "Befunde:\n"
              " Satz  Name  Bankleitzahl  Konto       Befund\n"
              "    3  DREI  10060198      94012341    Bankleitzahl wird aufgelöst, Nachfolgerin 37060193\n"
              "    4  VIER  12030000      92-90701    Kontonummer ungültig: nicht 1 bis 10 Ziffern\n"
              "\n"
              "Hinweise:\n"
              " Satz  Name  Bankleitzahl  Konto       Hinweis\n"
              "    1  EINS  60000000      1           Bank prüft keine Prüfziffer, Kontonummer ungeprüft\n"
              "    2  ZWEI  45050001      1234567890  Prüfmethode E4 der Bank nicht verfügbar, Kontonummer ungeprüft\n"
              "\n"
              "2 Befunde und 2 Hinweise bei 4 Kreditoren.\n");
    writeCreditors(record("EINS", "1", "60000000", "BUNDESBANK"));
    const Outcome onlyNotes = run({"--check-banks"}, drive.string());
    EXPECT_EQ(onlyNotes.status, 0) << onlyNotes.err;
    // The last blank line stands before the summary, so only the summary is compared. It also
    // shows the singular forms for one note and one creditor.
    EXPECT_EQ(onlyNotes.out.substr(onlyNotes.out.rfind("\n\n")), "\n\nKeine Befunde und 1 Hinweis bei 1 Kreditor.\n");
}

TEST_F(CheckBanks, ANewerDirectoryIsNamedWithItsDate) {
    // 12030000 is known to the installed directory but missing from the one-line directory written
    // next. Its finding therefore proves that KREDITOR_BANKDATA replaces the installed directory
    // and does not add to it.
    writeCreditors(record("EINS", "0532013000", "37040044", "COMMERZBANK") +
                   record("ZWEI", "9290701", "12030000", "DKB"));
    const std::string file = ownDirectory();
    const Outcome r = run({"--check-banks"}, drive.string(), nullptr, file.c_str());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Bankverzeichnis vom 03.03.2025: " + file +
                         "\n"
                         "\n"
                         "Befunde:\n"
                         " Satz  Name  Bankleitzahl  Konto    Befund\n"
                         "    2  ZWEI  12030000      9290701  Bankleitzahl unbekannt (Verzeichnis vom 03.03.2025)\n"
                         "\n"
                         "1 Befund und keine Hinweise bei 2 Kreditoren.\n");
    const Outcome csv = run({"--export=csv"}, drive.string(), nullptr, file.c_str());
    EXPECT_EQ(csv.status, 0) << csv.err;
    // The IBAN is DE, the check digits 89, the bank code 37040044 and the ten-digit account
    // 0532013000, leading zero included.
    EXPECT_NE(csv.out.find(",COMMERZBANK,ok,DE89370400440532013000,COBADEFFXXX\r\n"), std::string::npos) << csv.out;

    // A name without a date: the file itself is named.
    const std::string undated = (drive / "blz-aktuell.txt").string();
    // Only the name changes, not the content: that the date is now missing shows it was taken from
    // the file name.
    fs::rename(file, undated);
    const Outcome u = run({"--check-banks"}, drive.string(), nullptr, undated.c_str());
    EXPECT_EQ(u.status, 1) << u.err;
    EXPECT_EQ(u.out.substr(0, u.out.find('\n')), "Bankverzeichnis ohne Datum: " + undated);
    EXPECT_NE(u.out.find("  Bankleitzahl unbekannt (Verzeichnis " + undated + ")\n"), std::string::npos) << u.out;
}

TEST_F(CheckBanks, AFileThatCannotBeReadIsStatus2) {
    const Outcome noFile = run({"--check-banks"}, drive.string());
    // Status 1 already means findings in this mode, so a check that could not be made needs a
    // status of its own.
    EXPECT_EQ(noFile.status, 2);
    EXPECT_EQ(noFile.out, "");
    const std::string cannot = "kreditor: Die Kreditorendatei " + (drive / "fibu" / "0124.rel").string() +
                               " kann nicht gelesen werden: ";
    EXPECT_EQ(noFile.err, cannot + "Datei nicht vorhanden\n");
    EXPECT_FALSE(fs::exists(drive / "fibu" / "0124.rel"));
    ASSERT_EQ(::mkfifo((drive / "fibu" / "0124.rel").c_str(), 0644), 0);
    const Outcome pipe = run({"--check-banks"}, drive.string());
    EXPECT_EQ(pipe.status, 2);
    EXPECT_EQ(pipe.err, cannot + "ist keine gewöhnliche Datei (ein Gerät, eine Pipe oder ein Socket)\n");
    // The FIFO has to go before writeCreditors: opening it for writing would block until somebody
    // reads from it.
    fs::remove(drive / "fibu" / "0124.rel");

    writeCreditors(record("EINS", "0532013000", "37040044", "COMMERZBANK"));
    const std::string missing = (drive / "blz_20991231.txt").string();
    // The first element names its type so that the list's element type can be deduced; the second,
    // a bare braced list, then follows it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check-banks"}, {"--export=csv"}}) {
        const Outcome noDirectory = run(args, drive.string(), nullptr, missing.c_str());
        // The export has no findings to tell apart from failures and uses 1 for both kinds of
        // unreadable file, where the check uses 2.
        EXPECT_EQ(noDirectory.status, args[0] == "--check-banks" ? 2 : 1) << args[0];
        EXPECT_EQ(noDirectory.out, "") << args[0];
        EXPECT_EQ(noDirectory.err,
                  "kreditor: Das Bankverzeichnis " + missing + " kann nicht gelesen werden: Datei nicht vorhanden\n")
            << args[0];
    }
    // A damaged directory: the first bad line is named, and nothing is checked against it.
    const std::string damaged = (drive / "blz_20250303.txt").string();
    // The line end is not counted: "3704" without its CR LF gives the 4 characters in the message.
    std::ofstream(damaged, std::ios::binary) << "3704\r\n";
    for (const char* mode : {"--check-banks", "--export=csv", "--bank-changes"}) {
        // The journal is empty, so it contributes no line that could be reported in place of the
        // damaged directory.
        if (std::string(mode) == "--bank-changes") std::ofstream(drive / "fibu" / "KREDITOR.LOG") << "";
        const Outcome bad = run({mode}, drive.string(), nullptr, damaged.c_str());
        EXPECT_EQ(bad.status, std::string(mode) == "--export=csv" ? 1 : 2) << mode;
        EXPECT_EQ(bad.out, "") << mode;
        EXPECT_EQ(bad.err, "kreditor: Das Bankverzeichnis " + damaged +
                               " ist beschädigt: Zeile 1: 4 Zeichen statt 168 oder 174\n")
            << mode;
    }
    const Outcome full = run({"--check-banks"}, drive.string(), "/dev/full");
    // A report that could not be written must not end with 1, which a calling script would take
    // for findings.
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "kreditor: Die Standardausgabe kann nicht geschrieben werden\n");
}

// The demo drive's accounts pass but for its two deliberate findings and a bank without
// check digits.
TEST_F(CheckBanks, TheDemoDriveShowsItsTwoFindingsAndANote) {
    const fs::path demo = drive / "demo";
    // The demo drive is made below drive, so TearDown removes it too, and beside the fixture's own
    // empty fibu directory.
    ASSERT_EQ(std::system((std::string(KREDITOR_DEMO) + " " + demo.string() + " >/dev/null").c_str()), 0);
    const Outcome r = run({"--check-banks"}, demo.string());
    EXPECT_EQ(r.status, 1) << r.err;
    // MÜLLER BÜROBEDARF GMBH, 22 characters and only among the notes, sets the width of the name
    // column in the findings as well.
    EXPECT_EQ(r.out,
              "Bankverzeichnis vom 20.04.2020: /usr/share/ktoblzcheck/blz_20200420.txt\n"
              "\n"
              "Befunde:\n"
              " Satz  Name                    Bankleitzahl  Konto       Befund\n"
              "    5  MAIER ELEKTRO KG        60050101      6677001     Kontonummer passt nicht zur Bankleitzahl\n"
              "   17  MALERBETRIEB MENZEL     86055599      1100220     Bankleitzahl unbekannt (Verzeichnis vom "
              "20.04.2020)\n"
              "\n"
              "Hinweise:\n"
              " Satz  Name                    Bankleitzahl  Konto       Hinweis\n"
              "    1  MÜLLER BÜROBEDARF GMBH  70050000      4711008150  Bank prüft keine Prüfziffer, Kontonummer "
              "ungeprüft\n"
              "\n"
              "2 Befunde und 1 Hinweis bei 35 Kreditoren.\n");
}

// --check-journal's status: 0 the chain holds, 1 it breaks (listed on standard output), 2
// a file that cannot be read.
TEST_F(CommandLineExport, CheckJournalSaysWhetherTheChainHolds) {
    std::string rec = "70001MEIER";
    rec.resize(258, ' ');
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << rec;
    const fs::path journal = drive / "fibu" / "KREDITOR.LOG";
    // A new drive: no journal until the first store, and so nothing that could break.
    const Outcome none = run({"--check-journal"}, drive.string());
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "0 lines, 0 breaks\n");
    // Checking must not leave an empty journal behind on a drive that has none.
    EXPECT_FALSE(fs::exists(journal));
    // Without the creditor file there is nothing to hold the chain against.
    fs::rename(drive / "fibu" / "0124.rel", drive / "fibu" / "0124.alt");
    const Outcome noFile = run({"--check-journal"}, drive.string());
    EXPECT_EQ(noFile.status, 2);
    EXPECT_NE(noFile.err.find((drive / "fibu" / "0124.rel").string()), std::string::npos) << noFile.err;
    fs::rename(drive / "fibu" / "0124.alt", drive / "fibu" / "0124.rel");
    // A directory cannot be read as a file even by root, whereas taking away the read permission
    // would not stop root.
    fs::create_directory(journal);  // a journal that is there but cannot be read
    const Outcome unreadable = run({"--check-journal"}, drive.string());
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_NE(unreadable.err.find(journal.string()), std::string::npos) << unreadable.err;
    // The empty directory has to go, or the stream below could not create the journal file under
    // that name.
    fs::remove(journal);
    // head stops after "changes":, so each line adds its object of changed fields and one more
    // brace that closes the line. Time, user and record are the same in all three lines; only the
    // changes differ.
    const std::string head = R"({"time":"2026-03-05T14:07:09+01:00","user":"u","host":"h","record":1,"changes":)";
    std::ofstream(journal, std::ios::binary) << head << R"({"name":{"old":"","new":"MEIER"}}})"
                                             << "\n";
    // The one line leads from an empty name to MEIER, which is what the creditor file holds, so
    // the chain ends where the file stands.
    const Outcome holds = run({"--check-journal"}, drive.string());
    EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
    EXPECT_EQ(holds.out, "1 lines, 0 breaks\n");
    std::ofstream(journal, std::ios::binary | std::ios::app) << head << R"({"name":{"old":"MEIER","new":"HUBER"}}})"
                                                             << "\n";
    // The last line's store cut short: the file holds its old texts, and the next start
    // says so in the journal. No break.
    const Outcome cut = run({"--check-journal"}, drive.string());
    EXPECT_EQ(cut.status, 0) << cut.out << cut.err;
    // The literal is split after the two bytes of ä because the c that follows is a hex digit and
    // would be taken into the escape.
    EXPECT_EQ(cut.out,
              "line 2, record 1: abgebrochen, wird beim n\xc3\xa4"
              "chsten Start vermerkt\n2 lines, 0 breaks\n");
    // With a store after it, the line is one that did not take effect: a break.
    rec.replace(45, 3, "089");
    // Byte 45 follows the key (5) and the name (40) and begins the phone field. Three bytes
    // replace three, so the record keeps its 258 bytes. The name stays MEIER, so only the HUBER
    // line disagrees with the file.
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << rec;
    std::ofstream(journal, std::ios::binary | std::ios::app) << head << R"({"phone":{"old":"","new":"089"}}})"
                                                             << "\n";
    const Outcome breaks = run({"--check-journal"}, drive.string());
    EXPECT_EQ(breaks.status, 1);
    EXPECT_EQ(breaks.out,
              "line 2, record 1, name: the file holds \"MEIER\", not \"HUBER\": the store did not take effect\n"
              "3 lines, 1 break\n");
}

// A FIFO in the place of the journal or the creditor file is no file to read: the
// command line says so at once instead of waiting for a writer that never comes.
TEST_F(CommandLineExport, AFifoInPlaceOfADataFileIsRefusedAtOnce) {
    struct Case {
        const char* fifo;
        const char* option;
        int status;
    } cases[] = {
        {"KREDITOR.LOG", "--check-journal", 2},
        {"0124.rel", "--check-journal", 2},
        {"0124.rel", "--export=csv", 1},
    };
    // Each case starts from two ordinary files and replaces just one, so the refusal can only
    // concern the FIFO. The ordinary file is removed first because mkfifo fails on a name that
    // exists.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.fifo) + " with " + k.option);
        fs::remove_all(drive / "fibu");
        fs::create_directories(drive / "fibu");
        std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << std::string(258, ' ');
        std::ofstream(drive / "fibu" / "KREDITOR.LOG", std::ios::binary) << "";
        fs::remove(drive / "fibu" / k.fifo);
        ASSERT_EQ(::mkfifo((drive / "fibu" / k.fifo).c_str(), 0644), 0);
        const Outcome r = run({k.option}, drive.string());
        EXPECT_EQ(r.status, k.status) << "-1: it hung and was killed\n" << r.out << r.err;
        EXPECT_NE(r.err.find((drive / "fibu" / k.fifo).string()), std::string::npos) << r.err;
    }
}

// One fault, one text: the creditor file that is a directory, a link, missing, or
// locked by another workstation says the same in every mode that reads it.
TEST_F(CommandLineExport, TheSameFaultGivesTheSameTextInEveryMode) {
    const fs::path file = drive / "fibu" / "0124.rel";
    // The journal is present and empty, so --check-journal too can only fail because of the
    // creditor file.
    std::ofstream(drive / "fibu" / "KREDITOR.LOG", std::ios::binary) << "";
    const std::string cannot = "kreditor: Die Kreditorendatei " + file.string() + " kann nicht gelesen werden: ";
    int locked = -1;  // a write lock of another workstation's, on the whole file
    // Each entry makes its fault after the loop has cleared the path; the third makes nothing,
    // which leaves the file missing. The link leads to a readable ordinary file, so it must be
    // refused for being a link. The lock comes last because its descriptor stays open until after
    // the loop.
    const std::pair<std::function<void()>, std::string> faults[] = {
        {[&] { fs::create_directory(file); }, "ist ein Verzeichnis, keine Datei"},
        {[&] { fs::create_symlink("/etc/passwd", file); }, "ist ein symbolischer Link, keine Datei"},
        {[] {}, "Datei nicht vorhanden"},
        {[&] {
             std::ofstream(file, std::ios::binary) << std::string(258, 'A');
             locked = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
             // Zeroed fields matter: a length of 0 locks to the end of the file, and F_OFD_SETLK
             // demands a pid of 0. Such a lock belongs to the open file description, so it
             // conflicts with other opens of the file and lasts until locked is closed. O_CLOEXEC
             // keeps the started program from inheriting the descriptor.
             struct flock whole = {};
             whole.l_type = F_WRLCK;
             whole.l_whence = SEEK_SET;
             // A failed ASSERT returns from this lambda only; the loop would still run the modes
             // and report their texts as well.
             ASSERT_EQ(::fcntl(locked, F_OFD_SETLK, &whole), 0);
         },
         "von einer anderen Arbeitsstation gesperrt (Fehler 70)"},
    };
    for (const auto& [make, why] : faults) {
        // remove_all takes away a link and not its target, and does not complain when nothing is
        // there, so it clears up after each of the faults.
        fs::remove_all(file);
        make();
        for (const char* mode : {"--export=csv", "--export=json", "--check-banks", "--check-journal"}) {
            const Outcome r = run({mode}, drive.string());
            EXPECT_EQ(r.err, cannot + why + "\n") << mode;
            EXPECT_EQ(r.out, "") << mode;
            // A mode that begins with --check reserves 1 for what it finds and reports the
            // unreadable file with 2; the exports report it with 1.
            EXPECT_EQ(r.status, std::string(mode).rfind("--check", 0) == 0 ? 2 : 1) << mode;
        }
    }
    if (locked >= 0) ::close(locked);
    fs::remove_all(file);
}

// --bank-changes: the last 30 days unless told otherwise, status 1 for some.
TEST_F(CommandLineExport, BankChangesListsTheLast30DaysByDefault) {
    std::string rec = "70001MEIER";
    rec.resize(258, ' ');
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << rec;
    // The local date a number of 86400-second days back. A clock change can move it by one date
    // near midnight, which the wide margins for the 30 days (40 and 1) absorb. Ten characters and
    // the terminator fit in text.
    const auto day = [](int ago) {
        const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(ago) * 86400;
        std::tm local{};
        localtime_r(&t, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    const auto line = [](const std::string& date, const std::string& account) {
        return R"({"time":")" + date + R"(T12:00:00+01:00","user":"u","host":"h","record":1,"changes":{"account":)" +
               R"({"old":"","new":")" + account + "\"}}}\n";
    };
    std::ofstream(drive / "fibu" / "KREDITOR.LOG", std::ios::binary) << line(day(40), "111") << line(day(1), "222");
    // Of the two lines only yesterday's lies within the 30 days: 222 is listed, 111 is not, and
    // the summary counts one.
    const Outcome recent = run({"--bank-changes"}, drive.string());
    EXPECT_EQ(recent.status, 1) << recent.err;
    EXPECT_EQ(recent.out.find("→ 111"), std::string::npos) << recent.out;
    EXPECT_NE(recent.out.find("  Konto:        (leer) → 222\n"), std::string::npos) << recent.out;
    EXPECT_NE(recent.out.find("\n1 Änderung der Bankverbindung.\n"), std::string::npos) << recent.out;
    // A start 45 days ago lies before both lines, so the older one is counted as well and the
    // summary takes its plural form.
    const Outcome all = run({"--bank-changes=" + day(45)}, drive.string());
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.out.find("\n2 Änderungen der Bankverbindung.\n"), std::string::npos) << all.out;
    // Starting today leaves out yesterday's line too. With nothing to list the status is 0,
    // although the journal does hold changes.
    const Outcome none = run({"--bank-changes=" + day(0)}, drive.string());
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("\nKeine Änderungen der Bankverbindung.\n"), std::string::npos) << none.out;
}

}  // namespace
