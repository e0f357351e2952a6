#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/errors.h"
#include "support.h"
#include "console/files.h"
#include "console/headless.h"

namespace {

namespace fs = std::filesystem;

using kr::test::readFile;

using kr::test::writeFile;

// A 258-byte record filled with the byte c.
std::string record(char c) { return std::string(258, c); }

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
    kr::writeRecord(f, 2);
    EXPECT_EQ(readFile(root / "data"), record('1') + record('X') + record('3'));
    f.buffer = record('5');
    kr::writeRecord(f, 5);
    EXPECT_EQ(readFile(root / "data"), record('1') + record('X') + record('3') + std::string(258, '\0') + record('5'));
    kr::readRecord(f, 2);
    EXPECT_EQ(f.buffer, record('X'));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(Files, WriteStoresWholeRecordEvenIfBufferWasResized) {
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 10);
    f.buffer = "abc";
    kr::writeRecord(f, 1);
    EXPECT_EQ(readFile(root / "data"), std::string("abc") + std::string(7, '\0'));
}

TEST_F(Files, RecordNumberBelowOneGoesToTrap) {
    writeFile(root / "data", record('1'));
    kr::RecordFile f;
    kr::openRecordFile(f, "data", 258);
    f.buffer = record('Z');
    EXPECT_THROW(kr::writeRecord(f, 0), Trapped);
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
    EXPECT_EQ(kr::currentDirectory(), "\\");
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

// Opens a read-only file as the program would; as root, in a child that has given
// up root, since root may write any file.
int numberForReadOnlyOpen(const fs::path& drive) {
    writeFile(drive / "data", record('r'));
    fs::permissions(drive / "data", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() != 0) {
        kr::RecordFile f;
        try {
            kr::openRecordFile(f, "\\data", 258);
        } catch (const Trapped& t) {
            return t.number;
        }
        return 0;
    }
    fs::permissions(drive, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        kr::installErrorTrap([](int n) { _exit(n); });
        kr::RecordFile f;
        kr::openRecordFile(f, "\\data", 258);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Files, ReadOnlyFileIsAccessDenied) {
    int n = numberForReadOnlyOpen(root);
    if (n == 100) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(n, 75);
    EXPECT_EQ(readFile(root / "data"), record('r'));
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
    } cases[] = {{ENOENT, 76}, {ENOTDIR, 76}, {EACCES, 75}, {EPERM, 75}, {EROFS, 75}, {ENOSPC, 61},
                 {EDQUOT, 61}, {EMFILE, 67},  {ENFILE, 67}, {EIO, 57},   {EISDIR, 57}, {EINVAL, 57}};
    for (const auto& c : cases) EXPECT_EQ(kr::fileErrorNumber(c.err), c.number) << "errno " << c.err;
}

TEST_F(Files, ChangeDirectoryAndRelativePaths) {
    fs::create_directory(root / "GLB");
    kr::changeDirectory("\\glb");
    EXPECT_EQ(kr::currentDirectory(), "\\glb");
    EXPECT_EQ(kr::hostPath("start.exe"), (root / "GLB" / "start.exe").string());
    EXPECT_EQ(kr::hostPath("\\fibu"), (root / "fibu").string());
    kr::changeDirectory("..");
    EXPECT_EQ(kr::currentDirectory(), "\\");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(Files, ChangeToMissingDirectoryIsPathNotFoundUntilCured) {
    cure = [&](int) { fs::create_directory(root / "glb"); };
    kr::changeDirectory("\\glb");
    EXPECT_EQ(trapped, (std::vector<int>{76}));
    EXPECT_EQ(kr::currentDirectory(), "\\glb");
}

TEST_F(Files, ChangeToAFileIsPathNotFound) {
    writeFile(root / "glb", "");
    EXPECT_THROW(kr::changeDirectory("\\glb"), Trapped);
    EXPECT_EQ(trapped, (std::vector<int>{76}));
    EXPECT_EQ(kr::currentDirectory(), "\\");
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
    writeFile(root / "GLB" / "START.EXE", "");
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

}  // namespace
