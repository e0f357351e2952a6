/*
 * Runs a private cupsd as a child process and plays the parties around it, so that a test can see
 * what was printed and provoke faults. PrivateCups writes the configuration, starts the scheduler
 * and adds queues with lpadmin. A queue's data then goes over TCP to the thread of an
 * AppSocketPrinter, or through the kreditortest script into files in a BackendPrinter's folder;
 * both give it back from jobs(). SlowLink relays clients to the scheduler's socket and can delay
 * answers, cut a document or hold a request. The serving threads end through a stop pipe whose
 * byte is never read out, so one byte wakes all that poll it.
 */
#include "cupsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The next connection on a listening socket; -1 once the stop pipe has a byte.
static int nextConnection(int listenFd, int stopFd) {
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // The stop pipe is looked at before accept, so a stop wins over a client already waiting.
        if (p[1].revents) return -1;
        const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return c;
    }
}

// --- the printer -------------------------------------------------------------------

AppSocketPrinter::AppSocketPrinter() {
    // Port 0 lets the kernel choose a free port, which getsockname then reports, so tests running
    // side by side do not collide. The thread starts last because serve() uses the socket and the
    // pipe. If a step fails, port_ stays 0 and no thread runs.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

AppSocketPrinter::~AppSocketPrinter() {
    // A joinable thread means that the constructor got through, so the pipe exists. The
    // descriptors are closed only after the join, since serve() polls them until then.
    if (thread_.joinable()) {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

void AppSocketPrinter::serve() {
    for (int c; (c = nextConnection(listenFd_, stopPipe_[0])) >= 0;) {
        // One job: everything until the sender closes its side.
        std::string job;
        for (;;) {
            pollfd q[2] = {{c, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(q, 2, -1) < 0) continue;
            // The stop pipe is polled during a job too, else a sender that keeps its connection
            // open would block the destructor's join. The job begun is dropped.
            if (q[1].revents) {
                ::close(c);
                return;
            }
            char buf[65536];
            const ssize_t n = ::read(c, buf, sizeof buf);
            // End of stream and a read error both end the job; the bytes that came before are
            // kept.
            if (n <= 0) break;
            job.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
        if (job.empty()) continue;  // a connection that only looked
        // The lock lasts to the end of this pass only, so jobs() is not blocked while the thread
        // waits for the next connection.
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
}

std::vector<std::string> AppSocketPrinter::jobs() const {
    // Returns a copy made under the lock, so the caller can go through it while serve() adds jobs.
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
}

// Waits until jobs() has count jobs; false after timeoutMs.
template <class Printer>
bool waitForJobsOf(const Printer& p, size_t count, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is looked at before the clock, so jobs already there are enough even with a
    // timeout of 0. More jobs than count also end the wait.
    while (p.jobs().size() < count) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool AppSocketPrinter::waitForJobs(size_t count, int timeoutMs) const { return waitForJobsOf(*this, count, timeoutMs); }

namespace {

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A file that cannot be opened reads as empty, so log() and the messages built from it work before
// cupsd has written anything.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int connectTo(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must fit into sun_path with its closing zero, 108 bytes on Linux, which limits how
    // long the temporary directory's name may be.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Only tries whether a connection is taken; no request is sent.
bool accepts(const fs::path& socketPath) {
    const int fd = connectTo(socketPath);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// send may take only a part: of 1000 bytes it may take 600, and the next pass sends the other 400.
// MSG_NOSIGNAL makes a peer that has gone a false result instead of a SIGPIPE that would end the
// test process.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The backend: run by the scheduler as user lp, with the job's data on standard input
// or in the file of its sixth argument.
const char* const kBackend = R"SH(#!/bin/sh
[ $# -eq 0 ] && { echo 'direct kreditortest "Unknown" "kreditor test printer"'; exit 0; }
dir=${DEVICE_URI#kreditortest:}
job=$1 file=${6:-}
data() { if [ -n "$file" ]; then cat "$file"; else cat; fi; }
take() { data > "$dir/taking.$job" && mv "$dir/taking.$job" "$dir/job.$(printf %06d "$job")"; }
set -- $(cat "$dir/behave" 2>/dev/null)
case "${1:-}" in
report) echo "STATE: +$2" >&2; shift 2 ;;
clear) echo "STATE: -$2" >&2; shift 2 ;;
esac
case "${1:-print}" in
slow) take; sleep 3; exit 0 ;;
fail-before) sleep 1; exit 1 ;;
fail-after) take; sleep 1; exit 1 ;;
stop-before) sleep 1; exit 4 ;;
stop-after) take; sleep 1; exit 4 ;;
cancel-after) take; sleep 1; exit 5 ;;
hold) sleep 1; exit 3 ;;
stall) data > "$dir/stalled.$job"; sleep 20; take; exit 0 ;;
*) take; exit 0 ;;
esac
)SH";

}  // namespace

// --- the test's own backend ----------------------------------------------------------

BackendPrinter::BackendPrinter(fs::path dir) : dir_(std::move(dir)) {
    // The mode is set by a chmod of its own because the umask cuts the mode of a newly made
    // directory.
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0777);  // the backend runs as lp
}

void BackendPrinter::behave(const std::string& word) const {
    // Written aside and renamed within the same folder, so a backend just starting reads either
    // the old word or the new one, never half a file. The word stays in force for later jobs until
    // it is replaced.
    const fs::path tmp = dir_ / ".behave";
    writeText(tmp, word + "\n");
    fs::rename(tmp, dir_ / "behave");
}

bool BackendPrinter::stalled() const {
    // The script's redirection creates stalled.N before the data is through, and the script does
    // not remove it, so the answer stays true after the stall has ended.
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind("stalled.", 0) == 0) return true;
    return false;
}

std::vector<std::string> BackendPrinter::jobs() const {
    std::vector<fs::path> files;
    // The script writes to taking.N and renames it to job.N when the data is complete, so this
    // prefix leaves out jobs still being written.
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind("job.", 0) == 0) files.push_back(e.path());
    // The script pads the number to six digits, so that the order of names is the order of jobs:
    // job.000009 comes before job.000010, while job.9 would come after job.10.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const fs::path& f : files) out.push_back(readText(f));
    return out;
}

bool BackendPrinter::waitForJobs(size_t count, int timeoutMs) const { return waitForJobsOf(*this, count, timeoutMs); }

// --- the slow link -------------------------------------------------------------------

SlowLink::SlowLink(const PrivateCups& cups) : socket_(cups.dir_ / "slow.sock"), scheduler_(cups.socket_) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_.c_str());
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

SlowLink::~SlowLink() {
    if (thread_.joinable()) {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    // Joined after serve() has ended, when links_ can no longer grow. The byte in the pipe has
    // woken these threads as well.
    for (std::thread& t : links_) t.join();
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(socket_, ec);
}

void SlowLink::serve() {
    for (int c; (c = nextConnection(listenFd_, stopPipe_[0])) >= 0;) {
        std::lock_guard<std::mutex> lock(mutex_);
        links_.emplace_back([this, c] { pass(c); });
    }
}

// One client's connection: its bytes go on at once (up to a cut), the scheduler's come
// back each after the delay.
void SlowLink::pass(int client) {
    // Each client gets a scheduler connection of its own, made when it arrives. While the
    // scheduler is stopped the client is simply closed; after a restart new clients get through
    // again, since the path stays the same.
    const int server = connectTo(scheduler_);
    if (server < 0) {
        ::close(client);
        return;
    }
    std::deque<std::pair<Clock::time_point, std::string>> answers;
    bool serverOpen = true, clientOpen = true, holding = false;
    long allowance = -1;   // bytes of the document still passed before the cut
    std::string incoming;  // the client's bytes not yet passed on
    size_t counted = 0;    // of which the requests up to here are counted
    int heldHere = 0;      // the number of the request held on this connection
    // Once the scheduler has closed, the loop goes on until the delayed answers are delivered;
    // once the client has gone, nobody is left to receive them.
    while (clientOpen && (serverOpen || !answers.empty())) {
        // The test lets the request go by changing holdRequest, which wakes no poll; that is why
        // the wait is kept to 10 ms while something is held.
        if (heldHere && holdRequest != heldHere) {
            heldHere = 0;
            requestHeld = false;
        }
        // -1 waits without limit when no answer is due. With an answer due in 500 ms the wait is
        // 500, but 10 while a request is held, and 0 when bytes released from a hold still lie in
        // incoming.
        int timeout = -1;
        if (!answers.empty())
            timeout = static_cast<int>(std::max<long>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(answers.front().first - Clock::now()).count()));
        if (heldHere && (timeout < 0 || timeout > 10)) timeout = 10;  // a look whether it goes on
        if (!heldHere && !incoming.empty()) timeout = 0;              // let go: pass it on
        // With events 0 the client's bytes stay in the socket unread, but poll still reports a
        // hang-up, so a client that leaves while held or cut is noticed.
        pollfd p[3] = {{client, static_cast<short>(holding || heldHere ? 0 : POLLIN), 0},
                       {server, static_cast<short>(serverOpen ? POLLIN : 0), 0},
                       {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 3, timeout) < 0) continue;
        if (p[2].revents) break;
        char buf[65536];
        if (p[0].revents) {
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) break;
            incoming.append(buf, static_cast<size_t>(n));
        }
        // Each request begins with its POST line; the one to hold stays back with what follows.
        size_t passing = heldHere ? 0 : incoming.size();
        for (size_t at; !heldHere && (at = incoming.find("POST ", counted)) != std::string::npos;) {
            // Searching on from one byte past the match keeps a request from being counted twice,
            // also when it stays in incoming while held.
            counted = at + 1;
            // requests_ is shared by the threads of all connections, which makes the numbering run
            // over all of them. It starts at 1, so a holdRequest of 0 holds nothing.
            if (++requests_ == holdRequest) {
                heldHere = requests_;
                requestHeld = true;
                // Only what stands before the held POST line goes on. With requests at 0 and 300
                // and the second one held, 300 bytes pass.
                passing = at;
            }
        }
        if (passing > 0) {
            std::string chunk = incoming.substr(0, passing);
            incoming.erase(0, passing);
            // counted is an offset into incoming and must move with the erased bytes: after 300
            // bytes have gone, 301 becomes 1, just past the held request now at 0.
            counted -= std::min(counted, passing);
            // documentCut is shared by all connections, so after one cut a client's new attempt
            // passes whole until the test clears the flag. An allowance below 0 means that no cut
            // has been set up on this connection.
            if (allowance < 0 && cutDocument != Cut::None && !documentCut) {
                const size_t at = chunk.find("last-document");
                // Counted from the start of this chunk: a match at 200 allows 200 + 17 + 512 = 729
                // bytes.
                if (at != std::string::npos) allowance = static_cast<long>(at) + 17 + 512;
            }
            if (allowance >= 0) {
                // With 729 allowed, a chunk of 1000 is cut to 729 and the rest dropped; a chunk of
                // 600 passes whole and leaves 129 for the next. A chunk of exactly 729 is not yet
                // a cut; the next byte makes it one.
                const size_t passed = std::min(chunk.size(), static_cast<size_t>(allowance));
                allowance -= static_cast<long>(passed);
                if (passed < chunk.size()) {
                    chunk.resize(passed);
                    documentCut = true;
                    // The bytes before the cut are still sent, so the scheduler sees a document
                    // that has begun and then breaks off as both sockets close.
                    if (cutDocument == Cut::Close) {
                        writeAll(server, chunk.data(), chunk.size());
                        break;
                    }
                    // Both connections stay open and the client is no longer polled for data; the
                    // shortened chunk is still sent below.
                    holding = true;
                }
            }
            if (!writeAll(server, chunk.data(), chunk.size())) break;
        }
        if (p[1].revents) {
            const ssize_t n = ::read(server, buf, sizeof buf);
            if (n <= 0)
                serverOpen = false;
            else
                answers.emplace_back(Clock::now() + std::chrono::milliseconds(answerDelayMs.load()),
                                     std::string(buf, static_cast<size_t>(n)));
        }
        // Answers leave strictly in the order they came. If answerDelayMs is lowered meanwhile, a
        // later answer still waits behind the earlier one.
        while (!answers.empty() && answers.front().first <= Clock::now()) {
            if (!writeAll(client, answers.front().second.data(), answers.front().second.size())) clientOpen = false;
            answers.pop_front();
        }
    }
    ::close(server);
    ::close(client);
}

// --- the scheduler -----------------------------------------------------------------

PrivateCups::PrivateCups() {
    // mkdtemp replaces the X's in the string itself. dir_ is set only after it succeeds, so that
    // the destructor has nothing to delete after a failure.
    std::string tmpl = (fs::temp_directory_path() / "kreditor-cups-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        failure_ = "no temporary directory for the scheduler";
        return;
    }
    dir_ = tmpl;
    socket_ = dir_ / "cups.sock";
    // The scheduler refuses to run its filters and backends as root: they run as lp,
    // which must reach the directory.
    ::chmod(dir_.c_str(), 0755);
    // create_directory makes one level only, so "bin" must stand before "bin/backend".
    for (const char* d : {"root", "spool", "cache", "state", "tmp", "log", "bin", "bin/backend"})
        fs::create_directory(dir_ / d);
    ::chmod((dir_ / "tmp").c_str(), 01777);  // the filters, run as lp, keep their files there
    // The scheduler's own programs, and beside the installed backends the test's own.
    for (const auto& e : fs::directory_iterator("/usr/lib/cups"))
        if (e.path().filename() != "backend") fs::create_symlink(e.path(), dir_ / "bin" / e.path().filename());
    // Linked one by one into a real folder, so that the test's script can lie beside them without
    // touching the system's folder.
    for (const auto& e : fs::directory_iterator("/usr/lib/cups/backend"))
        fs::create_symlink(e.path(), dir_ / "bin/backend" / e.path().filename());
    writeText(dir_ / "bin/backend/kreditortest", kBackend);
    ::chmod((dir_ / "bin/backend/kreditortest").c_str(), 0755);
    // With no authentication and a policy that denies nothing, lpadmin and the other commands work
    // without a password.
    writeText(dir_ / "cupsd.conf", "Listen " + socket_.string() +
                                       "\n"
                                       "LogLevel warn\n"
                                       "Browsing Off\n"
                                       "WebInterface No\n"
                                       "DefaultAuthType None\n"
                                       "<Policy default>\n"
                                       "  <Limit All>\n"
                                       "    Order deny,allow\n"
                                       "  </Limit>\n"
                                       "</Policy>\n");
    // Each directory and log is set to a place under dir_, which keeps this scheduler apart from
    // an installed one and lets the destructor remove everything at once.
    writeText(dir_ / "cups-files.conf",
              "User lp\n"
              "Group lp\n"
              "SystemGroup root\n"
              "ServerRoot " +
                  (dir_ / "root").string() +
                  "\n"
                  "RequestRoot " +
                  (dir_ / "spool").string() +
                  "\n"
                  "CacheDir " +
                  (dir_ / "cache").string() +
                  "\n"
                  "StateDir " +
                  (dir_ / "state").string() +
                  "\n"
                  "TempDir " +
                  (dir_ / "tmp").string() +
                  "\n"
                  "ErrorLog " +
                  (dir_ / "log/error_log").string() +
                  "\n"
                  "AccessLog " +
                  (dir_ / "log/access_log").string() +
                  "\n"
                  "PageLog " +
                  (dir_ / "log/page_log").string() +
                  "\n"
                  "ServerBin " +
                  (dir_ / "bin").string() + "\n");
    start();
}

PrivateCups::~PrivateCups() {
    // The scheduler must end first: it writes into dir_ and may still be sending to the printers.
    stop();
    printers_.clear();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Call it only when no scheduler is running, since pid_ is overwritten. It also clears a failure
// left by an earlier addQueue().
bool PrivateCups::start() {
    failure_.clear();
    const fs::path cupsd = "/usr/sbin/cupsd";
    if (!fs::exists(cupsd)) {
        failure_ = "the CUPS scheduler " + cupsd.string() + " is not installed (Debian package cups)";
        return false;
    }
    // Built before the fork, because a restart can happen while printer threads run, and the child
    // of a process with threads should do little more than system calls before exec.
    const std::string conf = (dir_ / "cupsd.conf").string(), files = (dir_ / "cups-files.conf").string();
    const std::string out = (dir_ / "log/cupsd.out").string();
    // The option -f keeps cupsd in the foreground, so pid_ is the scheduler itself. If exec fails,
    // the child ends with 127 and the loop below finds it ended.
    pid_ = ::fork();
    if (pid_ == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!accepts(socket_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its number may be given to another process, so stop()
            // must not signal it any more.
            pid_ = -1;
            failure_ = "cupsd ended at its start: " + readText(out) + log();
            return false;
        }
        if (Clock::now() >= until) {
            failure_ = "cupsd did not answer on " + socket_.string() + " within 20 s: " + log();
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void PrivateCups::stop() {
    // Makes a second stop() harmless, such as the destructor's after the test has stopped the
    // scheduler itself.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means that the child still runs. It gets 10 s to end on SIGTERM before it is killed. The
    // files in dir_ stay, so start() goes on with the same configuration and spool.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

AppSocketPrinter& PrivateCups::addQueue(const std::string& name) {
    // Held by pointer, so the reference returned stays valid when the vector grows. The printer
    // must exist before lpadmin runs, because its URI holds the port it was given.
    printers_.push_back(std::make_unique<AppSocketPrinter>());
    AppSocketPrinter& p = *printers_.back();
    const std::string why = run("lpadmin -p " + name + " -E -v " + p.uri());
    if (!why.empty()) failure_ = "lpadmin could not add " + name + ": " + why;
    return p;
}

BackendPrinter& PrivateCups::addBackendQueue(const std::string& name, const std::string& options) {
    // The folder's path is also the device URI: the part before the colon makes the scheduler
    // choose the kreditortest script, which strips it again to find the folder.
    backendPrinters_.push_back(std::make_unique<BackendPrinter>(dir_ / ("printer-" + name)));
    BackendPrinter& p = *backendPrinters_.back();
    // The options go to the shell unquoted, so that one string can hold several arguments.
    const std::string why = run("lpadmin -p " + name + " -E -v " + p.uri() + (options.empty() ? "" : " " + options));
    if (!why.empty()) failure_ = "lpadmin could not add " + name + ": " + why;
    return p;
}

std::string PrivateCups::run(const std::string& commandLine) const {
    // The variable set in front applies to one simple command only; after a semicolon or a pipe
    // the next command would not be pointed at this scheduler.
    const std::string full = "CUPS_SERVER='" + socket_.string() + "' " + commandLine + " 2>&1";
    FILE* f = ::popen(full.c_str(), "r");
    if (!f) return "cannot run " + commandLine;
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int status = ::pclose(f);
    // The exit status decides, not the output: a command that succeeds with a warning gives an
    // empty string, and one that fails silently gives its own text and "failed".
    if (status == 0) return {};
    return out.empty() ? commandLine + " failed" : out;
}

// Empty also when lpstat itself fails, for instance while the scheduler is stopped, so an empty
// result alone does not prove that the queue is done.
std::string PrivateCups::jobsWaiting(const std::string& queue) const { return output("lpstat -o " + queue); }

// Unlike run(), it drops standard error and ignores the exit status.
std::string PrivateCups::output(const std::string& commandLine) const {
    const std::string full = "CUPS_SERVER='" + socket_.string() + "' " + commandLine + " 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(full.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

std::string PrivateCups::log() const { return readText(dir_ / "log/error_log"); }

}  // namespace e2e
