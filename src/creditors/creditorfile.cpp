#include "creditors/creditorfile.h"

#include <cmath>
#include <vector>

#include "console/convert.h"
#include "console/errors.h"
#include "console/files.h"
#include "creditors/journal.h"
#include "shell/state.h"

namespace kr {
namespace {

RecordFile creditorFile;

void openCreditorFile() {
    closeAllFiles();
    openRecordFile(creditorFile, creditorFilePath, CreditorRecord::Length);
    std::vector<int> widths(std::begin(CreditorRecord::width), std::end(CreditorRecord::width));
    widths.push_back(CreditorRecord::RestWidth);
    bindFields(creditorFile, widths);
}

}  // namespace

long recordNumberOf(std::string_view searchText) {
    std::string_view digits = searchText.size() > 1 ? searchText.substr(1, 4) : std::string_view{};
    double value = numberFromText(digits);
    // The search field carries at most four digits. A larger number can only come from an
    // exponent ("X2E9") and would make a store grow the file by hundreds of gigabytes.
    if (!std::isfinite(value) || value < 0.5 || value >= 9999.5) return 0;
    return roundHalfEven(value);
}

void readCreditor(long n) {
    openCreditorFile();
    readRecord(creditorFile, n);
    for (int i = 0; i < CreditorRecord::FieldCount; ++i)
        ps().fieldText[CreditorRecord::fieldText[i]] = fieldOf(creditorFile, i + 1);
}

namespace {

// One try of a store, under a write lock on the record: read what the file holds,
// announce the change in the journal, write the record. A journal line that cannot
// be written holds the store back; a record that cannot be written after its line
// was gets a second line saying so, or, where even that does not fit, its line is
// taken back. Either way the journal tells what the file holds.
int storeOnce(long n) {
    if (int err = makeWritable(creditorFile)) return err;
    RecordLock lock;
    if (int err = lockRecord(lock, creditorFile, n, true)) return err;
    std::string held;
    if (int err = readRecordBytes(creditorFile, n, held)) return err;
    creditorFile.buffer = held;  // bytes 189 to 257 stay as the file holds them
    for (int i = 0; i < CreditorRecord::FieldCount; ++i)
        putField(creditorFile, i + 1, ps().fieldText[CreditorRecord::fieldText[i]]);

    LineFile journal;
    if (int err = openLineFile(journal, journalPath)) return err;
    long long lineStart = 0, failureStart = 0;
    if (int err = appendLine(journal, changeLine(n, held, creditorFile.buffer), lineStart)) return err;
    const int err = writeRecordBytes(creditorFile, n, creditorFile.buffer);
    if (err != 0 && appendLine(journal, failureLine(n, err), failureStart) != 0) (void)cutLineFile(journal, lineStart);
    return err;
}

}  // namespace

void storeCreditor(long n) {
    openCreditorFile();
    retrying([&] { return storeOnce(n); });
    closeAllFiles();
}

}  // namespace kr
