#include "console/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "console/console.h"
#include "console/errors.h"

namespace kr {
namespace {

std::string root = ".";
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
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return fileErrorNumber(errno);
        file.fd = fd;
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
        if (!goodRecordNumber(n)) return int(ErrBadRecordNumber);
        const size_t length = file.recordLength;
        const off_t at = static_cast<off_t>(n - 1) * file.recordLength;
        std::string record(length, '\0');  // what lies past the end stays zero
        size_t got = 0;
        while (got < length) {
            ssize_t r = ::pread(file.fd, record.data() + got, length - got, at + static_cast<off_t>(got));
            if (r < 0) {
                if (errno == EINTR) continue;
                return fileErrorNumber(errno);
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        file.buffer = std::move(record);
        return 0;
    });
}

void writeRecord(RecordFile& file, long n) {
    retrying([&] {
        if (!goodRecordNumber(n)) return int(ErrBadRecordNumber);
        keepBufferWhole(file);
        const size_t length = file.recordLength;
        const off_t at = static_cast<off_t>(n - 1) * file.recordLength;
        // One write of the whole record, so that the file never holds half of it
        // as far as this program is concerned; a failure writes it all again.
        ssize_t w;
        do {
            w = ::pwrite(file.fd, file.buffer.data(), length, at);
        } while (w < 0 && errno == EINTR);
        if (w < 0) return fileErrorNumber(errno);
        // A regular file takes fewer bytes than offered only when the disk is full.
        if (static_cast<size_t>(w) != length) return int(ErrDiskFull);
        int s;
        do {
            s = ::fdatasync(file.fd);
        } while (s != 0 && errno == EINTR);
        if (s != 0) return fileErrorNumber(errno);
        return 0;
    });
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
    auto& files = openFiles();
    files.erase(std::remove(files.begin(), files.end(), &file), files.end());
}

void closeAllFiles() {
    auto& files = openFiles();
    for (RecordFile* f : files) {
        if (f->fd >= 0) ::close(f->fd);
        f->fd = -1;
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

int fileErrorNumber(int err) {
    switch (err) {
    case ENOENT:  // with O_CREAT only a missing directory leaves the file unreachable
    case ENOTDIR: return ErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrAccessDenied;
    case ENOSPC:
    case EDQUOT: return ErrDiskFull;
    case EMFILE:
    case ENFILE: return ErrTooManyFiles;
    default: return ErrIoError;  // every other host failure is a device I/O error, 57
    }
}

}  // namespace kr
