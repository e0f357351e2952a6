#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kr {
namespace {
ErrorTrap installedTrap = nullptr;
}

void installErrorTrap(ErrorTrap trap) { installedTrap = trap; }

void raiseError(int errorNumber) {
    if (installedTrap) {
        installedTrap(errorNumber);
        return;
    }
    std::fprintf(stderr, "kreditor: Laufzeitfehler %d, bevor die Fehlerbehandlung bereitstand\n", errorNumber);
    std::exit(1);
}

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

int printerErrorNumber(int err, bool portOffLine) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:   // a FIFO nobody reads, a port without its hardware
    case ENODEV:  // an unplugged USB printer
        return ErrDeviceUnavailable;
    case ENOSPC:  // the printer drivers' word for paper out
        return ErrOutOfPaper;
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT: return ErrPrinterTimeout;
    case EIO: return portOffLine ? ErrPrinterTimeout : ErrDeviceFault;
    default:  // EACCES, EPIPE, EISDIR and the rest
        return ErrIoError;
    }
}

}  // namespace kr
