// Two workstations on one real network drive: a GlusterFS volume mounted twice, a
// program on each mount. A read under a lock sees the other mount's last store; a store
// merges with what the other stored meanwhile and reports a conflict instead of
// overwriting; a lock held on the other mount is error 70 until it is let go; parallel
// stores leave a journal that agrees with the file; a store that fails on a full volume
// takes nothing away that the other wrote; and a brick that goes away and comes back is
// reported, never a silent store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../ci.h"
#include "gluster.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kStored = "!! ADRESSE GESPEICHERT !!";
const std::string kConflict = "!! ADRESSE INZWISCHEN GEÄNDERT !!";
const std::string kSecondMenu = "(3) = SPEICHERN";

// The eight fields in the order Enter goes through them, from the name.
enum Field { Name, Street, Town, CustomerNumber, Phone, Account, BankCode, Bank };
constexpr int kFieldCount = 8;

Creditor creditorNamed(const std::string& key, const std::string& name) {
    Creditor c = sampleCreditor();
    c.key = key;
    c.name = name;
    return c;
}

class Workstations : public ::testing::Test {
protected:
    // brickBytes > 0: a brick that fill() can make full; pingTimeout > 0: clients that
    // give the server up after that many seconds.
    void start(long long brickBytes = 0, int pingTimeout = 0) {
        volume = std::make_unique<GlusterVolume>(brickBytes, pingTimeout);
        if (!volume->unavailable().empty()) SKIP_UNLESS_CI("no GlusterFS volume here: " << volume->unavailable());
        ASSERT_TRUE(volume->up()) << volume->failure();
        std::printf("GlusterFS volume set up in %.1f s\n", volume->setupSeconds());
    }
    void SetUp() override { setUp(); }
    void setUp(int pingTimeout = 0) {
        start(0, pingTimeout);
        if (IsSkipped() || HasFatalFailure()) return;
        writeCreditors(
            {sampleCreditor(), creditorNamed("K0002", "MEIER SANITÄR"), creditorNamed("K0003", "MOSER HOLZ")});
    }
    void TearDown() override {
        if (HasFailure() && volume && volume->up()) std::printf("%s\n", volume->logs().c_str());
    }

    // The drive as workstation w sees it: the root of its mount.
    fs::path drive(int w) const { return volume->mount(w); }
    Options at(int w) const {
        Options o;
        o.binary = KREDITOR_BINARY;
        o.setEnv("KREDITOR_DRIVE", drive(w).string());
        o.cwd = drive(w).string();
        return o;
    }
    void writeCreditors(const std::vector<Creditor>& records) {
        std::string bytes;
        for (const Creditor& c : records) bytes += creditorRecord(c);
        fs::create_directories(drive(0) / "fibu");
        std::ofstream(drive(0) / "fibu/0124.rel", std::ios::binary | std::ios::trunc) << bytes;
    }
    // A file of the drive as workstation w reads it.
    std::string read(int w, const std::string& relative) const {
        std::ifstream in(drive(w) / relative, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Record n (from 1) of the creditor file, as workstation w reads it.
    std::string record(int w, int n) const {
        const std::string all = read(w, "fibu/0124.rel");
        const size_t at = static_cast<size_t>(n - 1) * kRecordSize;
        return at >= all.size() ? std::string() : all.substr(at, kRecordSize);
    }
    std::vector<std::string> journal(int w) const {
        std::vector<std::string> lines;
        std::istringstream in(read(w, "fibu/KREDITOR.LOG"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // --check-journal on workstation w finds the chain whole.
    void expectJournalAgrees(int w) const {
        Options o = at(w);
        o.args = {"--check-journal"};
        const RunResult check = runWithoutTerminal(o);
        EXPECT_TRUE(check.status.exited && check.status.code == 0)
            << "--check-journal: " << check.status.describe() << "\n"
            << check.out << check.err;
    }

    std::unique_ptr<GlusterVolume> volume;
};

// A field of a record as the program stores it: the text in code page 437, blank-filled.
std::string stored(const std::string& utf8, size_t width) {
    std::string s = cp437(utf8);
    s.resize(width, ' ');
    return s;
}
constexpr size_t kStreetAt = 61, kStreetWidth = 28, kBankCodeAt = 129, kBankCodeWidth = 8, kNameAt = 5, kNameWidth = 40,
                 kPhoneAt = 45, kPhoneWidth = 16, kTownAt = 89, kTownWidth = 28;

// Shows record n on the search screen: "(n)" matches no name, and its characters 2 to
// 5 give the record number.
bool showRecord(Terminal& t, int n) {
    t.type("(" + std::to_string(n) + ")");
    t.press(Key::Enter);
    return t.waitForText(24, kFirstMenu, 14);
}

// From the first menu: one field changed to text (the others passed with Enter), up
// to the second menu.
bool changeField(Terminal& t, Field field, const std::string& text) {
    t.type("1");
    if (!t.waitFor([&] { return t.cursorVisible() && t.cursorRow() == 6 && t.cursorCol() == 16; }, "the name field"))
        return false;
    for (int f = 0; f < field; ++f) t.press(Key::Enter);
    t.press(Key::F3, Ctrl);  // clears the field
    t.type(text);
    for (int f = field; f < kFieldCount; ++f) t.press(Key::Enter);
    return t.waitForText(24, kSecondMenu);
}

// Store, the stored message, and a key back to the search field.
bool storeAndReturn(Terminal& t) {
    t.type("3");
    if (!t.waitForText(24, kStored)) return false;
    t.type(" ");
    return t.waitFor([&] { return !t.rowContains(24, "GESPEICHERT") && t.cursorRow() == 6; }, "the search field again");
}

void end(Terminal& t) {
    t.signal(SIGTERM);
    EXPECT_FALSE(t.waitExit().timedOut);
}

// What the program's locks rely on: a read under a read lock on one mount sees what
// the other mount wrote and flushed under its write lock just before, every time.
TEST_F(Workstations, AReadUnderALockOnOneMountSeesTheOtherMountsLastStore) {
    constexpr int kRounds = 150;
    // The file on workstation w, opened anew with a lock on its first record.
    auto openLocked = [&](int w, int flags, short type) {
        const int fd = ::open((drive(w) / "fibu/0124.rel").c_str(), flags | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = type;
        fl.l_len = kRecordSize;
        return fd >= 0 && ::fcntl(fd, F_OFD_SETLKW, &fl) == 0 ? fd : -1;
    };
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string bytes = std::to_string(round) + std::string(kRecordSize, 'x');
        bytes.resize(kRecordSize);
        const int writer = openLocked(0, O_RDWR, F_WRLCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::pwrite(writer, bytes.data(), bytes.size(), 0), kRecordSize);
        ASSERT_EQ(::fdatasync(writer), 0);
        ::close(writer);
        const int reader = openLocked(1, O_RDONLY, F_RDLCK);
        ASSERT_GE(reader, 0);
        std::string got(kRecordSize, '\0');
        ASSERT_EQ(::pread(reader, got.data(), got.size(), 0), kRecordSize);
        ::close(reader);
        if (got != bytes) ++stale;
    }
    EXPECT_EQ(stale, 0) << "of " << kRounds << " reads";
}

TEST_F(Workstations, TwoStoresOfOneCreditorOnTwoMountsBothEndUpInTheFile) {
    Terminal a(at(0)), b(at(1));
    ASSERT_TRUE(waitForSearchScreen(a) && waitForSearchScreen(b));
    ASSERT_TRUE(showRecord(a, 1) && showRecord(b, 1));
    ASSERT_TRUE(changeField(b, Street, "BAHNHOFSTRASSE 3"));
    ASSERT_TRUE(storeAndReturn(b));
    // A still shows the old street; it changes the bank code only.
    ASSERT_TRUE(changeField(a, BankCode, "60010070"));
    ASSERT_TRUE(storeAndReturn(a));
    for (int w : {0, 1}) {
        SCOPED_TRACE("as workstation " + std::to_string(w) + " reads it");
        const std::string r = record(w, 1);
        ASSERT_EQ(r.size(), size_t(kRecordSize));
        EXPECT_EQ(r.substr(kStreetAt, kStreetWidth), stored("BAHNHOFSTRASSE 3", kStreetWidth));
        EXPECT_EQ(r.substr(kBankCodeAt, kBankCodeWidth), stored("60010070", kBankCodeWidth));
        EXPECT_EQ(r.substr(kNameAt, kNameWidth), stored("MÜLLER BÜROBEDARF GMBH", kNameWidth));
    }
    // Each line tells its own store's change only: A's names no street.
    const std::vector<std::string> lines = journal(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("BAHNHOFSTRASSE 3"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("60010070"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("BAHNHOFSTRASSE"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("KÖNIGSTRASSE"), std::string::npos) << lines[1];
    end(a);
    end(b);
}

TEST_F(Workstations, AFieldChangedOnBothMountsIsAConflictAndTheCreditorIsShownAfresh) {
    Terminal a(at(0)), b(at(1));
    ASSERT_TRUE(waitForSearchScreen(a) && waitForSearchScreen(b));
    ASSERT_TRUE(showRecord(a, 2) && showRecord(b, 2));
    ASSERT_TRUE(changeField(b, Street, "BAHNHOFSTRASSE 3"));
    ASSERT_TRUE(storeAndReturn(b));
    const std::string afterB = read(0, "fibu/0124.rel");
    const std::string journalAfterB = read(0, "fibu/KREDITOR.LOG");

    ASSERT_TRUE(changeField(a, Street, "SCHILLERSTRASSE 9"));
    const int bells = a.bells();
    a.type("3");
    ASSERT_TRUE(a.waitForText(24, kConflict));
    EXPECT_GT(a.bells(), bells);
    // Nothing stored, no line written.
    EXPECT_EQ(read(1, "fibu/0124.rel"), afterB);
    EXPECT_EQ(read(1, "fibu/KREDITOR.LOG"), journalAfterB);
    // After a key: the creditor as the file holds it now, with the first menu.
    a.type(" ");
    ASSERT_TRUE(a.waitForText(24, kFirstMenu, 14));
    EXPECT_TRUE(a.rowContains(8, "BAHNHOFSTRASSE 3", 16)) << a.screenDump();
    end(a);
    end(b);
}

// A field that A only passed through is no change of A's, however the store
// normalises it (trimmed, upper-cased, ß as SS, the bank code filled with zeros): B's
// change of it stays, whichever of the two stores first.
TEST_F(Workstations, AFieldOnlyPassedThroughTakesTheOtherMountsChangeInEitherOrder) {
    Creditor held = sampleCreditor();
    held.name = "  MEIER & SÖHNE";
    held.street = "Hauptstraße 1";
    held.town = "80331 münchen";
    held.bankCode = "7005";
    Creditor noBankCode = held;
    noBankCode.key = "K0002";
    noBankCode.bankCode = "";
    struct Case {
        const char* what;
        int n;
        Field field;
        std::string theirs;
        size_t at, width;
    } cases[] = {
        {"a short bank code", 1, BankCode, "60010070", kBankCodeAt, kBankCodeWidth},
        {"an empty bank code", 2, BankCode, "60010070", kBankCodeAt, kBankCodeWidth},
        {"a leading blank", 1, Name, "MEIER GMBH", kNameAt, kNameWidth},
        {"an sz", 1, Street, "BAHNHOFSTRASSE 2", kStreetAt, kStreetWidth},
        {"lower case", 1, Town, "80333 MÜNCHEN", kTownAt, kTownWidth},
    };
    Terminal a(at(0)), b(at(1));
    ASSERT_TRUE(waitForSearchScreen(a) && waitForSearchScreen(b));
    for (const Case& k : cases) {
        for (const bool passerFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (passerFirst ? ", A's store first" : ", B's store first"));
            writeCreditors({held, noBankCode});
            fs::remove(drive(0) / "fibu/KREDITOR.LOG");
            ASSERT_TRUE(showRecord(a, k.n) && showRecord(b, k.n));
            ASSERT_TRUE(changeField(a, Phone, "0711/1"));
            ASSERT_TRUE(changeField(b, k.field, k.theirs));
            Terminal& first = passerFirst ? a : b;
            Terminal& second = passerFirst ? b : a;
            ASSERT_TRUE(storeAndReturn(first));
            ASSERT_TRUE(storeAndReturn(second)) << "refused as a conflict\n" << second.screenDump();
            for (int w : {0, 1}) {
                const std::string r = record(w, k.n);
                ASSERT_EQ(r.size(), size_t(kRecordSize));
                EXPECT_EQ(r.substr(k.at, k.width), stored(k.theirs, k.width)) << "as workstation " << w << " reads it";
                EXPECT_EQ(r.substr(kPhoneAt, kPhoneWidth), stored("0711/1", kPhoneWidth));
            }
            expectJournalAgrees(0);
        }
    }
    end(a);
    end(b);
}

TEST_F(Workstations, ALockHeldOnTheOtherMountIsErrorSeventyAndTheStoreGoesThroughAfterItsRelease) {
    Terminal a(at(0));
    ASSERT_TRUE(waitForSearchScreen(a));
    ASSERT_TRUE(showRecord(a, 1));
    ASSERT_TRUE(changeField(a, Phone, "0711/999999"));
    LockElsewhere other(drive(1) / "fibu/0124.rel", 0, kRecordSize);
    ASSERT_TRUE(other.locked());
    const auto pressed = Clock::now();
    a.type("3");
    ASSERT_TRUE(a.waitForText(24, "Fehler: 70", 0, 15000));
    const double waited = std::chrono::duration<double>(Clock::now() - pressed).count();
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 6.0);
    EXPECT_EQ(record(1, 1).substr(kPhoneAt, kPhoneWidth), stored("0711/2345678", kPhoneWidth));
    other.letGo();
    a.type(" ");
    ASSERT_TRUE(a.waitForText(24, kStored));
    EXPECT_EQ(record(1, 1).substr(kPhoneAt, kPhoneWidth), stored("0711/999999", kPhoneWidth));
    end(a);
}

TEST_F(Workstations, StoresOnBothMountsAtOnceLeaveAJournalThatAgreesWithTheFile) {
    Terminal a(at(0)), b(at(1));
    ASSERT_TRUE(waitForSearchScreen(a) && waitForSearchScreen(b));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        ASSERT_TRUE(showRecord(a, n) && showRecord(b, n));
        ASSERT_TRUE(changeField(a, Phone, "0711/10" + std::to_string(n)));
        ASSERT_TRUE(changeField(b, Town, "7000" + std::to_string(n) + " STUTTGART"));
        // Both stores at the same moment.
        a.type("3");
        b.type("3");
        ASSERT_TRUE(a.waitForText(24, kStored) && b.waitForText(24, kStored));
        a.type(" ");
        b.type(" ");
        ASSERT_TRUE(
            a.waitFor([&] { return a.cursorRow() == 6 && !a.rowContains(24, "GESPEICHERT"); }, "A's search field"));
        ASSERT_TRUE(
            b.waitFor([&] { return b.cursorRow() == 6 && !b.rowContains(24, "GESPEICHERT"); }, "B's search field"));
        const std::string r = record(0, n);
        EXPECT_EQ(r.substr(kPhoneAt, kPhoneWidth), stored("0711/10" + std::to_string(n), kPhoneWidth));
        EXPECT_EQ(r.substr(kTownAt, kTownWidth), stored("7000" + std::to_string(n) + " STUTTGART", kTownWidth));
    }
    EXPECT_EQ(journal(0).size(), 6u);
    expectJournalAgrees(0);
    expectJournalAgrees(1);
    end(a);
    end(b);
}

// A volume whose brick is a small tmpfs that the test can fill.
class SmallVolume : public Workstations {
protected:
    void SetUp() override { start(16 << 20); }
};

// A store that fails for want of room on the volume: B's new creditors and their
// lines stay, A's store goes through once there is room again.
TEST_F(SmallVolume, AStoreFailingOnAFullVolumeLeavesWhatTheOtherWroteInPlace) {
    writeCreditors({sampleCreditor(), creditorNamed("K0002", "MEIER SANITÄR")});
    Terminal a(at(0)), b(at(1));
    ASSERT_TRUE(waitForSearchScreen(a) && waitForSearchScreen(b));
    // A shows record 20, past the end of the file, and fills in a new creditor.
    ASSERT_TRUE(showRecord(a, 20));
    ASSERT_TRUE(changeField(a, Name, "NEU VON A"));
    // Meanwhile B stores five new creditors, records 3 to 7.
    for (int n = 3; n <= 7; ++n) {
        ASSERT_TRUE(showRecord(b, n));
        ASSERT_TRUE(changeField(b, Name, "NEU VON B " + std::to_string(n)));
        ASSERT_TRUE(storeAndReturn(b));
    }
    const std::string fileOfB = read(1, "fibu/0124.rel");
    const std::vector<std::string> linesOfB = journal(1);
    ASSERT_EQ(fileOfB.size(), size_t(7 * kRecordSize));
    ASSERT_EQ(linesOfB.size(), 5u);

    ASSERT_TRUE(volume->fill());
    a.type("3");
    ASSERT_TRUE(a.waitForText(24, "Fehler: 61"));
    EXPECT_EQ(read(1, "fibu/0124.rel"), fileOfB);
    const std::vector<std::string> after = journal(1);
    ASSERT_GE(after.size(), linesOfB.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5), linesOfB);

    volume->unfill();
    a.type(" ");
    ASSERT_TRUE(a.waitForText(24, kStored));
    const std::string now = read(1, "fibu/0124.rel");
    ASSERT_EQ(now.size(), size_t(20 * kRecordSize));
    EXPECT_EQ(now.substr(0, fileOfB.size()), fileOfB);
    EXPECT_EQ(record(1, 20).substr(kNameAt, kNameWidth), stored("NEU VON A", kNameWidth));
    expectJournalAgrees(1);
    end(a);
    end(b);
}

// Whether a write lock is held on length bytes from start of file, as the server
// answers a workstation that asks through its own mount.
bool writeLocked(const fs::path& file, long long start, long long length) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    const bool held = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    if (fd >= 0) ::close(fd);
    return held;
}

// Whether the program sleeps in a system call between two tries of a lock.
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    in >> call;
    for (long sleep : {long(SYS_ppoll), long(SYS_clock_nanosleep)
#ifdef SYS_poll
                                            ,
                       long(SYS_poll)
#endif
#ifdef SYS_nanosleep
                           ,
                       long(SYS_nanosleep)
#endif
         })
        if (call == sleep) return true;
    return false;
}

// A's store holds the journal's lock and waits for its record, which the other mount
// holds locked. Meanwhile the brick goes away and comes back (A stopped, so that it
// does not meet the brick while it is away), and the journal's lock is gone with it:
// the store must say so instead of writing unlocked, the journal must agree with the
// file, and the store goes through after a key. A's wait of 3 s runs on while it is
// stopped: where the restart outlasted it, the wait may end with 70, rightly, and the
// round is tried again.
TEST_F(Workstations, ALockLostInABrickRestartIsReportedAndTheStoreGoesThroughAfterAKey) {
    const fs::path journalOfB = drive(1) / "fibu/KREDITOR.LOG";
    Terminal a(at(0));
    ASSERT_TRUE(waitForSearchScreen(a));
    bool lostLockSeen = false;
    for (int round = 0; round < 4 && !lostLockSeen; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string phone = "0711/42424" + std::to_string(round);
        ASSERT_TRUE(showRecord(a, 1));
        ASSERT_TRUE(changeField(a, Phone, phone));
        auto other = std::make_unique<LockElsewhere>(drive(1) / "fibu/0124.rel", 0, kRecordSize);
        ASSERT_TRUE(other->locked());
        a.type("3");
        // In its wait: it holds the journal's lock and sleeps between tries.
        ASSERT_TRUE(a.waitFor([&] { return writeLocked(journalOfB, 0, 0) && sleeping(a.pid()); },
                              "A waiting for the record's lock"));
        const auto waiting = Clock::now();
        a.signal(SIGSTOP);
        const bool restarted = volume->stopBrick() && volume->startBrick();
        other.reset();
        const double window = std::chrono::duration<double>(Clock::now() - waiting).count();
        a.signal(SIGCONT);
        ASSERT_TRUE(restarted) << volume->failure();
        ASSERT_TRUE(
            a.waitFor([&] { return a.rowContains(24, "Fehler: ") || a.rowContains(24, kStored); }, "the store's end"));
        std::printf("brick restarted within %.1f s of A's lock wait\n", window);
        EXPECT_FALSE(a.rowContains(24, kStored)) << "stored with the journal's lock lost in the restart";
        // 70 only where the wait ran out while the brick was away; then once more.
        if (a.rowContains(24, "Fehler: 70")) {
            EXPECT_GE(window, 2.5) << a.screenDump();
        } else {
            lostLockSeen = a.rowContains(24, "Fehler: 57");
            EXPECT_TRUE(lostLockSeen) << a.screenDump();
        }
        expectJournalAgrees(1);

        a.type(" ");
        ASSERT_TRUE(a.waitForText(24, kStored));
        EXPECT_EQ(record(1, 1).substr(kPhoneAt, kPhoneWidth), stored(phone, kPhoneWidth));
        expectJournalAgrees(1);
        a.type(" ");
        ASSERT_TRUE(a.waitFor([&] { return !a.rowContains(24, "GESPEICHERT") && a.cursorRow() == 6; },
                              "the search field again"));
    }
    EXPECT_TRUE(lostLockSeen) << "no brick restart in 4 rounds fitted into A's lock wait";
    end(a);
}

// strace on a program, each of its preads held back for a while before it runs: the
// moment between a store's locks and its read of the record, made long.
class DelayedReads {
public:
    DelayedReads(pid_t pid, int ms) {
        tracer_ = ::fork();
        if (tracer_ == 0) {
            const std::string p = std::to_string(pid), inject = "pread64:delay_enter=" + std::to_string(ms) + "ms";
            ::execlp("strace", "strace", "-qq", "-p", p.c_str(), "-e", "trace=pread64", "-e",
                     ("inject=" + inject).c_str(), "-o", "/dev/null", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!(attached_ = tracerOf(pid) != 0) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~DelayedReads() { stop(); }
    DelayedReads(const DelayedReads&) = delete;
    DelayedReads& operator=(const DelayedReads&) = delete;
    bool attached() const { return attached_; }
    void stop() {
        if (tracer_ <= 0) return;
        ::kill(tracer_, SIGINT);
        ::waitpid(tracer_, nullptr, 0);
        tracer_ = -1;
    }

private:
    static int tracerOf(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string l; std::getline(status, l);)
            if (l.rfind("TracerPid:", 0) == 0) return std::atoi(l.c_str() + 10);
        return 0;
    }
    pid_t tracer_ = -1;
    bool attached_ = false;
};

// Clients that give the server up after two seconds without an answer.
class ShortPing : public Workstations {
protected:
    static constexpr int kPingTimeout = 2;
    void SetUp() override { setUp(kPingTimeout); }
};

// B's cable is pulled while its store holds its locks and waits (its read of the record
// held back), for longer than its client waits for the server: the client gives the
// server up, and when the link is back the descriptors that held locks are dead. The
// store is reported; one key then stores it, on the creditor file and the journal
// opened afresh, and the journal's chain is whole.
TEST_F(ShortPing, AStoreCutByALongNetworkOutageGoesThroughAfterOneKey) {
    const fs::path fileOfA = drive(0) / "fibu/0124.rel";
    Terminal b(at(1));
    ASSERT_TRUE(waitForSearchScreen(b));
    ASSERT_TRUE(showRecord(b, 1));
    ASSERT_TRUE(changeField(b, Phone, "0711/505050"));
    {
        DelayedReads slow(b.pid(), 12000);
        ASSERT_TRUE(slow.attached()) << "strace could not follow the program";
        b.type("3");
        ASSERT_TRUE(b.waitFor([&] { return writeLocked(fileOfA, 0, kRecordSize); }, "B's lock on the record", 15000));
        const auto locked = Clock::now();
        ASSERT_TRUE(volume->linkDown(1)) << volume->failure();
        // Something asked of the server through B's mount meanwhile, so that the client
        // finds it gone after its ping timeout, as B's next call would.
        auto asked = std::make_shared<std::atomic<bool>>(false);
        std::thread([m = drive(1), asked] {
            struct statfs sf;
            (void)::statfs(m.c_str(), &sf);
            *asked = true;
        }).detach();
        ASSERT_TRUE(b.waitFor([&] { return asked->load(); }, "B's client giving the server up", 60000));
        ASSERT_TRUE(volume->linkUp(1)) << volume->failure();
        const double back = std::chrono::duration<double>(Clock::now() - locked).count();
        std::printf("link of B down and back within %.1f s of its lock\n", back);
        ASSERT_LT(back, 11.0) << "the link came back after B's held-back read had run";
        ASSERT_TRUE(b.waitFor([&] { return b.rowContains(24, "Fehler: ") || b.rowContains(24, kStored); },
                              "the store's end", 60000));
        EXPECT_TRUE(b.rowContains(24, "Fehler: 57")) << b.screenDump();
        slow.stop();
    }
    EXPECT_EQ(record(0, 1).substr(kPhoneAt, kPhoneWidth), stored("0711/2345678", kPhoneWidth));
    expectJournalAgrees(0);
    b.type(" ");
    ASSERT_TRUE(b.waitForText(24, kStored, 0, 60000)) << "one key after the link came back";
    EXPECT_EQ(record(0, 1).substr(kPhoneAt, kPhoneWidth), stored("0711/505050", kPhoneWidth));
    expectJournalAgrees(0);
    expectJournalAgrees(1);
    end(b);
}

// The brick away while A stores: reported, and stored once it is back and a key is pressed.
TEST_F(Workstations, AStoreWhileTheBrickIsAwayIsReportedAndGoesThroughOnceItIsBack) {
    Terminal a(at(0));
    ASSERT_TRUE(waitForSearchScreen(a));
    ASSERT_TRUE(showRecord(a, 1));
    ASSERT_TRUE(changeField(a, Phone, "0711/434343"));
    ASSERT_TRUE(volume->stopBrick()) << volume->failure();
    a.type("3");
    ASSERT_TRUE(
        a.waitFor([&] { return a.rowContains(24, "Fehler: ") || a.rowContains(24, kStored); }, "the store's end"));
    EXPECT_TRUE(a.rowContains(24, "Fehler: 57")) << a.screenDump();
    ASSERT_TRUE(volume->startBrick()) << volume->failure();
    a.type(" ");
    ASSERT_TRUE(a.waitForText(24, kStored));
    EXPECT_EQ(record(1, 1).substr(kPhoneAt, kPhoneWidth), stored("0711/434343", kPhoneWidth));
    expectJournalAgrees(1);
    end(a);
}

}  // namespace
}  // namespace e2e
