#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/locks.h"

namespace kr {

// A file of fixed-length records with one record buffer and its bound fields.
// Not copyable: the list of open files that closeAllFiles works through knows it
// by its address, and it closes itself when it goes away.
struct RecordFile {
    int fd = -1;
    bool readOnly = false;    // opened for reading only: the file may not be written
    bool forReading = false;  // opened by openRecordFileForReading: never for writing
    std::string dosPath;      // the drive path it is opened by
    std::string path;         // the host path it was opened as
    dev_t device = 0;         // the file the descriptor is open on
    ino_t inode = 0;
    long long size = 0;  // its length when last opened or found current
    int recordLength = 0;
    std::string buffer;                       // one record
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
// Opens for reading only, as the command-line modes do: a missing file is not created
// (53), and nothing can write the file through this descriptor.
void openRecordFileForReading(RecordFile& file, std::string_view dosPath, int recordLength);
// Makes the descriptor that of the file the path names now, opened afresh where it is
// not open, or where the path names another file (replaced, or removed) than it is open
// on: while it is the same file, one stat of the path. 0 or the run-time error number;
// size is then the file's length.
int keepCurrent(RecordFile& file);
// Whether the descriptor is still open on the file its path names, to check under a
// lock: 0 it is, 1 it is not (the file was replaced or removed), else the error number.
int stillThePathsFile(const RecordFile& file);
// Closes the descriptor after a failed operation, whose handle the server may have
// dropped (EBADFD, ESTALE, ENOTCONN): the next use opens the file afresh.
void dropHandle(RecordFile& file);
// Consecutive pieces of the buffer from its first byte become fields 1..n (50 if too wide).
void bindFields(RecordFile& file, const std::vector<int>& widths);
// Fills the buffer from record n (from 1); bytes past the end of the file read as 0.
// Runs under a read lock on the record's bytes, on the file kept current.
void readRecord(RecordFile& file, long n);
// Records 1 to at most `most` as the file holds them, into bytes, under one read lock
// over them all: only as many as the file has (a torn last one filled with zeros). The
// file is kept current: a stat of the path, the lock, the read and the unlock.
void readLeadingRecords(RecordFile& file, long most, std::string& bytes);

// The steps of a read or a store, for a caller that runs several of them as one
// operation under one lock. Each gives 0 or the run-time error number.
int lockRecord(RecordLock& lock, const RecordFile& file, long n, bool forWriting);
// Record n's bytes as the file holds them, zero past its end.
int readRecordBytes(const RecordFile& file, long n, std::string& bytes);
// The lock a store of record n needs: the record's bytes, or, where the record reaches
// the end of the file, everything from the old end on (l_len 0), so that nobody else
// grows the file while a failed write may yet cut it back, chosen by the length last
// found (keepCurrent) and checked under the lock. size is the file's length under it.
int lockForStore(RecordLock& lock, const RecordFile& file, long n, long long& size);
// Writes bytes (one record) as record n under lockForStore's lock, size the length it
// gave, oldBytes the record as readRecordBytes read it under that lock: one pwrite, then
// fdatasync. A write that fails part-way (disk full, file-size limit, I/O error) is
// undone: within the old end the old bytes are written back, and only what lies past
// the old end is cut off.
int writeRecordBytes(const RecordFile& file, long n, std::string_view bytes, std::string_view oldBytes, long long size);
// A file opened for reading only is opened again for writing, now that it is to be
// written: 0 once it can be, else access denied as the host says.
int makeWritable(RecordFile& file);

// The text of bound field i (from 1), at its full width.
std::string fieldOf(const RecordFile& file, int i);
// The text left-aligned in field i, blank-filled or cut to its width.
void putField(RecordFile& file, int i, std::string_view text);

// Closes one file (nothing happens if it is not open).
void closeRecordFile(RecordFile& file);
// Closes every open record file.
void closeAllFiles();

// A write over the file-size limit fails with EFBIG, which is disk full (61) to the
// program, instead of SIGXFSZ ending it half-way through a store. Start-up calls it.
void ignoreFileSizeSignal();

}  // namespace kr
