// Stub: replaced by the real record files.
#include "console/files.h"
#include "console/console.h"
#include <fcntl.h>
#include <unistd.h>
namespace kr {
namespace { std::string root = "."; std::string cwd = "\\"; }
void setDriveRoot(const std::string& hostDir) { root = hostDir; }
const std::string& driveRoot() { return root; }
std::string hostPath(std::string_view dosPath) {
    std::string p(dosPath);
    for (char& c : p) if (c == '\\') c = '/';
    return root + (p.empty() || p[0] != '/' ? "/" : "") + p;
}
void openRecordFile(RecordFile& f, std::string_view dosPath, int len) {
    f.fd = ::open(hostPath(dosPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    f.recordLength = len; f.buffer.assign(len, '\0');
}
void bindFields(RecordFile& f, const std::vector<int>& widths) {
    f.fieldStart.clear(); f.fieldWidth = widths; int s = 0;
    for (int w : widths) { f.fieldStart.push_back(s); s += w; }
}
void readRecord(RecordFile& f, long n) {
    f.buffer.assign(f.recordLength, '\0');
    (void)!::pread(f.fd, f.buffer.data(), f.recordLength, (n - 1) * f.recordLength);
}
void writeRecord(RecordFile& f, long n) { (void)!::pwrite(f.fd, f.buffer.data(), f.recordLength, (n - 1) * f.recordLength); }
std::string fieldOf(const RecordFile& f, int i) { return f.buffer.substr(f.fieldStart[i - 1], f.fieldWidth[i - 1]); }
void putField(RecordFile& f, int i, std::string_view text) {
    std::string t(text.substr(0, f.fieldWidth[i - 1])); t.resize(f.fieldWidth[i - 1], ' ');
    f.buffer.replace(f.fieldStart[i - 1], t.size(), t);
}
void closeAllFiles() {}
void changeDirectory(std::string_view dosPath) { cwd = dosPath; }
std::string currentDirectory() { return cwd; }
void runProgram(std::string_view fileName) { con().handOver(hostPath(cwd), hostPath(cwd) + "/" + std::string(fileName)); }
int fileErrorNumber(int) { return 57; }
}  // namespace kr
