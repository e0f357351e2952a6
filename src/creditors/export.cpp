#include "creditors/export.h"

#include <sys/stat.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "creditors/bankcheck.h"
#include "creditors/creditorfile.h"
#include "creditors/journal.h"
#include "forms/textutil.h"
#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/recordfile.h"
#include "shell/faulttext.h"
#include "text/cp437.h"

namespace kr {
namespace {

// The nine fields in the order a reader expects them (key, name, street, town, customer
// number, phone, account, bank code, bank), by their place in the record (from 0).
constexpr int columns[] = {0, 1, 3, 4, 8, 2, 5, 6, 7};

// An export has no screen to report on and no user to wait for: a failed file
// operation ends it.
struct FileFailed {
    int number;
};
void exportErrorTrap(int number) { throw FileFailed{number}; }

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// After the bank: what the bank directory says of the account.
constexpr const char* bankColumns[] = {"bank_check", "iban", "bic"};

// Record n, read and in use, as a CSV row or a JSON object (after a comma unless first).
void writeRecord(const RecordFile& file, long n, const BankDirectory& directory, ExportFormat format, bool first,
                 std::ostream& out) {
    const bool csv = format == ExportFormat::Csv;
    if (csv)
        out << n;
    else
        out << (first ? "\n  {" : ",\n  {") << "\"record\": " << n;
    for (int c : columns) {
        std::string text = fieldOf(file, c + 1);
        trimText(text);
        text = cp437ToUtf8(text);
        if (csv)
            out << ',' << csvField(text);
        else
            out << ", \"" << CreditorRecord::name[c] << "\": " << jsonString(text);
    }
    std::string account = fieldOf(file, 6), bankCode = fieldOf(file, 7);
    trimText(account);
    trimText(bankCode);
    const BankDetails d = checkBankDetails(directory, account, bankCode);
    const std::string bank[] = {bankCheckName(d.check), d.iban, d.bank ? d.bank->bic : ""};
    for (size_t i = 0; i < std::size(bankColumns); ++i) {
        if (csv)
            out << ',' << bank[i];
        else
            out << ", \"" << bankColumns[i] << "\": " << jsonString(bank[i]);
    }
    out << (csv ? "\r\n" : "}");
}

// The creditors in use of the open file, as exportCreditors describes them.
void writeCreditors(RecordFile& file, const BankDirectory& directory, ExportFormat format, std::ostream& out) {
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0) exportErrorTrap(fileErrorNumber(errno));
    // Every record the file holds, a torn last one included (its missing bytes read as 0).
    const long records = static_cast<long>((opened.st_size + CreditorRecord::Length - 1) / CreditorRecord::Length);

    if (format == ExportFormat::Csv) {
        out << "record";
        for (int c : columns) out << ',' << CreditorRecord::name[c];
        for (const char* c : bankColumns) out << ',' << c;
        out << "\r\n";
    } else {
        out << '[';
    }
    bool first = true;
    for (long n = 1; n <= records; ++n) {
        readRecord(file, n);
        std::string name = fieldOf(file, 2);
        trimText(name);
        if (name.empty()) continue;  // a record not in use
        writeRecord(file, n, directory, format, first, out);
        first = false;
    }
    if (format == ExportFormat::Json) out << (first ? "]\n" : "\n]\n");
}

}  // namespace

void exportCreditors(ExportFormat format, std::ostream& out) {
    const std::string path = hostPath(creditorFilePath);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)  // a missing file is not created
        throw ExportError(unreadableText(creditorFileWhat, path, fileErrorNumber(errno)));
    BankDirectory directory;
    try {
        directory = loadBankDirectory();
    } catch (const BankDataError& e) {
        throw ExportError(e.what());
    }
    installErrorTrap(exportErrorTrap);
    try {
        RecordFile file;
        openCreditorFileForReading(file);
        // All or nothing: what was read before a failure must not pass for the whole list.
        std::ostringstream whole;
        writeCreditors(file, directory, format, whole);
        out << whole.str();
    } catch (const FileFailed& f) {
        throw ExportError(unreadableText(creditorFileWhat, path, f.number));
    }
}

}  // namespace kr
