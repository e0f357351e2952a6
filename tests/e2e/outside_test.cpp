// What comes from outside the program on a real terminal: every signal that would end
// it restores the terminal first and says which it was; SIGTSTP stops it with the
// terminal as before the start and SIGCONT draws it again; an end signal or a hang-up
// ends a print-out stalled on its printer at once; a data file that may only be read
// can still be searched, shown and printed, and a store reports error 75.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "../ci.h"
#include "kreditor.h"

namespace e2e {
namespace {

class Outside : public ::testing::Test {
protected:
    TempDrive drive;
    void SetUp() override {
        drive.writeCreditors({sampleCreditor()});
        drive.makePrinter();
    }
};

// From the search screen: the list window open, which asks for mouse reports.
bool openList(Terminal& t) {
    if (!waitForSearchScreen(t)) return false;
    t.type("M");
    t.press(Key::Enter);
    return t.waitFor([&] { return t.mouseMode() != 0 && t.rowContains(8, "(1)"); }, "the list window with the mouse");
}

std::string signalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? abbrev : "signal " + std::to_string(sig);
}

TEST_F(Outside, EverySignalThatWouldEndTheProgramRestoresTheTerminalFirst) {
    // Each by its name in the fatal line; one that dumps core says more after it.
    struct Case {
        int sig;
        const char* name;
        bool dumpsCore;
    };
    const Case signals[] = {{SIGXCPU, "SIGXCPU", true},          {SIGSYS, "SIGSYS", true},
                            {SIGTRAP, "SIGTRAP", true},          {SIGUSR1, "SIGUSR1", false},
                            {SIGUSR2, "SIGUSR2", false},         {SIGALRM, "SIGALRM", false},
                            {SIGVTALRM, "SIGVTALRM", false},     {SIGPROF, "SIGPROF", false},
                            {SIGPWR, "SIGPWR", false},           {SIGSTKFLT, "SIGSTKFLT", false},
                            {SIGIO, "SIGPOLL", false},  // its other name
                            {SIGRTMIN, "SIGRTMIN", false},       {SIGRTMIN + 1, "SIGRTMIN+1", false},
                            {SIGRTMAX - 1, "SIGRTMAX-1", false}, {SIGRTMAX, "SIGRTMAX", false}};
    for (const Case& k : signals) {
        SCOPED_TRACE(k.name);
        Terminal t(drive.options());
        ASSERT_TRUE(openList(t));
        t.signal(k.sig);
        ExitStatus s = t.waitExit();
        ASSERT_FALSE(s.timedOut);
        EXPECT_EQ(s.signal, k.sig) << s.describe();
        EXPECT_EQ(notRestored(t), "");
        const std::string line = "kreditor " KREDITOR_VERSION ": fatal signal " + std::to_string(k.sig) + " (" +
                                 k.name + ")" + (k.dumpsCore ? "; " : "\n");
        EXPECT_NE(t.stderrText().find(line), std::string::npos) << t.stderrText();
    }
}

// The state letter /proc gives a process: R, S, T (stopped) and so on.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST_F(Outside, TstpStopsWithTheTerminalAsBeforeTheStartAndContDrawsItAgain) {
    Terminal t(drive.options());
    ASSERT_TRUE(openList(t));
    const std::string listLine = t.rowText(8);
    t.signal(SIGTSTP);
    ASSERT_TRUE(t.waitFor([&] { return processState(t.pid()) == 'T'; }, "the program stopped"));
    t.pump(50);
    EXPECT_EQ(notRestored(t), "") << "while stopped";
    EXPECT_EQ(t.privateMode(1), 0) << "keypad transmit mode off while stopped";

    t.signal(SIGCONT);
    ASSERT_TRUE(t.waitFor(
        [&] { return t.altScreen() && t.mouseMode() != 0 && t.rowContains(2, kTitle) && t.rowText(8) == listLine; },
        "the screen drawn again, the list window asking for the mouse"));
    EXPECT_EQ(t.termiosNow().c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw again";
    EXPECT_EQ(t.privateMode(1), 1) << "keypad transmit mode on again";
    t.press(Key::Enter);  // the list takes keys as before: the creditor opens
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.type("^");
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    EXPECT_EQ(notRestored(t), "");
}

// A stop the program could not see coming (SIGSTOP): whoever had the terminal
// meanwhile may have changed it, so SIGCONT sets the modes again and draws it all.
TEST_F(Outside, ContAfterAStopFromOutsideDrawsTheWholeScreenAgain) {
    Terminal t(drive.options());
    ASSERT_TRUE(openList(t));
    t.settle();
    const CellBlock before = t.captureScreen();
    t.signal(SIGSTOP);
    ASSERT_TRUE(t.waitFor([&] { return processState(t.pid()) == 'T'; }, "the program stopped"));
    const size_t sent = t.output().size();
    t.signal(SIGCONT);
    // The whole screen goes out again: far more than any change of it but the first frame.
    ASSERT_TRUE(t.waitFor([&] { return t.output().size() - sent > 2000; }, "the screen drawn again"));
    t.settle();
    EXPECT_EQ(cellDifferences(before, t.captureScreen()), "");
    EXPECT_NE(t.mouseMode(), 0);
    t.signal(SIGTERM);
    EXPECT_FALSE(t.waitExit().timedOut);
}

// A printer that takes nothing: a FIFO whose reader never reads, its buffer full.
class StalledPrinter {
public:
    explicit StalledPrinter(const std::filesystem::path& at) : path_(at) {
        ::mkfifo(at.c_str(), 0644);
        reader_ = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
        int filler = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (filler >= 0 && ::write(filler, block.data(), block.size()) > 0) {}
        if (filler >= 0) ::close(filler);
    }
    ~StalledPrinter() {
        if (reader_ >= 0) ::close(reader_);
    }
    bool ready() const { return reader_ >= 0; }

private:
    std::filesystem::path path_;
    int reader_ = -1;
};

TEST_F(Outside, EndSignalsAndAHangUpEndAPrintOutStalledOnItsPrinterAtOnce) {
    StalledPrinter printer(drive.path("lp"));
    ASSERT_TRUE(printer.ready());
    Options o = drive.options();
    o.setEnv("KREDITOR_PRINTER", drive.path("lp").string());
    for (int way : {SIGTERM, SIGHUP, 0}) {  // 0: the terminal window closed
        SCOPED_TRACE(way ? signalName(way) : "hang-up");
        Terminal t(o);
        ASSERT_TRUE(waitForSearchScreen(t));
        ASSERT_TRUE(openFirstCreditor(t));
        t.type("3");
        t.settle(300);  // the print-out is waiting for the printer now
        ASSERT_TRUE(t.running());
        const auto start = std::chrono::steady_clock::now();
        if (way)
            t.signal(way);
        else
            t.hangUp();
        ExitStatus s = t.waitExit(5000);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(s.timedOut) << "still waiting for the printer";
        // Far below the printer's 10 s deadline: the end did not wait for it.
        EXPECT_LT(took, std::chrono::seconds(3));
        if (way) {
            EXPECT_EQ(notRestored(t), "");
        }
    }
}

TEST_F(Outside, ARecordLockedElsewhereIsErrorSeventyAndTheSearchGoesOnAfterAKey) {
    LockElsewhere other(drive.path("fibu/0124.rel"), 0, kRecordSize);
    ASSERT_TRUE(other.locked());
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.type("M");
    t.press(Key::Enter);  // the list's scan reads record 1 under a read lock
    ASSERT_TRUE(t.waitForText(24, "Fehler: 70", 0, 15000));
    other.letGo();
    t.type("x");
    ASSERT_TRUE(t.waitFor([&] { return t.rowContains(8, "(1)"); }, "the creditor list after the retry"));
    t.signal(SIGTERM);
    EXPECT_FALSE(t.waitExit().timedOut);
}

TEST_F(Outside, SigtermEndsTheWaitForALockAndTheErrorTrapsWaitAtOnce) {
    for (bool atTheTrap : {false, true}) {
        SCOPED_TRACE(atTheTrap ? "the error message waiting for a key" : "waiting for the lock");
        LockElsewhere other(drive.path("fibu/0124.rel"), 0, kRecordSize);
        ASSERT_TRUE(other.locked());
        Terminal t(drive.options());
        ASSERT_TRUE(waitForSearchScreen(t));
        t.type("M");
        t.press(Key::Enter);
        if (atTheTrap)
            ASSERT_TRUE(t.waitForText(24, "Fehler: 70", 0, 15000));
        else
            t.settle(300);  // well within the few seconds the lock is waited for
        ASSERT_TRUE(t.running());
        const auto start = std::chrono::steady_clock::now();
        t.signal(SIGTERM);
        ExitStatus s = t.waitExit(5000);
        ASSERT_FALSE(s.timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(s.code, 128 + SIGTERM) << s.describe();
        EXPECT_EQ(notRestored(t), "");
    }
}

// The data directory bound read-only onto itself, for the test only.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::filesystem::path& dir) : dir_(dir) {
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::strerror(errno);
            return;
        }
        bound_ = true;
        if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            why_ = std::strerror(errno);
        else
            readOnly_ = true;
    }
    ~ReadOnlyMount() {
        if (bound_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool readOnly() const { return readOnly_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path dir_;
    bool bound_ = false, readOnly_ = false;
    std::string why_;
};

TEST_F(Outside, ADataFileOnAReadOnlyMountIsSearchedShownAndPrintedAndAStoreIsRefused) {
    const std::string before = drive.readFile("fibu/0124.rel");
    ReadOnlyMount mount(drive.path("fibu"));
    if (!mount.readOnly())
        SKIP_UNLESS_CI("cannot bind the data directory read-only here (" << mount.why() << "): needs root");
    Terminal t(drive.options());
    ASSERT_TRUE(waitForSearchScreen(t));
    ASSERT_TRUE(openFirstCreditor(t));
    t.type("3");
    ASSERT_TRUE(t.waitFor([&] { return drive.readFile("printer.out").find(cp437("MÜ")) != std::string::npos; },
                          "the address printed"));
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.type("1");
    for (int field = 0; field < 8; ++field) t.press(Key::Enter);
    t.type("3");
    ASSERT_TRUE(t.waitForText(24, "Fehler: 75"));
    t.type("x");  // tried again: still refused
    t.settle(150);
    EXPECT_TRUE(t.rowContains(24, "Fehler: 75"));
    t.signal(SIGTERM);
    EXPECT_FALSE(t.waitExit().timedOut);
    EXPECT_EQ(drive.readFile("fibu/0124.rel"), before);
    EXPECT_FALSE(drive.exists("fibu/KREDITOR.LOG"));
}

}  // namespace
}  // namespace e2e
