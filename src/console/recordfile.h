#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The host directory that stands for the root of the current drive. Setting it
// also makes the drive's root its current directory.
void setDriveRoot(const std::string& hostDir);

// The host path of a path on the drive ("\fibu\0124.rel", relative ones from the
// current directory; "\" and "/" both separate). Where a component's exact name is
// missing, a name differing only in case is taken; a missing component keeps the
// name as written. A path whose ".." would climb above the drive's root has no host
// path: the result is empty (the file operations report it as path not found, 76).
std::string hostPath(std::string_view dosPath);

// A file of fixed-length records with one record buffer and its bound fields.
// Not copyable: the list of open files that closeAllFiles works through knows it
// by its address, and it closes itself when it goes away.
struct RecordFile {
    int fd = -1;
    bool readOnly = false;            // opened for reading only: the file may not be written
    std::string path;                 // the host path it was opened as
    int recordLength = 0;
    std::string buffer;               // one record
    std::vector<int> fieldStart, fieldWidth;  // fields 1..n at index 0..n-1

    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();
};

// Every operation below that fails goes to the error trap and runs again from its start.

// Opens for reading and writing; a missing file is created empty. A file that may
// be read but not written (EACCES, EPERM, EROFS) opens for reading only, so that it
// can still be looked up; writing it is then access denied (75). A file that was
// open in this RecordFile is closed first.
void openRecordFile(RecordFile& file, std::string_view dosPath, int recordLength);
// Consecutive pieces of the buffer from its first byte become fields 1..n (50 if too wide).
void bindFields(RecordFile& file, const std::vector<int>& widths);
// Fills the buffer from record n (from 1); bytes past the end of the file read as 0.
// Runs under a read lock on the record's bytes.
void readRecord(RecordFile& file, long n);
// Records 1 to at most `most` as the file holds them, into bytes, under one read lock
// over them all: only as many as the file has (a torn last one filled with zeros).
void readLeadingRecords(RecordFile& file, long most, std::string& bytes);
// Stores the buffer as record n under a write lock on its bytes: one write of the
// whole record, then fdatasync (see writeRecordBytes).
void writeRecord(RecordFile& file, long n);

// The steps of the two above, for a caller that runs several of them as one
// operation under one lock. Each gives 0 or the run-time error number.

// A byte-range lock on one record (an open-file-description lock where the kernel
// has them, so that closing another descriptor of the file never drops it), held
// until it goes away. Other workstations on a shared drive honour it.
class RecordLock {
public:
    RecordLock() = default;
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
    ~RecordLock() { release(); }
    void release();

private:
    friend int lockBytes(RecordLock&, int, long long, long long, bool);
    int fd_ = -1, command_ = 0;
    long long start_ = 0, length_ = 0;
};
// Locks length bytes from start of fd (length 0: to the end of the file, however it
// grows), for writing or reading. A lock held elsewhere is waited for a few seconds
// (end signals and a hang-up still end the program meanwhile), then it is error 70.
int lockBytes(RecordLock& lock, int fd, long long start, long long length, bool forWriting);
int lockRecord(RecordLock& lock, const RecordFile& file, long n, bool forWriting);
// Record n's bytes as the file holds them, zero past its end.
int readRecordBytes(const RecordFile& file, long n, std::string& bytes);
// The lock a store of record n needs: the record's bytes, or, where the record reaches
// the end of the file, everything from the old end on (l_len 0), so that nobody else
// grows the file while a failed write may yet cut it back. size is the file's length
// under that lock.
int lockForStore(RecordLock& lock, const RecordFile& file, long n, long long& size);
// Writes bytes (one record) as record n under lockForStore's lock, size the length it
// gave: one pwrite, then fdatasync. A write that fails part-way (disk full, file-size
// limit, I/O error) is undone: within the old end the old bytes are written back, and
// only what lies past the old end is cut off.
int writeRecordBytes(const RecordFile& file, long n, std::string_view bytes, long long size);
// A file opened for reading only is opened again for writing, now that it is to be
// written: 0 once it can be, else access denied as the host says.
int makeWritable(RecordFile& file);

// A text file open for appending whole lines, under a write lock on all of it so
// that the lines of two workstations never mix. Closed when it goes away.
struct LineFile {
    int fd = -1;
    RecordLock lock;
    LineFile() = default;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile();
};
// Opens (a missing file is created, unless create is false: then a missing file is
// error 53) and locks it, waiting as for a record.
int openLineFile(LineFile& file, std::string_view dosPath, bool create = true);
// The file's last line without its line end; ended says whether a line end follows it.
// Empty for an empty file.
int lastLine(const LineFile& file, std::string& line, bool& ended);
// Appends text in one write and flushes it; where it began goes to start. Text that
// does not fit is taken back whole (see takeBack).
int appendLine(LineFile& file, std::string_view text, long long& start);
// Takes back text appended at start, if the file still ends with exactly that: what is
// read back there first must be it, so that nothing another wrote is ever cut.
void takeBack(LineFile& file, long long start, std::string_view text);
// The whole of a regular file, read under a read lock on all of it; a missing file is
// error 53 (nothing is created).
int readWholeFile(std::string_view dosPath, std::string& bytes);
// The text of bound field i (from 1), at its full width.
std::string fieldOf(const RecordFile& file, int i);
// The text left-aligned in field i, blank-filled or cut to its width.
void putField(RecordFile& file, int i, std::string_view text);

// Closes one file (nothing happens if it is not open).
void closeRecordFile(RecordFile& file);
// Closes every open record file.
void closeAllFiles();

// The current directory of the drive (a path on the drive, "\" at start).
// A directory that is missing is path not found (76).
void changeDirectory(std::string_view dosPath);
std::string currentDirectory();

// Runs fileName from the current directory in place of this program. A missing
// program (53) or a failed hand-over goes to the trap and is tried again, so this
// returns only if the console's hand-over reports no error without handing over.
void runProgram(std::string_view fileName);

// The drive's data files (paths on the drive): the printer refuses to write into them.
void setDataFiles(std::vector<std::string> dosPaths);
// Whether st is one of them (the same device and inode).
bool isDataFile(const struct stat& st);

// Flushes the directory that holds path, so that a file just created or renamed
// there is still there after a power loss.
int syncDirectoryOf(const std::string& path);

// The system calls through which the file layer changes files. Tests put failing ones
// in place to see each fault handled as a real one would be.
struct FileSyscalls {
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
};
FileSyscalls& fileSyscalls();
// Puts the host's own calls back.
void restoreFileSyscalls();

// Maps a host errno of a file operation to the run-time error number.
int fileErrorNumber(int err);

// A write over the file-size limit fails with EFBIG, which is disk full (61) to the
// program, instead of SIGXFSZ ending it half-way through a store. Start-up calls it.
void ignoreFileSizeSignal();

// How long a record lock held elsewhere is waited for before it is error 70.
constexpr int lockWaitMs = 3000;

}  // namespace kr
