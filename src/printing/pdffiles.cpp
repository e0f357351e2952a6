#include "printing/pdffiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "platform/filecalls.h"

namespace kr {
namespace {

// The pdf: printer is a directory of files: no such directory is 68, a full disk its
// paper out, 27, and the rest 57.
int pdfFileErrorNumber(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ErrDeviceUnavailable;
    case ENOSPC:
    case EDQUOT: return ErrOutOfPaper;
    default:  // EACCES, EROFS and the rest
        return ErrIoError;
    }
}

bool writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = retryInterrupted(
            [&] { return fileSyscalls().write(fd, bytes.data() + done, bytes.size() - done); });
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives the finished file the name, unless a file of that name is there already.
int placeUnder(const std::string& from, const std::string& to) {
    if (fileSyscalls().renameExclusive(from.c_str(), to.c_str()) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without an exclusive rename: a hard link is exclusive as well.
    if (fileSyscalls().link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

int writeNewFile(const std::string& dir, const std::string& document, const std::string& extension) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return pdfFileErrorNumber(errno);
    if (!S_ISDIR(st.st_mode)) return ErrDeviceUnavailable;

    std::string temp = dir + "/.adresse-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return pdfFileErrorNumber(errno);
    // mkostemp makes the file private; a print-out gets what any new file gets under the
    // user's umask (the program has one thread, so reading the mask cannot race).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    int err = writeAll(fd, document) && fileSyscalls().fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;

    if (err == 0) {
        const LocalTime now = localTimeNow();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.date.year, now.date.month, now.date.day,
                      now.hour, now.minute, now.second);
        // The first free counter: the files of the same second written before hold the lower ones.
        for (int counter = 1;; ++counter) {
            char name[64];
            std::snprintf(name, sizeof name, "/adresse-%s-%02d", stamp, counter);
            err = placeUnder(temp, dir + name + extension);
            if (err != EEXIST) break;
        }
    }
    if (err != 0) ::unlink(temp.c_str());
    // The new name is made durable with its directory, so that no power loss takes
    // back a print-out reported written.
    return err == 0 ? syncDirectoryOf(temp) : pdfFileErrorNumber(err);
}

}  // namespace kr
