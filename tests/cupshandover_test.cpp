// What the hand-over to a CUPS queue answers for each state of the queue before a job
// is made, from a private scheduler through the program's own CUPS module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "cupsd.h"
#include "printing/printmodule.h"

namespace {

struct QueueCase {
    const char* name;
    std::function<void(e2e::PrivateCups&, const std::string& queue, const e2e::BackendPrinter&)> set;
    int error;
};

// A job of someone else's whose backend leaves this reason in the printer's state.
std::function<void(e2e::PrivateCups&, const std::string&, const e2e::BackendPrinter&)> reporting(
    const std::string& reason) {
    return [reason](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter& p) {
        p.behave("report " + reason);
        ASSERT_EQ(c.run("lp -d " + q + " /etc/hostname"), "");
        ASSERT_TRUE(p.waitForJobs(1, 20000)) << c.log();
    };
}

// The same while that job is still printing, for reasons that last only as long.
std::function<void(e2e::PrivateCups&, const std::string&, const e2e::BackendPrinter&)> busyReporting(
    const std::string& reason) {
    return [reason](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter& p) {
        p.behave("report " + reason + " stall");
        ASSERT_EQ(c.run("lp -d " + q + " /etc/hostname"), "");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!p.stalled()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the job did not come to the printer";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the backend's word reaches the scheduler
    };
}

std::function<void(e2e::PrivateCups&, const std::string&, const e2e::BackendPrinter&)> command(
    const std::string& line) {
    return [line](e2e::PrivateCups& c, const std::string& q, const e2e::BackendPrinter&) {
        ASSERT_EQ(c.run(line + " " + q), "");
    };
}

TEST(CupsHandOver, AsksTheQueuesStateBeforeAJobIsMade) {
    e2e::PrivateCups cups;
    ASSERT_EQ(cups.failure(), "");
    ::setenv(cups.clientEnv().first.c_str(), cups.clientEnv().second.c_str(), 1);
    const QueueCase cases[] = {
        {"Ready", [](e2e::PrivateCups&, const std::string&, const e2e::BackendPrinter&) {}, 0},
        {"MediaEmpty", reporting("media-empty-error"), 27},
        {"MediaEmptyWarning", reporting("media-empty-warning"), 27},
        {"Offline", busyReporting("offline-report"), 24},
        {"MediaLowIsNoFault", reporting("media-low-report"), 0},
        {"Stopped", command("cupsdisable"), 24},
        {"Rejecting", command("cupsreject"), 25},
    };
    int n = 0;
    for (const QueueCase& c : cases) {
        const std::string queue = "kasse" + std::to_string(++n);
        const e2e::BackendPrinter& printer = cups.addBackendQueue(queue);
        ASSERT_EQ(cups.failure(), "");
        c.set(cups, queue, printer);
        const size_t before = printer.jobs().size();
        const std::string waiting = cups.jobsWaiting(queue);
        printer.behave("print");
        EXPECT_EQ(kr::sendToCups(queue, "ADRESSE\r\n", true), c.error) << c.name;
        // A refused hand-over makes no job; a taken one prints.
        EXPECT_TRUE(printer.waitForJobs(before + (c.error ? 0 : 1), 20000)) << c.name;
        EXPECT_EQ(cups.jobsWaiting(queue), waiting) << c.name;
        EXPECT_EQ(printer.jobs().size(), before + (c.error ? 0 : 1)) << c.name;
    }
    EXPECT_EQ(kr::sendToCups("lager", "ADRESSE\r\n", true), 68) << "no such queue";
    ::unsetenv(cups.clientEnv().first.c_str());
}

}  // namespace
