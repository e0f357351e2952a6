// Every way the program can be started, with standard input, output or error closed,
// as a cron job or a careless script starts it: the data files must come through byte
// for byte, whatever the program would have written to the closed descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program on drive, in a session of its own (no terminal), with the open
// descriptors 0 to 2 on /dev/null and those in closed closed. The exit status, or -1
// when it did not exit by itself within 20 s (it is then killed).
int runClosed(const std::vector<std::string>& args, const fs::path& drive, const std::vector<int>& closed) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
        for (int fd : closed) ::close(fd);
        ::setenv("KREDITOR_DRIVE", drive.c_str(), 1);
        ::unsetenv("KREDITOR_BANKDATA");
        ::setenv("KREDITOR_PRINTER", (drive / "no-printer").c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KREDITOR_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KREDITOR_BINARY, argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Mode {
    std::vector<std::string> args;
    int status;        // with every descriptor open
    int outputClosed;  // with standard output closed: what it writes there fails
};

TEST(ClosedDescriptors, NoModeWritesIntoTheDataFiles) {
    char tmpl[] = "/tmp/kreditor-closed-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path drive = tmpl;
    struct RemovedAtEnd {
        fs::path dir;
        ~RemovedAtEnd() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removed{drive};
    ASSERT_EQ(std::system((std::string(KREDITOR_DEMO) + " " + drive.string() + " >/dev/null").c_str()), 0);
    const fs::path creditors = drive / "fibu" / "0124.rel", journal = drive / "fibu" / "KREDITOR.LOG";
    // A journal whose one line does not hold, so that --check-journal has a finding to write.
    std::ofstream(journal, std::ios::binary) << "{\"record\":1}\n";
    const std::string creditorBytes = contents(creditors), journalBytes = contents(journal);
    ASSERT_GT(creditorBytes.size(), 4096u);  // the export passes a buffer's worth of output

    const Mode modes[] = {
        {{}, 1, 1},  // the program: no terminal here
        {{"--help"}, 0, 1},
        {{"--version"}, 0, 1},
        {{"--export=csv"}, 0, 1},
        {{"--export=json"}, 0, 1},
        {{"--check-banks"}, 1, 2},  // the demo drive's two findings
        {{"--check-journal"}, 1, 2},
        {{"--bank-changes"}, 1, 2},  // the journal line it cannot read hides a change
        {{"--bank-changes=2020-01-01"}, 1, 2},
        {{"--check-setup"}, 1, 2},  // the printer port is missing
        {{"--no-such-option"}, 2, 2},
    };
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const Mode& m : modes) {
        for (const std::vector<int>& closed : closings) {
            std::string name = m.args.empty() ? "(no option)" : m.args[0];
            name += " with";
            for (int fd : closed) name += " " + std::to_string(fd);
            name += " closed";
            SCOPED_TRACE(name);
            const bool outputClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
            EXPECT_EQ(runClosed(m.args, drive, closed), outputClosed ? m.outputClosed : m.status);
            ASSERT_EQ(contents(creditors), creditorBytes);
            ASSERT_EQ(contents(journal), journalBytes);
            ASSERT_EQ(std::distance(fs::directory_iterator(drive / "fibu"), fs::directory_iterator()), 2);
        }
    }
}

}  // namespace
