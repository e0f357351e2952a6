#pragma once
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
    int recordLength = 0;
    std::string buffer;               // one record
    std::vector<int> fieldStart, fieldWidth;  // fields 1..n at index 0..n-1

    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();
};

// Every operation below that fails goes to the error trap and runs again from its start.

// Opens for reading and writing; a missing file is created empty. A file that was
// open in this RecordFile is closed first.
void openRecordFile(RecordFile& file, std::string_view dosPath, int recordLength);
// Consecutive pieces of the buffer from its first byte become fields 1..n (50 if too wide).
void bindFields(RecordFile& file, const std::vector<int>& widths);
// Fills the buffer from record n (from 1); bytes past the end of the file read as 0.
void readRecord(RecordFile& file, long n);
// Stores the buffer as record n: one write of the whole record, then fdatasync.
void writeRecord(RecordFile& file, long n);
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

// Maps a host errno of a file operation to the run-time error number.
int fileErrorNumber(int err);

}  // namespace kr
