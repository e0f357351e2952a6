// Bank codes and account numbers against the Bundesbank's directory: the packaged one,
// and small files of the tests' own in the Bundesbank's format, with and without the
// IBAN rule column.
#include "creditors/bankcheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.h"
#include "text/cp437.h"

namespace fs = std::filesystem;

namespace {

using kr::BankCheck;
using kr::test::bundesbankLine;

// The directory packaged with the check library, read once for all tests.
const kr::BankDirectory& packaged() {
    // The first call may come from a fixture test that has set a file of its own, so the setting
    // is put back before the load. The static then keeps the result for later callers, whatever
    // the setting becomes.
    static const kr::BankDirectory directory = [] {
        kr::setBankDataFile("");
        return kr::loadBankDirectory();
    }();
    return directory;
}

// Commerzbank with the standard rule, a branch line before it without a BIC; a bank whose
// rule is not the standard one; a Sparkasse with the standard rule and an umlaut.
std::string ownDirectory() {
    return bundesbankLine("37040044", false, "Commerzbank", "", "13", "000000") +
           bundesbankLine("37040044", true, "Commerzbank", "COBADEFFXXX", "13", "000000") +
           bundesbankLine("10050000", true, "Landesbank Berlin - Berliner Sparkasse", "BELADEBEXXX", "B8", "004200") +
           bundesbankLine("37050198", true, "Sparkasse K\xf6lnBonn", "COLSDE33XXX", "00", "000000");
}

class BankDirectoryFile : public ::testing::Test {
protected:
    void TearDown() override { kr::setBankDataFile(""); }
    // The directory read from a file of these bytes, named so.
    kr::BankDirectory read(const std::string& bytes, const std::string& name = "blz_20250303.txt") {
        path = drive.path(name).string();
        drive.write(name, bytes);
        kr::setBankDataFile(path);
        return kr::loadBankDirectory();
    }
    std::string failure(const std::string& bytes, const std::string& name = "blz_20250303.txt") {
        drive.write(name, bytes);
        return failureOf(drive.path(name).string());
    }
    // The message for the file at this path; empty where it was read.
    static std::string failureOf(const std::string& file) {
        kr::setBankDataFile(file);
        try {
            kr::loadBankDirectory();
        } catch (const kr::BankDataError& e) {
            return e.what();
        }
        return {};
    }
    kr::test::TempDrive drive;
    std::string path;
};

// Examples from the Bundesbank's description of the methods where it gives them (00: DKB,
// 06: Pax-Bank's, here at another bank of method 06, 10: Merck Finck), the IBAN example's
// account (13: Commerzbank), each valid, with one digit changed and with two digits
// swapped; then what the directory says of the bank (method 09, a code marked for
// deletion with and without a successor, a deleted one) and accounts that are none.
TEST(BankCheck, AccountsAgainstTheirBanksMethods) {
    struct Case {
        const char *bankCode, *account;
        BankCheck expected;
    };
    const Case cases[] = {
        {"12030000", "9290701", BankCheck::Ok},
        {"12030000", "539290858", BankCheck::Ok},
        {"12030000", "1501824", BankCheck::Ok},
        {"12030000", "1501832", BankCheck::Ok},
        {"12030000", "9290702", BankCheck::AccountMismatch},  // last digit changed
        {"12030000", "9290071", BankCheck::AccountMismatch},  // 7 and 0 swapped
        {"12030000", "1501842", BankCheck::AccountMismatch},  // 2 and 4 swapped
        {"10090000", "94012341", BankCheck::Ok},
        {"10090000", "5073321010", BankCheck::Ok},
        {"10090000", "94012441", BankCheck::AccountMismatch},    // a digit changed
        {"10090000", "5703321010", BankCheck::AccountMismatch},  // 0 and 7 swapped
        {"12030900", "12345008", BankCheck::Ok},
        {"12030900", "12345080", BankCheck::AccountMismatch},  // 0 and 8 swapped
        {"37040044", "0532013000", BankCheck::Ok},
        {"37040044", "532013000", BankCheck::Ok},                  // without its leading zero
        {"37040044", "0532 0130 00", BankCheck::Ok},               // as it is often written
        {"37040044", "0542013000", BankCheck::AccountMismatch},    // a digit changed
        {"37040044", "0352013000", BankCheck::AccountMismatch},    // 5 and 3 swapped
        {"12030000", "000009290701", BankCheck::Ok},               // leading zeros in all 12 places
        {"12030000", "000009290702", BankCheck::AccountMismatch},  // and a digit changed
        {"12030000", "92-90701", BankCheck::AccountMalformed},     // a dash
        {"37040044", "0532-13000", BankCheck::AccountMalformed},
        {"37040044", "53201300001", BankCheck::AccountMalformed},  // eleven significant digits
        {"37040044", "05320130001", BankCheck::AccountMismatch},   // ten once its zero is dropped
        {"37040044", "0000000000", BankCheck::AccountMalformed},   // no digit but zeros
        {"37040044", "KTO 532013000", BankCheck::AccountMalformed},
        {"86055599", "1100220", BankCheck::UnknownBank},
        {"3704004", "0532013000", BankCheck::UnknownBank},  // seven digits
        {"86055599", "92-90701", BankCheck::UnknownBank},   // the code is the first fault
        {"37040044", "", BankCheck::Empty},
        {"", "0532013000", BankCheck::Empty},
        {"", "", BankCheck::Empty},
        {"45050001", "1234567890", BankCheck::Unchecked},  // E4, which the library lacks
        {"60000000", "1", BankCheck::Unchecked},           // 09: the bank uses no check digit
        {"60000000", "9999999999", BankCheck::Unchecked},
        {"10060198", "94012341", BankCheck::BankClosing},    // Löschung 1, successor 37060193
        {"10060198", "94012441", BankCheck::BankClosing},    // whatever the account
        {"10090300", "12345008", BankCheck::BankClosing},    // Löschung 1 without a successor
        {"25069370", "1234567890", BankCheck::BankClosing},  // its own line marked D
        {"10060198", "92-90701", BankCheck::AccountMalformed},
    };
    for (const Case& c : cases) {
        const kr::BankDetails d = kr::checkBankDetails(packaged(), c.account, c.bankCode);
        EXPECT_EQ(kr::bankCheckName(d.check), std::string(kr::bankCheckName(c.expected)))
            << c.bankCode << " / " << c.account;
        EXPECT_EQ(d.bank != nullptr, c.expected != BankCheck::UnknownBank && c.expected != BankCheck::Empty)
            << c.bankCode << " / " << c.account;
        EXPECT_EQ(d.iban, "") << "the packaged directory has no IBAN rules: " << c.bankCode << " / " << c.account;
    }
}

// What --check-banks says of each verdict: the successor named, the two kinds of an
// unchecked account told apart, an account that is none not taken for a wrong one.
TEST(BankCheck, EachVerdictHasItsOwnFinding) {
    struct Case {
        const char *bankCode, *account, *finding;
    };
    const Case cases[] = {
        {"10060198", "94012341", "Bankleitzahl wird aufgelöst, Nachfolgerin 37060193"},
        {"10090300", "12345008", "Bankleitzahl wird aufgelöst, ohne Nachfolgerin"},
        {"58561250", "12345008", "Bankleitzahl wird aufgelöst, Nachfolgerin 58560103"},  // D with a successor
        {"60000000", "1", "Bank prüft keine Prüfziffer, Kontonummer ungeprüft"},
        {"45050001", "1234567890", "Prüfmethode E4 der Bank nicht verfügbar, Kontonummer ungeprüft"},
        {"12030000", "92-90701", "Kontonummer ungültig: nicht 1 bis 10 Ziffern"},
        {"12030000", "9290702", "Kontonummer passt nicht zur Bankleitzahl"},
        {"86055599", "1100220", "Bankleitzahl unbekannt"},
        {"12030000", "9290701", ""},
        {"", "9290701", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kr::bankCheckFinding(kr::checkBankDetails(packaged(), c.account, c.bankCode)), c.finding)
            << c.bankCode << " / " << c.account;
}

TEST(BankCheck, ThePackagedDirectoryIsTheLibrarysNewestWithItsDateAndBics) {
    EXPECT_EQ(packaged().file, "/usr/share/ktoblzcheck/blz_20200420.txt");
    EXPECT_EQ(packaged().date, "20.04.2020");
    const kr::BankEntry& commerzbank = packaged().banks.at("37040044");
    EXPECT_EQ(commerzbank.bic, "COBADEFFXXX") << "from the bank's own line, not a branch's";
    EXPECT_EQ(commerzbank.method, "13");
    EXPECT_EQ(commerzbank.ibanRule, "");
    EXPECT_EQ(packaged().banks.at("37050198").name, "Sparkasse K\x94lnBonn") << "ö in code page 437";
    EXPECT_EQ(commerzbank.shortName, "Commerzbank K\x94ln");
    EXPECT_FALSE(commerzbank.closing);
    const kr::BankEntry& pax = packaged().banks.at("10060198");
    EXPECT_TRUE(pax.closing);
    EXPECT_EQ(pax.successor, "37060193");
    long closing = 0;
    for (const auto& [code, bank] : packaged().banks) closing += bank.closing ? 1 : 0;
    EXPECT_EQ(closing, 102 + 7) << "102 codes marked for deletion, 7 whose own line is marked D";
    EXPECT_EQ(packaged().banks.size(), 3542u);
}

TEST(BankCheck, TheIbanOfTheKnownExample) {
    // The account is filled to ten digits with zeros on the left. The check digits are 98 less the
    // remainder by 97 of bank code, account and 131400 (D = 13, E = 14, then 00):
    // 370400440532013000131400 leaves 9, hence 89. The third number leaves 90, hence 8, which must
    // be written 08.
    EXPECT_EQ(kr::germanIban("37040044", "0532013000"), "DE89370400440532013000");
    EXPECT_EQ(kr::germanIban("37040044", "532013000"), "DE89370400440532013000");
    EXPECT_EQ(kr::germanIban("70090100", "1234567890"), "DE08700901001234567890") << "check digits below 10";
    // Parts of the wrong length or with a character that is no digit give an empty text, not an
    // exception.
    for (const auto& [code, account] :
         {std::pair{"3704004", "532013000"}, {"37040044", "05320130001"}, {"37040044", "0532-13000"}, {"37040044", ""}})
        EXPECT_EQ(kr::germanIban(code, account), "") << code << " / " << account;
}

// The stored name against the directory's name and short name: umlauts and ß in either
// spelling, case, and short words (AG, eG, KG) that would match any two banks.
TEST(BankCheck, ANameDiffersOnlyWhereItSharesNoWord) {
    struct Case {
        const char *stored, *name, *shortName;
        bool differs;
    };
    const Case cases[] = {
        {"SPARKASSE K\x99LNBONN", "Sparkasse K\x94lnBonn", "", false},
        {"STADTSPARKASSE K\x99LN", "Sparkasse K\x94lnBonn", "Spk KoelnBonn", true},
        {"LANDESBANK STUTTGART", "Landesbank Baden-W\x81rttemberg/Baden-W\x81rttembergische Bank", "", false},
        {"SPARKASSE FREIBURG", "Sparkasse Freiburg-N\x94rdlicher Breisgau", "", false},
        {"BAYERNBANK M\x9aNCHEN", "Bayerische Landesbank", "BayernLB M\x81nchen", false},  // the short name's town
        {"BAYERNBANK", "Bayerische Landesbank", "BayernLB M\x81nchen", true},
        {"commerzbank", "Commerzbank", "", false},
        {"HYPO-BANK", "UniCredit Bank - HypoVereinsbank", "", false},
        {"DEUTSCHE BANK", "Commerzbank", "Commerzbank K\x94ln", true},
        {"HASPA", "Hamburger Sparkasse", "Haspa Hamburg", false},  // only the short name has it
        {"HASPA", "Hamburger Sparkasse", "", true},
        {"VOLKSBANK MUENCHEN", "Volksbank M\x81nchen", "", false},  // UE for Ü
        {"VOLKSBANK M\x9aNCHEN", "Volksbank Muenchen", "", false},  // and the other way
        {"BANK M\x81NCHEN", "Volksbank Muenchen", "", false},       // ü as typed, not upper-cased
        {"GROSSBANK",
         "Gro\xe1"
         "bank",
         "", false},  // SS for ß
        {"GRO\xe1"
         "BANK",
         "Grossbank", "", false},
        {"\x8eRZTEBANK", "Deutsche Apotheker- und Aerztebank", "", false},  // AE for Ä
        {"\x99KOBANK", "Oekobank", "", false},                              // OE for Ö
        {"SPARKASSE AG", "Commerzbank AG", "", true},                       // AG alone is no match
        {"KREISSPARKASSE EG", "Volksbank eG", "", true},
        {"DB AG", "Deutsche Bank AG", "Deutsche Bank", false},  // nothing long enough to compare
    };
    for (const Case& c : cases) {
        kr::BankEntry bank;
        bank.name = c.name;
        bank.shortName = c.shortName;
        EXPECT_EQ(kr::bankNamesDiffer(c.stored, bank), c.differs) << c.stored << " / " << c.name;
    }
}

TEST_F(BankDirectoryFile, TheStandardRuleGivesTheIbanAnotherRuleNone) {
    const kr::BankDirectory d = read(ownDirectory());
    EXPECT_EQ(d.file, path);
    EXPECT_EQ(d.date, "03.03.2025");
    EXPECT_EQ(d.banks.size(), 3u);

    const kr::BankDetails standard = kr::checkBankDetails(d, "0532013000", "37040044");
    EXPECT_EQ(standard.check, BankCheck::Ok);
    EXPECT_EQ(standard.iban, "DE89370400440532013000");
    ASSERT_NE(standard.bank, nullptr);
    EXPECT_EQ(standard.bank->bic, "COBADEFFXXX");

    const kr::BankDetails other = kr::checkBankDetails(d, "5544330", "10050000");
    EXPECT_EQ(other.check, BankCheck::Ok) << "the method comes from the file (B8)";
    EXPECT_EQ(other.iban, "") << "rule 004200 changes the account: no IBAN is guessed";

    EXPECT_EQ(kr::checkBankDetails(d, "0542013000", "37040044").iban, "") << "an account that fails has none";
    EXPECT_EQ(kr::checkBankDetails(d, "9290701", "12030000").check, BankCheck::UnknownBank)
        << "only this file's codes are known";
    EXPECT_EQ(kr::checkBankDetails(packaged(), "0532013000", "37040044").iban, "")
        << "the packaged file has no rule column";
}

// Only an account that passed its bank's check gets an IBAN, since the IBAN's own check
// digits would make any other look verified: not one the bank cannot check (09, or a
// method the library lacks), not one at a closing bank, even with the standard rule.
TEST_F(BankDirectoryFile, OnlyACheckedAccountGetsAnIban) {
    using kr::test::BankLine;
    const kr::BankDirectory d = read(
        BankLine{.code = "37040044", .bic = "COBADEFFXXX", .method = "13", .rule = "000000"}.text() +
        BankLine{.code = "60000000", .bic = "MARKDEF1600", .method = "09", .rule = "000000"}.text() +
        BankLine{.code = "45050001", .bic = "WELADE3HXXX", .method = "E4", .rule = "000000"}.text() +
        BankLine{.code = "10060198", .method = "06", .rule = "000000", .deletion = '1', .successor = "37060193"}
            .text() +
        BankLine{.code = "25069370", .method = "28", .rule = "000000", .change = 'D'}.text());
    struct Case {
        const char *bankCode, *account;
        BankCheck check;
        const char* iban;
    };
    const Case cases[] = {
        {"37040044", "0532013000", BankCheck::Ok, "DE89370400440532013000"},
        {"37040044", "00000532013000", BankCheck::Ok, "DE89370400440532013000"},  // zeros beyond ten places
        {"37040044", "0542013000", BankCheck::AccountMismatch, ""},
        {"37040044", "0532-13000", BankCheck::AccountMalformed, ""},
        {"60000000", "1", BankCheck::Unchecked, ""},
        {"45050001", "1234567890", BankCheck::Unchecked, ""},
        {"10060198", "94012341", BankCheck::BankClosing, ""},  // valid by its method 06
        {"25069370", "1234567890", BankCheck::BankClosing, ""},
    };
    for (const Case& c : cases) {
        const kr::BankDetails details = kr::checkBankDetails(d, c.account, c.bankCode);
        EXPECT_EQ(kr::bankCheckName(details.check), std::string(kr::bankCheckName(c.check)))
            << c.bankCode << " / " << c.account;
        EXPECT_EQ(details.iban, c.iban) << c.bankCode << " / " << c.account;
    }
    EXPECT_EQ(kr::checkBankDetails(d, "94012341", "10060198").bank->successor, "37060193");
}

TEST_F(BankDirectoryFile, TheMethodComesFromTheFile) {
    // The same bank code with method 09 (no check digit): an account the Commerzbank's
    // method 13 refuses cannot be checked.
    const kr::BankDirectory d = read(bundesbankLine("37040044", true, "Commerzbank", "COBADEFFXXX", "09", "000000"));
    EXPECT_EQ(kr::checkBankDetails(d, "0542013000", "37040044").check, BankCheck::Unchecked);
    EXPECT_EQ(kr::checkBankDetails(packaged(), "0542013000", "37040044").check, BankCheck::AccountMismatch);
}

// Every line is checked before the directory is used, and the first that fails is named
// with its number and its field.
TEST_F(BankDirectoryFile, ADamagedDirectoryIsRefusedAtItsFirstBadLine) {
    using kr::test::BankLine;
    const std::string good = ownDirectory();  // four lines
    const std::string line = BankLine{.code = "12030000",
                                      .name = "Deutsche Kreditbank Berlin",
                                      .bic = "BYLADEM1001",
                                      .method = "00",
                                      .rule = "000000"}
                                 .text();
    // A line with its n bytes from offset at replaced.
    const auto changed = [&](size_t at, const std::string& bytes) {
        return line.substr(0, at) + bytes + line.substr(at + bytes.size());
    };
    const auto utf8 = [](const std::string& latin1) {
        std::string out;
        for (char c : latin1) kr::appendUtf8(out, static_cast<unsigned char>(c));
        return out;
    };
    const std::string head = "Das Bankverzeichnis " + drive.path("blz_20250303.txt").string();
    const std::string damaged = head + " ist beschädigt: Zeile ";
    struct Case {
        std::string bytes, message;
    };
    const Case cases[] = {
        {good + changed(150, "Z9"),
         damaged + "5, Prüfzifferberechnungsmethode \"Z9\" ist keine Methode der Bundesbank"},
        {good + changed(150, "  "),
         damaged + "5, Prüfzifferberechnungsmethode \"  \" ist keine Methode der Bundesbank"},
        {good + changed(150, "E5"),
         damaged + "5, Prüfzifferberechnungsmethode \"E5\" ist keine Methode der Bundesbank"},
        {good + changed(150, "12"),
         damaged + "5, Prüfzifferberechnungsmethode \"12\" ist keine Methode der Bundesbank"},
        {changed(139, "COBADEFF1  ") + good,
         damaged + "1, BIC \"COBADEFF1  \" ist weder leer noch 8 oder 11 Zeichen aus A-Z und 0-9"},
        {changed(139, "cobadeffxxx") + good,
         damaged + "1, BIC \"cobadeffxxx\" ist weder leer noch 8 oder 11 Zeichen aus A-Z und 0-9"},
        {good + "3704\r\n", damaged + "5: 4 Zeichen statt 168 oder 174"},
        {good + "\r\n", damaged + "5: 0 Zeichen statt 168 oder 174"},
        {line.substr(0, 168) + "\r\n" + line.substr(0, 169) + "\r\n", damaged + "2: 169 Zeichen statt 168 oder 174"},
        {good + std::string(20'000'000, 'x'), damaged + "5: länger als 174 Zeichen"},  // no line end at all
        {changed(0, "1203000A"), damaged + "1, Bankleitzahl \"1203000A\" besteht nicht aus 8 Ziffern"},
        {changed(8, "3"), damaged + "1, Merkmal \"3\" ist nicht 1 oder 2"},
        {changed(67, "1234 "), damaged + "1, Postleitzahl \"1234 \" besteht nicht aus 5 Ziffern"},
        {changed(158, "X"), damaged + "1, Änderungskennzeichen \"X\" ist nicht A, D, U oder M"},
        {changed(159, "2"), damaged + "1, Löschung \"2\" ist nicht 0 oder 1"},
        {changed(160, "        "), damaged + "1, Nachfolge-Bankleitzahl \"        \" besteht nicht aus 8 Ziffern"},
        {changed(168, "00420X"), damaged + "1, IBAN-Regel \"00420X\" ist weder leer noch 6 Ziffern"},
        // Saved as UTF-8 by an editor: the umlaut's two bytes shift every column after it.
        {utf8(good), head + " ist in UTF-8 gespeichert (Zeile 4); es muss in ISO 8859-1 sein, wie die Bundesbank "
                            "es veröffentlicht"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.bytes), c.message) << c.message;

    // What passes: the same lines sound, with LF line ends, without the rule column, with
    // a blank rule, the methods at the ends of the range, a BIC of 8.
    for (const std::string& bytes :
         {line + line, line.substr(0, 174) + "\n", line.substr(0, 168) + "\r\n", changed(168, "      "),
          changed(150, "E4") + changed(150, "99") + changed(150, "A0"), changed(139, "BYLADEM1   ")})
        EXPECT_EQ(failure(bytes), "") << bytes;
}

TEST_F(BankDirectoryFile, AFileThatCannotBeReadOrIsOfAnotherFormIsNamed) {
    const std::string tabs = "10000000\t09\tBundesbank\tBerlin\n";  // the library's own bankdata_*.txt
    EXPECT_EQ(failure(tabs, "bankdata_20200420.txt"), "Das Bankverzeichnis " +
                                                          drive.path("bankdata_20200420.txt").string() +
                                                          " ist beschädigt: Zeile 1: 29 Zeichen statt 168 oder 174");
    EXPECT_EQ(failure(""),
              "Das Bankverzeichnis " + drive.path("blz_20250303.txt").string() + " enthält keine Bankleitzahlen");
    fs::create_directories(drive.path("dir.txt"));
    EXPECT_EQ(failureOf(drive.path("dir.txt").string()),
              "Das Bankverzeichnis " + drive.path("dir.txt").string() +
                  " kann nicht gelesen werden: ist ein Verzeichnis, keine Datei");
    EXPECT_EQ(failureOf(drive.path("missing.txt").string()), "Das Bankverzeichnis " +
                                                                 drive.path("missing.txt").string() +
                                                                 " kann nicht gelesen werden: Datei nicht vorhanden");
}

TEST_F(BankDirectoryFile, ADateIsTakenOnlyFromEightDigitsOfTheName) {
    // Upper and lower case both do. Seven digits give no date, nor do eight that are no calendar
    // day: 20231399 would be month 13, day 99. The directory still loads without one.
    EXPECT_EQ(read(ownDirectory(), "BLZ_20231204.TXT").date, "04.12.2023");
    EXPECT_EQ(read(ownDirectory(), "blz-aktuell.txt").date, "");
    EXPECT_EQ(read(ownDirectory(), "blz_2023120.txt").date, "");
    EXPECT_EQ(read(ownDirectory(), "blz_20231399.txt").date, "");
}

}  // namespace
