#include "platform/linefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/drive.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "platform/filecalls.h"

namespace kr {

LockedFile::~LockedFile() {
    lock.release();
    if (fd >= 0) ::close(fd);
}

int openLineFile(LineFile& file, std::string_view dosPath, bool create) {
    const std::string exact = hostPath(dosPath, false);
    if (exact.empty()) return ErrPathNotFound;
    // The names that differ in case are looked up only where the exact one is missing.
    file.fd = openRegular(exact, O_RDWR | O_APPEND);
    if (file.fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        file.fd = openRegular(hostPath(dosPath), O_RDWR | O_APPEND | (create ? O_CREAT : 0));
    if (file.fd < 0) return !create && errno == ENOENT ? int(ErrFileNotFound) : fileErrorNumber(errno);
    // Over NFS an append is a write at the size the client last saw; the lock keeps
    // two workstations from writing over each other's lines.
    return lockBytes(file.lock, file.fd, 0, 0, true);
}

int lastLine(const LineFile& file, std::string& line, bool& ended) {
    struct stat st;
    if (fileSyscalls().fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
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
    if (fileSyscalls().fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
    start = st.st_size;
    const ssize_t w = retryInterrupted([&] { return fileSyscalls().write(file.fd, text.data(), text.size()); });
    int err = w < 0 ? fileErrorNumber(errno) : static_cast<size_t>(w) != text.size() ? int(ErrDiskFull) : 0;
    if (err == 0) err = flush(file.fd);
    if (err != 0) takeBack(file, start, text);
    return err;
}

void takeBack(LineFile& file, long long start, std::string_view text) {
    struct stat st;
    if (fileSyscalls().fstat(file.fd, &st) != 0 || st.st_size < start) return;
    const auto written = static_cast<size_t>(st.st_size - start);
    if (written > text.size()) return;  // more than this text is there: not ours alone
    std::string back(written, '\0');
    if (readAt(file.fd, back.data(), back.size(), static_cast<off_t>(start)) != 0) return;
    if (back == text.substr(0, written)) (void)cutTo(file.fd, static_cast<off_t>(start));
}

int openReadLocked(ReadLockedFile& file, std::string_view dosPath) {
    const std::string path = hostPath(dosPath);
    if (path.empty()) return ErrPathNotFound;
    file.fd = openRegular(path, O_RDONLY);
    if (file.fd < 0) return errno == ENOENT ? int(ErrFileNotFound) : fileErrorNumber(errno);
    return lockBytes(file.lock, file.fd, 0, 0, false);
}

int readAll(const ReadLockedFile& file, std::string& bytes) {
    struct stat st;
    if (fileSyscalls().fstat(file.fd, &st) != 0) return fileErrorNumber(errno);
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    return readAt(file.fd, bytes.data(), bytes.size(), 0);
}

int readWholeFile(std::string_view dosPath, std::string& bytes) {
    ReadLockedFile file;
    const int err = openReadLocked(file, dosPath);
    return err != 0 ? err : readAll(file, bytes);
}

}  // namespace kr
