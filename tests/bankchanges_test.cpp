// --bank-changes over a journal of the tests' own: bank and other changes, a store that
// a notStored line took back, two changes of one creditor, lines of other hosts, a day
// to begin with, and a line made as a store makes it.
#include "creditors/bankchanges.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "creditors/bankcheck.h"
#include "creditors/journal.h"
#include "support.h"

namespace {

using kr::test::creditorRecord;

std::string head(const std::string& time, const std::string& user, const std::string& host, int record) {
    return R"({"time":")" + time + R"(","user":")" + user + R"(","host":")" + host + R"(","record":)" +
           std::to_string(record);
}

// Record 1 at a bank without check digits (09), 2 at the Commerzbank, 3 at the DKB; their
// names as the file holds them now.
const std::string creditors =
    creditorRecord("70001", "M\x9aLLER GMBH", "", "", "", "4711008151", "70050000", "BAYERNLB", "") +
    creditorRecord("70002", "HUBER KG", "", "", "", "0542013000", "37040044", "COMMERZBANK", "") +
    creditorRecord("70003", "MEIER", "", "", "", "9290701", "12030000", "DEUTSCHE KREDITBANK", "");

const std::string journal =
    // before the day asked for
    head("2026-11-01T09:00:00+01:00", "anna", "ws1", 1) + R"(,"changes":{"account":{"old":"","new":"4711008150"}}})" +
    "\n" +
    // no bank field
    head("2026-12-20T10:00:00+01:00", "anna", "ws1", 2) + R"(,"changes":{"street":{"old":"","new":"WEG 1"}}})" + "\n" +
    // record 1 the first time, from another host
    head("2026-12-21T10:00:00+01:00", "bob", "ws2", 1) +
    R"(,"changes":{"account":{"old":"4711008150","new":"4711008151"},"phone":{"old":"","new":"089"}}})" + "\n" +
    // record 2's code and bank, with an account that fails the Commerzbank's check
    head("2026-12-22T10:00:00+01:00", "bob", "ws2", 2) +
    R"(,"changes":{"bank_code":{"old":"37040045","new":"37040044"},"bank":{"old":"DEUTSCHE BANK","new":"COMMERZBANK"}}})" +
    "\n" +
    // taken back: the file still holds the old account
    head("2026-12-22T11:00:00+01:00", "eve", "ws3", 3) +
    R"(,"changes":{"account":{"old":"9290701","new":"1111111"}}})" + "\n" +
    head("2026-12-22T11:00:01+01:00", "eve", "ws3", 3) + R"(,"notStored":61})" + "\n" +
    // record 1 the second time: only its bank name, the account as the line before left it
    head("2026-12-23T11:00:00+01:00", "anna", "ws1", 1) + R"(,"changes":{"bank":{"old":"","new":"BAYERNLB"}}})" + "\n";

class BankChanges : public kr::test::RunTest<> {
protected:
    void TearDown() override {
        kr::setBankDataFile("");
        RunTest::TearDown();
    }
    int run(const std::string& since) {
        out.str("");
        err.str("");
        return kr::bankChanges(since, out, err);
    }
    std::ostringstream out, err;
};

TEST_F(BankChanges, EveryBankChangeSinceTheDayOldestFirst) {
    drive.writeCreditors(creditors);
    drive.write("fibu/KREDITOR.LOG", journal);
    EXPECT_EQ(run("2026-12-01"), 1) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(),
              "Änderungen der Bankverbindungen seit dem 01.12.2026: " + drive.path("fibu/KREDITOR.LOG").string() +
                  "\n"
                  "\n"
                  "21.12.2026 10:00:00 +01:00  bob auf ws2  Satz 1  MÜLLER GMBH\n"
                  "  Konto:        4711008150 → 4711008151\n"
                  "  Prüfung:      unchecked: Bank prüft keine Prüfziffer, Kontonummer ungeprüft\n"
                  "\n"
                  "22.12.2026 10:00:00 +01:00  bob auf ws2  Satz 2  HUBER KG\n"
                  "  Bankleitzahl: 37040045 → 37040044\n"
                  "  Bank:         DEUTSCHE BANK → COMMERZBANK\n"
                  "  Prüfung:      account_mismatch: Kontonummer passt nicht zur Bankleitzahl\n"
                  "\n"
                  "23.12.2026 11:00:00 +01:00  anna auf ws1  Satz 1  MÜLLER GMBH\n"
                  "  Bank:         (leer) → BAYERNLB\n"
                  "  Prüfung:      unchecked: Bank prüft keine Prüfziffer, Kontonummer ungeprüft\n"
                  "\n"
                  "3 Änderungen der Bankverbindung.\n");

    // From the first day on, the first store of record 1's account too; the day itself counts.
    EXPECT_EQ(run("2026-11-01"), 1);
    EXPECT_NE(out.str().find("01.11.2026 09:00:00 +01:00  anna auf ws1  Satz 1  MÜLLER GMBH\n"
                             "  Konto:        (leer) → 4711008150\n"
                             "  Prüfung:      unchecked"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\n4 Änderungen der Bankverbindung.\n"), std::string::npos);

    EXPECT_EQ(run("2026-12-24"), 0);
    EXPECT_EQ(out.str(), "Änderungen der Bankverbindungen seit dem 24.12.2026: " +
                             drive.path("fibu/KREDITOR.LOG").string() + "\n\nKeine Änderungen der Bankverbindung.\n");
}

// The bank check of the details as the store left them: a changed code with the account
// the store did not change, checked against what the file held then.
TEST_F(BankChanges, TheCheckIsOfTheDetailsAsTheStoreLeftThem) {
    drive.writeCreditors(creditorRecord("70001", "EINS", "", "", "", "0532013000", "37040044", "COMMERZBANK", ""));
    drive.write("fibu/KREDITOR.LOG", head("2026-12-01T08:00:00+01:00", "anna", "ws1", 1) +
                                         R"(,"changes":{"bank_code":{"old":"","new":"86055599"}}})" + "\n" +
                                         head("2026-12-02T08:00:00+01:00", "anna", "ws1", 1) +
                                         R"(,"changes":{"bank_code":{"old":"86055599","new":"37040044"}}})" + "\n");
    EXPECT_EQ(run("2026-12-01"), 1);
    EXPECT_NE(
        out.str().find("  Bankleitzahl: (leer) → 86055599\n  Prüfung:      unknown_bank: Bankleitzahl unbekannt\n"),
        std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("  Bankleitzahl: 86055599 → 37040044\n  Prüfung:      ok\n"), std::string::npos)
        << out.str();
}

// A store's line as kreditor writes it (the console's time, this user and host) is read;
// a line that is none of the journal's is listed whatever the day.
TEST_F(BankChanges, AStoresOwnLineAndALineThatIsNone) {
    const std::string before = creditorRecord("70001", "EINS", "", "", "", "", "", "", "");
    const std::string after = creditorRecord("70001", "EINS", "", "", "", "0532013000", "37040044", "", "");
    drive.writeCreditors(after);
    const std::string line = kr::changeLine(1, before, after);
    drive.write("fibu/KREDITOR.LOG", "not a line\n" + line);
    EXPECT_EQ(run(line.substr(9, 10)), 1) << line;  // the day of its time
    EXPECT_NE(out.str().find("\nZeile 1: keine Zeile des Journals, sie kann eine Änderung verbergen "
                             "(kreditor --check-journal)\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("  Satz 1  EINS\n  Konto:        (leer) → 0532013000\n  Bankleitzahl: (leer) → 37040044\n"
                             "  Prüfung:      ok\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\n2 Änderungen der Bankverbindung.\n"), std::string::npos);
}

// A last line torn in its write (a kill) never had its record written: it is no change,
// unlike a whole line that is none of the journal's.
TEST_F(BankChanges, ALastLineTornInItsWriteIsNoChange) {
    drive.writeCreditors(creditors);
    const std::string torn = head("2026-12-01T08:00:00+01:00", "a", "h", 2) + R"(,"changes":{"account":{"o)";
    drive.write("fibu/KREDITOR.LOG", torn);
    EXPECT_EQ(run("2026-12-01"), 0) << out.str();
    drive.write("fibu/KREDITOR.LOG", torn + "\n");
    EXPECT_EQ(run("2026-12-01"), 1);
    EXPECT_NE(out.str().find("\nZeile 1: keine Zeile des Journals"), std::string::npos) << out.str();
}

// Texts from an edited journal never reach the terminal as control characters.
TEST_F(BankChanges, ControlCharactersInTheJournalAreShownAsQuestionMarks) {
    drive.writeCreditors(creditors);
    drive.write("fibu/KREDITOR.LOG", head("2026-12-01T08:00:00+01:00", "a\\u001b[2Jb", "h\\u009bx", 2) +
                                         R"(,"changes":{"bank":{"old":"\u001b]0;x\u0007","new":"BANK \u00e4"}}})" +
                                         "\n");
    EXPECT_EQ(run("2026-12-01"), 1);
    EXPECT_NE(out.str().find("  a?[2Jb auf h?x  Satz 2  HUBER KG\n  Bank:         ?]0;x? → BANK ä\n"),
              std::string::npos)
        << out.str();
}

TEST_F(BankChanges, AJournalOrFileThatCannotBeReadIsStatus2) {
    drive.writeCreditors(creditors);
    EXPECT_EQ(run("2026-12-01"), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "kreditor: Das Journal " + drive.path("fibu/KREDITOR.LOG").string() +
                             " kann nicht gelesen werden: Datei nicht vorhanden\n");
    drive.write("fibu/KREDITOR.LOG", journal);
    kr::setBankDataFile(drive.path("blz_20991231.txt").string());
    EXPECT_EQ(run("2026-12-01"), 2);
    EXPECT_EQ(err.str(), "kreditor: Das Bankverzeichnis " + drive.path("blz_20991231.txt").string() +
                             " kann nicht gelesen werden: Datei nicht vorhanden\n");
}

TEST(BankChangesDate, OnlyADayOfTheCalendar) {
    for (const char* day : {"2026-12-01", "2024-02-29", "2000-02-29", "1999-12-31"})
        EXPECT_TRUE(kr::isCalendarDate(day)) << day;
    for (const char* day : {"2026-02-29", "1900-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "2026-12-1",
                            "26-12-01", "2026/12/01", "2026-12-01x", ""})
        EXPECT_FALSE(kr::isCalendarDate(day)) << day;
    EXPECT_TRUE(kr::isCalendarDate(kr::dateDaysAgo(30)));
    EXPECT_LT(kr::dateDaysAgo(30), kr::dateDaysAgo(0));
}

}  // namespace
