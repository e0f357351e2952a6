#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The host directory that stands for the root of the current drive.
void setDriveRoot(const std::string& hostDir);
const std::string& driveRoot();

// The host path of a path on the drive ("\fibu\0124.rel", relative ones from the
// current directory). Where a component's exact name is missing, a name differing
// only in case is taken; a missing component keeps the name as written.
std::string hostPath(std::string_view dosPath);

// A file of fixed-length records with one record buffer and its bound fields.
struct RecordFile {
    int fd = -1;
    int recordLength = 0;
    std::string buffer;               // one record
    std::vector<int> fieldStart, fieldWidth;  // fields 1..n at index 0..n-1
};

// Every operation below that fails goes to the error trap and runs again from its start.

// Opens for reading and writing; a missing file is created empty.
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

void closeAllFiles();

// The current directory of the drive (a path on the drive, "\" at start).
void changeDirectory(std::string_view dosPath);
std::string currentDirectory();

// Runs fileName from the current directory in place of this program (53 if missing).
// Returns only if that could not be done, after the trap has had it.
void runProgram(std::string_view fileName);

// Maps a host errno of a file operation to the run-time error number.
int fileErrorNumber(int err);

}  // namespace kr
