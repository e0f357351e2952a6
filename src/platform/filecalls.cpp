#include "platform/filecalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/eintr.h"
#include "platform/errors.h"

namespace kr {
namespace {

int hostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int hostFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int hostStat(const char* path, struct stat* st) { return ::stat(path, st); }
ssize_t hostPread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t hostPwrite(int fd, const void* buf, size_t count, off_t offset) { return ::pwrite(fd, buf, count, offset); }
ssize_t hostWrite(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int hostFdatasync(int fd) { return ::fdatasync(fd); }
int hostFsync(int fd) { return ::fsync(fd); }
int hostFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int hostFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int hostRenameExclusive(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int hostLink(const char* from, const char* to) { return ::link(from, to); }
constexpr FileSyscalls hostCalls{{hostOpen},      {hostFstat},           {hostPread}, {hostPwrite},
                                 {hostWrite},     {hostFdatasync},       {hostFsync}, {hostFtruncate},
                                 {hostFcntlLock}, {hostRenameExclusive}, {hostLink},  {hostStat}};
FileSyscalls calls = hostCalls;

int openRetrying(const std::string& path, int flags) {
    return retryInterrupted([&] { return calls.open(path.c_str(), flags | O_CLOEXEC, 0644); });
}

// Flushes the directory holding path: 0 or the host's errno. A directory that cannot be
// flushed at all (some network filesystems) has nothing more to give: its entries are
// as safe as the filesystem makes them.
int directorySyncError(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = openRetrying(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    const int s = retryInterrupted([&] { return calls.fsync(fd); });
    const int err = s == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL || err == EROFS ? 0 : err;
}

// /dev/null on descriptor fd, read-only, so that what is written there fails rather than
// goes into a data file opened later. False when it cannot be had.
bool nullOn(int fd) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) return false;
    if (null == fd) return true;
    const bool done = ::dup2(null, fd) == fd;
    ::close(null);
    return done;
}

// A data file's descriptor above the standard ones: where it got 0, 1 or 2 (one was
// closed), it moves up and /dev/null takes the place, so that no output or message
// can land in the file.
int aboveStandard(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    if (!nullOn(fd)) ::close(fd);
    errno = err;
    return moved;
}

}  // namespace

void openStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)nullOn(fd);
}

// Opens a data file, which must be a regular file: a symbolic link is not followed
// (it could lead anywhere, another user's files included), and a FIFO or a device
// neither blocks the open nor is read or written (-1, errno EINVAL). A missing file is
// created when flags ask for it, and its directory flushed, so that it stays.
int openRegular(const std::string& path, int flags, struct stat* opened) {
    const int base = (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK;
    int fd = openRetrying(path, base);
    bool created = false;
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
        fd = openRetrying(path, base | O_CREAT | O_EXCL);
        if (fd < 0 && errno == EEXIST)
            fd = openRetrying(path, base);  // made meanwhile by another
        else
            created = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat st;
    int err = calls.fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (err == 0 && created) err = directorySyncError(path);
    if (err == 0) {
        if (opened) *opened = st;
        return aboveStandard(fd);
    }
    ::close(fd);
    errno = err;
    return -1;
}

// Writes bytes at `at` in one call (EINTR aside): 0, or the error number. A regular
// file takes fewer bytes than offered only when the disk is full or the file-size
// limit is reached, and both are disk full to the program.
int writeOnce(int fd, std::string_view bytes, off_t at) {
    const ssize_t w = retryInterrupted([&] { return calls.pwrite(fd, bytes.data(), bytes.size(), at); });
    return w < 0 ? fileErrorNumber(errno) : static_cast<size_t>(w) != bytes.size() ? int(ErrDiskFull) : 0;
}

int readAt(int fd, char* to, size_t length, off_t at) {
    size_t got = 0;
    while (got < length) {
        const ssize_t r = retryInterrupted(
            [&] { return calls.pread(fd, to + got, length - got, at + static_cast<off_t>(got)); });
        if (r < 0) return fileErrorNumber(errno);
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return 0;
}

int flush(int fd) {
    const int s = retryInterrupted([&] { return calls.fdatasync(fd); });
    return s == 0 ? 0 : fileErrorNumber(errno);
}

int cutTo(int fd, off_t size) {
    const int t = retryInterrupted([&] { return calls.ftruncate(fd, size); });
    if (t != 0) return fileErrorNumber(errno);
    return flush(fd);
}

int syncDirectoryOf(const std::string& path) {
    const int err = directorySyncError(path);
    return err == 0 ? 0 : fileErrorNumber(err);
}

FileSyscalls& fileSyscalls() { return calls; }

void restoreFileSyscalls() { calls = hostCalls; }

}  // namespace kr
