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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- the printer -------------------------------------------------------------------

AppSocketPrinter::AppSocketPrinter() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

AppSocketPrinter::~AppSocketPrinter() {
    if (thread_.joinable()) {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

void AppSocketPrinter::serve() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // One job: everything until the sender closes its side.
        std::string job;
        for (;;) {
            pollfd q[2] = {{c, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(q, 2, -1) < 0) continue;
            if (q[1].revents) {
                ::close(c);
                return;
            }
            char buf[65536];
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            job.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
        if (job.empty()) continue;  // a connection that only looked
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
}

std::vector<std::string> AppSocketPrinter::jobs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
}

bool AppSocketPrinter::waitForJobs(size_t count, int timeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (jobs().size() < count) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// --- the scheduler -----------------------------------------------------------------

namespace {

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool accepts(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

PrivateCups::PrivateCups() {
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
    for (const char* d : {"root", "spool", "cache", "state", "tmp", "log"}) fs::create_directory(dir_ / d);
    writeText(dir_ / "cupsd.conf",
              "Listen " + socket_.string() + "\n"
              "LogLevel warn\n"
              "Browsing Off\n"
              "WebInterface No\n"
              "DefaultAuthType None\n"
              "<Policy default>\n"
              "  <Limit All>\n"
              "    Order deny,allow\n"
              "  </Limit>\n"
              "</Policy>\n");
    writeText(dir_ / "cups-files.conf",
              "User lp\n"
              "Group lp\n"
              "SystemGroup root\n"
              "ServerRoot " + (dir_ / "root").string() + "\n"
              "RequestRoot " + (dir_ / "spool").string() + "\n"
              "CacheDir " + (dir_ / "cache").string() + "\n"
              "StateDir " + (dir_ / "state").string() + "\n"
              "TempDir " + (dir_ / "tmp").string() + "\n"
              "ErrorLog " + (dir_ / "log/error_log").string() + "\n"
              "AccessLog " + (dir_ / "log/access_log").string() + "\n"
              "PageLog " + (dir_ / "log/page_log").string() + "\n");
    start();
}

PrivateCups::~PrivateCups() {
    stop();
    printers_.clear();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool PrivateCups::start() {
    failure_.clear();
    const fs::path cupsd = "/usr/sbin/cupsd";
    if (!fs::exists(cupsd)) {
        failure_ = "the CUPS scheduler " + cupsd.string() + " is not installed (Debian package cups)";
        return false;
    }
    const std::string conf = (dir_ / "cupsd.conf").string(), files = (dir_ / "cups-files.conf").string();
    const std::string out = (dir_ / "log/cupsd.out").string();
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
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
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
    printers_.push_back(std::make_unique<AppSocketPrinter>());
    AppSocketPrinter& p = *printers_.back();
    const std::string why = run("lpadmin -p " + name + " -E -v " + p.uri());
    if (!why.empty()) failure_ = "lpadmin could not add " + name + ": " + why;
    return p;
}

std::string PrivateCups::run(const std::string& commandLine) const {
    const std::string full = "CUPS_SERVER='" + socket_.string() + "' " + commandLine + " 2>&1";
    FILE* f = ::popen(full.c_str(), "r");
    if (!f) return "cannot run " + commandLine;
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int status = ::pclose(f);
    if (status == 0) return {};
    return out.empty() ? commandLine + " failed" : out;
}

std::string PrivateCups::log() const { return readText(dir_ / "log/error_log"); }

}  // namespace e2e
