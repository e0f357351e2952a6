/*
 * Checks printing in layers, from the bytes of one statement to finished files. Statement text is
 * first turned into port bytes while a column is carried along, and those bytes then go to a path,
 * or are gathered into a job for a console that takes whole jobs. Failures come back as printer
 * error numbers, with 0 for success, and at statement level they reach an error trap, after which
 * the same output is tried again. The statement tests queue such failures on the test console and
 * record what the trap receives. The PDF tests write into directories of their own and check
 * names, rights and refusals.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/headless.h"
#include "console/printer.h"
#include "platform/deviceport.h"
#include "platform/errors.h"
#include "printing/pdffiles.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

using kr::test::readFile;

// One statement: its text, whether it ends the line, and the count of printable characters on the
// line before and after it.
struct PrinterBytesCase {
    std::string bytes;
    bool lineEnd;
    int columnBefore;
    std::string sent;
    int columnAfter;
};

class PrinterBytes : public testing::TestWithParam<PrinterBytesCase> {};

// The column is passed by reference and updated by the call, so both the bytes and the new count
// are checked.
TEST_P(PrinterBytes, ChannelRules) {
    const PrinterBytesCase& c = GetParam();
    int column = c.columnBefore;
    EXPECT_EQ(kr::printerBytes(c.bytes, c.lineEnd, column), c.sent);
    EXPECT_EQ(column, c.columnAfter);
}

const std::string x80(80, 'x');

// Control bytes do not count towards the 80, but the printable byte of an escape sequence does, so
// a break can fall inside one: at column 79, ESC passes uncounted, "!" is the 80th, and CR LF
// comes before the 0C. Bytes above 7F count too. A lone CR is sent as CR LF, and a full line that
// also ends gets two of them. Strings with a NUL need their explicit lengths.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterBytes,
    testing::Values(PrinterBytesCase{"AN", true, 0, "AN\r\n", 0}, PrinterBytesCase{"", true, 5, "\r\n", 0},
                    PrinterBytesCase{"AB", false, 3, "AB", 5},
                    PrinterBytesCase{std::string("\x1b!\x0c", 3), true, 0, std::string("\x1b!\x0c\r\n", 5), 0},
                    PrinterBytesCase{std::string("\x1b"
                                                 "3\0",
                                                 3),
                                     false, 0,
                                     std::string("\x1b"
                                                 "3\0",
                                                 3),
                                     1},
                    PrinterBytesCase{"A\rB", false, 0, "A\r\nB", 1}, PrinterBytesCase{"A\r", true, 0, "A\r\n\r\n", 0},
                    // the port breaks after the 80th printable character, counting from
                    // where the line stood before the statement
                    PrinterBytesCase{x80 + "yyyyy", true, 0, x80 + "\r\nyyyyy\r\n", 0},
                    PrinterBytesCase{x80, true, 0, x80 + "\r\n\r\n", 0},
                    PrinterBytesCase{"ABC", false, 78, "AB\r\nC", 1},
                    PrinterBytesCase{std::string("\x1b!\x0c", 3), false, 79, std::string("\x1b!\r\n\x0c", 5), 0},
                    PrinterBytesCase{"\x8e\x99\x9a", false, 79, "\x8e\r\n\x99\x9a", 2}));

class PrinterPort : public testing::Test {
protected:
    kr::test::TempDrive drive;  // a directory for the printer files
    // Refers into drive, so it must stay declared after it: members are initialised in the order
    // of declaration.
    const fs::path& dir = drive.root();
};

TEST_F(PrinterPort, AppendsExactBytesToAFile) {
    const fs::path out = dir / "printer.out";
    std::ofstream(out, std::ios::binary) << "old\r\n";
    // The length of 11 keeps the NUL in the middle, which must reach the file like any other byte.
    const std::string bytes("\x1b!\x0c\r\n\0AN\x8e\r\n", 11);
    EXPECT_EQ(kr::sendToPrinterPort(out.string(), bytes), 0);
    EXPECT_EQ(kr::sendToPrinterPort(out.string(), "2"), 0);
    EXPECT_EQ(readFile(out), "old\r\n" + bytes + "2");
}

TEST_F(PrinterPort, MissingPathIsNoPrinterAndNothingIsCreated) {
    const fs::path out = dir / "lp0";
    // 68 also means that the path was not created: a wrong device name must not quietly turn into
    // an ordinary file.
    EXPECT_EQ(kr::sendToPrinterPort(out.string(), "AN\r\n"), 68);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(kr::sendToPrinterPort((dir / "nodir" / "lp0").string(), "AN"), 68);
}

// Linux's /dev/full accepts the open and fails each write with ENOSPC, the error that maps to 27.
TEST_F(PrinterPort, FullDeviceIsOutOfPaper) { EXPECT_EQ(kr::sendToPrinterPort("/dev/full", "AN\r\n"), 27); }

TEST_F(PrinterPort, DirectoryIsOtherFault) { EXPECT_EQ(kr::sendToPrinterPort(dir.string(), "AN\r\n"), 57); }

// A blocking open for writing would wait here until some reader came; the call has to return with
// 68 instead.
TEST_F(PrinterPort, FifoWithoutReaderIsNoPrinter) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(kr::sendToPrinterPort(fifo.string(), "AN\r\n"), 68);
}

TEST_F(PrinterPort, FifoWhoseReaderNeverReadsIsNotReady) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is opened first and without blocking, since a plain open would wait for a
    // writer in this same thread. It is then left unread, so the 1 MiB below cannot fit into the
    // pipe, and the call must give up with 24.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // More than the pipe holds: the rest can never go out.
    EXPECT_EQ(kr::sendToPrinterPort(fifo.string(), std::string(1 << 20, 'x'), 100), 24);
    close(reader);
}

TEST_F(PrinterPort, FifoThatIsReadTakesEverything) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Short enough to fit into the pipe's buffer, so the send can finish before anything is read.
    const std::string bytes = "FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT\r\n";
    EXPECT_EQ(kr::sendToPrinterPort(fifo.string(), bytes, 100), 0);
    // Ten bytes more than were sent, so that surplus output would show up in the comparison.
    std::string got(bytes.size() + 10, '\0');
    ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    // Checked before the cast below, which would turn -1 into a huge size.
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, bytes);
}

TEST(PrinterErrors, HostErrorsMapToPrinterNumbers) {
    // The off-line flag decides for EIO: 24 when the printer is off line, 25 when it is not. The
    // last five rows, which have no number of their own, share 57.
    const struct {
        int err;
        bool offLine;
        int number;
    } cases[] = {{ENOENT, false, 68}, {ENOTDIR, false, 68}, {ENXIO, false, 68},  {ENODEV, false, 68},
                 {ENOSPC, false, 27}, {EBUSY, false, 24},   {EAGAIN, false, 24}, {ETIMEDOUT, false, 24},
                 {EIO, true, 24},     {EIO, false, 25},     {EACCES, false, 57}, {EPIPE, false, 57},
                 {EISDIR, false, 57}, {EINVAL, false, 57},  {EROFS, false, 57}};
    for (const auto& c : cases)
        EXPECT_EQ(kr::printerErrorNumber(c.err, c.offLine), c.number) << "errno " << c.err << " off line " << c.offLine;
}

// Global because the trap is a plain function with no object to record into; SetUp empties it, as
// it outlives each test.
std::vector<int> trapped;
void recordingTrap(int n) { trapped.push_back(n); }

class PrinterStatement : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        trapped.clear();
        kr::installErrorTrap(recordingTrap);
    }
};

TEST_F(PrinterStatement, FailedStatementIsSentAgainWhole) {
    kr::printStatement("AN", true);
    // Two queued faults make three attempts: the first two reach the trap with 24 and 27, the
    // third goes out. The text must appear once, with no part left from the failed attempts.
    c.printerFaults = {24, 27};
    kr::printStatement("MEIER GMBH", true);
    EXPECT_EQ(trapped, (std::vector<int>{24, 27}));
    EXPECT_EQ(c.printed, "AN\r\nMEIER GMBH\r\n");
}

TEST_F(PrinterStatement, ColumnMovesOnlyWhenTheStatementWentOut) {
    kr::printStatement(std::string(78, 'x'), false);
    EXPECT_EQ(kr::printerState().column, 78);
    // Shows why the column may move only on success. The statement starts at 78, so B is the 80th
    // character and the break precedes C. Had the failed attempt already moved the column to 1,
    // the second would have sent ABC without a break.
    c.printerFaults = {25};
    kr::printStatement("ABC", false);
    EXPECT_EQ(trapped, (std::vector<int>{25}));
    EXPECT_EQ(c.printed, std::string(78, 'x') + "AB\r\nC");
    EXPECT_EQ(kr::printerState().column, 1);
    kr::printStatement("D", true);
    EXPECT_EQ(kr::printerState().column, 0);
    EXPECT_EQ(c.printed.substr(c.printed.size() - 4), "CD\r\n");
}

// A printer that takes whole jobs: the statements are gathered and handed over once,
// byte for byte what the port would have been sent statement by statement.
TEST_F(PrinterStatement, PrintOutGoesAsOneJob) {
    // Gathering leaves the column rules alone: 78 characters plus A and B fill the line, so the
    // job itself contains the break before C.
    c.takesJobs = true;
    kr::printStatement(std::string(78, 'x'), false);
    kr::printStatement("ABC", true);
    kr::printStatement("\x1b!\x02", false);
    EXPECT_TRUE(c.jobs.empty());
    kr::sendPrintJob();
    EXPECT_EQ(c.jobs, (std::vector<std::string>{std::string(78, 'x') + "AB\r\nC\r\n\x1b!\x02"}));
    EXPECT_EQ(kr::printerState().column, 1);  // the "!" counts, as the port counts it
    kr::sendPrintJob();                       // nothing gathered since: no empty job
    EXPECT_EQ(c.jobs.size(), 1u);
}

TEST_F(PrinterStatement, FailedHandOverIsTriedAgainWholeAndSentOnce) {
    c.takesJobs = true;
    kr::printStatement("AN", true);
    // Three faults, so the fourth attempt delivers. The gathered bytes have to survive each
    // failure and be dropped after the success, or the next job would begin with AN again.
    c.printerFaults = {24, 68, 27};
    kr::sendPrintJob();
    EXPECT_EQ(trapped, (std::vector<int>{24, 68, 27}));
    EXPECT_EQ(c.jobs, (std::vector<std::string>{"AN\r\n"}));
    kr::printStatement("MEIER", true);
    kr::sendPrintJob();
    EXPECT_EQ(c.jobs, (std::vector<std::string>{"AN\r\n", "MEIER\r\n"}));
}

TEST_F(PrinterStatement, PortThatTakesBytesHasNoJobToSend) {
    kr::printStatement("AN", true);
    kr::sendPrintJob();
    // A single entry: the statement's bytes went out once, and sendPrintJob did not send them
    // again.
    EXPECT_EQ(c.jobs, (std::vector<std::string>{"AN\r\n"}));
}

}  // namespace

namespace {

// A PDF file printer's directory: no name taken is ever written over, and a new file
// sorts after those of the same second on the console's clock.
class PdfNames : public kr::test::RunTest<> {};

// The name is made of the console's date and time and a two-digit number. With 01 and 02 taken in
// that second, the new file becomes 03; after the clock is changed, numbering starts again at 01.
TEST_F(PdfNames, NeverOverwritesAndSortsAfterTheSameSecond) {
    const fs::path& dir = drive.root();
    const std::vector<std::string> taken = {"adresse-19940305-093000-01.pdf", "adresse-19940305-093000-02.pdf"};
    for (const std::string& name : taken) kr::test::writeFile(dir / name, "old " + name);
    ASSERT_EQ(kr::writeNewFile(dir.string(), "%PDF-new"), 0);
    EXPECT_EQ(readFile(dir / "adresse-19940305-093000-03.pdf"), "%PDF-new");
    c.time = {{2026, 12, 24}, 7, 5, 9, -210};
    ASSERT_EQ(kr::writeNewFile(dir.string(), "%PDF-late"), 0);
    EXPECT_EQ(readFile(dir / "adresse-20261224-070509-01.pdf"), "%PDF-late");
    for (const std::string& name : taken) EXPECT_EQ(readFile(dir / name), "old " + name);
    // Two old files and two new ones: no temporary file may stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST(PdfFiles, NoDirectoryIsNoPrinter) {
    EXPECT_EQ(kr::writeNewFile("/nonexistent/kreditor", "%PDF-"), 68);
    // This path exists but is no directory, which counts as no printer too.
    EXPECT_EQ(kr::writeNewFile("/dev/null", "%PDF-"), 68);
}

// A fresh directory of the test's own, removed at the end.
struct PdfDirectory {
    fs::path dir;
    // mkdtemp writes the final name over the X's, hence the modifiable string. On failure dir
    // stays empty, which the tests check before using it.
    PdfDirectory() {
        std::string tmpl = (fs::temp_directory_path() / "kreditor-pdf-XXXXXX").string();
        if (mkdtemp(tmpl.data())) dir = tmpl;
    }
    ~PdfDirectory() {
        // The error_code form reports failure without throwing, as a destructor must not let an
        // exception out.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path());
        return found;
    }
};

// A PDF file gets the rights any new file gets under the user's umask.
TEST(PdfFiles, RightsFollowTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
        PdfDirectory d;
        ASSERT_FALSE(d.dir.empty());
        // The umask applies to the whole process, so it is put back right after the call, before
        // an ASSERT can leave the test.
        const mode_t before = ::umask(mask);
        const int err = kr::writeNewFile(d.dir.string(), "%PDF-");
        ::umask(before);
        ASSERT_EQ(err, 0);
        ASSERT_EQ(d.files().size(), 1u);
        struct stat st;
        ASSERT_EQ(::stat(d.files()[0].c_str(), &st), 0);
        // For example, 022 gives 0644 and 077 gives 0600. A file created with fixed private rights
        // would pass for 077 only.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

// A directory the user may not write is 57, not a missing printer. Root may write
// anywhere, so there the attempt runs in a child that has become nobody.
TEST(PdfFiles, DirectoryTheUserMayNotWriteIs57) {
    PdfDirectory d;
    ASSERT_FALSE(d.dir.empty());
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(d.dir.c_str(), 0555), 0);
        EXPECT_EQ(kr::writeNewFile(d.dir.string(), "%PDF-"), 57);
        // Write permission comes back before the checks, so that the destructor could remove a
        // file created by mistake.
        ASSERT_EQ(::chmod(d.dir.c_str(), 0755), 0);
        EXPECT_TRUE(d.files().empty());
        return;
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // mkdtemp makes the directory 0700, which would keep nobody from even entering it. With 0755
    // the refusal comes from writing alone.
    ASSERT_EQ(::chmod(d.dir.c_str(), 0755), 0);  // root's: nobody may look, not write
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, where 57 and 100 both fit, and leaves by _exit so
    // that it never runs on into the rest of the test program.
    if (child == 0) {
        // Groups go first and the user last, because after setuid the process no longer has the
        // right to change its groups. 100 tells a failed switch from the expected 57.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(100);
        ::_exit(kr::writeNewFile(d.dir.string(), "%PDF-"));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 57);
    EXPECT_TRUE(d.files().empty());
}

}  // namespace
