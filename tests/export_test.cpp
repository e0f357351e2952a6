// The export of the creditors in use, as CSV and as JSON, from files of the shapes the
// bookkeeping leaves: blank and zero records, German letters, control bytes, texts that
// need quoting, a torn last record past the records a search reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "creditors/bankcheck.h"
#include "creditors/export.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using kr::test::padded;

// Bytes 189 to 257 hold something, which the export leaves out.
std::string record(const std::string& key, const std::string& name, const std::string& phone, const std::string& street,
                   const std::string& town, const std::string& account, const std::string& bankCode,
                   const std::string& bank, const std::string& customer) {
    return kr::test::creditorRecord(key, name, phone, street, town, account, bankCode, bank, customer,
                                    std::string(69, '\x01'));
}

const std::string header =
    "record,key,name,street,town,customer_number,phone,account,bank_code,bank,bank_check,iban,bic\r\n";

// The export needs no console; the run is begun as for every test, for its drive.
class Export : public kr::test::RunTest<> {
protected:
    fs::path file() const { return drive.creditorFile(); }
    std::string run(kr::ExportFormat format) {
        std::ostringstream out;
        kr::exportCreditors(format, out);
        return out.str();
    }
    // Another workstation storing record n: its write lock on the record's bytes, held
    // until the descriptor given back is closed.
    int lockedElsewhere(int n) {
        const int other = ::open(file().c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(n - 1) * 258;
        lock.l_len = 258;
        if (other >= 0 && ::fcntl(other, F_OFD_SETLK, &lock) != 0) ADD_FAILURE() << "cannot lock record " << n;
        return other;
    }
    // The message of the export's failure; empty when it did not fail.
    std::string failure() {
        try {
            run(kr::ExportFormat::Csv);
        } catch (const kr::ExportError& e) {
            return e.what();
        }
        return {};
    }
};

// Record 1 plain with German letters, 2 blank but for its other fields, 3 with texts that
// CSV must quote and JSON escape, and control bytes, 4 all zero bytes, 5 to 401 blank,
// 402 torn after its name: the file ends inside it.
std::string shapesFile() {
    std::string f = record("70001",
                           "  M\x9aLLER STRA\xe1"
                           "E  ",
                           "089/1", "LEOPOLDSTR. 1", "80802 M\x9aNCHEN", "4711", "7005", "BANK \x84", "K-1");
    f += record("70002", "", "0911", "WEG", "90429 ORT", "1", "2", "B", "C");
    f += record("", "HAAS, \"DER\" BAU", "0", "A\\B", "12345 OR\r\nT\t", "", "", "", "");
    f += std::string(258, '\0');
    for (int n = 5; n <= 401; ++n) f += std::string(258, ' ');
    f += padded("70402", 5) + padded("LETZTER", 40);
    return f;
}

TEST_F(Export, CsvHasAHeaderCrLfLinesAndQuotesWhereNeeded) {
    drive.writeCreditors(shapesFile());
    EXPECT_EQ(run(kr::ExportFormat::Csv),
              header +
                  "1,70001,MÜLLER STRAßE,LEOPOLDSTR. 1,80802 MÜNCHEN,K-1,089/1,4711,7005,BANK ä,unknown_bank,,\r\n"
                  "3,,\"HAAS, \"\"DER\"\" BAU\",A\\B,12345 OR♪◙T,,0,,,,empty,,\r\n"
                  "402,70402,LETZTER,,,,,,,,empty,,\r\n");
}

TEST_F(Export, JsonIsOneArrayOfObjects) {
    drive.writeCreditors(shapesFile());
    EXPECT_EQ(run(kr::ExportFormat::Json),
              "[\n"
              "  {\"record\": 1, \"key\": \"70001\", \"name\": \"MÜLLER STRAßE\", \"street\": \"LEOPOLDSTR. 1\", "
              "\"town\": \"80802 MÜNCHEN\", \"customer_number\": \"K-1\", \"phone\": \"089/1\", \"account\": \"4711\", "
              "\"bank_code\": \"7005\", \"bank\": \"BANK ä\", \"bank_check\": \"unknown_bank\", \"iban\": \"\", "
              "\"bic\": \"\"},\n"
              "  {\"record\": 3, \"key\": \"\", \"name\": \"HAAS, \\\"DER\\\" BAU\", \"street\": \"A\\\\B\", "
              "\"town\": \"12345 OR♪◙T\", \"customer_number\": \"\", \"phone\": \"0\", \"account\": \"\", "
              "\"bank_code\": \"\", \"bank\": \"\", \"bank_check\": \"empty\", \"iban\": \"\", \"bic\": \"\"},\n"
              "  {\"record\": 402, \"key\": \"70402\", \"name\": \"LETZTER\", \"street\": \"\", \"town\": \"\", "
              "\"customer_number\": \"\", \"phone\": \"\", \"account\": \"\", \"bank_code\": \"\", \"bank\": \"\", "
              "\"bank_check\": \"empty\", \"iban\": \"\", \"bic\": \"\"}\n"
              "]\n");
}

// The bank columns from a directory of the tests' own with the IBAN rules: Commerzbank
// with the standard rule, a bank with another rule, a bank without check digits and a
// closing one, both with the standard rule; and from the packaged one, which has no rules.
TEST_F(Export, TheBankColumnsSayWhatTheDirectorySaysOfTheAccount) {
    drive.write("blz_20250303.txt",
                kr::test::bundesbankLine("37040044", true, "Commerzbank", "COBADEFFXXX", "13", "000000") +
                    kr::test::bundesbankLine("10050000", true, "Berliner Sparkasse", "BELADEBEXXX", "B8", "004200") +
                    kr::test::bundesbankLine("60000000", true, "Bundesbank", "MARKDEF1600", "09", "000000") +
                    kr::test::BankLine{.code = "10060198",
                                       .name = "Pax-Bank",
                                       .bic = "GENODED1PA6",
                                       .method = "06",
                                       .rule = "000000",
                                       .deletion = '1',
                                       .successor = "37060193"}
                        .text());
    drive.writeCreditors(record("1", "EINS", "", "", "", "0532013000", "37040044", "COMMERZBANK", "") +
                         record("2", "ZWEI", "", "", "", "0542013000", "37040044", "COMMERZBANK", "") +
                         record("3", "DREI", "", "", "", "5544330", "10050000", "BERLINER SPARKASSE", "") +
                         record("4", "VIER", "", "", "", "1100220", "86055599", "", "") +
                         record("5", "F\x9aNF", "", "", "", "", "37040044", "COMMERZBANK", "") +
                         record("6", "SECHS", "", "", "", "1", "60000000", "BUNDESBANK", "") +
                         record("7", "SIEBEN", "", "", "", "94012341", "10060198", "PAX-BANK", "") +
                         record("8", "ACHT", "", "", "", "0532-13000", "37040044", "COMMERZBANK", ""));
    kr::setBankDataFile(drive.path("blz_20250303.txt").string());
    EXPECT_EQ(run(kr::ExportFormat::Csv),
              header +
                  "1,1,EINS,,,,,0532013000,37040044,COMMERZBANK,ok,DE89370400440532013000,COBADEFFXXX\r\n"
                  "2,2,ZWEI,,,,,0542013000,37040044,COMMERZBANK,account_mismatch,,COBADEFFXXX\r\n"
                  "3,3,DREI,,,,,5544330,10050000,BERLINER SPARKASSE,ok,,BELADEBEXXX\r\n"
                  "4,4,VIER,,,,,1100220,86055599,,unknown_bank,,\r\n"
                  "5,5,FÜNF,,,,,,37040044,COMMERZBANK,empty,,\r\n"
                  "6,6,SECHS,,,,,1,60000000,BUNDESBANK,unchecked,,MARKDEF1600\r\n"
                  "7,7,SIEBEN,,,,,94012341,10060198,PAX-BANK,bank_closing,,GENODED1PA6\r\n"
                  "8,8,ACHT,,,,,0532-13000,37040044,COMMERZBANK,account_malformed,,COBADEFFXXX\r\n");
    const std::string json = run(kr::ExportFormat::Json);
    EXPECT_NE(json.find("\"account\": \"0532013000\", \"bank_code\": \"37040044\", \"bank\": \"COMMERZBANK\", "
                        "\"bank_check\": \"ok\", \"iban\": \"DE89370400440532013000\", \"bic\": \"COBADEFFXXX\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"bank_check\": \"account_mismatch\", \"iban\": \"\", \"bic\": \"COBADEFFXXX\"}"),
              std::string::npos);
    EXPECT_NE(json.find("\"bank_check\": \"unknown_bank\", \"iban\": \"\", \"bic\": \"\"}"), std::string::npos);

    kr::setBankDataFile("");
    const std::string packaged = run(kr::ExportFormat::Csv);
    EXPECT_NE(packaged.find("\n1,1,EINS,,,,,0532013000,37040044,COMMERZBANK,ok,,COBADEFFXXX\r\n"), std::string::npos)
        << "the packaged directory gives no IBAN: " << packaged;
}

TEST_F(Export, ABankDirectoryThatCannotBeReadIsNamed) {
    drive.writeCreditors(record("1", "EINS", "", "", "", "", "", "", ""));
    kr::setBankDataFile(drive.path("blz_20250303.txt").string());
    EXPECT_EQ(failure(), "Das Bankverzeichnis " + drive.path("blz_20250303.txt").string() +
                             " kann nicht gelesen werden: Datei nicht vorhanden");
}

TEST_F(Export, AFileWithoutCreditorsGivesTheHeaderOrAnEmptyArray) {
    drive.writeCreditors(std::string(size_t{3} * 258, ' '));
    EXPECT_EQ(run(kr::ExportFormat::Csv), header);
    EXPECT_EQ(run(kr::ExportFormat::Json), "[]\n");
}

TEST_F(Export, LeavesTheFileAndTheDriveAsTheyWere) {
    const std::string bytes = shapesFile();
    drive.writeCreditors(bytes);
    const auto before = fs::last_write_time(file());
    run(kr::ExportFormat::Csv);
    run(kr::ExportFormat::Json);
    EXPECT_EQ(kr::test::readFile(file()), bytes);
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(drive.path("fibu")), fs::directory_iterator{}), 1);
}

TEST_F(Export, FindsTheFileInAnotherCase) {
    drive.write("FIBU/0124.REL", record("1", "EINS", "", "", "", "", "", "", ""));
    EXPECT_EQ(run(kr::ExportFormat::Csv), header + "1,1,EINS,,,,,,,,empty,,\r\n");
}

TEST_F(Export, AMissingFileIsNamedAndNotCreated) {
    fs::create_directories(drive.path("fibu"));
    const std::string head = "Die Kreditorendatei " + file().string() + " kann nicht gelesen werden: ";
    EXPECT_EQ(failure(), head + "Datei nicht vorhanden");
    EXPECT_FALSE(fs::exists(file()));

    fs::remove(drive.path("fibu"));
    EXPECT_EQ(failure(), head + "das Verzeichnis " + drive.path("fibu").string() + " fehlt");
    EXPECT_FALSE(fs::exists(drive.path("fibu")));
}

TEST_F(Export, AFileThatCannotBeReadIsNamed) {
    fs::create_directories(file());  // a directory where the file should be
    const std::string message = failure();
    EXPECT_EQ(message, "Die Kreditorendatei " + file().string() +
                           " kann nicht gelesen werden: ist ein Verzeichnis, keine Datei");
}

TEST_F(Export, ReadsUnderTheListsReadLocks) {
    drive.writeCreditors(shapesFile());
    const int other = lockedElsewhere(3);
    ASSERT_GE(other, 0);
    const std::string message = failure();
    ::close(other);
    EXPECT_EQ(message, "Die Kreditorendatei " + file().string() +
                           " kann nicht gelesen werden: von einer anderen Arbeitsstation gesperrt (Fehler 70)");
    EXPECT_NE(run(kr::ExportFormat::Csv), header) << "once the lock is gone the export reads";
}

}  // namespace

namespace {

// All or nothing: a failure after some records were read writes none of them.
TEST_F(Export, AFailedExportWritesNothing) {
    drive.writeCreditors(shapesFile());
    const int other = lockedElsewhere(3);  // records 1 and 2 are read before it
    ASSERT_GE(other, 0);
    std::ostringstream out;
    EXPECT_THROW(kr::exportCreditors(kr::ExportFormat::Json, out), kr::ExportError);
    ::close(other);
    EXPECT_EQ(out.str(), "");
}

// A FIFO or a device where the creditor file should be is named, not read as empty.
TEST_F(Export, ACreditorFileThatIsNoRegularFileIsNamed) {
    fs::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
    const std::string head = "Die Kreditorendatei " + file().string() + " kann nicht gelesen werden: ";
    EXPECT_EQ(failure(), head + "ist keine gewöhnliche Datei (ein Gerät, eine Pipe oder ein Socket)");
    fs::remove(file());
    fs::create_symlink("/dev/zero", file());
    EXPECT_EQ(failure(), head + "ist ein symbolischer Link, keine Datei");
}

}  // namespace
