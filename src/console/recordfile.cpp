#include "console/recordfile.h"

#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "console/console.h"
#include "console/errors.h"

namespace kr {
namespace {

std::string root = ".";
std::vector<std::string> dataFiles;  // paths on the drive the printer must not write into
std::vector<std::string> cwd;  // components of the current directory, from the root

// The record files now open. Kept on the heap and never freed, so that a record
// file destroyed during static destruction still finds it.
std::vector<RecordFile*>& openFiles() {
    static auto* files = new std::vector<RecordFile*>;
    return *files;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The components of a drive path counted from the root, "." and ".." worked out.
// False when ".." would climb above the root: the root must stay the root.
bool driveComponents(std::string_view dosPath, std::vector<std::string>& out) {
    if (dosPath.empty() || !isSeparator(dosPath.front()))
        out = cwd;
    else
        out.clear();
    size_t i = 0;
    while (i < dosPath.size()) {
        while (i < dosPath.size() && isSeparator(dosPath[i])) ++i;
        size_t j = i;
        while (j < dosPath.size() && !isSeparator(dosPath[j])) ++j;
        if (j > i) {
            std::string_view part = dosPath.substr(i, j - i);
            if (part == "..") {
                if (out.empty()) return false;
                out.pop_back();
            } else if (part != ".") {
                out.emplace_back(part);
            }
        }
        i = j;
    }
    return true;
}

std::string joined(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The entry of dir whose name differs from name only in case; empty if none.
// Of several, the first in byte order, so that the choice does not depend on
// the order the directory happens to list them in.
std::string caseMatch(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (sameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    ::closedir(d);
    return best;
}

std::string hostOf(const std::vector<std::string>& components) {
    std::string path = root;
    bool stillThere = true;  // below a missing component nothing can be found
    for (const std::string& part : components) {
        std::string name = part;
        if (stillThere) {
            struct stat st;
            if (::lstat(joined(path, part).c_str(), &st) != 0) {
                std::string found = caseMatch(path, part);
                if (found.empty())
                    stillThere = false;
                else
                    name = found;
            }
        }
        path = joined(path, name);
    }
    return path;
}

// Record numbers are 32-bit; larger ones are as bad as those below 1.
bool goodRecordNumber(long n) { return n >= 1 && n <= INT32_MAX; }

void keepBufferWhole(RecordFile& file) {
    if (static_cast<int>(file.buffer.size()) != file.recordLength) file.buffer.resize(file.recordLength, '\0');
}

int openRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t hostPwrite(int fd, const void* buf, size_t count, off_t offset) { return ::pwrite(fd, buf, count, offset); }
ssize_t hostWrite(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int hostFdatasync(int fd) { return ::fdatasync(fd); }
int hostFsync(int fd) { return ::fsync(fd); }
int hostFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
constexpr FileSyscalls hostCalls{hostPwrite, hostWrite, hostFdatasync, hostFsync, hostFtruncate};
FileSyscalls calls = hostCalls;

// Flushes the directory holding path: 0 or the host's errno. A directory that cannot be
// flushed at all (some network filesystems) has nothing more to give: its entries are
// as safe as the filesystem makes them.
int directorySyncError(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = openRetrying(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    int s;
    do {
        s = calls.fsync(fd);
    } while (s != 0 && errno == EINTR);
    const int err = s == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL || err == EROFS ? 0 : err;
}

// Opens a data file, which must be a regular file: a symbolic link is not followed
// (it could lead anywhere, another user's files included), and a FIFO or a device
// neither blocks the open nor is read or written (-1, errno EINVAL). A missing file is
// created when flags ask for it, and its directory flushed, so that it stays.
int openRegular(const std::string& path, int flags) {
    const int base = (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK;
    int fd = openRetrying(path, base);
    bool created = false;
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
        fd = openRetrying(path, base | O_CREAT | O_EXCL);
        if (fd < 0 && errno == EEXIST) fd = openRetrying(path, base);  // made meanwhile by another
        else created = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (err == 0 && created) err = directorySyncError(path);
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}


// Writes bytes at `at` in one call (EINTR aside): 0, or the error number. A regular
// file takes fewer bytes than offered only when the disk is full or the file-size
// limit is reached, and both are disk full to the program.
int writeOnce(int fd, std::string_view bytes, off_t at) {
    ssize_t w;
    do {
        w = calls.pwrite(fd, bytes.data(), bytes.size(), at);
    } while (w < 0 && errno == EINTR);
    return w < 0 ? fileErrorNumber(errno) : static_cast<size_t>(w) != bytes.size() ? int(ErrDiskFull) : 0;
}

// The host's ways of saying that a file may be read but not written.
bool refusesWriting(int err) { return err == EACCES || err == EPERM || err == EROFS; }

off_t recordOffset(const RecordFile& file, long n) { return static_cast<off_t>(n - 1) * file.recordLength; }

// Reads length bytes at offset; what lies past the end of the file stays zero.
int readAt(int fd, char* to, size_t length, off_t at) {
    size_t got = 0;
    while (got < length) {
        ssize_t r = ::pread(fd, to + got, length - got, at + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fileErrorNumber(errno);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return 0;
}

int flush(int fd) {
    int s;
    do {
        s = calls.fdatasync(fd);
    } while (s != 0 && errno == EINTR);
    return s == 0 ? 0 : fileErrorNumber(errno);
}

// Cuts the file to size, flushed.
int cutTo(int fd, off_t size) {
    int t;
    do {
        t = calls.ftruncate(fd, size);
    } while (t != 0 && errno == EINTR);
    if (t != 0) return fileErrorNumber(errno);
    return flush(fd);
}

// Puts a record back as it was before a write at `at` failed: the old bytes where the
// write lay within the old end, written back and flushed, never cut; what lay past the
// old end cut off, which the store's lock to the end of the file keeps everyone else
// out of. Best effort: the write's own error is what gets reported.
void undoWrite(int fd, off_t oldSize, off_t at, const std::string& oldBytes) {
    if (at < oldSize) {
        const size_t within = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(oldBytes.size()), oldSize - at));
        if (writeOnce(fd, std::string_view(oldBytes).substr(0, within), at) == 0) (void)flush(fd);
    }
    if (at + static_cast<off_t>(oldBytes.size()) > oldSize) (void)cutTo(fd, oldSize);
}

// Lock commands: open-file-description locks, or the classic per-process ones on a
// kernel without them.
int setLockCommand = F_OFD_SETLK;

// A lock that the filesystem cannot take at all (no lock manager on the server)
// is gone without, as before locks were taken: refusing every read would make the
// file useless.
bool locksUnsupported(int err) { return err == ENOLCK || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

void setDriveRoot(const std::string& hostDir) {
    root = hostDir.empty() ? "." : hostDir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    cwd.clear();
}

std::string hostPath(std::string_view dosPath) {
    std::vector<std::string> components;
    if (!driveComponents(dosPath, components)) return {};
    return hostOf(components);
}

RecordFile::~RecordFile() { closeRecordFile(*this); }

void openRecordFile(RecordFile& file, std::string_view dosPath, int recordLength) {
    closeRecordFile(file);
    retrying([&] {
        if (recordLength <= 0) return int(ErrIllegalCall);
        std::string path = hostPath(dosPath);
        if (path.empty()) return int(ErrPathNotFound);
        int fd = openRegular(path, O_RDWR | O_CREAT);
        bool readOnly = false;
        if (fd < 0 && refusesWriting(errno)) {
            const int refused = errno;
            fd = openRegular(path, O_RDONLY);
            if (fd < 0) errno = refused;  // a file that is not there cannot be made here either
            readOnly = true;
        }
        if (fd < 0) return fileErrorNumber(errno);
        file.fd = fd;
        file.readOnly = readOnly;
        file.path = path;
        return 0;
    });
    file.recordLength = recordLength;
    file.buffer.assign(recordLength, '\0');
    // Fields bound earlier stay bound as long as they still fit the record.
    long total = 0;
    for (int w : file.fieldWidth) total += w;
    if (total > recordLength) {
        file.fieldStart.clear();
        file.fieldWidth.clear();
    }
    auto& files = openFiles();
    if (std::find(files.begin(), files.end(), &file) == files.end()) files.push_back(&file);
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

void readRecord(RecordFile& file, long n) {
    retrying([&] {
        RecordLock lock;
        if (int err = lockRecord(lock, file, n, false)) return err;
        std::string record;
        if (int err = readRecordBytes(file, n, record)) return err;
        file.buffer = std::move(record);
        return 0;
    });
}

void readLeadingRecords(RecordFile& file, long most, std::string& bytes) {
    retrying([&] {
        struct stat st;
        if (::fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
        const long long length = file.recordLength;
        const long long records = std::min<long long>(most, (st.st_size + length - 1) / length);
        bytes.assign(static_cast<size_t>(records * length), '\0');
        if (records == 0) return 0;
        RecordLock lock;
        if (int err = lockBytes(lock, file.fd, 0, records * length, false)) return err;
        return readAt(file.fd, bytes.data(), bytes.size(), 0);
    });
}

void writeRecord(RecordFile& file, long n) {
    retrying([&] {
        keepBufferWhole(file);
        if (int err = makeWritable(file)) return err;
        RecordLock lock;
        long long size = 0;
        if (int err = lockForStore(lock, file, n, size)) return err;
        return writeRecordBytes(file, n, file.buffer, size);
    });
}

void RecordLock::release() {
    if (fd_ < 0) return;
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start_;
    fl.l_len = length_;
    while (::fcntl(fd_, command_, &fl) != 0 && errno == EINTR) {
    }
    fd_ = -1;
}

int lockBytes(RecordLock& lock, int fd, long long start, long long length, bool forWriting) {
    lock.release();
    struct flock fl{};
    fl.l_type = static_cast<short>(forWriting ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    // Tried again and again rather than waited for in F_OFD_SETLKW: the wait must end
    // after a few seconds, and an end signal or a hang-up must end it at once.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
    int pauseMs = 5;
    for (;;) {
        fl.l_pid = 0;  // an open-file-description lock wants 0 here
        if (::fcntl(fd, setLockCommand, &fl) == 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EINVAL && setLockCommand == F_OFD_SETLK) {
            setLockCommand = F_SETLK;  // a kernel without open-file-description locks
            continue;
        }
        if (locksUnsupported(err)) return 0;
        if (err != EAGAIN && err != EACCES) return fileErrorNumber(err);
        if (std::chrono::steady_clock::now() >= giveUp) return ErrLocked;
        waitQuietly(-1, 0, pauseMs);
        pauseMs = std::min(pauseMs * 2, 100);
    }
    lock.fd_ = fd;
    lock.command_ = setLockCommand;
    lock.start_ = start;
    lock.length_ = length;
    return 0;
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
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
    for (;;) {
        // Within the file the record's bytes; else from the old end (or the record,
        // if that comes first) to the end of the file, however it grows.
        const bool grows = st.st_size < end;
        const off_t from = grows ? std::min<off_t>(at, st.st_size) : at;
        if (int err = lockBytes(lock, file.fd, from, grows ? 0 : file.recordLength, true)) return err;
        if (::fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
        // It may have changed while the lock was waited for: the lock must still
        // cover the record and everything past the end it will be cut back to.
        if (st.st_size >= end || (grows && st.st_size >= from)) break;
    }
    size = st.st_size;
    return 0;
}

int writeRecordBytes(const RecordFile& file, long n, std::string_view bytes, long long size) {
    if (!goodRecordNumber(n)) return ErrBadRecordNumber;
    if (file.readOnly) return ErrAccessDenied;
    const off_t at = recordOffset(file, n);
    std::string oldBytes(bytes.size(), '\0');
    if (int err = readAt(file.fd, oldBytes.data(), oldBytes.size(), at)) return err;
    // One write of the whole record, so that another reader never sees half of it.
    int err = writeOnce(file.fd, bytes, at);
    if (err == 0) err = flush(file.fd);
    if (err != 0) undoWrite(file.fd, static_cast<off_t>(size), at, oldBytes);
    return err;
}

int makeWritable(RecordFile& file) {
    if (!file.readOnly) return 0;
    int fd = openRegular(file.path, O_RDWR);
    if (fd < 0) return fileErrorNumber(errno);
    ::close(file.fd);
    file.fd = fd;
    file.readOnly = false;
    return 0;
}

LineFile::~LineFile() {
    lock.release();
    if (fd >= 0) ::close(fd);
}

int openLineFile(LineFile& file, std::string_view dosPath, bool create) {
    const std::string path = hostPath(dosPath);
    if (path.empty()) return ErrPathNotFound;
    file.fd = openRegular(path, O_RDWR | O_APPEND | (create ? O_CREAT : 0));
    if (file.fd < 0) return !create && errno == ENOENT ? int(ErrFileNotFound) : fileErrorNumber(errno);
    // Over NFS an append is a write at the size the client last saw; the lock keeps
    // two workstations from writing over each other's lines.
    return lockBytes(file.lock, file.fd, 0, 0, true);
}

int lastLine(const LineFile& file, std::string& line, bool& ended) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
    // A line is a few hundred bytes; the tail read holds the last one whole.
    const off_t tail = std::min<off_t>(st.st_size, 65536);
    std::string bytes(static_cast<size_t>(tail), '\0');
    if (int err = readAt(file.fd, bytes.data(), bytes.size(), st.st_size - tail)) return err;
    ended = !bytes.empty() && bytes.back() == '\n';
    if (ended) bytes.pop_back();
    const size_t begin = bytes.rfind('\n');
    line = begin == std::string::npos ? bytes : bytes.substr(begin + 1);
    return 0;
}

int appendLine(LineFile& file, std::string_view text, long long& start) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
    start = st.st_size;
    ssize_t w;
    do {
        w = calls.write(file.fd, text.data(), text.size());
    } while (w < 0 && errno == EINTR);
    int err = w < 0 ? fileErrorNumber(errno) : static_cast<size_t>(w) != text.size() ? int(ErrDiskFull) : 0;
    if (err == 0) err = flush(file.fd);
    if (err != 0) takeBack(file, start, text);
    return err;
}

void takeBack(LineFile& file, long long start, std::string_view text) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || st.st_size < start) return;
    const auto written = static_cast<size_t>(st.st_size - start);
    if (written > text.size()) return;  // more than this text is there: not ours alone
    std::string back(written, '\0');
    if (readAt(file.fd, back.data(), back.size(), static_cast<off_t>(start)) != 0) return;
    if (back == text.substr(0, written)) (void)cutTo(file.fd, static_cast<off_t>(start));
}

int readWholeFile(std::string_view dosPath, std::string& bytes) {
    const std::string path = hostPath(dosPath);
    if (path.empty()) return ErrPathNotFound;
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return errno == ENOENT ? int(ErrFileNotFound) : fileErrorNumber(errno);
    RecordLock lock;
    int err = lockBytes(lock, fd, 0, 0, false);
    struct stat st;
    if (err == 0 && ::fstat(fd, &st) != 0) err = fileErrorNumber(errno);
    if (err == 0) {
        bytes.assign(static_cast<size_t>(st.st_size), '\0');
        err = readAt(fd, bytes.data(), bytes.size(), 0);
    }
    lock.release();
    ::close(fd);
    return err;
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
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    file.readOnly = false;
    auto& files = openFiles();
    files.erase(std::remove(files.begin(), files.end(), &file), files.end());
}

void closeAllFiles() {
    auto& files = openFiles();
    for (RecordFile* f : files) {
        if (f->fd >= 0) ::close(f->fd);
        f->fd = -1;
        f->readOnly = false;
    }
    files.clear();
}

void changeDirectory(std::string_view dosPath) {
    retrying([&] {
        std::vector<std::string> components;
        if (!driveComponents(dosPath, components)) return int(ErrPathNotFound);
        struct stat st;
        if (::stat(hostOf(components).c_str(), &st) != 0) return fileErrorNumber(errno);
        if (!S_ISDIR(st.st_mode)) return int(ErrPathNotFound);
        cwd = std::move(components);
        return 0;
    });
}

std::string currentDirectory() {
    std::string path;
    for (const std::string& part : cwd) path += "\\" + part;
    return path.empty() ? "\\" : path;
}

void runProgram(std::string_view fileName) {
    retrying([&] {
        std::vector<std::string> components;
        if (!driveComponents(fileName, components)) return int(ErrPathNotFound);
        const std::string dir = hostOf(cwd), program = hostOf(components);
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) return fileErrorNumber(errno);
        if (::stat(program.c_str(), &st) != 0) return errno == ENOENT ? int(ErrFileNotFound) : fileErrorNumber(errno);
        if (!S_ISREG(st.st_mode)) return int(ErrFileNotFound);
        closeAllFiles();
        return con().handOver(dir, program);
    });
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void setDataFiles(std::vector<std::string> dosPaths) { dataFiles = std::move(dosPaths); }

bool isDataFile(const struct stat& st) {
    for (const std::string& dosPath : dataFiles) {
        struct stat data;
        const std::string path = hostPath(dosPath);
        if (!path.empty() && ::stat(path.c_str(), &data) == 0 && data.st_dev == st.st_dev && data.st_ino == st.st_ino)
            return true;
    }
    return false;
}

int syncDirectoryOf(const std::string& path) {
    const int err = directorySyncError(path);
    return err == 0 ? 0 : fileErrorNumber(err);
}

FileSyscalls& fileSyscalls() { return calls; }
void restoreFileSyscalls() { calls = hostCalls; }

int fileErrorNumber(int err) {
    switch (err) {
    case ENOENT:  // with O_CREAT only a missing directory leaves the file unreachable
    case ENOTDIR: return ErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrDiskFull;  // the file-size limit: no room for the file to grow
    case EMFILE:
    case ENFILE: return ErrTooManyFiles;
    default: return ErrIoError;  // every other host failure is a device I/O error, 57
    }
}

}  // namespace kr
