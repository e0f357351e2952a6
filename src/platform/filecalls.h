#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace kr {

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

// The steps that the record and line files share, each on a host path or descriptor.
// openRegular opens a regular file only (-1 and errno otherwise); the others give 0 or
// the run-time error number.
// opened, when given, receives the file's status as the open found it.
int openRegular(const std::string& path, int flags, struct stat* opened = nullptr);
// One write of bytes at `at`; a short one is disk full.
int writeOnce(int fd, std::string_view bytes, off_t at);
// length bytes at `at` into to; what lies past the end of the file is left as it was.
int readAt(int fd, char* to, size_t length, off_t at);
int flush(int fd);
// Cuts the file to size, flushed.
int cutTo(int fd, off_t size);

}  // namespace kr
