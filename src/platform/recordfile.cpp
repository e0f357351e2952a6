#include "platform/recordfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/filecalls.h"

namespace kr {
namespace {
// The record files now open. Kept on the heap and never freed, so that a record
// file destroyed during static destruction still finds it.
std::vector<RecordFile*>& openFiles() {
    static auto* files = new std::vector<RecordFile*>;
    return *files;
}

// Record numbers are 32-bit; larger ones are as bad as those below 1.
bool goodRecordNumber(long n) { return n >= 1 && n <= INT32_MAX; }

void keepBufferWhole(RecordFile& file) {
    if (static_cast<int>(file.buffer.size()) != file.recordLength) file.buffer.resize(file.recordLength, '\0');
}

// The host's ways of saying that a file may be read but not written.
bool refusesWriting(int err) { return err == EACCES || err == EPERM || err == EROFS; }

off_t recordOffset(const RecordFile& file, long n) { return static_cast<off_t>(n - 1) * file.recordLength; }

// Puts a record back as it was before a write at `at` failed: the old bytes where the
// write lay within the old end, written back and flushed, never cut; what lay past the
// old end cut off, which the store's lock to the end of the file keeps everyone else
// out of. Best effort: the write's own error is what gets reported.
void undoWrite(int fd, off_t oldSize, off_t at, std::string_view oldBytes) {
    if (at < oldSize) {
        const size_t within = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(oldBytes.size()), oldSize - at));
        if (writeOnce(fd, oldBytes.substr(0, within), at) == 0) (void)flush(fd);
    }
    if (at + static_cast<off_t>(oldBytes.size()) > oldSize) (void)cutTo(fd, oldSize);
}
}  // namespace

RecordFile::~RecordFile() { closeRecordFile(*this); }

namespace {

// Opens path into file, for reading and writing where it may be written, else for
// reading only: 0, or the host's errno. A file opened for reading is only read.
int openAt(RecordFile& file, const std::string& path, int flags) {
    struct stat st;
    int fd = file.forReading ? openRegular(path, O_RDONLY, &st) : openRegular(path, O_RDWR | flags, &st);
    bool readOnly = file.forReading;
    if (fd < 0 && !file.forReading && refusesWriting(errno)) {
        const int refused = errno;
        fd = openRegular(path, O_RDONLY, &st);
        if (fd < 0) errno = refused;  // a file that is not there cannot be made here either
        readOnly = true;
    }
    if (fd < 0) return errno;
    file.fd = fd;
    file.readOnly = readOnly;
    file.path = path;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.size = st.st_size;
    auto& files = openFiles();
    if (std::find(files.begin(), files.end(), &file) == files.end()) files.push_back(&file);
    return 0;
}

// One try of opening file.dosPath: the name as written first, and only where that is
// missing the names that differ in case; a file missing under both is created (but for
// reading).
int openOnce(RecordFile& file) {
    if (file.recordLength <= 0) return ErrIllegalCall;
    const std::string exact = hostPath(file.dosPath, false);
    if (exact.empty()) return ErrPathNotFound;
    int err = openAt(file, exact, 0);
    if (err == ENOENT || err == ENOTDIR) err = openAt(file, hostPath(file.dosPath), file.forReading ? 0 : O_CREAT);
    return err == 0 ? 0 : fileErrorNumber(err);
}

bool sameFile(const RecordFile& file, const struct stat& st) {
    return st.st_dev == file.device && st.st_ino == file.inode;
}

}  // namespace

namespace {
void openRecords(RecordFile& file, std::string_view dosPath, int recordLength, bool forReading) {
    closeRecordFile(file);
    file.forReading = forReading;
    file.dosPath = dosPath;
    file.recordLength = recordLength;
    retrying([&] { return openOnce(file); });
    file.buffer.assign(recordLength, '\0');
    // Fields bound earlier stay bound as long as they still fit the record.
    long total = 0;
    for (int w : file.fieldWidth) total += w;
    if (total > recordLength) {
        file.fieldStart.clear();
        file.fieldWidth.clear();
    }
}
}  // namespace

void openRecordFile(RecordFile& file, std::string_view dosPath, int recordLength) {
    openRecords(file, dosPath, recordLength, false);
}

void openRecordFileForReading(RecordFile& file, std::string_view dosPath, int recordLength) {
    openRecords(file, dosPath, recordLength, true);
}

int keepCurrent(RecordFile& file) {
    if (file.fd >= 0) {
        struct stat st;
        if (fileSyscalls().stat(file.path.c_str(), &st) == 0 && sameFile(file, st)) {
            file.size = st.st_size;
            return 0;
        }
        dropHandle(file);
    }
    return openOnce(file);
}

int stillThePathsFile(const RecordFile& file) {
    struct stat st;
    if (fileSyscalls().stat(file.path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 1 : fileErrorNumber(errno);
    return sameFile(file, st) ? 0 : 1;
}

void dropHandle(RecordFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.readOnly = false;
}

void bindFields(RecordFile& file, const std::vector<int>& widths) {
    retrying([&] {
        long total = 0;
        for (int w : widths) {
            if (w < 0) return int(ErrIllegalCall);
            total += w;
        }
        if (total > file.recordLength) return int(ErrFieldOverflow);
        file.fieldStart.clear();
        file.fieldWidth = widths;
        int start = 0;
        for (int w : widths) {
            file.fieldStart.push_back(start);
            start += w;
        }
        return 0;
    });
}

namespace {
// Runs one try of a read on the file kept current; a failed one leaves the file to be
// opened afresh by the next.
template <class Read>
void readingCurrent(RecordFile& file, Read read) {
    retrying([&] {
        int err = keepCurrent(file);
        if (err == 0) err = read();
        if (err != 0) dropHandle(file);
        return err;
    });
}
}  // namespace

void readRecord(RecordFile& file, long n) {
    readingCurrent(file, [&] {
        RecordLock lock;
        if (int err = lockRecord(lock, file, n, false)) return err;
        std::string record;
        if (int err = readRecordBytes(file, n, record)) return err;
        file.buffer = std::move(record);
        return 0;
    });
}

void readLeadingRecords(RecordFile& file, long most, std::string& bytes) {
    readingCurrent(file, [&] {
        const long long length = file.recordLength;
        const long long records = std::min<long long>(most, (file.size + length - 1) / length);
        bytes.assign(static_cast<size_t>(records * length), '\0');
        if (records == 0) return 0;
        RecordLock lock;
        if (int err = lockBytes(lock, file.fd, 0, records * length, false)) return err;
        return readAt(file.fd, bytes.data(), bytes.size(), 0);
    });
}

int lockRecord(RecordLock& lock, const RecordFile& file, long n, bool forWriting) {
    if (!goodRecordNumber(n)) return ErrBadRecordNumber;
    return lockBytes(lock, file.fd, recordOffset(file, n), file.recordLength, forWriting);
}

int readRecordBytes(const RecordFile& file, long n, std::string& bytes) {
    if (!goodRecordNumber(n)) return ErrBadRecordNumber;
    bytes.assign(static_cast<size_t>(file.recordLength), '\0');
    return readAt(file.fd, bytes.data(), bytes.size(), recordOffset(file, n));
}

int lockForStore(RecordLock& lock, const RecordFile& file, long n, long long& size) {
    if (!goodRecordNumber(n)) return ErrBadRecordNumber;
    const off_t at = recordOffset(file, n), end = at + file.recordLength;
    // The length keepCurrent last found, to begin with: the lock is checked against the
    // file's length under it.
    off_t length = static_cast<off_t>(file.size);
    for (;;) {
        // Within the file the record's bytes; else from the old end (or the record,
        // if that comes first) to the end of the file, however it grows.
        const bool grows = length < end;
        const off_t from = grows ? std::min<off_t>(at, length) : at;
        if (int err = lockBytes(lock, file.fd, from, grows ? 0 : file.recordLength, true)) return err;
        struct stat st;
        if (fileSyscalls().fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
        length = st.st_size;
        // It may have changed meanwhile: the lock must still cover the record and
        // everything past the end it will be cut back to.
        if (length >= end || (grows && length >= from)) break;
    }
    size = length;
    return 0;
}

int writeRecordBytes(const RecordFile& file, long n, std::string_view bytes, std::string_view oldBytes,
                     long long size) {
    if (!goodRecordNumber(n)) return ErrBadRecordNumber;
    if (oldBytes.size() != bytes.size()) return ErrIllegalCall;
    if (file.readOnly) return ErrAccessDenied;
    const off_t at = recordOffset(file, n);
    // One write of the whole record, so that another reader never sees half of it.
    int err = writeOnce(file.fd, bytes, at);
    if (err == 0) err = flush(file.fd);
    if (err != 0) undoWrite(file.fd, static_cast<off_t>(size), at, oldBytes);
    return err;
}

int makeWritable(RecordFile& file) {
    if (!file.readOnly) return 0;
    struct stat st;
    int fd = openRegular(file.path, O_RDWR, &st);
    if (fd < 0) return fileErrorNumber(errno);
    ::close(file.fd);
    file.fd = fd;
    file.readOnly = false;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return 0;
}

std::string fieldOf(const RecordFile& file, int i) {
    std::string text;
    retrying([&] {
        if (i < 1 || i > static_cast<int>(file.fieldWidth.size())) return int(ErrIllegalCall);
        const size_t start = file.fieldStart[i - 1], width = file.fieldWidth[i - 1];
        text = start < file.buffer.size() ? file.buffer.substr(start, width) : std::string();
        text.resize(width, '\0');
        return 0;
    });
    return text;
}

void putField(RecordFile& file, int i, std::string_view text) {
    retrying([&] {
        if (i < 1 || i > static_cast<int>(file.fieldWidth.size())) return int(ErrIllegalCall);
        keepBufferWhole(file);
        const size_t width = file.fieldWidth[i - 1];
        std::string piece(text.substr(0, width));
        piece.resize(width, ' ');
        file.buffer.replace(file.fieldStart[i - 1], width, piece);
        return 0;
    });
}

void closeRecordFile(RecordFile& file) {
    dropHandle(file);
    auto& files = openFiles();
    files.erase(std::remove(files.begin(), files.end(), &file), files.end());
}

void closeAllFiles() {
    auto& files = openFiles();
    for (RecordFile* f : files) dropHandle(*f);
    files.clear();
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace kr
