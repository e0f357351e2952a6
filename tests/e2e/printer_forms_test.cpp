// The print-out on the printers a firm has today, through the whole program: a CUPS
// queue of a private scheduler (as a PDF, or the printer's own bytes raw) and a
// directory of PDF files; each fault reported, retried after a key, printed once.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstring>
#include <thread>

#include "cupsd.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNotReady = "DRUCKER NICHT BETRIEBSBEREIT";
constexpr int kNotReadyColumn = 26, kErrorColumn = 35;
constexpr int kJobMs = 20000;

Creditor nordsee() {
    Creditor c;
    c.key = "K0001";
    c.name = "NORDSEE FISCH AG";
    c.street = "KÖNIGSWEG 3";
    c.town = "20457 HAMBURG-ALTONA-NORDOST";
    c.bankCode = "20050000";
    return c;
}

// "X1": no name begins so, so no list opens, and characters 2 to 5 name record 1.
bool openCreditor(Terminal& t) {
    if (!waitForSearchScreen(t)) return false;
    t.type("X1");
    t.press(Key::Enter);
    return t.waitForText(24, kFirstMenu, 14);
}

// The last statement of the print-out, as the printer gets it.
const std::string kLastLine = "ALTONA-NORD\r\n";

size_t count(const std::string& in, const std::string& what) {
    size_t n = 0;
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
}

class PrinterForms : public ::testing::Test {
protected:
    TempDrive drive;
    void SetUp() override {
        drive.writeCreditors({nordsee()});
        drive.writeStartProbe();
    }
    Options options(const std::string& printer, const PrivateCups* cups = nullptr) const {
        Options o = drive.probeOptions();
        o.setEnv("KREDITOR_PRINTER", printer);
        if (cups) o.setEnv(cups->clientEnv().first, cups->clientEnv().second);
        return o;
    }
    // What the device form sends for n print-outs.
    std::string deviceBytes(int n) {
        drive.makePrinter("lpt.out");
        Terminal t(options(drive.path("lpt.out").string()));
        EXPECT_TRUE(openCreditor(t));
        for (int i = 1; i <= n; ++i) {
            t.type("3");
            EXPECT_TRUE(t.waitFor([&] { return count(drive.readFile("lpt.out"), kLastLine) == static_cast<size_t>(i); },
                                  "print-out " + std::to_string(i) + " on the device"));
        }
        t.type("^");
        t.waitExit();
        return drive.readFile("lpt.out");
    }
    // The message alone on row 24 after a print key, then another attempt after a key.
    void expectReportedTwice(Terminal& t, const std::string& message, int column) {
        const std::string row24 = padded(std::string(static_cast<size_t>(column - 1), ' ') + message, 80);
        ASSERT_TRUE(t.waitFor([&] { return t.rowText(24) == row24; }, "\"" + message + "\" alone on row 24"));
        const int bells = t.bells();
        t.type("x");  // the fault still there: tried again, reported again
        ASSERT_TRUE(t.waitFor([&] { return t.bells() > bells; }, "the beep of the second attempt"));
        ASSERT_TRUE(t.waitFor([&] { return t.rowText(24) == row24; }, "\"" + message + "\" again"));
    }
};

// --- CUPS -----------------------------------------------------------------------------

#define START_CUPS(cups)                                                           \
    PrivateCups cups;                                                              \
    ASSERT_EQ(cups.failure(), "") << "the private CUPS scheduler did not start"  // NOLINT(bugprone-macro-parentheses): declares the variable cups

TEST_F(PrinterForms, CupsRawJobsAreTheDeviceBytesOneJobAPrintOut) {
    const std::string device = deviceBytes(2);
    START_CUPS(cups);
    AppSocketPrinter& printer = cups.addQueue("kasse");
    ASSERT_EQ(cups.failure(), "");

    Terminal t(options("cups-raw:kasse", &cups));
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    t.type("3");
    ASSERT_TRUE(printer.waitForJobs(2, kJobMs)) << cups.log();
    const auto jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0] + jobs[1], device);
    EXPECT_EQ(jobs[0], device.substr(0, device.size() / 2));
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

struct Word {
    std::string text;
    double xMin, yMin;
};

// pdftotext -bbox's words, in its order.
std::vector<Word> pdfWords(const std::string& pdf, const fs::path& dir) {
    const fs::path file = dir / "job.pdf", out = dir / "job.html";
    { std::ofstream(file, std::ios::binary) << pdf; }
    const std::string command = "pdftotext -bbox '" + file.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    std::vector<Word> words;
    for (std::string line; std::getline(in, line);) {
        const auto x = line.find("xMin=\""), y = line.find("yMin=\""), close = line.find("\">"), end = line.find("</word>");
        if (line.find("<word") == std::string::npos || x == std::string::npos || y == std::string::npos ||
            end == std::string::npos)
            continue;
        words.push_back({line.substr(close + 2, end - close - 2), std::stod(line.substr(x + 6)), std::stod(line.substr(y + 6))});
    }
    return words;
}

// The words joined into lines by their height on the page.
std::vector<std::pair<std::string, double>> pdfLines(const std::vector<Word>& words) {
    std::vector<std::pair<std::string, double>> lines;
    for (const Word& w : words) {
        if (!lines.empty() && std::fabs(lines.back().second - w.yMin) < 0.5)
            lines.back().first += " " + w.text;
        else
            lines.push_back({w.text, w.yMin});
    }
    return lines;
}

TEST_F(PrinterForms, CupsDefaultDestinationGetsThePrintOutAsAPdfOfItsLines) {
    START_CUPS(cups);
    AppSocketPrinter& printer = cups.addQueue("buero");
    ASSERT_EQ(cups.failure(), "");
    ASSERT_EQ(cups.run("lpadmin -d buero"), "");

    Terminal t(options("cups:", &cups));
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    const std::string pdf = printer.jobs()[0];
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");

    const auto words = pdfWords(pdf, drive.root());
    const auto lines = pdfLines(words);
    const std::vector<std::string> expected = {"FIRMA-ZEDL KASTANIENWEG 4 10101 ORT", "AN", "NORDSEE FISCH AG", "KÖNIGSWEG 3",
                                               "20457 HAMBURG-ALTONA-NORD"};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].first, expected[i]);
    // Line spacing 23/180 inch (9.2 points); three line ends of it between the sender
    // line and "AN", one between the address lines, two before the town.
    const double pt = 23.0 / 180 * 72;
    const double gaps[] = {3 * pt, pt, pt, 2 * pt};
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NEAR(lines[i].second - lines[i - 1].second, gaps[i - 1], 1.0) << lines[i].first;
    // The address field of a window envelope begins 45 mm from the top of the page; the
    // sender line is printed two lines of 1/6 inch below the head's start.
    EXPECT_GT(lines[0].second, 45 / 25.4 * 72);
    EXPECT_LT(lines[4].second, 90 / 25.4 * 72);
    // Every line begins on DIN 5008's alignment line, 25 mm from the left edge.
    double lineAt = -1;
    for (const Word& w : words) {
        if (std::fabs(w.yMin - lineAt) < 0.5) continue;  // a later word of the same line
        lineAt = w.yMin;
        EXPECT_NEAR(w.xMin, 25 / 25.4 * 72, 0.1) << w.text;
    }
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

// A fault of the queue: reported, tried again after each key while it lasts, and once
// cured the job arrives exactly once.
struct QueueFault {
    const char* name;
    std::string printer;                              // the setting, queue "kasse" there
    std::function<void(PrivateCups&, const AppSocketPrinter&)> breakIt, cure;
    std::string message;
    int column;
};

void PrintTo(const QueueFault& f, std::ostream* os) { *os << f.name; }

class QueueFaults : public PrinterForms, public ::testing::WithParamInterface<QueueFault> {};

TEST_P(QueueFaults, ReportedTriedAgainAndPrintedOnceCured) {
    const QueueFault& f = GetParam();
    START_CUPS(cups);
    AppSocketPrinter& printer = cups.addQueue("kasse");
    ASSERT_EQ(cups.failure(), "");
    Terminal t(options(f.printer, &cups));
    ASSERT_TRUE(openCreditor(t));

    f.breakIt(cups, printer);
    t.type("3");
    expectReportedTwice(t, f.message, f.column);
    f.cure(cups, printer);
    ASSERT_EQ(cups.failure(), "") << "the scheduler did not come back";
    t.type("x");
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // room for a second job, which must not come
    EXPECT_EQ(printer.jobs().size(), 1u);
    EXPECT_TRUE(cups.run("lpstat -o kasse").empty());  // nothing left waiting in the queue
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

// A queue whose filter fails on every document, and which then gives the job up.
void makeKasseAbortJobs(PrivateCups& c, const AppSocketPrinter&) {
    const fs::path ppd = c.file("failing.ppd");
    std::ofstream(ppd) << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                          "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"FAILING.PPD\"\n"
                          "*Manufacturer: \"Test\"\n*Product: \"(Failing)\"\n*ModelName: \"Failing\"\n"
                          "*ShortNickName: \"Failing\"\n*NickName: \"Failing\"\n*PSVersion: \"(3010.000) 0\"\n"
                          "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n"
                          "*Throughput: \"1\"\n*cupsVersion: 2.4\n*cupsFilter: \"application/pdf 0 /bin/false\"\n"
                          "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: A4\n"
                          "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
                          "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
                          "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n";
    ASSERT_EQ(c.run("lpadmin -p kasse -P " + ppd.string() + " -o printer-error-policy=abort-job"), "");
}

void makeKasseRawAgain(PrivateCups& c, const AppSocketPrinter& p) {
    ASSERT_EQ(c.run("lpadmin -x kasse"), "");
    ASSERT_EQ(c.run("lpadmin -p kasse -E -v " + p.uri()), "");
}

std::function<void(PrivateCups&, const AppSocketPrinter&)> command(const std::string& line) {
    return [line](PrivateCups& c, const AppSocketPrinter&) { ASSERT_EQ(c.run(line), "") << line; };
}

INSTANTIATE_TEST_SUITE_P(
    , QueueFaults,
    ::testing::Values(
        QueueFault{"SchedulerStopped", "cups-raw:kasse", [](PrivateCups& c, const AppSocketPrinter&) { c.stop(); },
                   [](PrivateCups& c, const AppSocketPrinter&) { c.start(); }, kNotReady, kNotReadyColumn},
        QueueFault{"QueueStopped", "cups:kasse", command("cupsdisable kasse"), command("cupsenable kasse"), kNotReady,
                   kNotReadyColumn},
        QueueFault{"JobsRefused", "cups:kasse", command("cupsreject kasse"), command("cupsaccept kasse"), kNotReady,
                   kNotReadyColumn},
        QueueFault{"JobAborted", "cups:kasse", makeKasseAbortJobs, makeKasseRawAgain, kNotReady, kNotReadyColumn},
        QueueFault{"NoSuchQueue", "cups-raw:lager", [](PrivateCups&, const AppSocketPrinter&) {},
                   [](PrivateCups& c, const AppSocketPrinter& p) {  // the queue comes, for the same printer
                       ASSERT_EQ(c.run("lpadmin -p lager -E -v " + p.uri()), "");
                   },
                   "Fehler: 68", kErrorColumn}),
    [](const auto& p) { return std::string(p.param.name); });

// --- PDF files ------------------------------------------------------------------------

// Every name in the directory, and the finished PDF files' alone.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
std::vector<std::string> pdfFilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& n : filesIn(dir))
        if (n[0] != '.' && n.size() > 4 && n.substr(n.size() - 4) == ".pdf") names.push_back(n);
    return names;
}

TEST_F(PrinterForms, PdfDirectoryGetsOneCompleteFileAPrintOutNamedInPrintOrder) {
    fs::create_directories(drive.path("archiv"));
    const fs::path dir = drive.path("archiv");
    Terminal t(options("pdf:" + dir.string()));
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    ASSERT_TRUE(t.waitFor([&] { return pdfFilesIn(dir).size() == 1; }, "the first file"));
    t.type("3");
    ASSERT_TRUE(t.waitFor([&] { return pdfFilesIn(dir).size() == 2; }, "the second file"));
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    const auto names = filesIn(dir);  // no temporary file is left
    ASSERT_EQ(names, pdfFilesIn(dir));
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& n : names) {
        EXPECT_EQ(n.substr(0, 8), "adresse-") << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".pdf") << n;
        const std::string pdf = drive.readFile("archiv/" + n);
        EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << n << " is not complete";
        const auto lines = pdfLines(pdfWords(pdf, drive.root()));
        ASSERT_EQ(lines.size(), 5u) << n;
        EXPECT_EQ(lines[2].first, "NORDSEE FISCH AG");
    }
    // The first print-out's name sorts before the second's.
    EXPECT_LE(fs::last_write_time(dir / names[0]), fs::last_write_time(dir / names[1]));
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

// A small file system of its own for the directory, mounted for the test and gone after.
class Mount {
public:
    Mount(const fs::path& at, const std::string& options) : at_(at) {
        fs::create_directories(at);
        if (::mount("kreditor-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            failure_ = "cannot mount a tmpfs at " + at.string() + " (" + std::strerror(errno) +
                       "): these tests need root, as CI has";
    }
    ~Mount() {
        if (failure_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    const std::string& failure() const { return failure_; }
    bool remount(const std::string& options) {
        return ::mount("kreditor-test", at_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    fs::path at_;
    std::string failure_;
};

struct DirectoryFault {
    const char* name;
    std::string mountOptions;   // empty: no file system of its own
    std::function<void(TempDrive&, Mount*)> breakIt, cure;
    std::string message;
    int column;
};

void PrintTo(const DirectoryFault& f, std::ostream* os) { *os << f.name; }

class DirectoryFaults : public PrinterForms, public ::testing::WithParamInterface<DirectoryFault> {};

TEST_P(DirectoryFaults, ReportedNothingLeftAndOneFileOnceCured) {
    const DirectoryFault& f = GetParam();
    const fs::path dir = drive.path("archiv");
    std::unique_ptr<Mount> mount;
    if (!f.mountOptions.empty()) {
        mount = std::make_unique<Mount>(dir, f.mountOptions);
        ASSERT_EQ(mount->failure(), "");
    }
    f.breakIt(drive, mount.get());
    Terminal t(options("pdf:" + dir.string()));
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    expectReportedTwice(t, f.message, f.column);
    if (fs::exists(dir)) {
        EXPECT_EQ(filesIn(dir), std::vector<std::string>{}) << "something was left behind";
    }

    f.cure(drive, mount.get());
    t.type("x");
    ASSERT_TRUE(t.waitFor([&] { return pdfFilesIn(dir).size() == 1; }, "the file"));
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    const auto names = filesIn(dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(drive.readFile("archiv/" + names[0]).find("%%EOF"), std::string::npos);
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , DirectoryFaults,
    ::testing::Values(
        DirectoryFault{"Missing", "", [](TempDrive&, Mount*) {},
                       [](TempDrive& d, Mount*) { fs::create_directories(d.path("archiv")); }, "Fehler: 68", kErrorColumn},
        DirectoryFault{"NotWritable", "size=1m", [](TempDrive&, Mount* m) { ASSERT_TRUE(m->remount("ro,size=1m")); },
                       [](TempDrive&, Mount* m) { ASSERT_TRUE(m->remount("rw,size=1m")); }, "Fehler: 57", kErrorColumn},
        // A print-out's PDF takes some kilobytes: 8 KB of room is too little.
        DirectoryFault{"DiskFull", "size=8k", [](TempDrive&, Mount*) {},
                       [](TempDrive&, Mount* m) { ASSERT_TRUE(m->remount("size=1m")); }, kNotReady, kNotReadyColumn}),
    [](const auto& p) { return std::string(p.param.name); });

// A setting of no known form is a path: this one does not exist, so there is no printer.
TEST_F(PrinterForms, UnknownFormIsAPathThatIsNotThere) {
    Terminal t(options("cupz:x"));
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    expectReportedTwice(t, "Fehler: 68", kErrorColumn);
    EXPECT_FALSE(drive.exists("cupz:x"));
    t.type("^");
}

}  // namespace
}  // namespace e2e
