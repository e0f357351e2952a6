// The creditor screen on a drive of its own: open by number, show, change, store, print, leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console/headless.h"
#include "console/printer.h"
#include "creditors/creditorfile.h"
#include "creditors/creditorscreen.h"
#include "creditors/journal.h"
#include "creditors/printout.h"
#include "forms/fields.h"
#include "platform/deviceport.h"
#include "platform/errors.h"
#include "platform/filecalls.h"
#include "platform/recordfile.h"
#include "shell/errortrap.h"
#include "shell/state.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using kr::test::padded;

std::string restPattern() {
    std::string r;
    for (int i = 0; i < 69; ++i) r += static_cast<char>(i * 7 + 1);
    return r;
}

const kr::Keystroke Enter = kr::test::byteKey(kr::codeEnter), Clear = kr::test::byteKey(kr::codeClear);

class CreditorScreen : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        drive.writeStartExe();
        for (int n = 1; n <= 9; ++n)
            original += kr::test::creditorRecord("K000" + std::to_string(n), "FIRMA " + std::to_string(n), "0",
                                                 "WEG " + std::to_string(n), "1000" + std::to_string(n) + " STADT", "1",
                                                 "2", "BANK", "C", std::string(69, 'r'));
        original += kr::test::creditorRecord("70007", "  MEIER & SOEHNE  ", "089/12345", "HAUPTSTRASSE 1",
                                             "80331 MUENCHEN", "4711", "7005", "STADTSPARKASSE", "K-77", restPattern());
        writeFile(original);

        // Set up again within a test: the console as new.
        c.script.clear();
        c.printed.clear();
        c.printerFaults.clear();
        c.beeps = 0;
        c.screen.resetTextWindow();
    }
    void writeFile(const std::string& bytes) { drive.writeCreditors(bytes); }
    std::string fileBytes() const { return drive.creditors(); }
    std::string text(int row, int from, int to) const { return kr::test::screenText(c.screen, row, from, to); }
    // Runs the screen until the script is used up; says how it ended.
    std::string run() {
        try {
            kr::creditorScreen();
        } catch (const kr::ScriptExhausted&) {
            return "waiting";
        } catch (const kr::HandedOver& h) {
            return "handed over to " + fs::path(h.path).filename().string();
        } catch (const kr::ProgramEnded& e) {
            return "ended " + std::to_string(e.status);
        }
        return "returned";
    }
    // Opens record 10 by typing one character and its number.
    void openRecord10() { c.type("X10" + Enter); }

    const fs::path& root = drive.root();
    std::string original;
};

}  // namespace

TEST_F(CreditorScreen, SearchScreenHasTitleLabelsAndABlankSearchField) {
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(text(2, 24, 56), "K R E D I T O R - A D R E S S E N");
    struct Label {
        int row;
        std::string text;
    } labels[] = {
        {6, "EMPF\x8eNGER...:"}, {8, "STRASSE.....:"},  {10, "STADT.......:"}, {12, "KUNDENNUMMER:"},
        {14, "TELEFON.....:"},   {17, "KONTO.......:"}, {19, "BANKLEITZAHL:"}, {21, "BANK........:"},
    };
    for (const auto& l : labels) {
        EXPECT_EQ(text(l.row, 2, 14), l.text);
        EXPECT_EQ(c.screen.cell(l.row, 2).attr, 0x17);
    }
    EXPECT_EQ(text(24, 1, 79), std::string(79, ' '));
    EXPECT_EQ(c.screen.cell(6, 16).attr, 0x1F);  // the search field, blank in 15 on 1
    EXPECT_EQ(c.screen.cursorRow(), 6);
    EXPECT_EQ(c.screen.cursorCol(), 16);
}

TEST_F(CreditorScreen, OpeningByNumberShowsTheTrimmedFieldsAndTheMenu) {
    openRecord10();
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(text(6, 16, 32), "MEIER & SOEHNE   ");  // trimmed: starts at the field's column
    EXPECT_EQ(text(8, 16, 29), "HAUPTSTRASSE 1");
    EXPECT_EQ(text(10, 16, 29), "80331 MUENCHEN");
    EXPECT_EQ(text(12, 16, 19), "K-77");
    EXPECT_EQ(text(14, 16, 24), "089/12345");
    EXPECT_EQ(text(17, 16, 19), "4711");
    EXPECT_EQ(text(19, 16, 19), "7005");
    EXPECT_EQ(text(21, 16, 29), "STADTSPARKASSE");
    EXPECT_EQ(kr::ps().fieldText[kr::fieldName], "MEIER & SOEHNE");
    EXPECT_EQ(kr::ps().fieldText[kr::fieldCreditorKey], "70007");
    EXPECT_EQ(text(24, 14, 65),
              "1 = \x8eNDERN     3 = DRUCK     5 = ZUR\x9a"
              "CK     9 = ENDE");
}

TEST_F(CreditorScreen, EditedFieldsAreStoredUpperCasedWithTheRestOfTheRecordKept) {
    openRecord10();
    c.type("1");
    // Name: cleared and typed anew with umlauts and a sharp s.
    c.key(Clear);
    c.type("m\x81ller & wei\xe1");  // müller & weiß
    c.type(Enter);
    c.type(
        "stra\xe1"
        "e 5\r");        // street: typed over the start of the old text
    c.type("\r\r\r\r");  // town, customer number, telephone, account unchanged
    c.key(Clear);
    c.type("1234\r");  // bank code: four digits get four zeros
    c.type("\r");      // bank
    c.type("3");       // store
    c.type("x");       // the key after the stored message
    EXPECT_EQ(run(), "waiting");

    std::string bytes = fileBytes();
    ASSERT_EQ(bytes.size(), original.size());
    EXPECT_EQ(bytes.substr(0, size_t{9} * 258), original.substr(0, size_t{9} * 258)) << "other records changed";
    std::string r = bytes.substr(size_t{9} * 258, 258);
    EXPECT_EQ(r.substr(0, 5), "70007");
    EXPECT_EQ(r.substr(5, 40), padded("M\x9aLLER & WEISS", 40));
    EXPECT_EQ(r.substr(61, 28), padded("STRASSE 5ASSE 1", 28));  // "straße 5" typed over "HAUPTSTR"
    EXPECT_EQ(r.substr(89, 28), padded("80331 MUENCHEN", 28));
    EXPECT_EQ(r.substr(129, 8), "12340000");
    EXPECT_EQ(r.substr(189), restPattern()) << "bytes 189 to 257 must stay as the file held them";
    // The stored message came, then a new search began.
    EXPECT_EQ(c.beeps, 1);
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "");
}

TEST_F(CreditorScreen, StoringARecordPastTheEndGrowsTheFileWithZeroRest) {
    c.type("X12\r1");
    c.type("NEU\r\r\r\r\r\r\r\r3x");
    EXPECT_EQ(run(), "waiting");
    std::string bytes = fileBytes();
    ASSERT_EQ(bytes.size(), 12u * 258);
    EXPECT_EQ(bytes.substr(0, original.size()), original);
    EXPECT_EQ(bytes.substr(size_t{10} * 258, 258), std::string(258, '\0'));  // record 11 is a hole of zeros
    std::string r = bytes.substr(size_t{11} * 258, 258);
    EXPECT_EQ(r.substr(0, 5), std::string(5, '\0'));  // the key is carried through as read
    EXPECT_EQ(r.substr(5, 40), padded("NEU", 40));
    EXPECT_EQ(r.substr(129, 8), "00000000");
    EXPECT_EQ(r.substr(189), std::string(69, '\0'));
}

TEST_F(CreditorScreen, EscWhileEditingAndNineAtTheSecondMenuStoreNothing) {
    struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"Esc in the street", "1NEU\r\x1b"},
        {"Shift+F9 in the name", "1NEU"},
        {"9 after editing", "1NEU\r\r\r\r\r\r\r\r9"},
    };
    for (const auto& k : cases) {
        SetUp();
        openRecord10();
        c.type(k.keys);
        if (std::string(k.name).rfind("Shift", 0) == 0) c.extended(92);
        EXPECT_EQ(run(), "handed over to start.exe") << k.name;
        EXPECT_EQ(fileBytes(), original) << k.name;
    }
}

TEST_F(CreditorScreen, UpStepsBackAndStaysOnTheName) {
    openRecord10();
    c.type("1\r\r\r");  // name, street, town: now in the customer number (25)
    c.extended(72);     // Up: back to the town (24)
    c.type("Z");
    c.extended(72);  // Up from the town: street
    c.extended(72);  // Up from the street: name
    c.extended(72);  // Up on the name stays on the name
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(kr::ps().currentField, kr::fieldName);
    EXPECT_EQ(kr::ps().fieldText[kr::fieldTown], "Z0331 MUENCHEN");
}

TEST_F(CreditorScreen, BankCodeIsZeroFilledOnlyWhenLeftForwards) {
    openRecord10();
    c.type("1\r\r\r\r\r\r");  // to the bank code
    c.key(Clear);
    c.type("12");
    c.extended(72);  // left backwards: kept as typed
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(kr::ps().fieldText[kr::fieldBankCode], "12");
    EXPECT_EQ(kr::ps().currentField, kr::fieldAccount);
}

TEST_F(CreditorScreen, SearchStartsOverForEmptyTextsAndNumbersThatNameNoRecord) {
    struct Case {
        const char* name;
        std::string keys;
        bool upFirst;
    } cases[] = {
        {"empty", "\r", false},
        {"letters only", "ABC\r", false},
        {"minus sign", "X-5\r", false},
        {"zero", "X0\r", false},
        {"huge exponent", "X9E99\r", false},
        {"number past what the field carries", "X2E9\r", false},
        {"Up in the search field", "", true},
    };
    for (const auto& k : cases) {
        SetUp();
        if (k.upFirst) c.extended(72);
        c.type(k.keys);
        EXPECT_EQ(run(), "waiting") << k.name;
        EXPECT_EQ(kr::ps().currentField, kr::fieldSearch) << k.name;
        EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "") << k.name;
        EXPECT_EQ(kr::ps().fieldText[kr::fieldName], "") << k.name;  // no record was read
        EXPECT_EQ(text(24, 1, 79), std::string(79, ' ')) << k.name;
        EXPECT_EQ(fileBytes(), original) << k.name;
    }
}

TEST(RecordNumber, ReadFromCharactersTwoToFive) {
    struct Case {
        const char* text;
        long n;
    } cases[] = {
        {"(7)   MEIER", 7}, {"( 12)", 12},  {"(400) NAME", 400}, {"ABC", 0},    {"", 0},    {"X", 0},
        {"X9999", 9999},    {"X1E3", 1000}, {"X1E4", 0},         {"X2E9", 0},   {"X-5", 0}, {"X0", 0},
        {"X1.5", 2},        {"X2.5", 2},    {"X0.5", 0},         {"X&H1F", 31},
    };
    for (const auto& c : cases) EXPECT_EQ(kr::recordNumberOf(c.text), c.n) << c.text;
}

TEST_F(CreditorScreen, AShortNameLeavesNothingOfTheSearchTextBehind) {
    std::string file = original;
    file.replace(9 * 258 + 5, 40, padded("AB", 40));
    writeFile(file);
    c.type("X10\r");
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(text(6, 16, 20), "AB   ");
}

TEST_F(CreditorScreen, WaysOut) {
    struct Case {
        std::string keys;
        std::string end;
    } cases[] = {
        {"\x1b", "handed over to start.exe"},   {"X10\r9", "handed over to start.exe"},     {"X10\r^", "ended 0"},
        {"X10\r1\r\r\r\r\r\r\r\r^", "ended 0"}, {"X10\r5\x1b", "handed over to start.exe"},
    };
    for (const auto& k : cases) {
        SetUp();
        c.type(k.keys);
        EXPECT_EQ(run(), k.end) << k.keys;
    }
}

TEST_F(CreditorScreen, StoredMessageTakesAnyKeyIncludingCaret) {
    openRecord10();
    c.type("1\r\r\r\r\r\r\r\r3");
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(text(24, 28, 52), "!! ADRESSE GESPEICHERT !!");
    c.type("^");
    EXPECT_EQ(run(), "waiting");  // a fresh run of the screen: the caret only went on
}

// A trap that puts the data directory back while it "waits for the key".
namespace {
fs::path lockedFile;
int trapCalls = 0;
void unlockingTrap(int number) {
    ++trapCalls;
    EXPECT_TRUE(number == 75 || number == 76) << number;
    fs::create_directories(lockedFile.parent_path());
    std::ofstream(lockedFile, std::ios::app).close();
}
}  // namespace

TEST_F(CreditorScreen, AMissingDataDirectoryIsReportedAndTheReadRetried) {
    fs::rename(root / "fibu", root / "moved");
    lockedFile = root / "fibu" / "0124.rel";
    trapCalls = 0;
    kr::installErrorTrap(unlockingTrap);
    c.type("X3\r");
    EXPECT_EQ(run(), "waiting");
    EXPECT_GE(trapCalls, 1);
    EXPECT_EQ(text(24, 14, 65).substr(0, 4), "1 = ");  // the record (now empty) is shown after the retry
}

TEST_F(CreditorScreen, PrintOutSendsTheFifteenStatementsAndTheMenuComesBack) {
    openRecord10();
    c.type("3");
    EXPECT_EQ(run(), "waiting");
    const std::string expected = std::string("\x1b!\x0c\r\n") + "\x1b \x03\r\n" +
                                 std::string(
                                     "\x1b"
                                     "3\0\r\n",
                                     5) +
                                 "FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT\r\n" +
                                 "\x1b"
                                 "3\x17\r\n" +
                                 "\r\n" + "\x1b!\x02\r\n" + "AN\r\n" + "MEIER & SOEHNE\r\n" + "HAUPTSTRASSE 1\r\n" +
                                 "\r\n" + "\x1b!\x28" + "80331" + "\x1b!\x02" + " MUENCHEN\r\n";
    EXPECT_EQ(c.printed, expected);
    EXPECT_EQ(text(24, 14, 17), "1 = ");
}

TEST_F(CreditorScreen, PrinterFaultRepeatsOnlyTheFailedStatement) {
    openRecord10();
    c.type("3");
    EXPECT_EQ(run(), "waiting");
    const std::string whole = c.printed;

    // Statement 1 goes through; statement 2 finds the printer out of paper twice,
    // and each report waits for a key.
    SetUp();
    openRecord10();
    c.type("3ab");
    c.printerFaults = {0, 27, 27};
    EXPECT_EQ(run(), "waiting");
    EXPECT_EQ(c.printed, whole) << "a statement was lost or sent twice";
    EXPECT_EQ(c.beeps, 2);
    EXPECT_EQ(text(24, 14, 17), "1 = ");  // the first menu is back
}

TEST_F(CreditorScreen, PrinterFaultShowsThePrinterMessage) {
    openRecord10();
    c.type("3");
    c.printerFaults = {0, 0, 0, 24};
    EXPECT_EQ(run(), "waiting");  // the report waits for a key
    EXPECT_EQ(text(24, 26, 53), "DRUCKER NICHT BETRIEBSBEREIT");
    EXPECT_EQ(c.printed.substr(c.printed.size() - 5), std::string("\x1b"
                                                                  "3\0\r\n",
                                                                  5));
}

// --- the change journal ------------------------------------------------------------

namespace {

using kr::test::lines;

}  // namespace

TEST_F(CreditorScreen, EveryStoreIsAnnouncedInTheJournalBeforeTheStoredMessage) {
    const fs::path journal = root / "fibu" / "KREDITOR.LOG";
    openRecord10();
    c.type("1");
    c.key(Clear);
    c.type("m\x81ller\r");  // name: müller
    c.type("\r\r\r\r");     // street, town, customer number, telephone unchanged
    c.key(Clear);
    c.type("999\"\\1\r");  // account: a quote and a backslash, as JSON must escape them
    c.type("\r\r3");
    std::string atMessage;
    c.onPoll = [&] {
        if (text(24, 28, 52) == "!! ADRESSE GESPEICHERT !!" && atMessage.empty())
            atMessage = kr::test::readFile(journal);
    };
    EXPECT_EQ(run(), "waiting");
    const std::vector<std::string> written = lines(atMessage);
    ASSERT_EQ(written.size(), 1u) << atMessage;
    const std::string& line = written[0];
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"time":"1994-03-05T09:30:00\+01:00",)"
                                                  R"("user":"[^"]+","host":"[^"]*","record":10,"changes":\{.*\}\})")))
        << line;
    EXPECT_NE(line.find(R"("name":{"old":"  MEIER & SOEHNE","new":"MÜLLER"})"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("account":{"old":"4711","new":"999\"\\1"})"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("bank_code":{"old":"7005","new":"70050000"})"), std::string::npos) << line;
    for (const char* unchanged : {"\"street\"", "\"town\"", "\"phone\"", "\"bank\"", "\"customer_number\"", "\"key\""})
        EXPECT_EQ(line.find(unchanged), std::string::npos) << unchanged << " did not change: " << line;

    // A store that changes nothing still says so, with no fields; lines are appended.
    c.onPoll = nullptr;
    openRecord10();  // a new run of the screen: it begins with a search
    c.type("1\r\r\r\r\r\r\r\r3");
    EXPECT_EQ(run(), "waiting");
    const std::vector<std::string> after = lines(kr::test::readFile(journal));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], line);
    EXPECT_NE(after[1].find(R"("record":10,"changes":{}})"), std::string::npos) << after[1];
}

TEST_F(CreditorScreen, AJournalThatCannotBeWrittenHoldsTheStoreBack) {
    const fs::path journal = root / "fibu" / "KREDITOR.LOG";
    fs::create_directory(journal);  // a line cannot go there
    openRecord10();
    c.type("1");
    c.key(Clear);
    c.type("NEU\r\r\r\r\r\r\r\r3");
    std::string recordAtError;
    bool cured = false;
    c.onPoll = [&] {
        if (!cured && text(24, 1, 80).find("Fehler: 57") != std::string::npos) {
            recordAtError = fileBytes();
            fs::remove(journal);
            cured = true;
            c.type("k");  // the key that lets the store run again
        }
    };
    EXPECT_EQ(run(), "waiting");
    ASSERT_TRUE(cured) << "no error was shown";
    EXPECT_EQ(recordAtError, original) << "the record was stored before its journal line";
    EXPECT_EQ(text(24, 28, 52), "!! ADRESSE GESPEICHERT !!");
    EXPECT_EQ(fileBytes().substr(9 * 258 + 5, 40), padded("NEU", 40));
    const std::vector<std::string> written = lines(kr::test::readFile(journal));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find(R"("name":{"old":"  MEIER & SOEHNE","new":"NEU"})"), std::string::npos) << written[0];
}

// A record that cannot be stored after its line was written, under a file-size limit
// in a child: a second line says it was not stored, or, where even that line does not
// fit, the first is taken back. The journal never claims what the file does not hold.
TEST_F(CreditorScreen, ARecordThatFailsAfterItsJournalLineIsNotClaimed) {
    const fs::path journal = root / "fibu" / "KREDITOR.LOG";
    auto storeUnderLimit = [&](rlim_t limit) {
        pid_t child = fork();
        if (child == 0) {
            kr::ignoreFileSizeSignal();
            struct rlimit l {
                limit, limit
            };
            if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(100);
            kr::installErrorTrap([](int n) { _exit(n); });
            kr::ps().fieldText[kr::fieldName] = "NEU";
            kr::storeCreditor(40);  // far past the end: over any limit below
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(storeUnderLimit(4000), 61);
    EXPECT_EQ(fileBytes(), original);
    std::vector<std::string> written = lines(kr::test::readFile(journal));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0].find(R"("record":40,"changes":{"name":{"old":"","new":"NEU"}})"), std::string::npos)
        << written[0];
    EXPECT_NE(written[1].find(R"("record":40,"notStored":61})"), std::string::npos) << written[1];

    // Room for the next change line but not for the line after it.
    const std::string before = kr::test::readFile(journal);
    EXPECT_EQ(storeUnderLimit(before.size() + written[0].size() + 20), 61);
    EXPECT_EQ(fileBytes(), original);
    EXPECT_EQ(kr::test::readFile(journal), before);
}

// --- several workstations: the merge at store, the journal after any fault ---------

namespace {

// Record 10's field at offset `at`, width bytes, as the file holds it now.
std::string fieldInFile(const fs::path& file, size_t at, size_t width) {
    return kr::test::readFile(file).substr(size_t{9} * 258 + at, width);
}

// What another workstation's store does to record 10 between this one's read and store.
void storeElsewhere(const fs::path& file, size_t at, const std::string& text, size_t width) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size_t{9} * 258 + at));
    f << padded(text, width);
}

// kreditor --check-journal on the test's drive: its status, and what it listed.
std::pair<int, std::string> checkedJournal() {
    std::ostringstream out, err;
    const int status = kr::checkJournal(out, err);
    return {status, out.str() + err.str()};
}

const size_t streetAt = 61, bankCodeAt = 129;

}  // namespace

// Record 10 shown; before "3" at the second menu another workstation stores its street.
TEST_F(CreditorScreen, AStoreMergesWithWhatAnotherWorkstationStoredMeanwhile) {
    const fs::path file = drive.creditorFile(), journal = root / "fibu" / "KREDITOR.LOG";
    struct Case {
        const char* what;
        std::string edits;  // keys from the first field of the Editing state to the second menu
        std::string theirStreet;
        bool stored;
        std::string street, bankCode;                // record 10 afterwards
        std::vector<std::string> listed, notListed;  // in the journal line
    } cases[] = {
        {"bank code here, street there",
         std::string(6, '\r') + "\x19"
                                "12345678\r\r",
         "NEUER WEG 2",
         true,
         "NEUER WEG 2",
         "12345678",
         {R"("bank_code":{"old":"70050000","new":"12345678"})"},
         {"street"}},
        {"nothing changed here",
         std::string(6, '\r') + "\r\r",
         "NEUER WEG 2",
         true,
         "NEUER WEG 2",
         "70050000",
         {},
         {"street", "bank_code"}},
        {"the same street here and there",
         "\r\x19"
         "neuer weg 2\r" +
             std::string(6, '\r'),
         "NEUER WEG 2",
         true,
         "NEUER WEG 2",
         "70050000",
         {},
         {"street"}},
        {"another street here",
         "\r\x19"
         "ALTER WEG 9\r" +
             std::string(6, '\r'),
         "NEUER WEG 2",
         false,
         "NEUER WEG 2",
         "70050000",
         {},
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        fs::remove(journal);
        // The shown record's bank code as kreditor stores it, so that passing the field
        // changes nothing; its name without leading blanks likewise.
        storeElsewhere(file, bankCodeAt, "70050000", 8);
        storeElsewhere(file, 5, "MEIER & SOEHNE", 40);
        openRecord10();
        c.type("1");
        std::string edits = k.edits;
        for (char ch : edits) c.key(ch == '\x19' ? Clear : kr::Keystroke(1, ch));
        c.type("3x");
        bool changed = false;
        std::string message;
        int beepsAtMessage = 0;
        c.onPoll = [&] {
            if (!changed && text(24, 1, 80).find("SPEICHERN") != std::string::npos) {
                storeElsewhere(file, streetAt, k.theirStreet, 28);
                changed = true;
            }
            if (message.empty() && text(24, 1, 80).find("!!") != std::string::npos) {
                message = text(24, 1, 80);
                beepsAtMessage = c.beeps + c.screen.beepsPending;
            }
        };
        EXPECT_EQ(run(), "waiting");
        c.onPoll = nullptr;
        ASSERT_TRUE(changed);
        EXPECT_EQ(fieldInFile(file, streetAt, 28), padded(k.street, 28));
        EXPECT_EQ(fieldInFile(file, bankCodeAt, 8), k.bankCode);
        const std::vector<std::string> written = lines(kr::test::readFile(journal));
        if (k.stored) {
            EXPECT_EQ(message.substr(27, 25), "!! ADRESSE GESPEICHERT !!");
            ASSERT_EQ(written.size(), 1u);
            for (const std::string& part : k.listed) EXPECT_NE(written[0].find(part), std::string::npos) << written[0];
            for (const std::string& name : k.notListed)
                EXPECT_EQ(written[0].find("\"" + name + "\""), std::string::npos) << written[0];
            continue;
        }
        // The conflict: nothing stored, no line, the message with a bell; after a key
        // the creditor as the file holds it, with the first menu.
        EXPECT_EQ(message.substr(0, 60), padded(std::string(23, ' ') + "!! ADRESSE INZWISCHEN GE\x8eNDERT !!", 60));
        EXPECT_EQ(beepsAtMessage, 1);
        EXPECT_TRUE(written.empty()) << kr::test::readFile(journal);
        EXPECT_EQ(text(8, 16, 43), padded("NEUER WEG 2", 28));
        EXPECT_EQ(text(24, 14, 17), "1 = ");
        EXPECT_EQ(fieldInFile(file, 5, 40), padded("MEIER & SOEHNE", 40));
    }
}

// --- faults made for real, through the file layer's system calls --------------------

namespace {

// The file whose calls fail, how many more times, and how.
ino_t faultyFile = 0;
int faultsLeft = 0;
int faultError = EIO;

bool failsNow(int fd) {
    struct stat st;
    if (faultsLeft <= 0 || ::fstat(fd, &st) != 0 || st.st_ino != faultyFile) return false;
    --faultsLeft;
    return true;
}
int failingFdatasync(int fd) {
    if (failsNow(fd)) return errno = faultError, -1;
    return ::fdatasync(fd);
}
// Half the bytes reach the file, then the device fails.
ssize_t failingPwrite(int fd, const void* bytes, size_t n, off_t at) {
    if (failsNow(fd)) {
        if (::pwrite(fd, bytes, n / 2, at) < 0) return -1;
        return errno = faultError, -1;
    }
    return ::pwrite(fd, bytes, n, at);
}
ssize_t shortPwrite(int fd, const void* bytes, size_t n, off_t at) {
    return ::pwrite(fd, bytes, failsNow(fd) ? n / 2 : n, at);
}

class InjectedFault : public CreditorScreen {
protected:
    void TearDown() override {
        kr::restoreFileSyscalls();
        CreditorScreen::TearDown();
    }
};

}  // namespace

// Each fault once while record 10 is stored: the error is shown, the file holds the old
// record and the journal agrees with it; after a key the store goes through.
TEST_F(InjectedFault, AFailedStoreIsShownPutBackAndNotClaimed) {
    const fs::path file = drive.creditorFile(), journal = root / "fibu" / "KREDITOR.LOG";
    struct Case {
        const char* what;
        void (*inject)(kr::FileSyscalls&);
        int error, shown;
        bool inJournal = false;  // the journal's call fails, not the creditor file's
    } cases[] = {
        {"fdatasync fails", [](kr::FileSyscalls& s) { s.fdatasync = failingFdatasync; }, EIO, 57},
        {"a lost lock on a network drive", [](kr::FileSyscalls& s) { s.fdatasync = failingFdatasync; }, EBADFD, 57},
        {"pwrite fails inside the file", [](kr::FileSyscalls& s) { s.pwrite = failingPwrite; }, EIO, 57},
        {"a short write", [](kr::FileSyscalls& s) { s.pwrite = shortPwrite; }, 0, 61},
        {"the journal's line cannot be flushed", [](kr::FileSyscalls& s) { s.fdatasync = failingFdatasync; }, EIO, 57,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        fs::remove(journal);
        if (k.inJournal) kr::test::writeFile(journal, "");
        kr::restoreFileSyscalls();
        struct stat st;
        ASSERT_EQ(::stat((k.inJournal ? journal : file).c_str(), &st), 0);
        faultyFile = st.st_ino;
        faultsLeft = 1;
        faultError = k.error;
        k.inject(kr::fileSyscalls());
        openRecord10();
        c.type("1");
        c.key(Clear);
        c.type("NEU\r\r\r\r\r\r\r\r3");
        const std::string error = "Fehler: " + std::to_string(k.shown);
        bool shown = false;
        std::string fileAtError;
        std::pair<int, std::string> checkAtError;
        c.onPoll = [&] {
            if (!shown && text(24, 1, 80).find(error) != std::string::npos) {
                shown = true;
                fileAtError = fileBytes();
                checkAtError = checkedJournal();
                c.type("k");  // the key that lets the store run again
            }
        };
        EXPECT_EQ(run(), "waiting");
        c.onPoll = nullptr;
        ASSERT_TRUE(shown) << "row 24: " << text(24, 1, 80);
        EXPECT_TRUE(fileAtError == original) << "the old record is not back";
        EXPECT_EQ(checkAtError.first, 0) << checkAtError.second;
        EXPECT_EQ(text(24, 28, 52), "!! ADRESSE GESPEICHERT !!");
        EXPECT_EQ(fieldInFile(file, 5, 40), padded("NEU", 40));
        const auto after = checkedJournal();
        EXPECT_EQ(after.first, 0) << after.second;
        const std::vector<std::string> written = lines(kr::test::readFile(journal));
        // A line that could not be flushed is taken back; one whose record failed is
        // followed by a line saying so.
        ASSERT_EQ(written.size(), k.inJournal ? 1u : 3u);
        if (!k.inJournal) {
            EXPECT_NE(written[1].find("\"notStored\":" + std::to_string(k.shown)), std::string::npos) << written[1];
        }
    }
}

// --- files that are not the files they seem --------------------------------------

// A journal that is a link or a FIFO: the store is error 57 at once, nothing is written
// through it and the record stays; once a real journal can be made the store goes on.
TEST_F(CreditorScreen, AJournalThatIsNoRegularFileHoldsTheStoreBack) {
    const fs::path journal = root / "fibu" / "KREDITOR.LOG", elsewhere = root / "profile";
    struct Case {
        const char* what;
        void (*make)(const fs::path& journal, const fs::path& elsewhere);
    } cases[] = {
        {"a symbolic link", [](const fs::path& j, const fs::path& e) { fs::create_symlink(e, j); }},
        {"a FIFO", [](const fs::path& j, const fs::path&) { ASSERT_EQ(::mkfifo(j.c_str(), 0644), 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        fs::remove(journal);
        kr::test::writeFile(elsewhere, "# another user's file\n");
        k.make(journal, elsewhere);
        openRecord10();
        c.type("1");
        c.key(Clear);
        c.type("NEU\r\r\r\r\r\r\r\r3");
        bool shown = false;
        std::string recordAtError;
        c.onPoll = [&] {
            if (!shown && text(24, 1, 80).find("Fehler: 57") != std::string::npos) {
                shown = true;
                recordAtError = fileBytes();
                fs::remove(journal);
                c.type("k");
            }
        };
        EXPECT_EQ(run(), "waiting");
        c.onPoll = nullptr;
        ASSERT_TRUE(shown);
        EXPECT_TRUE(recordAtError == original);
        EXPECT_EQ(kr::test::readFile(elsewhere), "# another user's file\n");
        EXPECT_EQ(text(24, 28, 52), "!! ADRESSE GESPEICHERT !!");
        EXPECT_EQ(lines(kr::test::readFile(journal)).size(), 1u);
    }
}

// A printer setting that names the creditor file or the journal is no printer port.
TEST_F(CreditorScreen, APrinterPortThatIsADataFileIsRefused) {
    const fs::path journal = root / "fibu" / "KREDITOR.LOG";
    kr::test::writeFile(journal, "");
    fs::create_symlink(drive.creditorFile(), root / "lpt");
    for (const fs::path& port : {drive.creditorFile(), journal, root / "lpt"}) {
        SCOPED_TRACE(port.string());
        EXPECT_EQ(kr::sendToPrinterPort(port.string(), "printer bytes\r\n", 1000), 68);
    }
    EXPECT_TRUE(fileBytes() == original);
    EXPECT_EQ(kr::test::readFile(journal), "");
    const fs::path printer = root / "printer.out";
    kr::test::writeFile(printer, "");
    EXPECT_EQ(kr::sendToPrinterPort(printer.string(), "printer bytes\r\n", 1000), 0);
    EXPECT_EQ(kr::test::readFile(printer), "printer bytes\r\n");
}

// A store past the end waits for a lock in the gap before its line is written: while it
// waits, and when the wait ends in error 70, the journal claims nothing.
TEST_F(CreditorScreen, AStorePastTheEndTakesItsLocksBeforeItsLine) {
    const fs::path journal = root / "fibu" / "KREDITOR.LOG";
    const int other = ::open(drive.creditorFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock gap {};
    gap.l_type = F_WRLCK;
    gap.l_whence = SEEK_SET;
    gap.l_start = off_t{12} * 258;  // another workstation's new record 13, between the end and record 20
    gap.l_len = 258;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &gap), 0);
    c.type("X20\r1NEU\r\r\r\r\r\r\r\r3");
    bool shown = false;
    std::string journalAtError;
    c.onPoll = [&] {
        if (!shown && text(24, 1, 80).find("Fehler: 70") != std::string::npos) {
            shown = true;
            journalAtError = kr::test::readFile(journal);
            ::close(other);
            c.type("k");
        }
    };
    EXPECT_EQ(run(), "waiting");
    ASSERT_TRUE(shown);
    EXPECT_EQ(journalAtError, "");
    EXPECT_EQ(text(24, 28, 52), "!! ADRESSE GESPEICHERT !!");
    EXPECT_EQ(lines(kr::test::readFile(journal)).size(), 1u);
    EXPECT_EQ(checkedJournal().first, 0);
}
