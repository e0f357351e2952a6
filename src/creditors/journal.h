#pragma once
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linefile.h"
#include "platform/recordfile.h"

namespace kr {

// The change journal beside the creditor file: one JSON line (UTF-8) for every
// store, so that a wrong store can be undone and a changed bank account is seen.
inline constexpr const char* journalPath = "\\fibu\\KREDITOR.LOG";

// A UTF-8 text as a JSON string, quotes and escapes included.
std::string jsonString(const std::string& text);

// The line announcing the store of record n: time, user, host, the record number,
// and the old and new text of each of the eight fields the store changes. held is
// the record as the file holds it, stored the record about to be written.
std::string changeLine(long n, const std::string& held, const std::string& stored);

// The line saying that the store of record n announced just before failed with this
// run-time error, so that the file still holds the old texts. 0: the store was cut
// short (the program killed, the machine down) before it could say why.
std::string failureLine(long n, int error);

// A line of the journal read back.
struct JournalLine {
    struct Change {
        int field;             // place in the record, 1 to 8 (CreditorRecord order)
        std::string old, now;  // the texts as the line gives them, JSON strings
    };
    std::string time, user, host;  // JSON strings as the line gives them; empty where it has none
    long record = 0;
    bool notStored = false;  // a line saying the store before it did not take effect
    std::vector<Change> changes;
};
// False for a line that is not one of the journal's.
bool parseJournalLine(std::string_view line, JournalLine& out);

// The lines of a journal's bytes with what became of each: readable, a line of the
// journal's; effective, a store that took effect. A notStored line takes back the torn
// line before it where there is one (which then counts as readable), else the latest
// store of its record.
struct JournalLines {
    std::vector<JournalLine> lines;
    std::vector<bool> readable, effective;
};
JournalLines readJournalLines(std::string_view bytes);

// Field i (record order) of a record as a line gives its text: a JSON string.
std::string fieldJson(const std::string& record, int i);

// Under the journal's lock, before a line is appended and at start-up: makes the last
// line's outcome known. A store holds the journal's lock from before its line until
// its record is flushed, so only the last line can be one whose store was cut short;
// if the file does not hold that line's new texts, a notStored line follows it. A
// journal whose end lacks a line end gets one first.
int resolveLastLine(LineFile& journal, RecordFile& creditors);

// kreditor --check-journal: follows each record's chain of lines (each line's old texts
// are the new ones of the line before for that record, and the last line's new texts
// are what the file holds) and lists every break on out, then a summary line. Gives
// the exit status: 0 the chain holds, 1 it breaks, 2 the journal or the creditor file
// cannot be read (said on err).
int checkJournal(std::ostream& out, std::ostream& err);

}  // namespace kr
