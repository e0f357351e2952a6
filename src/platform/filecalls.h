#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace kr {

// Flushes the directory that holds path, so that a file just created or renamed
// there is still there after a power loss.
int syncDirectoryOf(const std::string& path);

// One system call of the seam: where it goes, and how many calls went through it since
// the host's calls were last put back (what a search costs, for the bench).
template <class F>
struct Syscall;
template <class R, class... A>
struct Syscall<R(A...)> {
    R (*call)(A...);
    long count = 0;
    R operator()(A... args) {
        ++count;
        return call(args...);
    }
    Syscall& operator=(R (*to)(A...)) {
        call = to;
        return *this;
    }
};

// The system calls through which the file layer and the pdf: printer open, read, lock
// and change files. Tests put failing ones in place to see each fault handled as a
// real one would be.
struct FileSyscalls {
    Syscall<int(const char* path, int flags, mode_t mode)> open;
    Syscall<int(int fd, struct stat* st)> fstat;
    Syscall<ssize_t(int fd, void* buf, size_t count, off_t offset)> pread;
    Syscall<ssize_t(int fd, const void* buf, size_t count, off_t offset)> pwrite;
    Syscall<ssize_t(int fd, const void* buf, size_t count)> write;
    Syscall<int(int fd)> fdatasync;
    Syscall<int(int fd)> fsync;
    Syscall<int(int fd, off_t length)> ftruncate;
    Syscall<int(int fd, int command, struct flock* lock)> fcntlLock;
    // renameat2 from the current directory with RENAME_NOREPLACE
    Syscall<int(const char* from, const char* to)> renameExclusive;
    Syscall<int(const char* from, const char* to)> link;
    // of a path, to see whether it still names the file a descriptor is open on
    Syscall<int(const char* path, struct stat* st)> stat;
};
FileSyscalls& fileSyscalls();
// Puts the host's own calls back, the counts at zero.
void restoreFileSyscalls();

// The steps that the record and line files share, each on a host path or descriptor.
// openRegular opens a regular file only (-1 and errno otherwise), never as descriptor
// 0, 1 or 2; the others give 0 or the run-time error number.
// opened, when given, receives the file's status as the open found it.
int openRegular(const std::string& path, int flags, struct stat* opened = nullptr);

// Each of the descriptors 0 to 2 that is closed is opened on /dev/null, read-only, so
// that no file opened later takes its place and receives output meant for it (which
// now fails instead). Called before any file is opened.
void openStandardDescriptors();
// One write of bytes at `at`; a short one is disk full.
int writeOnce(int fd, std::string_view bytes, off_t at);
// length bytes at `at` into to; what lies past the end of the file is left as it was.
int readAt(int fd, char* to, size_t length, off_t at);
int flush(int fd);
// Cuts the file to size, flushed.
int cutTo(int fd, off_t size);

}  // namespace kr
