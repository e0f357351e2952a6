#pragma once
#include <ostream>
#include <stdexcept>

namespace kr {

enum class ExportFormat { Csv, Json };

// The creditor file could not be read: the message, in German, names its host path.
struct ExportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes every creditor in use (a name that is not blank) with its record number and
// its nine fields, trimmed as the screen shows them, and after the bank what the bank
// directory says of the account (bank_check, iban, bic), in UTF-8: CSV with a header line
// and CR LF line ends, or one JSON array of objects. The file is only read, record by
// record as the pick list reads it; a missing file is not created. A file that is
// missing or cannot be read, or a bank directory that cannot be read, throws ExportError;
// this installs an error handler of its own for that.
void exportCreditors(ExportFormat format, std::ostream& out);

}  // namespace kr
