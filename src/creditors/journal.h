#pragma once
#include <string>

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
// run-time error, so that the file still holds the old texts.
std::string failureLine(long n, int error);

}  // namespace kr
