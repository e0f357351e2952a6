#include "creditors/creditorfile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "creditors/journal.h"
#include "forms/fields.h"
#include "forms/fieldscreen.h"
#include "forms/textutil.h"
#include "platform/errors.h"
#include "platform/linefile.h"
#include "platform/locks.h"
#include "platform/recordfile.h"
#include "shell/state.h"
#include "text/convert.h"

namespace kr {

namespace {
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

RecordFile& creditorFile() {
    static RecordFile file;
    if (file.dosPath.empty()) openCreditorFile(file);
    return file;
}

void readCreditor(long n) {
    RecordFile& file = creditorFile();
    readRecord(file, n);
    ps().shownRecord = file.buffer;
    ps().shownRecordNumber = n;
    for (int i = 0; i < CreditorRecord::FieldCount; ++i)
        ps().fieldText[CreditorRecord::fieldText[i]] = fieldOf(file, i + 1);
}

namespace {

// A field in its stored form: upper-cased, left-aligned, cut or filled with blanks.
std::string asStored(std::string text, int width) {
    upperCaseText(text);
    text.resize(static_cast<size_t>(width), ' ');
    return text;
}

// Field i (record order) as a store of it would leave it whatever was typed: trimmed,
// the bank code filled with zeros, upper-cased (ß as SS), cut or filled to its width.
// Two texts alike in this form differ only by what every store does to a text.
std::string normalised(std::string text, int i) {
    trimText(text);
    if (CreditorRecord::fieldText[i] == fieldBankCode) text = zeroFilled(text);
    return asStored(std::move(text), CreditorRecord::width[i]);
}

// The three-way merge of a store: base is the record as shown, theirs as the file
// holds it now, mine the field texts. A side changed a field only where its text
// differs from the base's in normalised form: passing through a field, which trims it,
// fills the bank code and upper-cases, is no change, here or there. A field that this
// user did not change takes theirs as the file holds it, where the other changed it,
// else its stored form; one that only this user changed takes mine; one that both
// changed alike takes mine. False when both changed a field differently: a conflict.
// The key and bytes 189 to 257 stay as the file holds them.
bool merged(const std::string& base, const std::string& theirs, std::string& out) {
    out = theirs;
    size_t start = CreditorRecord::width[0];
    for (int i = 1; i < CreditorRecord::FieldCount; ++i) {
        const auto width = static_cast<size_t>(CreditorRecord::width[i]);
        const std::string& typed = ps().fieldText[CreditorRecord::fieldText[i]];
        const std::string was = normalised(base.substr(start, width), i),
                          now = normalised(theirs.substr(start, width), i), mine = normalised(typed, i);
        const bool mineChanged = mine != was, theirsChanged = now != was;
        if (mineChanged && theirsChanged && mine != now) return false;
        if (mineChanged || !theirsChanged) out.replace(start, width, asStored(typed, static_cast<int>(width)));
        start += width;
    }
    return true;
}

// One try of a store. The journal's lock comes first and is held until the record is
// flushed, so that only the journal's last line can ever be one whose outcome is not
// known, and stores never wait for each other's locks in opposite orders. Every lock
// is taken before the line; between the line and the record nothing waits. Under the
// locks the descriptor must still be the path's file: a file replaced meanwhile is
// opened afresh and the locks taken again, so that a store never goes into a file that
// is no longer the creditor file. A record that cannot be written after its line was
// gets a second line saying so, or, where even that does not fit, its line is taken back.
// Complexity over 25 left: the steps of one store, in the order they must run under its locks; each
// return is one step's error.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int storeOnce(RecordFile& file, long n, bool& conflict) {
    for (int opened = 0;; ++opened) {
        if (int err = keepCurrent(file)) return err;
        if (int err = makeWritable(file)) return err;
        LineFile journal;
        if (int err = openLineFile(journal, journalPath)) return err;
        if (int err = resolveLastLine(journal, file)) return err;
        RecordLock lock;
        long long size = 0;
        if (int err = lockForStore(lock, file, n, size)) return err;
        if (const int replaced = stillThePathsFile(file)) {
            // A path that names another file again and again is not one to store into.
            if (replaced != 1 || opened == 3) return replaced == 1 ? int(ErrIoError) : replaced;
            lock.release();
            dropHandle(file);
            continue;
        }
        std::string theirs, record;
        if (int err = readRecordBytes(file, n, theirs)) return err;
        const std::string& base = ps().shownRecordNumber == n ? ps().shownRecord : theirs;
        if (!merged(base, theirs, record)) {
            conflict = true;
            return 0;
        }
        long long lineStart = 0, failureStart = 0;
        const std::string line = changeLine(n, theirs, record);
        if (int err = appendLine(journal, line, lineStart)) return err;
        const int err = writeRecordBytes(file, n, record, theirs, size);
        if (err != 0 && appendLine(journal, failureLine(n, err), failureStart) != 0) takeBack(journal, lineStart, line);
        return err;
    }
}

}  // namespace

bool storeCreditor(long n) {
    RecordFile& file = creditorFile();
    bool conflict = false;
    // A failed try may have met a handle that the server dropped (a long network cut):
    // the next opens the creditor file afresh, as it does the journal.
    retrying([&] {
        const int err = storeOnce(file, n, conflict);
        if (err != 0) dropHandle(file);
        return err;
    });
    return !conflict;
}

void settleJournal() {
    LineFile journal;
    // Best effort: a journal that cannot be opened or written now is settled by the
    // next store, which reports what stands in its way.
    if (openLineFile(journal, journalPath, false) != 0) return;
    RecordFile& file = creditorFile();
    if (keepCurrent(file) == 0) (void)resolveLastLine(journal, file);
}

}  // namespace kr
