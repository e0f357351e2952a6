#include "creditors/creditorfile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "creditors/journal.h"
#include "forms/textutil.h"
#include "platform/errors.h"
#include "platform/linefile.h"
#include "platform/locks.h"
#include "platform/recordfile.h"
#include "shell/state.h"
#include "text/convert.h"

namespace kr {
namespace {

RecordFile creditorFile;

void reopenCreditorFile() {
    closeAllFiles();
    openCreditorFile(creditorFile);
}

void bindCreditorFields(RecordFile& file) {
    std::vector<int> widths(std::begin(CreditorRecord::width), std::end(CreditorRecord::width));
    widths.push_back(CreditorRecord::RestWidth);
    bindFields(file, widths);
}

}  // namespace

void openCreditorFile(RecordFile& file) {
    openRecordFile(file, creditorFilePath, CreditorRecord::Length);
    bindCreditorFields(file);
}

void openCreditorFileForReading(RecordFile& file) {
    openRecordFileForReading(file, creditorFilePath, CreditorRecord::Length);
    bindCreditorFields(file);
}

long recordNumberOf(std::string_view searchText) {
    std::string_view digits = searchText.size() > 1 ? searchText.substr(1, 4) : std::string_view{};
    double value = numberFromText(digits);
    // The search field carries at most four digits. A larger number can only come from an
    // exponent ("X2E9") and would make a store grow the file by hundreds of gigabytes.
    if (!std::isfinite(value) || value < 0.5 || value >= 9999.5) return 0;
    return roundHalfEven(value);
}

void readCreditor(long n) {
    reopenCreditorFile();
    readRecord(creditorFile, n);
    ps().shownRecord = creditorFile.buffer;
    ps().shownRecordNumber = n;
    for (int i = 0; i < CreditorRecord::FieldCount; ++i)
        ps().fieldText[CreditorRecord::fieldText[i]] = fieldOf(creditorFile, i + 1);
}

namespace {

// A field in its stored form: upper-cased, left-aligned, cut or filled with blanks.
std::string asStored(std::string text, int width) {
    upperCaseText(text);
    text.resize(static_cast<size_t>(width), ' ');
    return text;
}

// Two fields in stored form alike: the zero bytes of a record past the end of the
// file are filling, as blanks are.
bool alike(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return x == y || ((x == '\0' || x == ' ') && (y == '\0' || y == ' ')); });
}

// The three-way merge of a store: base is the record as shown, theirs as the file
// holds it now, mine the field texts, each of the eight fields compared in its stored
// form. A field that this user did not change takes theirs; one that only this user
// changed takes mine; one that both changed alike takes it. False when both changed a
// field differently: a conflict. The key and bytes 189 to 257 stay as the file holds
// them. With nobody else storing meanwhile this is the field texts, as before.
bool merged(const std::string& base, const std::string& theirs, std::string& out) {
    out = theirs;
    size_t start = CreditorRecord::width[0];
    for (int i = 1; i < CreditorRecord::FieldCount; ++i) {
        const int width = CreditorRecord::width[i];
        const std::string was = asStored(base.substr(start, width), width),
                          now = asStored(theirs.substr(start, width), width),
                          mine = asStored(ps().fieldText[CreditorRecord::fieldText[i]], width);
        const bool mineChanged = !alike(mine, was), theirsChanged = !alike(now, was);
        const std::string* take = !mineChanged                         ? (theirsChanged ? &now : &mine)
                                  : !theirsChanged || alike(mine, now) ? &mine
                                                                       : nullptr;
        if (!take) return false;
        out.replace(start, static_cast<size_t>(width), *take);
        start += static_cast<size_t>(width);
    }
    return true;
}

// One try of a store. The journal's lock comes first and is held until the record is
// flushed, so that only the journal's last line can ever be one whose outcome is not
// known, and stores never wait for each other's locks in opposite orders. Every lock
// is taken before the line; between the line and the record nothing waits. A record
// that cannot be written after its line was gets a second line saying so, or, where
// even that does not fit, its line is taken back.
int storeOnce(long n, bool& conflict) {
    if (int err = makeWritable(creditorFile)) return err;
    LineFile journal;
    if (int err = openLineFile(journal, journalPath)) return err;
    if (int err = resolveLastLine(journal, creditorFile)) return err;
    RecordLock lock;
    long long size = 0;
    if (int err = lockForStore(lock, creditorFile, n, size)) return err;
    std::string theirs, record;
    if (int err = readRecordBytes(creditorFile, n, theirs)) return err;
    const std::string& base = ps().shownRecordNumber == n ? ps().shownRecord : theirs;
    if (!merged(base, theirs, record)) {
        conflict = true;
        return 0;
    }
    long long lineStart = 0, failureStart = 0;
    const std::string line = changeLine(n, theirs, record);
    if (int err = appendLine(journal, line, lineStart)) return err;
    const int err = writeRecordBytes(creditorFile, n, record, size);
    if (err != 0 && appendLine(journal, failureLine(n, err), failureStart) != 0) takeBack(journal, lineStart, line);
    return err;
}

}  // namespace

bool storeCreditor(long n) {
    reopenCreditorFile();
    bool conflict = false;
    retrying([&] { return storeOnce(n, conflict); });
    closeAllFiles();
    return !conflict;
}

void settleJournal() {
    LineFile journal;
    // Best effort: a journal that cannot be opened or written now is settled by the
    // next store, which reports what stands in its way.
    if (openLineFile(journal, journalPath, false) != 0) return;
    reopenCreditorFile();
    (void)resolveLastLine(journal, creditorFile);
    closeAllFiles();
}

}  // namespace kr
