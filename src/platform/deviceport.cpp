#include "platform/deviceport.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/deadline.h"
#include "platform/drive.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "platform/filecalls.h"
#include "platform/host.h"

namespace kr {

namespace {

class DevicePort final : public PrinterPort {
public:
    explicit DevicePort(std::string path) : path_(std::move(path)) {}
    int send(const std::string& bytes) override { return sendToPrinterPort(path_, bytes); }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<PrinterPort> devicePort(const std::string& path) { return std::make_unique<DevicePort>(path); }

int sendToPrinterPort(const std::string& path, const std::string& bytes, int deadlineMs) {
    const Deadline deadline(deadlineMs);
    // Never O_CREAT: a printer port that is not there is no printer, not a new file.
    const int fd = retryInterrupted(
        [&] { return fileSyscalls().open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0); });
    // An EIO before any status can be read is taken as a printer that does not answer.
    if (fd < 0) return printerErrorNumber(errno, true);

    // A printer port device answers LPGETSTATUS. It is told to give up on a fault
    // at once rather than retry for ever, so that the user hears of it.
    int status = 0;
    struct stat st;
    const bool known = fileSyscalls().fstat(fd, &st) == 0;
    // A setting that names the creditor file or the journal is no printer: its bytes
    // would land in the bookkeeping's data.
    if (known && isDataFile(st)) {
        ::close(fd);
        return ErrDeviceUnavailable;
    }
    const bool port = known && S_ISCHR(st.st_mode) && ::ioctl(fd, LPGETSTATUS, &status) == 0;
    if (port) ::ioctl(fd, LPABORT, 1);

    int result = 0;
    size_t sent = 0;
    bool pollSaidReady = false;
    while (sent < bytes.size()) {
        const ssize_t w = retryInterrupted(
            [&] { return fileSyscalls().write(fd, bytes.data() + sent, bytes.size() - sent); });
        if (w > 0) {
            sent += static_cast<size_t>(w);
            pollSaidReady = false;
            continue;
        }
        const int err = w < 0 ? errno : EAGAIN;  // nothing taken: busy
        if (err == EAGAIN || err == EWOULDBLOCK || err == EBUSY) {
            const int left = deadline.msLeft();
            if (left == 0) {
                result = printerErrorNumber(ETIMEDOUT, true);
                break;
            }
            // The waits go through the console, so that an end signal or a hang-up
            // ends the program at once, however long the printer takes.
            if (pollSaidReady) {
                // The parallel port driver has no poll of its own and always says
                // ready; then wait a little before knocking again instead of spinning.
                waitQuietly(-1, 0, std::min(left, 20));
                pollSaidReady = false;
                continue;
            }
            pollSaidReady = waitQuietly(fd, POLLOUT, left) != 0;
            continue;
        }
        bool offLine = false;
        if (err == EIO && port && ::ioctl(fd, LPGETSTATUS, &status) == 0) offLine = !(status & LP_PSELECD);
        result = printerErrorNumber(err, offLine);
        break;
    }

    if (port) ::ioctl(fd, LPABORT, 0);
    ::close(fd);
    return result;
}

}  // namespace kr
