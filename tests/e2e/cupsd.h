#pragma once
// A private CUPS scheduler for one test, and network printers the test plays itself.
//
// The scheduler has its own cupsd.conf and cups-files.conf in a temporary directory,
// listens on a Unix socket there only, and is reached by setting CUPS_SERVER to that
// socket. Its queues print to AppSocket printers on loopback ports that the test
// listens on, capturing each job's bytes. Everything stops when the object goes, also
// when the test fails.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// A network printer speaking AppSocket (raw TCP): every connection is one job.
class AppSocketPrinter {
public:
    AppSocketPrinter();
    ~AppSocketPrinter();
    AppSocketPrinter(const AppSocketPrinter&) = delete;
    AppSocketPrinter& operator=(const AppSocketPrinter&) = delete;

    int port() const { return port_; }
    // No SNMP: the socket backend would otherwise ask the address for the printer's
    // status after each job and wait seconds for an agent that is not there.
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_) + "/?snmp=false"; }
    // The bytes of each job received so far, in order.
    std::vector<std::string> jobs() const;
    // Waits until count jobs have arrived whole; false after timeoutMs.
    bool waitForJobs(size_t count, int timeoutMs) const;

private:
    void serve();
    int listenFd_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> jobs_;
};

// A printer behind a CUPS backend of the test's own (kreditortest, a script in the
// scheduler's backend folder). What the backend does with the next job comes from a
// word in the printer's folder, read at each job's start:
//   print         takes the data and prints it (default)
//   slow          takes the data and finishes 3 s later
//   fail-before   fails (exit 1) without taking the data
//   fail-after    takes the data, then fails (exit 1)
//   stop-before   stops the queue (exit 4) without taking the data
//   stop-after    takes the data, then stops the queue (exit 4)
//   cancel-after  takes the data, then cancels the job (exit 5)
//   hold          holds the job (exit 3) without taking the data
//   stall         takes the data and waits 20 s before finishing
// Before the word, "report R" adds R to the printer's state reasons, "clear R" takes
// it away (report offline-report stall).
// Every fault comes 1 s after the start, when the hand-over has long ended.
class BackendPrinter {
public:
    explicit BackendPrinter(std::filesystem::path dir);
    std::string uri() const { return "kreditortest:" + dir_.string(); }
    void behave(const std::string& word) const;
    // The data of every job printed whole so far, in job order.
    std::vector<std::string> jobs() const;
    bool waitForJobs(size_t count, int timeoutMs) const;
    // Whether a job's data went to a stalling backend.
    bool stalled() const;

private:
    std::filesystem::path dir_;
};

class PrivateCups;

// A slow link to the scheduler: a Unix socket of its own that passes everything on,
// each answer of the scheduler held back by answerDelayMs. cutDocument cuts a job's
// document half-way: the link closes (Close) or stops passing bytes (Hold, until the
// scheduler goes). A request can be held back until the test lets it go on.
class SlowLink {
public:
    enum class Cut { None, Close, Hold };
    explicit SlowLink(const PrivateCups& cups);
    ~SlowLink();
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;

    std::pair<std::string, std::string> clientEnv() const { return {"CUPS_SERVER", socket_.string()}; }
    std::atomic<int> answerDelayMs{0};
    std::atomic<Cut> cutDocument{Cut::None};
    std::atomic<bool> documentCut{false};  // a document was cut
    // The client's requests are counted from 1 over all its connections; the one
    // numbered holdRequest is held back, with all that follows it, until holdRequest is
    // set to another number. requestHeld says whether one is held now.
    std::atomic<int> holdRequest{0};
    std::atomic<bool> requestHeld{false};

private:
    void serve();
    void pass(int client);
    std::filesystem::path socket_, scheduler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> links_;
    std::atomic<int> requests_{0};
};

class PrivateCups {
public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Empty when the scheduler runs; else why it could not be started.
    const std::string& failure() const { return failure_; }

    // The variable that points a CUPS client at this scheduler.
    std::pair<std::string, std::string> clientEnv() const { return {"CUPS_SERVER", socket_.string()}; }

    // Adds an enabled queue printing to a new AppSocket printer, which it returns.
    AppSocketPrinter& addQueue(const std::string& name);
    // Adds an enabled queue printing through the test's own backend; lpadmin options
    // (a PPD, an error policy) may follow.
    BackendPrinter& addBackendQueue(const std::string& name, const std::string& options = "");
    // Runs a CUPS administration command (lpadmin, cupsdisable, cupsreject, ...)
    // against this scheduler; its output on failure, else empty.
    std::string run(const std::string& commandLine) const;

    // lpstat's lines of the jobs not yet done on the queue.
    std::string jobsWaiting(const std::string& queue) const;
    // What a command run against this scheduler writes on standard output.
    std::string output(const std::string& commandLine) const;

    // Stops the scheduler (as a crashed or stopped service) and starts it again.
    void stop();
    bool start();

    // A file of the test's own in the scheduler's directory (a PPD to install).
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

    // The scheduler's error log, for messages.
    std::string log() const;

private:
    std::filesystem::path dir_, socket_;
    pid_t pid_ = -1;
    std::string failure_;
    std::vector<std::unique_ptr<AppSocketPrinter>> printers_;
    std::vector<std::unique_ptr<BackendPrinter>> backendPrinters_;
    friend class SlowLink;
};

}  // namespace e2e
