// What the hand-over to a CUPS queue answers for each state of the queue, what the
// scheduler then holds of the job, and what it leaves behind when the scheduler is too
// slow: from a private scheduler through the program's own CUPS module.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cupsd.h"
#include "printing/module/cups/cupsqueue.h"
#include "printing/printmodule.h"

namespace {

using Setup = std::function<void(e2e::PrivateCups&, const std::string& queue, const e2e::BackendPrinter&)>;

bool within(int ms, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The scheduler the hand-over talks to for one test. libcups keeps the server it first
// found for the thread, so it is told, not left to find it in the environment.
class Scheduler {
public:
    explicit Scheduler(const std::pair<std::string, std::string>& clientEnv) {
        cupsSetServer(clientEnv.second.c_str());
    }
    ~Scheduler() { cupsSetServer(nullptr); }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
};

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool stopped(const e2e::PrivateCups& c, const std::string& q) {
    return c.output("lpstat -p " + q).find("disabled") != std::string::npos;
}

// A job of someone else's whose backend leaves this reason in the printer's state.
Setup reporting(const std::string& reason) {
    return [reason](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter& p) {
        p.behave("report " + reason);
        ASSERT_EQ(c.run("lp -d " + q + " /etc/hostname"), "");
        ASSERT_TRUE(p.waitForJobs(1, 20000)) << c.log();
    };
}

// The same while that job is still printing, for reasons that last only as long.
Setup busyReporting(const std::string& reason) {
    return [reason](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter& p) {
        p.behave("report " + reason + " stall");
        ASSERT_EQ(c.run("lp -d " + q + " /etc/hostname"), "");
        ASSERT_TRUE(within(10000, [&] { return p.stalled(); })) << "the job did not come to the printer";
        // The backend's word reaches the scheduler.
        ASSERT_TRUE(within(10000, [&] { return c.output("lpstat -l -p " + q).find(reason) != std::string::npos; }));
    };
}

// Someone else's job, on which the printer stops the queue with this reason.
Setup stoppingWith(const std::string& reason) {
    return [reason](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter& p) {
        p.behave("report " + reason + " stop-before");
        ASSERT_EQ(c.run("lp -d " + q + " /etc/hostname"), "");
        ASSERT_TRUE(within(20000, [&] { return stopped(c, q); })) << c.log();
    };
}

// The printer stopped the queue out of paper; paper is put in, the queue enabled, and
// the waiting job printed. CUPS keeps media-empty-error among the reasons.
void paperBack(e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter& p) {
    stoppingWith("media-empty-error")(c, q, p);
    p.behave("print");
    ASSERT_EQ(c.run("cupsenable " + q), "");
    ASSERT_TRUE(p.waitForJobs(1, 20000)) << c.log();
}

Setup command(const std::string& line) {
    return [line](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter&) {
        ASSERT_EQ(c.run(line + " " + q), "");
    };
}

struct QueueCase {
    const char* name;
    Setup set;
    const char* reason;  // among the queue's reasons once set (empty: none looked for)
    int error;
    size_t othersPrinted;  // someone else's jobs the printer prints besides, once set
};

// Only a stopped queue refuses; the reasons say why it stopped. An idle or printing
// queue takes the job whatever its reasons say, as every other program that prints.
TEST(CupsHandOver, OnlyAStoppedQueueRefusesAJob) {
    e2e::PrivateCups cups;
    ASSERT_EQ(cups.failure(), "");
    const Scheduler scheduler(cups.clientEnv());
    const QueueCase cases[] = {
        {"Ready", [](e2e::PrivateCups&, const std::string&, const e2e::BackendPrinter&) {}, "", 0, 0},
        {"PaperWarning", reporting("media-empty-warning"), "media-empty-warning", 0, 0},
        {"OutOfPaperLeftOnAnEnabledQueue", paperBack, "media-empty-error", 0, 0},
        {"PrintingOffLine", busyReporting("offline-report"), "offline-report", 0, 1},
        {"MediaLow", reporting("media-low-report"), "media-low-report", 0, 0},
        {"Stopped", command("cupsdisable"), "paused", 24, 0},
        {"StoppedOutOfPaper", stoppingWith("media-empty-error"), "media-empty-error", 27, 0},
        {"StoppedWithAPaperWarning", stoppingWith("media-empty-warning"), "media-empty-warning", 27, 0},
        {"Rejecting", command("cupsreject"), "", 25, 0},
    };
    int n = 0;
    for (const QueueCase& c : cases) {
        const std::string queue = "kasse" + std::to_string(++n);
        const e2e::BackendPrinter& printer = cups.addBackendQueue(queue);
        ASSERT_EQ(cups.failure(), "");
        c.set(cups, queue, printer);
        ASSERT_NE(cups.output("lpstat -l -p " + queue).find(c.reason), std::string::npos)
            << c.name << ": " << cups.output("lpstat -l -p " + queue);
        const size_t before = printer.jobs().size();
        const std::string waiting = cups.jobsWaiting(queue);
        printer.behave("print");
        EXPECT_EQ(kr::sendToCups(queue, "ADRESSE\r\n", true), c.error) << c.name;
        if (c.error) {  // no job made
            EXPECT_EQ(cups.jobsWaiting(queue), waiting) << c.name;
            EXPECT_EQ(printer.jobs().size(), before) << c.name;
        } else {  // the job prints, once
            EXPECT_TRUE(within(40000, [&] { return cups.jobsWaiting(queue).empty(); })) << c.name;
            EXPECT_EQ(printer.jobs().size(), before + c.othersPrinted + 1) << c.name;
            EXPECT_EQ(printer.jobs().back(), "ADRESSE\r\n") << c.name;
        }
    }
    EXPECT_EQ(kr::sendToCups("lager", "ADRESSE\r\n", true), 68) << "no such queue";
}

// The job attributes the scheduler holds of the queue's last job, as text.
std::map<std::string, std::string> lastJobAttributes(const e2e::PrivateCups& cups, const std::string& queue) {
    std::map<std::string, std::string> out;
    http_t* http = httpConnect2(cups.clientEnv().second.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000,
                                nullptr);
    if (!http) return out;
    ipp_t* r = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 ("ipp://localhost/printers/" + queue).c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* answer = cupsDoRequest(http, r, "/");
    int last = 0;
    for (ipp_attribute_t* a = ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER); a;
         a = ippFindNextAttribute(answer, "job-id", IPP_TAG_INTEGER))
        last = std::max(last, ippGetInteger(a, 0));
    ippDelete(answer);
    // Its attributes, as the scheduler keeps them.
    r = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 ("ipp://localhost/printers/" + queue).c_str());
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", last);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    answer = cupsDoRequest(http, r, "/");
    for (ipp_attribute_t* a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
        if (!ippGetName(a) || ippGetGroupTag(a) != IPP_TAG_JOB) continue;
        char text[256];
        ippAttributeString(a, text, sizeof text);
        out[ippGetName(a)] = text;
    }
    ippDelete(answer);
    httpClose(http);
    return out;
}

// Every job asks for A4 as it is: what the scheduler holds of the job says so.
TEST(CupsHandOver, TheJobCarriesA4Unscaled) {
    e2e::PrivateCups cups;
    ASSERT_EQ(cups.failure(), "");
    const e2e::BackendPrinter& printer = cups.addBackendQueue("kasse");
    ASSERT_EQ(cups.failure(), "");
    const Scheduler scheduler(cups.clientEnv());
    for (const bool raw : {true, false}) {
        ASSERT_EQ(kr::sendToCups("kasse", raw ? "ADRESSE\r\n" : "%PDF-1.4\n%%EOF\n", raw), 0);
        const auto job = lastJobAttributes(cups, "kasse");
        EXPECT_EQ(job.count("job-id"), 1u) << "no job at the scheduler";
        EXPECT_EQ(job.count("media") ? job.at("media") : "", "iso_a4_210x297mm") << raw;
        EXPECT_EQ(job.count("print-scaling") ? job.at("print-scaling") : "", "none") << raw;
        EXPECT_EQ(job.count("fit-to-page") ? job.at("fit-to-page") : "", "false") << raw;
    }
    ASSERT_TRUE(printer.waitForJobs(1, 20000));
}

// A queue "kasse" behind the test's own backend, reached through a link of the test's.
struct LinkedQueue {
    e2e::PrivateCups cups;
    const e2e::BackendPrinter& printer = cups.addBackendQueue("kasse");
    e2e::SlowLink link{cups};
};

// A scheduler so slow that the job it made never gets a document: the creation's answer
// comes too late to send it, or after the deadline, so that the job's number is never
// known. The next try cancels the job before it makes its own: nothing is left.
TEST(CupsHandOver, AJobWhoseCreationAnswerCameTooLateIsCancelledByTheNextTry) {
    // The queue's state comes after the delay, the creation's answer one delay later:
    // with 1 s left (too little for the document), or after the deadline.
    for (const int delayMs : {2000, 2600}) {
        LinkedQueue q;
        ASSERT_EQ(q.cups.failure(), "");
        q.link.answerDelayMs = delayMs;
        const Scheduler scheduler(q.link.clientEnv());
        EXPECT_EQ(kr::sendToCups("kasse", "ADRESSE\r\n", true), 24) << delayMs;
        ASSERT_TRUE(within(10000, [&] { return lines(q.cups.jobsWaiting("kasse")) == 1; }))
            << delayMs << " ms: the slow creation left no job: " << q.cups.jobsWaiting("kasse");
        q.link.answerDelayMs = 0;
        EXPECT_EQ(kr::sendToCups("kasse", "ADRESSE\r\n", true), 0) << delayMs;
        EXPECT_TRUE(within(20000, [&] { return q.cups.jobsWaiting("kasse").empty(); }))
            << delayMs << " ms: left at the scheduler: " << q.cups.jobsWaiting("kasse");
        ASSERT_TRUE(q.printer.waitForJobs(1, 20000)) << q.cups.log();
        EXPECT_EQ(q.printer.jobs().size(), 1u) << delayMs;
    }
}

// A job waits in a queue that stopped during the hand-over, so the hand-over cancels it;
// but the queue runs again and the job prints before the cancel arrives. The scheduler
// refuses the cancel, the job is done: printed, no error, no second job.
TEST(CupsHandOver, AJobThatCompletesWhileItIsCancelledCountsAsPrinted) {
    LinkedQueue q;
    ASSERT_EQ(q.cups.failure(), "");
    const Scheduler scheduler(q.link.clientEnv());
    // The requests: the queue's state, the job made, its document, the job's state, the
    // queue's state again, the cancel, the job's state once more.
    constexpr int documentRequest = 3, cancelRequest = 6;
    q.link.holdRequest = documentRequest;
    int result = -1;
    std::thread handOver([&] {
        const Scheduler inThisThread(q.link.clientEnv());
        result = kr::sendToCups("kasse", "ADRESSE\r\n", true);
    });
    // Before the document comes, the queue stops: the job will wait there.
    const bool documentHeld = within(10000, [&] { return q.link.requestHeld.load(); });
    EXPECT_TRUE(documentHeld) << "the document never came";
    EXPECT_EQ(q.cups.run("cupsdisable kasse"), "");
    q.link.holdRequest = cancelRequest;
    const bool cancelHeld = within(10000, [&] { return q.link.requestHeld.load(); });
    EXPECT_TRUE(cancelHeld) << "no cancel came";
    // While the cancel is on its way, the queue runs again and prints the job.
    EXPECT_EQ(q.cups.run("cupsenable kasse"), "");
    EXPECT_TRUE(q.printer.waitForJobs(1, 20000)) << q.cups.log();
    EXPECT_TRUE(within(10000, [&] { return q.cups.jobsWaiting("kasse").empty(); })) << q.cups.jobsWaiting("kasse");
    q.link.holdRequest = 0;
    handOver.join();
    EXPECT_EQ(result, 0) << "a job printed is no fault";
    // Once more: nothing left to settle, so the next print-out is one job of its own.
    EXPECT_EQ(kr::sendToCups("kasse", "ZWEITE\r\n", true), 0);
    ASSERT_TRUE(q.printer.waitForJobs(2, 20000)) << q.cups.log();
    EXPECT_EQ(q.printer.jobs(), (std::vector<std::string>{"ADRESSE\r\n", "ZWEITE\r\n"}));
}

// The longest wait for a request's answer, by what is left of the hand-over when it
// would begin: libcups's wait for "100 Continue" (up to 1 s), the answer's wait and the
// last slice of it all end by the deadline.
TEST(CupsHandOver, EveryRequestsWorstCaseEndsByTheDeadline) {
    struct Budget {
        int msLeft, answerWait;
    };
    const Budget budgets[] = {
        {5000, 3950}, {2500, 1450}, {1200, 150}, {1100, 50}, {1099, 0}, {1000, 0}, {500, 0}, {0, 0}, {-20, 0},
    };
    for (const Budget& b : budgets) {
        EXPECT_EQ(kr::answerWaitMs(b.msLeft), b.answerWait) << b.msLeft << " ms left";
        if (b.answerWait > 0) {  // begun: its worst case still ends in time
            EXPECT_LE(kr::continueWaitMs + kr::answerWaitMs(b.msLeft) + kr::answerSliceMs, b.msLeft) << b.msLeft;
        }
    }
    EXPECT_EQ(kr::continueWaitMs, 1000) << "libcups's wait for \"100 Continue\"";
}

}  // namespace
