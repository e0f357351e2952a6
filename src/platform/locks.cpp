#include "platform/locks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/deadline.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "platform/filecalls.h"
#include "platform/host.h"

namespace kr {
namespace {

// Lock commands: open-file-description locks, or the classic per-process ones on a
// kernel without them.
int setLockCommand = F_OFD_SETLK;

// A lock that the filesystem cannot take at all (no lock manager on the server)
// is gone without, as before locks were taken: refusing every read would make the
// file useless.
bool locksUnsupported(int err) { return err == ENOLCK || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

void RecordLock::release() {
    if (fd_ < 0) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start_;
    fl.l_len = length_;
    (void)retryInterrupted([&] { return fileSyscalls().fcntlLock(fd_, command_, &fl); });
    fd_ = -1;
}

int lockBytes(RecordLock& lock, int fd, long long start, long long length, bool forWriting) {
    lock.release();
    struct flock fl {};
    fl.l_type = static_cast<short>(forWriting ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    // Tried again and again rather than waited for in F_OFD_SETLKW: the wait must end
    // after a few seconds, and an end signal or a hang-up must end it at once.
    const Deadline giveUp(lockWaitMs);
    int pauseMs = 5;
    for (;;) {
        fl.l_pid = 0;  // an open-file-description lock wants 0 here
        if (retryInterrupted([&] { return fileSyscalls().fcntlLock(fd, setLockCommand, &fl); }) == 0) break;
        const int err = errno;
        if (err == EINVAL && setLockCommand == F_OFD_SETLK) {
            setLockCommand = F_SETLK;  // a kernel without open-file-description locks
            continue;
        }
        if (locksUnsupported(err)) return 0;
        if (err != EAGAIN && err != EACCES) return fileErrorNumber(err);
        if (giveUp.passed()) return ErrLocked;
        waitQuietly(-1, 0, pauseMs);
        pauseMs = std::min(pauseMs * 2, 100);
    }
    lock.fd_ = fd;
    lock.command_ = setLockCommand;
    lock.start_ = start;
    lock.length_ = length;
    return 0;
}

}  // namespace kr
