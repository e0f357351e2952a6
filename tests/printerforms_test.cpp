// Every printer form under the headless console: the console records what it sends
// and hands it on to the form, and a fault injected there stops a send before it
// reaches any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "console/headless.h"
#include "console/printer.h"
#include "cupsd.h"
#include "printing/printers.h"
#include "shell/startup.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using kr::test::readFile;

constexpr int kJobMs = 20000;

// Two lines, as the print-out sends its statements, then the end of the print-out.
const std::string twoLines = "KREDITOR\r\nADRESSE\r\n";
void printTwoLines() {
    kr::printStatement("KREDITOR", true);
    kr::printStatement("ADRESSE", true);
    kr::sendPrintJob();
}

class PrinterForms : public ::testing::Test {
protected:
    // A headless console whose printer is the form the setting names.
    kr::HeadlessConsole& consoleFor(const std::string& setting) {
        c_ = std::make_unique<kr::HeadlessConsole>(kr::printerFor(setting));
        kr::beginRun(*c_, drive.root().string());
        return *c_;
    }
    void TearDown() override {
        kr::closeAllFiles();
        kr::test::parkConsole();
    }
    kr::test::TempDrive drive;

private:
    std::unique_ptr<kr::HeadlessConsole> c_;
};

TEST_F(PrinterForms, PortAndFileTakeTheBytesAsTheyCome) {
    drive.write("lpt1", "");
    for (const std::string& setting : {std::string("/dev/null"), drive.path("lpt1").string()}) {
        kr::HeadlessConsole& c = consoleFor(setting);
        EXPECT_FALSE(c.printerTakesJobs()) << setting;
        printTwoLines();
        EXPECT_EQ(c.printed, twoLines) << setting;
        EXPECT_EQ(c.jobs.size(), 2u) << setting;  // one send a statement
    }
    EXPECT_EQ(readFile(drive.path("lpt1")), twoLines);
}

TEST_F(PrinterForms, PdfDirectoryTakesThePrintOutAsOneFileNamedByTheConsolesClock) {
    fs::create_directory(drive.path("pdf"));
    kr::HeadlessConsole& c = consoleFor("pdf:" + drive.path("pdf").string());
    EXPECT_TRUE(c.printerTakesJobs());
    printTwoLines();
    EXPECT_EQ(c.jobs, std::vector<std::string>{twoLines});
    EXPECT_EQ(readFile(drive.path("pdf/adresse-19940305-093000-01.pdf")).substr(0, 5), "%PDF-");
}

TEST_F(PrinterForms, AFaultInjectedAtTheConsoleNeverReachesTheForm) {
    fs::create_directory(drive.path("pdf"));
    drive.write("lpt1", "");
    for (const std::string& setting : {"pdf:" + drive.path("pdf").string(), drive.path("lpt1").string()}) {
        kr::HeadlessConsole& c = consoleFor(setting);
        c.printerFaults = {25, 0};
        EXPECT_EQ(kr::con().sendToPrinter(twoLines), 25) << setting;
        EXPECT_TRUE(fs::is_empty(drive.path("pdf"))) << setting;
        EXPECT_EQ(readFile(drive.path("lpt1")), "") << setting;
        EXPECT_EQ(c.printed, "") << setting;
        EXPECT_EQ(kr::con().sendToPrinter(twoLines), 0) << setting;
        EXPECT_EQ(c.printed, twoLines) << setting;
        fs::remove_all(drive.path("pdf"));
        fs::create_directory(drive.path("pdf"));
        drive.write("lpt1", "");
    }
}

// A private scheduler with one queue: cups-raw: gets the bytes as they are, cups: a PDF.
TEST_F(PrinterForms, CupsQueuesTakeThePrintOutAsOneJob) {
    e2e::PrivateCups cups;
    ASSERT_EQ(cups.failure(), "") << "the private CUPS scheduler did not start";
    e2e::AppSocketPrinter& printer = cups.addQueue("kasse");
    ASSERT_EQ(cups.failure(), "");
    const auto [name, value] = cups.clientEnv();
    ::setenv(name.c_str(), value.c_str(), 1);

    kr::HeadlessConsole& raw = consoleFor("cups-raw:kasse");
    EXPECT_TRUE(raw.printerTakesJobs());
    printTwoLines();
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    EXPECT_EQ(printer.jobs()[0], twoLines);

    kr::HeadlessConsole& drawn = consoleFor("cups:kasse");
    printTwoLines();
    EXPECT_EQ(drawn.jobs, std::vector<std::string>{twoLines});
    ASSERT_TRUE(printer.waitForJobs(2, kJobMs)) << cups.log();
    EXPECT_EQ(printer.jobs()[1].substr(0, 5), "%PDF-");
    ::unsetenv(name.c_str());
}

}  // namespace
