// Bank codes and account numbers against the Bundesbank's directory: the packaged one,
// and small files of the tests' own in the Bundesbank's format, with and without the
// IBAN rule column.
#include "creditors/bankcheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.h"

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

// Each test gets a new object, and with it a drive of its own. read() goes the whole way from
// bytes to directory: write the file, point the setting at it, load.
class BankDirectoryFile : public ::testing::Test {
protected:
    // The setting outlives the fixture object; without this a later load would still be aimed at
    // this test's file.
    void TearDown() override { kr::setBankDataFile(""); }
    // The directory read from a file of these bytes, named so.
    kr::BankDirectory read(const std::string& bytes, const std::string& name = "blz_20250303.txt") {
        path = drive.path(name).string();
        drive.write(name, bytes);
        kr::setBankDataFile(path);
        return kr::loadBankDirectory();
    }
    std::string failure(const std::string& bytes, const std::string& name = "blz_20250303.txt") {
        try {
            read(bytes, name);
        } catch (const kr::BankDataError& e) {
            return e.what();
        }
        // No exception gives an empty text, which matches none of the expected messages, so a bad
        // file that is accepted fails the comparison.
        return {};
    }
    kr::test::TempDrive drive;
    std::string path;
};

// Examples from the Bundesbank's description of the methods where it gives them (00: DKB,
// 06: Pax-Bank, 10: Merck Finck), the IBAN example's account (13: Commerzbank), each
// valid, with one digit changed and with two digits swapped.
TEST(BankCheck, AccountsAgainstTheirBanksMethods) {
    struct Case {
        const char *bankCode, *account;
        BankCheck expected;
    };
    // Method 13 by hand for 0532013000: the digits 5 3 2 0 1 3 are weighted 1 2 1 2 1 2, giving 5
    // + 6 + 2 + 0 + 1 + 6 = 20, so the check digit in eighth place must be 0, and it is. In
    // 0542013000 the 3 becomes 4, the sum 22 and the digit wanted 8: a mismatch.
    const Case cases[] = {
        {"12030000", "9290701", BankCheck::Ok},
        {"12030000", "539290858", BankCheck::Ok},
        {"12030000", "1501824", BankCheck::Ok},
        {"12030000", "1501832", BankCheck::Ok},
        {"12030000", "9290702", BankCheck::AccountMismatch},  // last digit changed
        {"12030000", "9290071", BankCheck::AccountMismatch},  // 7 and 0 swapped
        {"12030000", "1501842", BankCheck::AccountMismatch},  // 2 and 4 swapped
        {"10060198", "94012341", BankCheck::Ok},
        {"10060198", "5073321010", BankCheck::Ok},
        {"10060198", "94012441", BankCheck::AccountMismatch},    // a digit changed
        {"10060198", "5703321010", BankCheck::AccountMismatch},  // 0 and 7 swapped
        {"12030900", "12345008", BankCheck::Ok},
        {"12030900", "12345080", BankCheck::AccountMismatch},  // 0 and 8 swapped
        {"37040044", "0532013000", BankCheck::Ok},
        {"37040044", "532013000", BankCheck::Ok},                 // without its leading zero
        {"37040044", "0532 0130 00", BankCheck::Ok},              // as it is often written
        {"37040044", "0542013000", BankCheck::AccountMismatch},   // a digit changed
        {"37040044", "0352013000", BankCheck::AccountMismatch},   // 5 and 3 swapped
        {"37040044", "0532-13000", BankCheck::AccountMismatch},   // not digits
        {"37040044", "05320130001", BankCheck::AccountMismatch},  // eleven digits
        {"86055599", "1100220", BankCheck::UnknownBank},
        {"3704004", "0532013000", BankCheck::UnknownBank},  // seven digits
        {"37040044", "", BankCheck::Empty},
        {"", "0532013000", BankCheck::Empty},
        {"", "", BankCheck::Empty},
        {"45050001", "1234567890", BankCheck::Unchecked},  // E4, which the library lacks
    };
    for (const Case& c : cases) {
        // The account goes first and the bank code second, the reverse of the Case fields and of
        // germanIban(). Both are text, so a swap would compile.
        const kr::BankDetails d = kr::checkBankDetails(packaged(), c.account, c.bankCode);
        EXPECT_EQ(kr::bankCheckName(d.check), std::string(kr::bankCheckName(c.expected)))
            << c.bankCode << " / " << c.account;
        // The bank is found even when its account fails or cannot be checked; the pointer is null
        // for an unknown code or an empty field.
        EXPECT_EQ(d.bank != nullptr, c.expected != BankCheck::UnknownBank && c.expected != BankCheck::Empty)
            << c.bankCode << " / " << c.account;
        EXPECT_EQ(d.iban, "") << "the packaged directory has no IBAN rules: " << c.bankCode << " / " << c.account;
    }
}

TEST(BankCheck, ThePackagedDirectoryIsTheLibrarysNewestWithItsDateAndBics) {
    // Path and date are those of one installed data file, so a machine with a newer one fails here
    // until both are changed.
    EXPECT_EQ(packaged().file, "/usr/share/ktoblzcheck/blz_20200420.txt");
    EXPECT_EQ(packaged().date, "20.04.2020");
    const kr::BankEntry& commerzbank = packaged().banks.at("37040044");
    EXPECT_EQ(commerzbank.bic, "COBADEFFXXX") << "from the bank's own line, not a branch's";
    EXPECT_EQ(commerzbank.method, "13");
    EXPECT_EQ(commerzbank.ibanRule, "");
    EXPECT_EQ(packaged().banks.at("37050198").name, "Sparkasse K\x94lnBonn") << "ö in code page 437";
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

TEST(BankCheck, ANameDiffersOnlyWhereItSharesNoWord) {
    struct Case {
        const char *stored, *directory;
        bool differs;
    };
    // Words are compared whole and without regard to case, and a dash parts them: HYPO-BANK
    // matches through BANK, but STADTSPARKASSE does not count as Sparkasse. The bytes are code
    // page 437, where \x99 and \x94 are the capital and the small o umlaut.
    const Case cases[] = {
        {"SPARKASSE K\x99LNBONN", "Sparkasse K\x94lnBonn", false},
        {"STADTSPARKASSE K\x99LN", "Sparkasse K\x94lnBonn", true},
        {"LANDESBANK STUTTGART", "Landesbank Baden-W\x81rttemberg/Baden-W\x81rttembergische Bank", false},
        {"SPARKASSE FREIBURG", "Sparkasse Freiburg-N\x94rdlicher Breisgau", false},
        {"BAYERNBANK M\x9aNCHEN", "Bayerische Landesbank", true},
        {"commerzbank", "Commerzbank", false},
        {"HYPO-BANK", "UniCredit Bank - HypoVereinsbank", false},
        {"DEUTSCHE BANK", "Commerzbank", true},
    };
    for (const Case& c : cases) EXPECT_EQ(kr::bankNamesDiffer(c.stored, c.directory), c.differs) << c.stored;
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

TEST_F(BankDirectoryFile, TheMethodComesFromTheFile) {
    // The same bank code with method 09 (no check): every account passes.
    const kr::BankDirectory d = read(bundesbankLine("37040044", true, "Commerzbank", "COBADEFFXXX", "09", "000000"));
    // Under method 13 this account fails, as the tests above show, so Ok here comes from the
    // method in the file.
    EXPECT_EQ(kr::checkBankDetails(d, "0542013000", "37040044").check, BankCheck::Ok);
}

TEST_F(BankDirectoryFile, AFileThatCannotBeReadOrIsOfAnotherFormIsNamed) {
    const std::string tabs = "10000000\t09\tBundesbank\tBerlin\n";  // the library's own bankdata_*.txt
    EXPECT_EQ(failure(tabs, "bankdata_20200420.txt"), "the bank directory " +
                                                          drive.path("bankdata_20200420.txt").string() +
                                                          " is not in the Bundesbank's format (line 1)");
    // One short line after four good ones fails the whole load; it is not skipped.
    EXPECT_EQ(failure(ownDirectory() + "3704\r\n"), "the bank directory " + drive.path("blz_20250303.txt").string() +
                                                        " is not in the Bundesbank's format (line 5)");
    EXPECT_EQ(failure("\r\n"),
              "the bank directory " + drive.path("blz_20250303.txt").string() + " holds no bank codes");
    // On Linux a directory can be opened for reading and fails when it is read, a later point than
    // for a missing file.
    fs::create_directories(drive.path("dir.txt"));
    kr::setBankDataFile(drive.path("dir.txt").string());
    EXPECT_THROW(kr::loadBankDirectory(), kr::BankDataError);
    kr::setBankDataFile(drive.path("missing.txt").string());
    // failure() would create the file first, so the exception is caught by hand. The message ends
    // in the system's own words for the error.
    try {
        kr::loadBankDirectory();
        ADD_FAILURE() << "a missing file was read";
    } catch (const kr::BankDataError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read the bank directory " + drive.path("missing.txt").string() +
                                             ": No such file or directory");
    }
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
