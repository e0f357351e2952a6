#include "creditors/bankcheck.h"

#include <dirent.h>
#include <iban.h>
#include <ktoblzcheck.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <vector>

#include "creditors/creditorfile.h"
#include "forms/textutil.h"
#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/recordfile.h"
#include "text/cp437.h"

namespace kr {
namespace {

std::string bankDataFile;  // KREDITOR_BANKDATA

// The Bundesbank's columns, from 0: code 0-7, the bank's own line (1) or a branch's (2)
// at 8, name 9-66, BIC 139-149, method 150-151; since 2013 the IBAN rule at 168-173.
constexpr size_t LineLength = 168, RuleStart = 168, RuleLength = 6;

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string trimmed(std::string s) {
    trimText(s);
    return s;
}

// The Bundesbank writes its files in ISO 8859-1, whose codes are Unicode's; the names are
// kept in code page 437 as the creditor file keeps its texts.
std::string latin1ToCp437(const std::string& text) {
    std::string out;
    for (char c : text) {
        const int code = unicodeToCp437(static_cast<unsigned char>(c));
        out += code < 0 ? '?' : static_cast<char>(code);
    }
    return out;
}

// "20.04.2020" from the last eight digits in a row of the file's name (blz_20200420.txt).
std::string dateOfName(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    for (size_t end = name.size(); end >= 8; --end) {
        const std::string d = name.substr(end - 8, 8);
        if (!allDigits(d) || (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))) continue;
        const int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
            return d.substr(6, 2) + "." + d.substr(4, 2) + "." + d.substr(0, 4);
    }
    return {};
}

// The newest blz_*.txt beside the check library's own data.
std::string packagedFile() {
    const std::string dir = AccountNumberCheck::bankdata_dir();
    std::string newest;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() == 16 && name.rfind("blz_", 0) == 0 && name.substr(12) == ".txt" &&
                allDigits(name.substr(4, 8)) && name > newest)
                newest = name;
        }
        ::closedir(d);
    }
    if (newest.empty()) throw BankDataError("no bank directory blz_*.txt in " + dir);
    return dir + "/" + newest;
}

// The check library's methods, given the method for each check. It keeps no bank list
// of its own (an empty file), and its complaint about a method it lacks, which it writes
// to standard error, is kept from the report.
AccountNumberCheck::Result checkAccount(const std::string& bankCode, const std::string& account,
                                        const std::string& method) {
    static const AccountNumberCheck checker("/dev/null");
    std::ostringstream complaint;
    std::streambuf* const saved = std::cerr.rdbuf(complaint.rdbuf());
    const AccountNumberCheck::Result result = checker.check(bankCode, account, method);
    std::cerr.rdbuf(saved);
    return result;
}

// The words of a name in code page 437, upper-cased as the screen upper-cases.
std::set<std::string> wordsOf(std::string cp437) {
    upperCaseText(cp437);
    std::set<std::string> words;
    std::string word;
    for (char c : cp437 + ' ') {
        const unsigned char b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || b >= 128) {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

// --check-banks reads the file as the export does: only reading, and a failed file
// operation ends it.
struct ReadFailed {
    int number;
};
void checkErrorTrap(int number) { throw ReadFailed{number}; }

struct Finding {
    long record;
    std::string name, bankCode, account, text;  // UTF-8
};

// The findings for the creditors in use of the open file; their count in creditors.
std::vector<Finding> findingsOf(RecordFile& file, const BankDirectory& directory, long& creditors) {
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0) checkErrorTrap(fileErrorNumber(errno));
    const long records = static_cast<long>((opened.st_size + CreditorRecord::Length - 1) / CreditorRecord::Length);
    const std::string of = directory.date.empty() ? "Verzeichnis " + directory.file
                                                  : "Verzeichnis vom " + directory.date;
    std::vector<Finding> findings;
    creditors = 0;
    for (long n = 1; n <= records; ++n) {
        readRecord(file, n);
        const std::string name = trimmed(fieldOf(file, 2));
        if (name.empty()) continue;
        ++creditors;
        const std::string account = trimmed(fieldOf(file, 6)), code = trimmed(fieldOf(file, 7)),
                          bank = trimmed(fieldOf(file, 8));
        const BankDetails d = checkBankDetails(directory, account, code);
        auto found = [&](const std::string& text) {
            findings.push_back({n, cp437ToUtf8(name), cp437ToUtf8(code), cp437ToUtf8(account), text});
        };
        switch (d.check) {
        case BankCheck::Ok:
        case BankCheck::Empty: break;
        case BankCheck::AccountMismatch: found("Kontonummer passt nicht zur Bankleitzahl"); break;
        case BankCheck::UnknownBank: found("Bankleitzahl unbekannt (" + of + ")"); break;
        case BankCheck::Unchecked:
            found("Prüfmethode " + d.bank->method + " der Bank nicht verfügbar, Kontonummer ungeprüft");
            break;
        }
        if (d.bank && !bank.empty() && bankNamesDiffer(bank, d.bank->name))
            found("Bankname weicht ab (Verzeichnis: " + cp437ToUtf8(d.bank->name) + ")");
    }
    return findings;
}

// The characters of a UTF-8 text.
size_t widthOf(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
// Text filled to a width of characters.
std::string column(const std::string& text, size_t width) {
    const size_t chars = widthOf(text);
    return text + std::string(width > chars ? width - chars : 0, ' ');
}

}  // namespace

void setBankDataFile(const std::string& path) { bankDataFile = path; }

BankDirectory loadBankDirectory() { return readBankDirectory(bankDataFile.empty() ? packagedFile() : bankDataFile); }

BankDirectory readBankDirectory(const std::string& path) {
    struct stat st;
    std::ifstream in;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw BankDataError("cannot read the bank directory " + path + ": not a regular file");
    in.open(path, std::ios::binary);
    if (!in) throw BankDataError("cannot read the bank directory " + path + ": " + std::strerror(errno));
    BankDirectory directory{path, dateOfName(path), {}};
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() < LineLength || !allDigits(line.substr(0, 8)))
            throw BankDataError("the bank directory " + path + " is not in the Bundesbank's format (line " +
                                std::to_string(number) + ")");
        const std::string code = line.substr(0, 8);
        const bool ownLine = line[8] == '1';
        auto known = directory.banks.find(code);
        if (known != directory.banks.end() && !ownLine) continue;  // a branch of a bank already read
        BankEntry& e = directory.banks[code];
        e.name = latin1ToCp437(trimmed(line.substr(9, 58)));
        e.bic = trimmed(line.substr(139, 11));
        e.method = line.substr(150, 2);
        e.ibanRule = line.size() >= RuleStart + RuleLength ? line.substr(RuleStart, RuleLength) : "";
    }
    if (in.bad()) throw BankDataError("cannot read the bank directory " + path + ": " + std::strerror(errno));
    if (directory.banks.empty()) throw BankDataError("the bank directory " + path + " holds no bank codes");
    return directory;
}

const char* bankCheckName(BankCheck check) {
    switch (check) {
    case BankCheck::Ok: return "ok";
    case BankCheck::AccountMismatch: return "account_mismatch";
    case BankCheck::UnknownBank: return "unknown_bank";
    case BankCheck::Unchecked: return "unchecked";
    case BankCheck::Empty: break;
    }
    return "empty";
}

BankDetails checkBankDetails(const BankDirectory& directory, std::string account, std::string bankCode) {
    std::erase(account, ' ');
    std::erase(bankCode, ' ');
    BankDetails d;
    if (account.empty() || bankCode.empty()) return d;
    const auto known = directory.banks.find(bankCode);
    if (known == directory.banks.end()) {
        d.check = BankCheck::UnknownBank;
        return d;
    }
    d.bank = &known->second;
    // A German account number is one to ten digits.
    if (!allDigits(account) || account.size() > 10) {
        d.check = BankCheck::AccountMismatch;
        return d;
    }
    switch (checkAccount(bankCode, account, d.bank->method)) {
    case AccountNumberCheck::OK: d.check = BankCheck::Ok; break;
    case AccountNumberCheck::ERROR: d.check = BankCheck::AccountMismatch; break;
    default: d.check = BankCheck::Unchecked; break;
    }
    // Any rule but the standard one changes the account or the bank code, or forbids an
    // IBAN, so only the standard rule gives one; a file without the rules gives none.
    if (d.check == BankCheck::Ok && d.bank->ibanRule == "000000") d.iban = germanIban(bankCode, account);
    return d;
}

std::string germanIban(const std::string& bankCode, const std::string& account) {
    if (bankCode.size() != 8 || !allDigits(bankCode) || account.size() > 10 || !allDigits(account)) return {};
    const std::string bban = bankCode + std::string(10 - account.size(), '0') + account;
    int rest = 0;
    for (char c : bban + "131400") rest = (rest * 10 + (c - '0')) % 97;  // D = 13, E = 14, check digits 00
    const int digits = 98 - rest;
    const std::string iban = "DE" + std::string(1, static_cast<char>('0' + digits / 10)) +
                             static_cast<char>('0' + digits % 10) + bban;
    static const IbanCheck ibanCheck;
    return ibanCheck.check(iban, "DE") == IbanCheck::OK ? iban : std::string();
}

bool bankNamesDiffer(const std::string& storedCp437, const std::string& directoryCp437) {
    const std::set<std::string> stored = wordsOf(storedCp437), listed = wordsOf(directoryCp437);
    return std::none_of(stored.begin(), stored.end(), [&](const std::string& w) { return listed.count(w) > 0; });
}

int checkBanks(std::ostream& out, std::ostream& err) {
    BankDirectory directory;
    try {
        directory = loadBankDirectory();
    } catch (const BankDataError& e) {
        err << "kreditor: " << e.what() << '\n';
        return 2;
    }
    const std::string path = hostPath(creditorFilePath);
    struct stat st;
    const bool found = ::stat(path.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {  // a missing file is not created, a pipe not waited on
        const std::string why = found ? "not a regular file" : std::strerror(errno);
        err << "kreditor: cannot read the creditor file " << path << ": " << why << '\n';
        return 2;
    }
    installErrorTrap(checkErrorTrap);
    std::vector<Finding> findings;
    long creditors = 0;
    try {
        RecordFile file;
        openCreditorFileForReading(file);
        findings = findingsOf(file, directory, creditors);
    } catch (const ReadFailed& f) {
        err << "kreditor: cannot read the creditor file " << path << " (error " << f.number << ")\n";
        return 2;
    }

    out << "Bankverzeichnis " << (directory.date.empty() ? "ohne Datum" : "vom " + directory.date) << ": "
        << directory.file << '\n';
    if (!findings.empty()) {
        size_t nameWidth = 4, accountWidth = 5;
        for (const Finding& f : findings) {
            nameWidth = std::max(nameWidth, widthOf(f.name));
            accountWidth = std::max(accountWidth, widthOf(f.account));
        }
        const auto line = [&](const std::string& record, const std::string& name, const std::string& code,
                              const std::string& account, const std::string& text) {
            out << std::string(record.size() < 5 ? 5 - record.size() : 0, ' ') << record << "  "
                << column(name, nameWidth) << "  " << column(code, 12) << "  " << column(account, accountWidth) << "  "
                << text << '\n';
        };
        line("Satz", "Name", "Bankleitzahl", "Konto", "Befund");
        for (const Finding& f : findings) line(std::to_string(f.record), f.name, f.bankCode, f.account, f.text);
    }
    out << (findings.empty() ? "Keine" : std::to_string(findings.size()))
        << (findings.size() == 1 ? " Befund" : " Befunde") << " bei " << creditors
        << (creditors == 1 ? " Kreditor" : " Kreditoren") << ".\n";
    return findings.empty() ? 0 : 1;
}

}  // namespace kr
