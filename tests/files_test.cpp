#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ci.h"
#include "console/headless.h"
#include "platform/deviceport.h"
#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/filecalls.h"
#include "platform/linefile.h"
#include "platform/locks.h"
#include "platform/recordfile.h"
#include "printing/pdffiles.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

using kr::test::readFile;

using kr::test::writeFile;

// A 258-byte record filled with the byte c.
std::string record(char c) { return std::string(258, c); }

// Stores the buffer as record n in the steps a creditor store takes: made writable,
// locked for the store, the old record read, one write.
void store(kr::RecordFile& f, long n) {
    kr::retrying([&] {
        if (int err = kr::makeWritable(f)) return err;
        kr::RecordLock lock;
        long long size = 0;
        if (int err = kr::lockForStore(lock, f, n, size)) return err;
        std::string old;
        if (int err = kr::readRecordBytes(f, n, old)) return err;
        return kr::writeRecordBytes(f, n, f.buffer, old, size);
    });
}

// The test's error trap: it notes the number and lets the test cure the fault.
// Without a cure it throws, so that a fault that would be retried for ever ends the test.
struct Trapped {
    int number;
};
std::vector<int> trapped;
std::function<void(int)> cure;
void testTrap(int n) {
    trapped.push_back(n);
    if (!cure) throw Trapped{n};
    cure(n);
}

class Files : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        trapped.clear();
        cure = nullptr;
        kr::installErrorTrap(testTrap);
    }
    void TearDown() override {
        RunTest::TearDown();
        kr::installErrorTrap(nullptr);
        cure = nullptr;
    }
    const fs::path& root = drive.root();
};

TEST_F(Files, OpenCreatesMissingFileEmpty) {
    fs::create_directory(root / "fibu");
    kr::RecordFile f;
    kr::openRecordFile(f, "\\fibu\\0124.rel", 258);
    ASSERT_GE(f.fd, 0);
    EXPECT_TRUE(fs::exists(root / "fibu" / "0124.rel"));
    EXPECT_EQ(fs::file_size(root / "fibu" / "0124.rel"), 0u);
    EXPECT_TRUE(fcntl(f.fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(f.buffer, std::string(258, '\0'));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(Files, ReadPastEndGivesZeroBytes) {
    writeFile(root / "data", record('a') + std::string(42, 'b'));
    kr::RecordFile f;
    kr::openRecordFile(f, "\\data", 258);
    kr::readRecord(f, 1);
    EXPECT_EQ(f.buffer, record('a'));
    f.buffer.assign(258, 'q');
    kr::readRecord(f, 2);
    EXPECT_EQ(f.buffer, std::string(42, 'b') + std::string(216, '\0'));
    kr::readRecord(f, 400);
    EXPECT_EQ(f.buffer, std::string(258, '\0'));
    EXPECT_TRUE(trapped.empty());
    EXPECT_EQ(fs::file_size(root / "data"), 300u);  // reading never grows the file
}

TEST_F(Files, WriteKeepsOtherRecordsAndGrowsFile) {
    const std::string before = record('1') + record('2') + record('3');
    writeFile(root / "data", before);
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    f.buffer = record('X');
    store(f, 2);
    EXPECT_EQ(readFile(root / "data"), record('1') + record('X') + record('3'));
    f.buffer = record('5');
    store(f, 5);
    EXPECT_EQ(readFile(root / "data"), record('1') + record('X') + record('3') + std::string(258, '\0') + record('5'));
    kr::readRecord(f, 2);
    EXPECT_EQ(f.buffer, record('X'));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(Files, RecordNumberBelowOneGoesToTrap) {
    writeFile(root / "data", record('1'));
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    f.buffer = record('Z');
    EXPECT_THROW(store(f, 0), Trapped);
    EXPECT_THROW(kr::readRecord(f, -1), Trapped);
    EXPECT_THROW(kr::readRecord(f, 1L << 40), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{63, 63, 63}));
    EXPECT_EQ(readFile(root / "data"), record('1'));
}

TEST_F(Files, NamesMatchRegardlessOfCase) {
    fs::create_directory(root / "FIBU");
    writeFile(root / "FIBU" / "0124.REL", record('m'));
    EXPECT_EQ(kr::hostPath("\\fibu\\0124.rel"), (root / "FIBU" / "0124.REL").string());
    EXPECT_EQ(kr::hostPath("\\fibu\\Neu.Dat"), (root / "FIBU" / "Neu.Dat").string());
    EXPECT_EQ(kr::hostPath("/fibu/../Glb/x"), (root / "Glb" / "x").string());
    kr::RecordFile f;
    kr::openRecordFile(f, "\\fibu\\0124.rel", 258);
    kr::readRecord(f, 1);
    EXPECT_EQ(f.buffer, record('m'));
    EXPECT_FALSE(fs::exists(root / "fibu"));
}

TEST_F(Files, ExactNameIsPreferred) {
    fs::create_directory(root / "fibu");
    fs::create_directory(root / "FIBU");
    EXPECT_EQ(kr::hostPath("\\FIBU\\a"), (root / "FIBU" / "a").string());
    EXPECT_EQ(kr::hostPath("\\fibu\\a"), (root / "fibu" / "a").string());
}

TEST_F(Files, PathsDoNotClimbOutOfTheDrive) {
    EXPECT_EQ(kr::hostPath("\\..\\etc\\passwd"), "");
    EXPECT_EQ(kr::hostPath("..\\x"), "");
    kr::RecordFile f;
    EXPECT_THROW(kr::openRecordFile(f, "\\fibu\\..\\..\\escape", 258), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{76}));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
    EXPECT_THROW(kr::changeDirectory(".."), Trapped);
    EXPECT_EQ(kr::hostPath(""), root.string());
}

TEST_F(Files, MissingDirectoryIsPathNotFoundUntilCured) {
    cure = [&](int) { fs::create_directory(root / "fibu"); };
    kr::RecordFile f;
    kr::openRecordFile(f, "\\fibu\\0124.rel", 258);
    EXPECT_EQ(trapped, (std::vector<int>{76}));
    EXPECT_GE(f.fd, 0);
    EXPECT_TRUE(fs::exists(root / "fibu" / "0124.rel"));
}

TEST_F(Files, PathThroughAFileIsPathNotFound) {
    writeFile(root / "fibu", "not a directory");
    kr::RecordFile f;
    EXPECT_THROW(kr::openRecordFile(f, "\\fibu\\0124.rel", 258), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{76}));
}

TEST_F(Files, ReadOnlyFileOpensForReadingAndAWriteIsAccessDenied) {
    writeFile(root / "data", record('r'));
    fs::permissions(root / "data", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Root may write any file: the child gives it up first. It reports what it saw as
    // its exit status: 1 opened for writing, 2 read wrong, else the write's error number.
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        kr::installErrorTrap([](int n) { _exit(n); });
        kr::RecordFile f;
        kr::openRecordFile(f, "\\data", 258);
        if (!f.readOnly) _exit(1);
        kr::readRecord(f, 1);
        if (f.buffer != record('r')) _exit(2);
        store(f, 1);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), 75);
    EXPECT_EQ(readFile(root / "data"), record('r'));
}

// A store under a file-size limit, in a child that ignores SIGXFSZ as the program
// does: the record crosses the limit, starts on it, or ends on it. The file is left
// exactly as it was, or, where the record fits, holds it whole.
TEST_F(Files, StoreOverTheFileSizeLimitLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        long records, n, limit;  // records in the file, the record stored, the limit in bytes
        int error;               // what the trap sees; 0: none
    } cases[] = {
        {"crosses the limit", 35, 36, 36 * 258 - 100, 61},
        {"starts on the limit", 35, 36, 35L * 258, 61},
        {"crosses it after a gap", 3, 36, 36 * 258 - 100, 61},
        {"ends on the limit", 35, 36, 36L * 258, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string before;
        for (long i = 0; i < k.records; ++i) before += record(static_cast<char>('A' + i % 26));
        writeFile(root / "data", before);
        pid_t child = fork();
        if (child == 0) {
            kr::ignoreFileSizeSignal();
            struct rlimit limit {
                static_cast<rlim_t>(k.limit), static_cast<rlim_t>(k.limit)
            };
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
            kr::installErrorTrap([](int n) { _exit(n); });
            kr::RecordFile f;
            kr::openRecordFile(f, "\\data", 258);
            f.buffer = record('#');
            store(f, k.n);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), k.error);
        const std::string after = readFile(root / "data");
        if (k.error != 0) {
            EXPECT_EQ(after.size(), before.size());
            EXPECT_TRUE(after == before) << "the file changed";
        } else {
            EXPECT_EQ(after, before + record('#'));
        }
    }
}

// A small filesystem of its own, mounted for the test and gone again after it.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const fs::path& at, const char* options) : at_(at) {
        fs::create_directory(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFilesystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

TEST_F(Files, StoreOnAFullDiskLeavesTheFileAsItWasUntilThereIsRoom) {
    SmallFilesystem small(root / "small", "size=16k");
    if (!small.mounted()) SKIP_UNLESS_CI("cannot mount a 16 KB tmpfs here (" << small.why() << "): needs root");
    // 15 records fill 3870 bytes of the first 4 KB page; record 16 reaches into a page
    // that the full disk no longer has, so the write would take only its first bytes.
    std::string before;
    for (int i = 0; i < 15; ++i) before += record(static_cast<char>('a' + i));
    writeFile(root / "small" / "data", before);
    {
        std::ofstream filler(root / "small" / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {}
    }
    std::string seen;
    cure = [&](int) {
        seen = readFile(root / "small" / "data");
        fs::remove(root / "small" / "filler");
    };
    kr::RecordFile f;
    kr::openRecordFile(f, "\\small\\data", 258);
    f.buffer = record('#');
    store(f, 16);
    EXPECT_EQ(trapped, (std::vector<int>{61}));
    EXPECT_EQ(seen.size(), before.size()) << "the file's length changed";
    EXPECT_TRUE(seen == before) << "the file changed";
    EXPECT_EQ(readFile(root / "small" / "data"), before + record('#')) << "the retry stores the record whole";
}

// Another workstation: a child process that takes a classic lock on bytes of the
// file and holds it until told to let go.
class LockHolder {
public:
    LockHolder(const fs::path& file, short type, off_t start, off_t length) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(go[1]);
            ::close(ready[0]);
            int fd = ::open(file.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            fl.l_start = start;
            fl.l_len = length;
            char b = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &b, 1);
            (void)!::read(go[0], &b, 1);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char b = 'n';
        locked_ = ::read(ready[0], &b, 1) == 1 && b == 'y';
        ::close(ready[0]);
        go_ = go[1];
    }
    ~LockHolder() { letGo(); }
    bool locked() const { return locked_; }
    void letGo() {
        if (pid_ <= 0) return;
        ::close(go_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool locked_ = false;
};

// The cases of a lock held elsewhere, one test each, since each waits out the lock.
struct LockCase {
    const char* name;
    short held;       // what the other workstation holds
    long heldRecord;  // on this record
    bool storing;     // the program stores (else reads)
    long n;           // this record
};
const std::string lockedBefore = record('1') + record('2') + record('3');

// Named in the test list by its name, not by its bytes (which hold a pointer).
void PrintTo(const LockCase& k, std::ostream* out) { *out << k.name; }

class Locked : public Files, public ::testing::WithParamInterface<LockCase> {};

TEST_P(Locked, ALockHeldElsewhereIsErrorSeventyAndRetried) {
    const LockCase& k = GetParam();
    writeFile(root / "data", lockedBefore);
    LockHolder other(root / "data", k.held, (k.heldRecord - 1) * 258, 258);
    ASSERT_TRUE(other.locked());
    std::string seen;
    cure = [&](int) {
        seen = readFile(root / "data");
        other.letGo();
    };
    kr::RecordFile f;
    kr::openRecordFile(f, "\\data", 258);
    const auto start = std::chrono::steady_clock::now();
    if (k.storing) {
        f.buffer = record('#');
        store(f, k.n);
    } else {
        kr::readRecord(f, k.n);
        EXPECT_EQ(f.buffer, record(static_cast<char>('0' + k.n)));
    }
    EXPECT_EQ(trapped, (std::vector<int>{70}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kr::lockWaitMs));
    EXPECT_EQ(seen, lockedBefore) << "nothing is written while the lock is held elsewhere";
    std::string after = lockedBefore;
    if (k.storing) {
        after.resize(std::max<size_t>(after.size(), static_cast<size_t>(k.n) * 258), '\0');
        after.replace((k.n - 1) * 258, 258, record('#'));
    }
    EXPECT_EQ(readFile(root / "data"), after);
}

INSTANTIATE_TEST_SUITE_P(, Locked,
                         ::testing::Values(LockCase{"StoreWaitsForAReader", F_RDLCK, 2, true, 2},
                                           LockCase{"ReadWaitsForAStore", F_WRLCK, 2, false, 2},
                                           // A store past the end may have to cut the file
                                           // back: nobody may write in between.
                                           LockCase{"StorePastTheEndWaitsForAStoreInTheGap", F_WRLCK, 5, true, 7}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Files, LocksOnOtherRecordsAndOtherReadersDoNotHoldBack) {
    writeFile(root / "data", record('1') + record('2') + record('3'));
    LockHolder reader(root / "data", F_RDLCK, 258, 258), writer(root / "data", F_WRLCK, 0, 258);
    ASSERT_TRUE(reader.locked());
    ASSERT_TRUE(writer.locked());
    kr::RecordFile f;
    kr::openRecordFile(f, "\\data", 258);
    kr::readRecord(f, 2);  // a reader beside a reader
    EXPECT_EQ(f.buffer, record('2'));
    f.buffer = record('#');
    store(f, 3);  // beside a store of record 1
    EXPECT_TRUE(trapped.empty());
    EXPECT_EQ(readFile(root / "data"), record('1') + record('2') + record('#'));
}

TEST_F(Files, FieldsAreBlankFilledAndCut) {
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 20);
    kr::bindFields(f, {5, 3, 4});
    f.buffer = std::string(20, '*');
    kr::putField(f, 1, "AB");
    kr::putField(f, 2, "LONGER");
    kr::putField(f, 3, "");
    EXPECT_EQ(f.buffer, "AB   LON    ********");
    EXPECT_EQ(kr::fieldOf(f, 1), "AB   ");
    EXPECT_EQ(kr::fieldOf(f, 2), "LON");
    EXPECT_EQ(kr::fieldOf(f, 3), "    ");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(Files, FieldsWiderThanRecordGoToTrap) {
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    kr::bindFields(f, {189, 69});  // exactly the record: fine
    EXPECT_TRUE(trapped.empty());
    EXPECT_THROW(kr::bindFields(f, {189, 70}), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{50}));
    EXPECT_EQ(f.fieldWidth, (std::vector<int>{189, 69}));  // the old binding stands
    EXPECT_THROW(kr::fieldOf(f, 3), Trapped);
    EXPECT_THROW(kr::putField(f, 0, "x"), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{50, 5, 5}));
}

TEST_F(Files, CloseAllFilesClosesEveryFile) {
    kr::RecordFile a, b;
    kr::openRecordFile(a, "a", 10);
    kr::openRecordFile(b, "b", 10);
    const int fdA = a.fd, fdB = b.fd;
    kr::closeAllFiles();
    EXPECT_EQ(a.fd, -1);
    EXPECT_EQ(b.fd, -1);
    EXPECT_EQ(fcntl(fdA, F_GETFD), -1);
    EXPECT_EQ(fcntl(fdB, F_GETFD), -1);
    {
        kr::RecordFile third;
        kr::openRecordFile(third, "c", 10);
    }  // closes itself on the way out; closeAllFiles must not touch it afterwards
    kr::closeAllFiles();
}

TEST(FilesErrors, HostErrorsMapToFileNumbers) {
    const struct {
        int err, number;
    } cases[] = {{ENOENT, 76}, {ENOTDIR, 76}, {EACCES, 75}, {EPERM, 75}, {EROFS, 75},  {ENOSPC, 61},
                 {EDQUOT, 61}, {EMFILE, 67},  {ENFILE, 67}, {EIO, 57},   {EISDIR, 57}, {EINVAL, 57}};
    for (const auto& c : cases) EXPECT_EQ(kr::fileErrorNumber(c.err), c.number) << "errno " << c.err;
}

TEST_F(Files, ChangeDirectoryAndRelativePaths) {
    fs::create_directory(root / "GLB");
    kr::changeDirectory("\\glb");
    EXPECT_EQ(kr::hostPath(""), (root / "GLB").string());
    EXPECT_EQ(kr::hostPath("start.exe"), (root / "GLB" / "start.exe").string());
    EXPECT_EQ(kr::hostPath("\\fibu"), (root / "fibu").string());
    kr::changeDirectory("..");
    EXPECT_EQ(kr::hostPath(""), root.string());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(Files, ChangeToMissingDirectoryIsPathNotFoundUntilCured) {
    cure = [&](int) { fs::create_directory(root / "glb"); };
    kr::changeDirectory("\\glb");
    EXPECT_EQ(trapped, (std::vector<int>{76}));
    EXPECT_EQ(kr::hostPath(""), (root / "glb").string());
}

TEST_F(Files, ChangeToAFileIsPathNotFound) {
    writeFile(root / "glb", "");
    EXPECT_THROW(kr::changeDirectory("\\glb"), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{76}));
    EXPECT_EQ(kr::hostPath(""), root.string());
}

TEST_F(Files, RunProgramMissingIsFileNotFoundUntilCured) {
    fs::create_directory(root / "glb");
    kr::changeDirectory("\\glb");
    cure = [&](int) { writeFile(root / "glb" / "start.exe", "#!/bin/sh\n"); };
    kr::RecordFile open;
    kr::openRecordFile(open, "\\data", 258);
    try {
        kr::runProgram("start.exe");
        FAIL() << "runProgram returned";
    } catch (const kr::HandedOver& h) {
        EXPECT_EQ(h.dir, (root / "glb").string());
        EXPECT_EQ(h.path, (root / "glb" / "start.exe").string());
    }
    EXPECT_EQ(trapped, (std::vector<int>{53}));
    EXPECT_EQ(open.fd, -1);  // every file is closed before the hand-over
}

TEST_F(Files, RunProgramFindsUpperCaseNamesAndRetriesFailedHandOver) {
    fs::create_directory(root / "GLB");
    writeFile(root / "GLB" / "START.EXE", "#!/bin/sh\n");
    kr::changeDirectory("\\glb");
    c.handOverError = 75;
    cure = [&](int) { c.handOverError = 0; };
    try {
        kr::runProgram("start.exe");
        FAIL() << "runProgram returned";
    } catch (const kr::HandedOver& h) {
        EXPECT_EQ(h.dir, (root / "GLB").string());
        EXPECT_EQ(h.path, (root / "GLB" / "START.EXE").string());
    }
    EXPECT_EQ(trapped, (std::vector<int>{75}));
}

TEST_F(Files, RunProgramInRemovedDirectoryIsPathNotFound) {
    fs::create_directory(root / "glb");
    kr::changeDirectory("\\glb");
    fs::remove(root / "glb");
    EXPECT_THROW(kr::runProgram("start.exe"), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{76}));
}

// Whether fd is /dev/null, open for reading only.
bool nullForReading(int fd) {
    struct stat st, null;
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
}

// With a standard descriptor closed, a data file opened takes another: the closed one
// becomes /dev/null, where output fails instead of landing in the file. Each is closed
// in turn and given back before anything is checked, since the test's output goes there.
TEST_F(Files, DataFilesNeverTakeAStandardDescriptor) {
    writeFile(root / "data", std::string(258, 'A'));
    for (int standard = 0; standard <= 2; ++standard) {
        const int saved = ::dup(standard);
        ::close(standard);
        int fd = -1;
        bool nullThere = false;
        {
            kr::RecordFile f;
            kr::openRecordFile(f, "data", 258);
            fd = f.fd;
            nullThere = nullForReading(standard);
        }
        ::dup2(saved, standard);
        ::close(saved);
        EXPECT_GT(fd, 2) << "descriptor " << standard << " closed";
        EXPECT_TRUE(nullThere) << "descriptor " << standard << " closed";
    }
    EXPECT_EQ(readFile(root / "data"), std::string(258, 'A'));
}

TEST(StandardDescriptors, EachClosedOneIsOpenedOnDevNullAndTheOpenOnesStay) {
    int saved[3];
    for (int fd = 0; fd <= 2; ++fd) saved[fd] = ::dup(fd);
    ::close(0);
    ::close(2);
    kr::openStandardDescriptors();
    const bool in = nullForReading(0), err = nullForReading(2);
    struct stat out, before;
    const bool outKept = ::fstat(1, &out) == 0 && ::fstat(saved[1], &before) == 0 && out.st_ino == before.st_ino &&
                         out.st_dev == before.st_dev;
    for (int fd = 0; fd <= 2; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    EXPECT_TRUE(in);
    EXPECT_TRUE(err);
    EXPECT_TRUE(outKept);
}

}  // namespace

// --- what a store's undo may touch, and what the file layer opens -------------------

namespace {

// What a fake system call does besides: another workstation's doing, in the middle of
// the store, and what the test sees then.
std::function<void(int fd)> meanwhile;
bool failing = false;
int truncations = 0, directoriesFlushed = 0;

ssize_t pwriteThatFails(int fd, const void* bytes, size_t n, off_t at) {
    if (!failing) return ::pwrite(fd, bytes, n, at);
    failing = false;
    if (meanwhile) meanwhile(fd);
    if (::pwrite(fd, bytes, n / 2, at) < 0) return -1;
    errno = EIO;
    return -1;
}
int countedFtruncate(int fd, off_t size) {
    ++truncations;
    return ::ftruncate(fd, size);
}
int countedFsync(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ++directoriesFlushed;
    return ::fsync(fd);
}

class FileFaults : public Files {
protected:
    void SetUp() override {
        Files::SetUp();
        meanwhile = nullptr;
        failing = false;
        truncations = directoriesFlushed = 0;
        kr::FileSyscalls& s = kr::fileSyscalls();
        s.pwrite = pwriteThatFails;
        s.ftruncate = countedFtruncate;
        s.fsync = countedFsync;
        cure = [](int) {};  // the next try goes through
    }
    void TearDown() override {
        kr::restoreFileSyscalls();
        meanwhile = nullptr;
        Files::TearDown();
    }
};

}  // namespace

// A write inside the file that fails is undone by writing the old bytes back: nothing is
// cut, so a record another workstation appended meanwhile stays.
TEST_F(FileFaults, AFailedWriteInsideTheFileIsPutBackWithoutCutting) {
    const std::string before = record('1') + record('2') + record('3');
    writeFile(root / "data", before);
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    meanwhile = [&](int) { std::ofstream(root / "data", std::ios::app | std::ios::binary) << record('4'); };
    std::string atError;
    cure = [&](int) { atError = readFile(root / "data"); };
    failing = true;
    f.buffer = record('X');
    store(f, 2);
    EXPECT_EQ(trapped, std::vector<int>{57});
    EXPECT_TRUE(atError == before + record('4')) << "the old record is not back, or another's record was cut";
    EXPECT_EQ(truncations, 0);
    EXPECT_TRUE(readFile(root / "data") == record('1') + record('X') + record('3') + record('4'));
}

// A write past the end holds a lock from the old end to the end of the file while it may
// yet be cut back, and cuts back only to that old end.
TEST_F(FileFaults, AFailedWritePastTheEndLocksToTheEndAndCutsOnlyThere) {
    const std::string before = record('1');
    writeFile(root / "data", before);
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    struct flock probe {};
    meanwhile = [&](int) {
        const int other = ::open((root / "data").c_str(), O_RDWR | O_CLOEXEC);
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = off_t{100} * 258;  // far past the record being written
        probe.l_len = 1;
        ::fcntl(other, F_OFD_GETLK, &probe);
        ::close(other);
    };
    std::string atError;
    cure = [&](int) { atError = readFile(root / "data"); };
    failing = true;
    f.buffer = record('X');
    store(f, 3);
    EXPECT_EQ(probe.l_type, F_WRLCK) << "the end of the file was not locked";
    EXPECT_EQ(probe.l_len, 0) << "the lock does not reach to the end of the file";
    EXPECT_EQ(probe.l_start, 258);
    EXPECT_TRUE(atError == before);
    EXPECT_TRUE(readFile(root / "data") == record('1') + std::string(258, '\0') + record('X'));
}

namespace {

// Each call of the seam made to fail once, with an error of its own, and then go on to
// the host's call.
kr::FileSyscalls host;
template <auto Call>
struct Failing {
    static inline int left = 0, error = 0;
};
template <auto Call, class R, class... A>
R failingOnce(A... args) {
    if (Failing<Call>::left > 0) {
        --Failing<Call>::left;
        errno = Failing<Call>::error;
        return R(-1);
    }
    return (host.*Call).call(args...);
}
template <auto Call, class R, class... A>
void putFailing(kr::Syscall<R(A...)>& s) {
    s = failingOnce<Call, R, A...>;
}
template <auto Call>
void failNext(int error) {
    Failing<Call>::left = 1;
    Failing<Call>::error = error;
    putFailing<Call>(kr::fileSyscalls().*Call);
}

// Every regular file below root, by path, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
    return files;
}

class SyscallFaults : public Files {
protected:
    void SetUp() override {
        Files::SetUp();
        kr::restoreFileSyscalls();
        host = kr::fileSyscalls();
    }
    void TearDown() override {
        kr::restoreFileSyscalls();
        Files::TearDown();
    }
};

}  // namespace

// A failure of each call is the run-time error it stands for; when it is shown, every
// file is as it was, and the next try goes through.
TEST_F(SyscallFaults, EachCallThatFailsIsItsErrorAndLosesNothing) {
    using S = kr::FileSyscalls;
    struct Opened {
        kr::RecordFile data;
        kr::LineFile journal;
        std::string printOuts;  // the pdf: directory, which holds the port as well
    };
    struct Case {
        const char* what;
        void (*inject)();
        int shown;
        void (*op)(Opened&);
        bool changes = true;  // the try that goes through changes the files
    };
    const auto openAgain = [](Opened&) {
        kr::RecordFile again;
        kr::openRecordFile(again, "data", 258);
    };
    const auto storeSecond = [](Opened& o) {
        o.data.buffer = record('X');
        store(o.data, 2);
    };
    const auto appendLine = [](Opened& o) {
        kr::retrying([&] {
            long long start = 0;
            return kr::appendLine(o.journal, "{\"line\":2}\n", start);
        });
    };
    const auto print = [](Opened& o) { kr::retrying([&] { return kr::writeNewFile(o.printOuts, "%PDF-1.4\n"); }); };
    const auto printToPort = [](Opened& o) {
        kr::retrying([&] { return kr::sendToPrinterPort(o.printOuts + "/port", "\x1b@ADRESSE\f"); });
    };
    const Case cases[] = {
        {"open, too many files", [] { failNext<&S::open>(EMFILE); }, 67, openAgain, false},
        {"fstat at the open", [] { failNext<&S::fstat>(EIO); }, 57, openAgain, false},
        {"fstat at the store", [] { failNext<&S::fstat>(EIO); }, 57, storeSecond},
        {"the record lock, a network drive's lock manager", [] { failNext<&S::fcntlLock>(EIO); }, 57, storeSecond},
        {"pread of the old record", [] { failNext<&S::pread>(EIO); }, 57, storeSecond},
        {"the journal's write, disk full", [] { failNext<&S::write>(ENOSPC); }, 61, appendLine},
        {"the print-out's write, disk full", [] { failNext<&S::write>(ENOSPC); }, 27, print},
        {"the print-out's fsync", [] { failNext<&S::fsync>(EIO); }, 57, print},
        {"the print-out's rename", [] { failNext<&S::renameExclusive>(EIO); }, 57, print},
        {"the print-out's link, where rename cannot refuse to replace",
         [] {
             failNext<&S::renameExclusive>(EINVAL);
             failNext<&S::link>(EIO);
         },
         57, print},
        {"the printer port's write, paper out", [] { failNext<&S::write>(ENOSPC); }, 27, printToPort},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        writeFile(root / "data", record('1') + record('2') + record('3'));
        writeFile(root / "KREDITOR.LOG", "{\"line\":1}\n");
        fs::remove_all(root / "pdf");
        fs::create_directory(root / "pdf");
        writeFile(root / "pdf" / "adresse-19940305-093000-01.pdf", "%PDF-old");
        writeFile(root / "pdf" / "port", "");
        Opened o;
        o.printOuts = (root / "pdf").string();
        kr::openRecordFile(o.data, "data", 258);
        ASSERT_EQ(kr::openLineFile(o.journal, "KREDITOR.LOG"), 0);
        const auto before = filesBelow(root);
        std::map<std::string, std::string> atError;
        cure = [&](int) { atError = filesBelow(root); };
        k.inject();
        k.op(o);
        EXPECT_EQ(trapped, std::vector<int>{k.shown});
        EXPECT_TRUE(atError == before) << "a file changed or was left behind";
        EXPECT_EQ(filesBelow(root) != before, k.changes);
    }
}

// Symbolic links, FIFOs and devices are not data files: 57 at once, nothing written
// through them, no hang.
TEST_F(Files, OnlyRegularFilesAreOpened) {
    fs::create_directory(root / "fibu");
    writeFile(root / "elsewhere", "a shell start-up file\n");
    fs::create_symlink(root / "elsewhere", root / "fibu" / "link");
    ASSERT_EQ(::mkfifo((root / "fibu" / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root / "fibu" / "zero");
    for (const char* name : {"link", "fifo", "zero"}) {
        SCOPED_TRACE(name);
        trapped.clear();
        kr::RecordFile f;
        EXPECT_THROW(kr::openRecordFile(f, std::string("\\fibu\\") + name, 258), Trapped);
        EXPECT_EQ(trapped, std::vector<int>{57});
        kr::LineFile line;
        EXPECT_EQ(kr::openLineFile(line, std::string("\\fibu\\") + name), 57);
    }
    EXPECT_EQ(readFile(root / "elsewhere"), "a shell start-up file\n");
}

// A new data file is made durable with its directory.
TEST_F(FileFaults, ANewFileHasItsDirectoryFlushed) {
    fs::create_directory(root / "fibu");
    kr::RecordFile f;
    kr::openRecordFile(f, "\\fibu\\0124.rel", 258);
    EXPECT_EQ(directoriesFlushed, 1);
    kr::openRecordFile(f, "\\fibu\\0124.rel", 258);  // there already
    kr::LineFile line;
    ASSERT_EQ(kr::openLineFile(line, "\\fibu\\KREDITOR.LOG"), 0);
    EXPECT_EQ(directoriesFlushed, 2);
    // A print-out's PDF, once it has its name.
    ASSERT_EQ(kr::writeNewFile(root.string(), "%PDF-1.4\n", ".pdf"), 0);
    EXPECT_EQ(directoriesFlushed, 3);
}

// The list's scan reads the records the file has under one lock over them: a lock held
// on a slot past the end does not hold it back.
TEST_F(Files, TheLeadingRecordsAreReadUnderOneLockOverThemOnly) {
    writeFile(root / "data", record('1') + record('2') + std::string(10, '3'));
    LockHolder pastTheEnd(root / "data", F_WRLCK, off_t{300} * 258, 258);
    ASSERT_TRUE(pastTheEnd.locked());
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    std::string bytes;
    const auto begun = std::chrono::steady_clock::now();
    kr::readLeadingRecords(f, 400, bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kr::lockWaitMs / 2));
    EXPECT_TRUE(bytes == record('1') + record('2') + std::string(10, '3') + std::string(248, '\0'));
    kr::readLeadingRecords(f, 1, bytes);
    EXPECT_TRUE(bytes == record('1'));
    EXPECT_TRUE(trapped.empty());
}
