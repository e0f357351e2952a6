// The print-out on the printers a firm has today, through the whole program: a CUPS
// queue of a private scheduler (as a PDF, or the printer's own bytes raw) and a
// directory of PDF files; each fault reported, retried after a key, printed once.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
    // The setting through a slow link to the scheduler.
    Options throughLink(const std::string& printer, const SlowLink& link) const {
        Options o = options(printer);
        o.setEnv(link.clientEnv().first, link.clientEnv().second);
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
    static bool waitForNotReady(Terminal& t, int timeoutMs) {
        const std::string row24 = padded(std::string(kNotReadyColumn - 1, ' ') + kNotReady, 80);
        return t.waitFor([&] { return t.rowText(24) == row24; }, "the message", timeoutMs);
    }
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

#define START_CUPS(cups) \
    PrivateCups cups;    \
    ASSERT_EQ(cups.failure(), "") << "the private CUPS scheduler did not start"  // NOLINT(bugprone-macro-parentheses):
                                                                                 // declares the variable cups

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
    double yMin;
    double xMin = 0;
};

// The number of name="..." in a line of pdftotext -bbox; -1 when it has none.
double attribute(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=\"");
    return at == std::string::npos ? -1 : std::stod(line.substr(at + name.size() + 3));
}

// pdftotext -bbox's words, in its order, and the size of the (last) page in points.
std::vector<Word> pdfWords(const std::string& pdf, const fs::path& dir, std::pair<double, double>* page = nullptr) {
    const fs::path file = dir / "job.pdf", out = dir / "job.html";
    { std::ofstream(file, std::ios::binary) << pdf; }
    const std::string command = "pdftotext -bbox '" + file.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    std::vector<Word> words;
    for (std::string line; std::getline(in, line);) {
        if (page && line.find("<page ") != std::string::npos)
            *page = {attribute(line, "width"), attribute(line, "height")};
        const auto close = line.find("\">"), end = line.find("</word>");
        if (line.find("<word") == std::string::npos || end == std::string::npos) continue;
        words.push_back({line.substr(close + 2, end - close - 2), attribute(line, "yMin"), attribute(line, "xMin")});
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
    const std::vector<std::string> expected = {"FIRMA-ZEDL KASTANIENWEG 4 10101 ORT", "AN", "NORDSEE FISCH AG",
                                               "KÖNIGSWEG 3", "20457 HAMBURG-ALTONA-NORD"};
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
    std::string printer;  // the setting, queue "kasse" there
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
        QueueFault{"NoSuchQueue", "cups-raw:lager", [](PrivateCups&, const AppSocketPrinter&) {},
                   [](PrivateCups& c, const AppSocketPrinter& p) {  // the queue comes, for the same printer
                       ASSERT_EQ(c.run("lpadmin -p lager -E -v " + p.uri()), "");
                   },
                   "Fehler: 68", kErrorColumn}),
    [](const auto& p) { return std::string(p.param.name); });

// The printer's word about its paper, through the test's own backend on someone else's
// job: only a queue that stopped refuses the print-out.
size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool queueStopped(const PrivateCups& c) { return c.output("lpstat -p kasse").find("disabled") != std::string::npos; }

void stopOnJobWith(PrivateCups& c, const BackendPrinter& p, const std::string& reason) {
    p.behave("report " + reason + " stop-before");
    ASSERT_EQ(c.run("lp -d kasse /etc/hostname"), "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!queueStopped(c)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << c.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct PaperCase {
    const char* name;
    std::function<void(PrivateCups&, const BackendPrinter&)> set;
    const char* reason;  // among the queue's reasons then
};

void PrintTo(const PaperCase& f, std::ostream* os) { *os << f.name; }

class PaperReasons : public PrinterForms, public ::testing::WithParamInterface<PaperCase> {};

// A queue that runs prints, whatever its reasons say: no message, one job.
TEST_P(PaperReasons, ARunningQueuePrintsOnce) {
    const PaperCase& f = GetParam();
    START_CUPS(cups);
    BackendPrinter& printer = cups.addBackendQueue("kasse");
    ASSERT_EQ(cups.failure(), "");
    f.set(cups, printer);
    ASSERT_NE(cups.output("lpstat -l -p kasse").find(f.reason), std::string::npos) << cups.output("lpstat -l -p kasse");
    const size_t before = printer.jobs().size();
    printer.behave("print");
    Terminal t(options("cups-raw:kasse", &cups));
    ASSERT_TRUE(openCreditor(t));
    const int bells = t.bells();
    t.type("3");
    ASSERT_TRUE(printer.waitForJobs(before + 1, kJobMs)) << cups.log();
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    EXPECT_EQ(t.bells(), bells) << "a message came";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // room for a second job, which must not come
    EXPECT_EQ(printer.jobs().size(), before + 1);
    EXPECT_EQ(printer.jobs().back().substr(printer.jobs().back().size() - kLastLine.size()), kLastLine);
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

INSTANTIATE_TEST_SUITE_P(, PaperReasons,
                         ::testing::Values(PaperCase{"PaperWarning",
                                                     [](PrivateCups& c, const BackendPrinter& p) {
                                                         p.behave("report media-empty-warning print");
                                                         ASSERT_EQ(c.run("lp -d kasse /etc/hostname"), "");
                                                         ASSERT_TRUE(p.waitForJobs(1, kJobMs)) << c.log();
                                                     },
                                                     "media-empty-warning"},
                                           // Paper put in and the queue enabled: CUPS keeps the reason.
                                           PaperCase{"OutOfPaperLeftOnAnEnabledQueue",
                                                     [](PrivateCups& c, const BackendPrinter& p) {
                                                         stopOnJobWith(c, p, "media-empty-error");
                                                         p.behave("print");
                                                         ASSERT_EQ(c.run("cupsenable kasse"), "");
                                                         ASSERT_TRUE(p.waitForJobs(1, kJobMs)) << c.log();
                                                     },
                                                     "media-empty-error"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A queue that the printer stopped out of paper refuses the print-out until it is
// enabled again; then the key prints it once.
TEST_F(PrinterForms, AQueueStoppedOutOfPaperRefusesUntilEnabled) {
    START_CUPS(cups);
    BackendPrinter& printer = cups.addBackendQueue("kasse");
    ASSERT_EQ(cups.failure(), "");
    stopOnJobWith(cups, printer, "media-empty-error");
    Terminal t(options("cups-raw:kasse", &cups));
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    expectReportedTwice(t, kNotReady, kNotReadyColumn);
    EXPECT_EQ(lines(cups.jobsWaiting("kasse")), 1u) << "only someone else's job waits";
    printer.behave("print");
    ASSERT_EQ(cups.run("cupsenable kasse"), "");
    t.type("x");
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    ASSERT_TRUE(printer.waitForJobs(2, kJobMs)) << cups.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // room for a third job, which must not come
    EXPECT_EQ(printer.jobs().size(), 2u);
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

// --- the hand-over's end ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;
// The hand-over's deadline, a cancel included, and what a screen may add to it.
constexpr long kHandOverMs = 5000, kScreenMs = 1000;
// Long enough for every test backend's fault (1 s after its start) and the queue's answer.
constexpr auto kQueueActs = std::chrono::milliseconds(4000);

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// How long the screen was taken: the print key, then 9 to leave, which acts once the
// print-out is handed over.
long printAndLeave(Terminal& t) {
    const auto start = Clock::now();
    t.type("3");
    t.type("9");
    EXPECT_EQ(t.waitExit().code, 0) << t.rowText(24);
    const long ms = msSince(start);
    std::printf("screen free after %ld ms\n", ms);
    return ms;
}

// A queue behind the test's own backend, reached through a slow link.
struct SlowQueue {
    PrivateCups cups;
    BackendPrinter& printer = cups.addBackendQueue("kasse");
    SlowLink link{cups};
};

// What becomes of a job once the scheduler holds it is the queue's business: the
// program says nothing, the screen is free at once, and the job is never sent again.
struct AfterHandOver {
    const char* name;
    const char* behave;       // the backend's word for the job
    std::string lpadmin;      // the queue's options
    size_t printed, waiting;  // jobs at the printer, and still in the queue
};

void PrintTo(const AfterHandOver& f, std::ostream* os) { *os << f.name; }

class AfterHandOvers : public PrinterForms, public ::testing::WithParamInterface<AfterHandOver> {};

TEST_P(AfterHandOvers, TheQueuesBusinessTheJobSentOnce) {
    const AfterHandOver& f = GetParam();
    START_CUPS(cups);
    BackendPrinter& printer = cups.addBackendQueue("kasse", f.lpadmin);
    ASSERT_EQ(cups.failure(), "");
    printer.behave(f.behave);
    Terminal t(options("cups:kasse", &cups));
    ASSERT_TRUE(openCreditor(t));
    EXPECT_LE(printAndLeave(t), kScreenMs);
    std::this_thread::sleep_for(kQueueActs);
    EXPECT_EQ(printer.jobs().size(), f.printed) << cups.log();
    EXPECT_EQ(lines(cups.jobsWaiting("kasse")), f.waiting) << cups.jobsWaiting("kasse");
}

const std::string kAbortJob = "-o printer-error-policy=abort-job";

INSTANTIATE_TEST_SUITE_P(
    , AfterHandOvers,
    ::testing::Values(AfterHandOver{"Printed", "print", "", 1, 0},
                      AfterHandOver{"PrinterSlowToFinish", "slow", "", 1, 0},
                      AfterHandOver{"HeldQueue", "print", "-o job-hold-until-default=indefinite", 0, 1},
                      AfterHandOver{"BackendHoldsTheJob", "hold", "", 0, 1},
                      AfterHandOver{"FailsBeforeTheDataQueueStops", "fail-before", "", 0, 1},
                      AfterHandOver{"FailsBeforeTheDataJobAborted", "fail-before", kAbortJob, 0, 0},
                      AfterHandOver{"FailsAfterTheDataQueueStops", "fail-after", "", 1, 1},
                      AfterHandOver{"FailsAfterTheDataJobAborted", "fail-after", kAbortJob, 1, 0},
                      AfterHandOver{"StopsTheQueueBeforeTheData", "stop-before", "", 0, 1},
                      AfterHandOver{"StopsTheQueueAfterTheData", "stop-after", "", 1, 1},
                      AfterHandOver{"CancelsTheJobAfterTheData", "cancel-after", "", 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A held job prints once released; the program has long let go of it.
TEST_F(PrinterForms, AHeldJobPrintsOnceReleased) {
    START_CUPS(cups);
    BackendPrinter& printer = cups.addBackendQueue("kasse", "-o job-hold-until-default=indefinite");
    ASSERT_EQ(cups.failure(), "");
    Terminal t(options("cups-raw:kasse", &cups));
    ASSERT_TRUE(openCreditor(t));
    EXPECT_LE(printAndLeave(t), kScreenMs);
    const std::string waiting = cups.jobsWaiting("kasse");
    ASSERT_EQ(lines(waiting), 1u);
    ASSERT_EQ(cups.run("lp -i " + waiting.substr(0, waiting.find(' ')) + " -H resume"), "");
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    EXPECT_EQ(printer.jobs()[0].substr(printer.jobs()[0].size() - kLastLine.size()), kLastLine);
}

// A slow scheduler: the hand-over still ends within its deadline, and once. When even
// the deadline is too short, the message comes and the key after it finds the job
// there whole: nothing is sent again.
TEST_F(PrinterForms, SlowSchedulerTakesTheJobOnce) {
    SlowQueue q;
    ASSERT_EQ(q.cups.failure(), "");
    q.link.answerDelayMs = 400;
    Terminal t(throughLink("cups:kasse", q.link));
    ASSERT_TRUE(openCreditor(t));
    EXPECT_LE(printAndLeave(t), kHandOverMs + kScreenMs);
    ASSERT_TRUE(q.printer.waitForJobs(1, kJobMs)) << q.cups.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(q.printer.jobs().size(), 1u);
}

TEST_F(PrinterForms, SchedulerSlowerThanTheDeadlineTakesTheJobOnce) {
    SlowQueue q;
    ASSERT_EQ(q.cups.failure(), "");
    PrivateCups& cups = q.cups;
    BackendPrinter& printer = q.printer;
    q.link.answerDelayMs = 1500;
    Terminal t(throughLink("cups:kasse", q.link));
    ASSERT_TRUE(openCreditor(t));
    const auto start = Clock::now();
    t.type("3");
    ASSERT_TRUE(waitForNotReady(t, kHandOverMs + 3000));
    EXPECT_LE(msSince(start), kHandOverMs + kScreenMs);
    std::printf("message after %ld ms\n", msSince(start));
    const auto retry = Clock::now();
    t.type("x");
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14, kHandOverMs + 3000));
    EXPECT_LE(msSince(retry), kHandOverMs + kScreenMs);
    std::printf("retry done after %ld ms\n", msSince(retry));
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(printer.jobs().size(), 1u);
    t.type("9");
    EXPECT_EQ(t.waitExit().code, 0);
}

// Faults during the hand-over: the job must not print besides the retry's, so it is
// cancelled, the message waits for a key, and the retry sends a new one.
struct DuringHandOver {
    const char* name;
    const char* behave;
    int delayMs;
    SlowLink::Cut cut;
    // Breaks the hand-over while it runs; returns once it did.
    std::function<void(PrivateCups&, const BackendPrinter&, SlowLink&)> breakIt;
    std::function<void(PrivateCups&, const BackendPrinter&)> cure;
};

void PrintTo(const DuringHandOver& f, std::ostream* os) { *os << f.name; }

class DuringHandOvers : public PrinterForms, public ::testing::WithParamInterface<DuringHandOver> {};

bool within(int ms, const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_P(DuringHandOvers, CancelledReportedAndPrintedOnceByTheRetry) {
    const DuringHandOver& f = GetParam();
    SlowQueue q;
    ASSERT_EQ(q.cups.failure(), "");
    PrivateCups& cups = q.cups;
    BackendPrinter& printer = q.printer;
    SlowLink& link = q.link;
    printer.behave(f.behave);
    link.answerDelayMs = f.delayMs;
    link.cutDocument = f.cut;
    Terminal t(throughLink("cups:kasse", link));
    ASSERT_TRUE(openCreditor(t));

    const auto start = Clock::now();
    t.type("3");
    f.breakIt(cups, printer, link);
    ASSERT_TRUE(waitForNotReady(t, kHandOverMs + 3000)) << cups.log();
    EXPECT_LE(msSince(start), kHandOverMs + kScreenMs);
    std::printf("message after %ld ms\n", msSince(start));
    // By the time the message shows, the job is gone: nothing waits to print besides
    // the retry's job once the fault is cured.
    EXPECT_EQ(cups.jobsWaiting("kasse"), "") << "the job was not cancelled";

    f.cure(cups, printer);
    ASSERT_EQ(cups.failure(), "") << "the scheduler did not come back";
    link.answerDelayMs = 0;
    t.type("x");
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14, kHandOverMs + 3000));
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // room for a second job, which must not come
    EXPECT_EQ(printer.jobs().size(), 1u);
    EXPECT_EQ(cups.jobsWaiting("kasse"), "") << "a job left in the queue";
    t.type("9");
    EXPECT_EQ(t.waitExit().code, 0);
}

void enableToPrint(PrivateCups& c, const BackendPrinter& p) {
    p.behave("print");
    ASSERT_EQ(c.run("cupsenable kasse"), "");
}

INSTANTIATE_TEST_SUITE_P(, DuringHandOvers,
                         ::testing::Values(
                             // Stopped once the job is made, before its document comes: it would wait there.
                             DuringHandOver{"QueueStopsWhileTheJobWaits", "print", 600, SlowLink::Cut::None,
                                            [](PrivateCups& c, const BackendPrinter&, SlowLink&) {
                                                ASSERT_TRUE(
                                                    within(5000, [&] { return !c.jobsWaiting("kasse").empty(); }));
                                                ASSERT_EQ(c.run("cupsdisable kasse"), "");
                                            },
                                            enableToPrint},
                             // Stopped while the printer takes the job: CUPS stops the job and would print it
                             // again from the start once the queue runs.
                             DuringHandOver{"QueueStopsWhileTheJobPrints", "stall", 400, SlowLink::Cut::None,
                                            [](PrivateCups& c, const BackendPrinter& p, SlowLink&) {
                                                ASSERT_TRUE(within(5000, [&] { return p.stalled(); }));
                                                ASSERT_EQ(c.run("cupsdisable kasse"), "");
                                            },
                                            enableToPrint},
                             // The link breaks half-way through the document.
                             DuringHandOver{"HalfSentJob", "print", 0, SlowLink::Cut::Close,
                                            [](PrivateCups&, const BackendPrinter&, SlowLink& l) {
                                                ASSERT_TRUE(within(5000, [&] { return l.documentCut.load(); }));
                                            },
                                            [](PrivateCups&, const BackendPrinter&) {}},
                             // The scheduler goes while the document is on its way, and comes back.
                             DuringHandOver{"SchedulerStoppedMidDocument", "print", 0, SlowLink::Cut::Hold,
                                            [](PrivateCups& c, const BackendPrinter&, SlowLink& l) {
                                                ASSERT_TRUE(within(5000, [&] { return l.documentCut.load(); }));
                                                c.stop();
                                            },
                                            [](PrivateCups& c, const BackendPrinter&) { c.start(); }}),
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
    std::string mountOptions;  // empty: no file system of its own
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
                       [](TempDrive& d, Mount*) { fs::create_directories(d.path("archiv")); }, "Fehler: 68",
                       kErrorColumn},
        DirectoryFault{"NotWritable", "size=1m", [](TempDrive&, Mount* m) { ASSERT_TRUE(m->remount("ro,size=1m")); },
                       [](TempDrive&, Mount* m) { ASSERT_TRUE(m->remount("rw,size=1m")); }, "Fehler: 57", kErrorColumn},
        // A print-out's PDF takes some kilobytes: 8 KB of room is too little.
        DirectoryFault{"DiskFull", "size=8k", [](TempDrive&, Mount*) {},
                       [](TempDrive&, Mount* m) { ASSERT_TRUE(m->remount("size=1m")); }, kNotReady, kNotReadyColumn}),
    [](const auto& p) { return std::string(p.param.name); });

// --- paper --------------------------------------------------------------------------------

// Where the ink of a page stands, in mm from its top left corner, and the page's size.
struct Ink {
    double left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
};

// The first page of a PDF or PostScript file drawn by Ghostscript at 300 dpi in grey.
Ink inkOf(const fs::path& file, const fs::path& pgm) {
    const std::string command =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=1 -sDEVICE=pgmraw -r300 -o '" + pgm.string() + "' '" +
        file.string() + "'";
    Ink ink;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return ink;
    }
    std::ifstream in(pgm, std::ios::binary);
    std::string magic, comment;
    int w = 0, h = 0, maxValue = 0;
    in >> magic >> std::ws;
    while (in.peek() == '#') std::getline(in, comment);
    in >> w >> h >> maxValue;
    in.get();
    std::vector<unsigned char> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] < 128) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    const double mm = 25.4 / 300;
    ink = {left * mm, top * mm, right * mm, bottom * mm, w * mm, h * mm};
    return ink;
}

// A queue whose paper is Letter by default (the Generic PostScript driver), through the
// real cups-filters chain: the page comes out A4 and unscaled, its ink where the A4
// PDF has it.
TEST_F(PrinterForms, LetterQueuePrintsThePageWhereTheA4PdfHasIt) {
    const fs::path dir = drive.path("archiv");
    fs::create_directories(dir);
    {
        Terminal t(options("pdf:" + dir.string()));
        ASSERT_TRUE(openCreditor(t));
        t.type("3");
        ASSERT_TRUE(t.waitFor([&] { return pdfFilesIn(dir).size() == 1; }, "the A4 PDF"));
        t.type("9");
        EXPECT_EQ(t.waitExit().code, 0);
    }
    START_CUPS(cups);
    BackendPrinter& printer = cups.addBackendQueue("letter", "-m drv:///sample.drv/generic.ppd");
    ASSERT_EQ(cups.failure(), "");
    {
        std::ifstream ppd(cups.file("root/ppd/letter.ppd"));
        const std::string text{std::istreambuf_iterator<char>(ppd), {}};
        ASSERT_NE(text.find("*DefaultPageSize: Letter"), std::string::npos)
            << "the queue's default paper is not Letter";
    }
    {
        Terminal t(options("cups:letter", &cups));
        ASSERT_TRUE(openCreditor(t));
        t.type("3");
        ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
        t.type("9");
        EXPECT_EQ(t.waitExit().code, 0);
    }
    // Both pages drawn by Ghostscript, and where the ink stands on each.
    const std::string ps = printer.jobs()[0];
    ASSERT_EQ(ps.substr(0, 4), "%!PS") << cups.log();
    { std::ofstream(drive.path("printed.ps"), std::ios::binary) << ps; }
    const Ink a4 = inkOf(dir / pdfFilesIn(dir)[0], drive.path("a4.pgm"));
    const Ink printed = inkOf(drive.path("printed.ps"), drive.path("printed.pgm"));
    ASSERT_GT(a4.right, a4.left);
    EXPECT_NEAR(printed.width, 210, 0.5);
    EXPECT_NEAR(printed.height, 297, 0.5);
    EXPECT_NEAR(printed.left, a4.left, 0.5);
    EXPECT_NEAR(printed.top, a4.top, 0.5);
    EXPECT_NEAR(printed.right, a4.right, 0.5);
    EXPECT_NEAR(printed.bottom, a4.bottom, 0.5);
    std::printf(
        "ink from the top left: A4 PDF %.2f mm, %.2f mm to %.2f mm, %.2f mm; Letter queue %.2f mm, %.2f mm to "
        "%.2f mm, %.2f mm\n",
        a4.left, a4.top, a4.right, a4.bottom, printed.left, printed.top, printed.right, printed.bottom);
}

// --- the printing modules -------------------------------------------------------------

// The program copied to a folder of its own, with only these modules beside it.
std::string programWith(const TempDrive& drive, const std::vector<std::string>& modules) {
    const fs::path dir = drive.path("bin"), built = fs::path(KREDITOR_BINARY).parent_path();
    fs::create_directories(dir);
    fs::copy_file(KREDITOR_BINARY, dir / "kreditor", fs::copy_options::overwrite_existing);
    for (const std::string& m : modules) fs::copy_file(built / m, dir / m, fs::copy_options::overwrite_existing);
    return (dir / "kreditor").string();
}

bool maps(pid_t pid, const std::string& library) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string{std::istreambuf_iterator<char>(in), {}}.find(library) != std::string::npos;
}

// A print-out to cups-raw: with the program's CUPS module refused: 53 at the trap,
// nothing on the terminal's standard error meanwhile, and at the end (here SIGTERM) the
// loader's reason on standard error.
std::string refusedModulesReason(const Options& o) {
    Terminal t(o);
    EXPECT_TRUE(openCreditor(t));
    t.type("3");
    const std::string row24 = padded(std::string(kErrorColumn - 1, ' ') + "Fehler: 53", 80);
    EXPECT_TRUE(t.waitFor([&] { return t.rowText(24) == row24; }, "Fehler: 53"));
    EXPECT_EQ(t.stderrText(), "") << "nothing may reach the screen's terminal while it runs";
    ::kill(t.pid(), SIGTERM);
    t.waitExit();
    return t.stderrText();
}

TEST_F(PrinterForms, AModuleThatCannotBeLoadedIsError53WithTheLoadersTextAtTheEnd) {
    Options o = options("cups-raw:kasse");
    o.binary = programWith(drive, {});
    const std::string why = refusedModulesReason(o);
    EXPECT_NE(why.find("kreditor: printing module not loadable: " + drive.path("bin/kreditor-cups.so").string() +
                       ": cannot open shared object file"),
              std::string::npos)
        << why;

    // Both places are named: beside the program, and where an installation keeps them.
    EXPECT_NE(
        why.find("; " + drive.path("lib/kreditor/kreditor-cups.so").string() + ": cannot open shared object file"),
        std::string::npos)
        << why;

    o.args = {"--version"};
    const RunResult v = runWithoutTerminal(o);
    EXPECT_EQ(v.status.code, 1) << "a module that does not load is a fault of the installation";
    EXPECT_NE(v.out.find("\nkreditor-page.so: not loadable: "), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\nkreditor-cups.so: not loadable: "), std::string::npos) << v.out;
}

// An installation: the program in bin/, its modules in lib/kreditor/. It prints, and
// --version names where the modules load from.
TEST_F(PrinterForms, AnInstalledProgramLoadsItsModulesFromLibKreditor) {
    const fs::path built = fs::path(KREDITOR_BINARY).parent_path(), lib = drive.path("lib/kreditor");
    Options o = options("pdf:" + drive.path("archiv").string());
    o.binary = programWith(drive, {});
    fs::create_directories(lib);
    fs::create_directories(drive.path("archiv"));
    for (const char* m : {"kreditor-page.so", "kreditor-cups.so"}) fs::copy_file(built / m, lib / m);
    Terminal t(o);
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    ASSERT_TRUE(t.waitFor([&] { return pdfFilesIn(drive.path("archiv")).size() == 1; }, "the PDF file"));
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.type("9");
    EXPECT_EQ(t.waitExit().code, 0);
    EXPECT_EQ(t.stderrText(), "");

    o.args = {"--version"};
    const RunResult v = runWithoutTerminal(o);
    EXPECT_EQ(v.status.code, 0);
    EXPECT_EQ(v.out, "kreditor " KREDITOR_VERSION "\nkreditor-page.so: loads from " +
                         (lib / "kreditor-page.so").string() + "\nkreditor-cups.so: loads from " +
                         (lib / "kreditor-cups.so").string() + "\n");
}

// The page module taken away before the print-out and put back while the message
// waits: the key after it loads the module, and the print-out is written once.
TEST_F(PrinterForms, AModulePutBackDuringTheErrorWorksAfterAKey) {
    const fs::path dir = drive.path("archiv");
    fs::create_directories(dir);
    Options o = options("pdf:" + dir.string());
    o.binary = programWith(drive, {"kreditor-cups.so"});
    Terminal t(o);
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    expectReportedTwice(t, "Fehler: 53", kErrorColumn);
    fs::copy_file(fs::path(KREDITOR_BINARY).parent_path() / "kreditor-page.so", drive.path("bin/kreditor-page.so"));
    t.type("x");
    ASSERT_TRUE(t.waitFor([&] { return pdfFilesIn(dir).size() == 1; }, "the PDF file"));
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    EXPECT_EQ(filesIn(dir), pdfFilesIn(dir));
    t.type("9");
    EXPECT_EQ(t.waitExit().code, 0);
}

// A module cut short: the loader would map its segments past the end of the file and
// die of SIGBUS on touching them. It is refused instead: 53, the reason at the end,
// and --version says so with status 1.
TEST_F(PrinterForms, AModuleCutShortIsError53NotACrash) {
    const fs::path dir = drive.path("archiv");
    fs::create_directories(dir);
    Options o = options("pdf:" + dir.string());
    o.binary = programWith(drive, {"kreditor-cups.so"});
    {
        std::ifstream in(fs::path(KREDITOR_BINARY).parent_path() / "kreditor-page.so", std::ios::binary);
        std::string head(3000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(drive.path("bin/kreditor-page.so"), std::ios::binary) << head;
    }
    {
        Terminal t(o);
        ASSERT_TRUE(openCreditor(t));
        t.type("3");
        expectReportedTwice(t, "Fehler: 53", kErrorColumn);
        ::kill(t.pid(), SIGTERM);
        t.waitExit();
        EXPECT_NE(t.stderrText().find("kreditor: printing module not loadable: " +
                                      drive.path("bin/kreditor-page.so").string() + ": cut short: "),
                  std::string::npos)
            << t.stderrText();
    }
    EXPECT_EQ(pdfFilesIn(dir), std::vector<std::string>{});

    o.args = {"--version"};
    const RunResult v = runWithoutTerminal(o);
    EXPECT_EQ(v.status.code, 1) << v.out;
    EXPECT_NE(v.out.find("\nkreditor-page.so: not loadable: " + drive.path("bin/kreditor-page.so").string() +
                         ": cut short: its program headers need "),
              std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("\nkreditor-cups.so: loads from "), std::string::npos) << v.out;
}

TEST_F(PrinterForms, AModuleOfAnotherInterfaceVersionIsRefused) {
    Options o = options("cups-raw:kasse");
    o.binary = programWith(drive, {});
    fs::copy_file(KREDITOR_OTHER_INTERFACE, drive.path("bin/kreditor-cups.so"));
    const std::string why = refusedModulesReason(o);
    EXPECT_NE(why.find("kreditor: printing module not loadable: " + drive.path("bin/kreditor-cups.so").string() +
                       ": not of interface version "),
              std::string::npos)
        << why;
}

// cups-raw: needs libcups alone: it prints with the page module missing, and maps no cairo.
TEST_F(PrinterForms, CupsRawNeedsNoCairo) {
    START_CUPS(cups);
    AppSocketPrinter& printer = cups.addQueue("kasse");
    ASSERT_EQ(cups.failure(), "");
    Options o = options("cups-raw:kasse", &cups);
    o.binary = programWith(drive, {"kreditor-cups.so"});
    Terminal t(o);
    ASSERT_TRUE(openCreditor(t));
    t.type("3");
    ASSERT_TRUE(printer.waitForJobs(1, kJobMs)) << cups.log();
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    EXPECT_TRUE(maps(t.pid(), "kreditor-cups.so"));
    EXPECT_FALSE(maps(t.pid(), "libcairo"));
    EXPECT_FALSE(maps(t.pid(), "kreditor-page.so"));
    t.type("9");
    EXPECT_EQ(t.waitExit().code, 0);
    EXPECT_EQ(t.stderrText(), "");

    o.args = {"--version"};
    const RunResult v = runWithoutTerminal(o);
    EXPECT_NE(v.out.find("\nkreditor-cups.so: loads from " + drive.path("bin/kreditor-cups.so").string() + "\n"),
              std::string::npos)
        << v.out;
}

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
