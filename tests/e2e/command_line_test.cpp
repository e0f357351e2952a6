// The command line, run as a script or a package tool runs it: no terminal anywhere
// (its own session, standard input from /dev/null, output into pipes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string out, err;
};

// Runs the program with these arguments, KREDITOR_DRIVE set to drive when it is not empty,
// standard output into stdoutTo when given.
Outcome run(const std::vector<std::string>& args, const std::string& drive = {}, const char* stdoutTo = nullptr) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(stdoutTo ? ::open(stdoutTo, O_WRONLY) : out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        if (drive.empty())
            ::unsetenv("KREDITOR_DRIVE");
        else
            ::setenv("KREDITOR_DRIVE", drive.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KREDITOR_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KREDITOR_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    return r;
}

TEST(CommandLine, VersionIsTheBuildsVersion) {
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kreditor " KREDITOR_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, HelpNamesTheSettingsThePrinterFormsTheDriveAndTheOptions) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* word : {"KREDITOR_DRIVE", "KREDITOR_PRINTER", "/dev/lp0", "cups:QUEUE", "cups:  ", "cups-raw:QUEUE",
                             "pdf:DIR", "fibu/0124.rel", "glb/start.exe", "--export=csv", "--export=json", "--help",
                             "--version", "--check-journal"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    size_t longest = 0, start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    EXPECT_LE(longest, 80u) << "help lines fit a terminal";
}

TEST(CommandLine, AnythingElseGivesTheUsageOnStandardErrorAndStatus2) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"-h"}, {"file.rel"}, {"--export"}, {"--export=xml"}, {"--export", "csv"},
             {"--help", "--version"}, {"--version", "extra"}, {""}}) {
        const Outcome r = run(args);
        const std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find("Usage: kreditor"), std::string::npos) << shown;
    }
}

TEST(CommandLine, OutputThatCannotBeWrittenIsStatus1) {
    for (const char* option : {"--help", "--version"}) {
        const Outcome r = run({option}, {}, "/dev/full");
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "kreditor: standard output could not be written\n") << option;
    }
}

TEST(CommandLine, WithoutOptionsItStillAsksForATerminal) {
    const Outcome r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}

class CommandLineExport : public ::testing::Test {
protected:
    void SetUp() override {
        drive = fs::temp_directory_path() / ("kreditor-cli-" + std::to_string(::getpid()));
        fs::remove_all(drive);
        fs::create_directories(drive / "fibu");
    }
    void TearDown() override {
        fs::permissions(drive, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(drive);
    }
    fs::path drive;
};

TEST_F(CommandLineExport, WritesTheCreditorsWithoutATerminalAndLeavesTheFile) {
    std::string rec = "70001M\x9aLLER GMBH";
    rec.resize(258, ' ');
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << rec;
    fs::permissions(drive / "fibu" / "0124.rel", fs::perms::owner_read | fs::perms::group_read);
    const Outcome csv = run({"--export=csv"}, drive.string());
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(csv.out.find("\r\n") + 2), "1,70001,MÜLLER GMBH,,,,,,,\r\n");
    const Outcome json = run({"--export=json"}, drive.string());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.substr(0, 40), "[\n  {\"record\": 1, \"key\": \"70001\", \"name\"");
    std::ifstream in(drive / "fibu" / "0124.rel", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rec);
}

TEST_F(CommandLineExport, AnExportThatCannotBeWrittenIsStatus1) {
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << std::string(258, 'A');
    const Outcome r = run({"--export=json"}, drive.string(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kreditor: standard output could not be written\n");
}

TEST_F(CommandLineExport, AMissingFileIsNamedWithStatus1) {
    const Outcome r = run({"--export=csv"}, drive.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find((drive / "fibu" / "0124.rel").string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(drive / "fibu" / "0124.rel"));
}

// --check-journal's status: 0 the chain holds, 1 it breaks (listed on standard output), 2
// a file that cannot be read.
TEST_F(CommandLineExport, CheckJournalSaysWhetherTheChainHolds) {
    std::string rec = "70001MEIER";
    rec.resize(258, ' ');
    std::ofstream(drive / "fibu" / "0124.rel", std::ios::binary) << rec;
    const fs::path journal = drive / "fibu" / "KREDITOR.LOG";
    const Outcome missing = run({"--check-journal"}, drive.string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(journal.string()), std::string::npos) << missing.err;
    const std::string head = R"({"time":"2026-03-05T14:07:09+01:00","user":"u","host":"h","record":1,"changes":)";
    std::ofstream(journal, std::ios::binary) << head << R"({"name":{"old":"","new":"MEIER"}}})" << "\n";
    const Outcome holds = run({"--check-journal"}, drive.string());
    EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
    EXPECT_EQ(holds.out, "1 lines, 0 breaks\n");
    std::ofstream(journal, std::ios::binary | std::ios::app) << head << R"({"name":{"old":"MEIER","new":"HUBER"}}})" << "\n";
    const Outcome breaks = run({"--check-journal"}, drive.string());
    EXPECT_EQ(breaks.status, 1);
    EXPECT_EQ(breaks.out, "line 2, record 1, name: the file holds \"MEIER\", not \"HUBER\": the store did not take effect\n"
                          "2 lines, 1 break\n");
}

}  // namespace
