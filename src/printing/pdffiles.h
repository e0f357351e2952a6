#pragma once
#include <string>

namespace kr {

// Writes a document as a new file in the existing directory dir, named by local date,
// time and a counter so that the names sort in the order written
// (adresse-20260305-142310-01.pdf). It is written under a temporary name and gets its
// own only when complete; no file is ever overwritten, and nothing is left behind on
// a failure. 0, or the run-time error number: 68 when dir is missing, 57 when it
// cannot be written, 27 when the disk is full.
int writeNewFile(const std::string& dir, const std::string& document, const std::string& extension = ".pdf");

}  // namespace kr
