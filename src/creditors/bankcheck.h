#pragma once
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kr {

// One bank code of the Bundesbank's directory, from its line for the bank itself.
struct BankEntry {
    std::string method;     // the check-digit method, "00" to "E4"
    std::string name;       // in code page 437, as the creditor file holds texts
    std::string shortName;  // the directory's short name, likewise
    std::string bic;        // empty where the directory gives none
    std::string ibanRule;   // "000000" is the standard rule; empty in a file without the column
    bool closing = false;   // marked for deletion (Löschung 1) or deleted (D)
    std::string successor;  // the code that takes over; empty where none is named
};

// The Bundesbank's bank-code file, in its own fixed-width format (blz_YYYYMMDD.txt).
struct BankDirectory {
    std::string file;  // the host path it was read from
    std::string date;  // "20.04.2020" from the file's name; empty where the name has none
    std::map<std::string, BankEntry> banks;
};

// The directory could not be read or is damaged: the message, in German, names its path
// (and for a damaged one the line and the field).
struct BankDataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file that KREDITOR_BANKDATA names; empty for the one packaged with the check library.
void setBankDataFile(const std::string& path);

// Reads the file set above, or else the newest blz_*.txt of the check library's data.
// Every line is checked before any is used: 168 characters, or 174 with the IBAN rule,
// without the line end, and each field as the Bundesbank fills it. A file that cannot
// be read or has a line that fails throws BankDataError for the first such line.
BankDirectory loadBankDirectory();
BankDirectory readBankDirectory(const std::string& path);
// The same for the command-line modes: false, and the message on err, where it throws.
bool loadBankDirectory(BankDirectory& directory, std::ostream& err);

// What the directory says of one account, with the names the export writes.
enum class BankCheck { Ok, AccountMismatch, AccountMalformed, UnknownBank, BankClosing, Empty, Unchecked };
const char* bankCheckName(BankCheck check);  // "ok", "account_mismatch", ...

struct BankDetails {
    BankCheck check = BankCheck::Empty;
    const BankEntry* bank = nullptr;  // the directory's entry, where the code is known
    std::string iban;                 // only where the account passes and the bank has the standard rule
};

// Checks an account number and bank code as the creditor file holds them (blanks inside
// are left out). Either one empty: Empty. A code the directory lacks: UnknownBank. An
// account that is not 1 to 10 digits once leading zeros are dropped: AccountMalformed.
// A code marked for deletion: BankClosing. Then the account against its bank's method:
// method 09 (no check digit) and a method the check library lacks are Unchecked.
BankDetails checkBankDetails(const BankDirectory& directory, std::string account, std::string bankCode);

// DE, the check digits by ISO 7064 mod 97-10, the bank code and the account padded to
// 10 digits, confirmed by the check library's IBAN check; empty where it cannot be made.
std::string germanIban(const std::string& bankCode, const std::string& account);

// Whether a bank name as stored shares no word with the directory's name and short name
// for its code. Words are compared with case, umlauts and ß folded (Ä = AE, ß = SS);
// words of one or two letters (AG, eG, KG) are left out. A stored name without a longer
// word is not compared.
bool bankNamesDiffer(const std::string& storedCp437, const BankEntry& bank);

// The line of --check-banks for a check that is worth one (none for Ok and Empty).
std::string bankCheckFinding(const BankDetails& details);

// --check-banks: the creditors in use of the current drive against the directory, in
// UTF-8: first the findings ("Befunde": the account or the bank is wrong), apart from
// them the notes ("Hinweise": an account that could not be checked), one line each,
// and a last line counting both. 0 when there is no finding (notes or not), 1 when
// there is one, 2 when the creditor file or the directory cannot be read (the message
// on err).
int checkBanks(std::ostream& out, std::ostream& err);

}  // namespace kr
