#pragma once
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kr {

// One bank code of the Bundesbank's directory, from its line for the bank itself.
struct BankEntry {
    std::string method;    // the check-digit method, "00" to "E4"
    std::string name;      // in code page 437, as the creditor file holds texts
    std::string bic;       // empty where the directory gives none
    std::string ibanRule;  // "000000" is the standard rule; empty in a file without the column
};

// The Bundesbank's bank-code file, in its own fixed-width format (blz_YYYYMMDD.txt).
struct BankDirectory {
    std::string file;  // the host path it was read from
    std::string date;  // "20.04.2020" from the file's name; empty where the name has none
    std::map<std::string, BankEntry> banks;
};

// The directory could not be read; the message names its path.
struct BankDataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file that KREDITOR_BANKDATA names; empty for the one packaged with the check library.
void setBankDataFile(const std::string& path);

// Reads the file set above, or else the newest blz_*.txt of the check library's data.
// A file that cannot be read or is not in the Bundesbank's format throws BankDataError.
BankDirectory loadBankDirectory();
BankDirectory readBankDirectory(const std::string& path);

// What the directory says of one account, with the names the export writes.
enum class BankCheck { Ok, AccountMismatch, UnknownBank, Empty, Unchecked };
const char* bankCheckName(BankCheck check);  // "ok", "account_mismatch", ...

struct BankDetails {
    BankCheck check = BankCheck::Empty;
    const BankEntry* bank = nullptr;  // the directory's entry, where the code is known
    std::string iban;                 // only where the account passes and the bank has the standard rule
};

// Checks an account number and bank code as the creditor file holds them (blanks inside
// are left out). Either one empty: Empty. The account against its bank's method from
// the directory; a method the check library does not know is Unchecked.
BankDetails checkBankDetails(const BankDirectory& directory, std::string account, std::string bankCode);

// DE, the check digits by ISO 7064 mod 97-10, the bank code and the account padded to
// 10 digits, confirmed by the check library's IBAN check; empty where it cannot be made.
std::string germanIban(const std::string& bankCode, const std::string& account);

// Whether a bank name as stored shares no word with the directory's name for its code.
bool bankNamesDiffer(const std::string& storedCp437, const std::string& directoryCp437);

// --check-banks: the creditors in use of the current drive against the directory, one
// line a finding, in UTF-8. 0 when nothing was found, 1 when something was, 2 when the
// creditor file or the directory cannot be read (the message on err).
int checkBanks(std::ostream& out, std::ostream& err);

}  // namespace kr
