#include "creditors/creditorfile.h"

#include <cmath>
#include <vector>

#include "console/convert.h"
#include "console/files.h"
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

void storeCreditor(long n) {
    openCreditorFile();
    readRecord(creditorFile, n);
    for (int i = 0; i < CreditorRecord::FieldCount; ++i)
        putField(creditorFile, i + 1, ps().fieldText[CreditorRecord::fieldText[i]]);
    writeRecord(creditorFile, n);
    closeAllFiles();
}

}  // namespace kr
