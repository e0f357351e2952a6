#pragma once
#include <string>
#include <string_view>

#include "platform/locks.h"

namespace kr {

// A file open under a lock on all of it, both released when it goes away.
struct LockedFile {
    int fd = -1;
    RecordLock lock;
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();
};

// A text file open for appending whole lines, under a write lock on all of it so
// that the lines of two workstations never mix.
struct LineFile : LockedFile {};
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
// A regular file opened for reading only, under a read lock on all of it: a store,
// which writes under a write lock, is never seen half-done.
struct ReadLockedFile : LockedFile {};
// Opens and locks it, waiting as for a record; a missing file is error 53 (nothing is
// created). Then the whole of it into bytes.
int openReadLocked(ReadLockedFile& file, std::string_view dosPath);
int readAll(const ReadLockedFile& file, std::string& bytes);
// The whole of a regular file, read under a read lock on all of it.
int readWholeFile(std::string_view dosPath, std::string& bytes);

}  // namespace kr
