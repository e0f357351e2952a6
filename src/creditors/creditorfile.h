#pragma once
#include <string>
#include <string_view>

#include "creditors/record.h"

namespace kr {

struct RecordFile;

// Opens the creditor file into file with the record's fields bound: the nine in record
// order (fields 1 to 9), then the rest as field 10.
void openCreditorFile(RecordFile& file);
// The same for reading only (platform/recordfile.h), as the export and the bank check read it.
void openCreditorFileForReading(RecordFile& file);

// The creditor file, kept open for the whole run. Each use keeps it current: a file
// replaced meanwhile is opened afresh.
RecordFile& creditorFile();

// The record number that characters 2 to 5 of the search field's text read as;
// 0 when they give none that can be a record (below 1, or above 9999).
long recordNumberOf(std::string_view searchText);

// Reads record n into the field texts at full width.
void readCreditor(long n);

// Stores the field texts as record n, merged with what the file holds now: a field
// this user did not change keeps what another workstation may have stored meanwhile
// since the record was shown. False, and nothing stored, when a field was changed both
// here and there. Bytes 189 to 257 stay as the file holds them.
bool storeCreditor(long n);

// Makes the outcome of a store that was cut short (the program killed, the machine
// down) known in the journal. Start-up calls it.
void settleJournal();

}  // namespace kr
