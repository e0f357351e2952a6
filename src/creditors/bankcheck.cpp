#include "creditors/bankcheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <iban.h>
#include <ktoblzcheck.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "creditors/creditorfile.h"
#include "forms/textutil.h"
#include "platform/drive.h"
#include "platform/eintr.h"
#include "platform/errors.h"
#include "platform/recordfile.h"
#include "shell/faulttext.h"
#include "text/cp437.h"

namespace kr {
namespace {

std::string bankDataFile;  // KREDITOR_BANKDATA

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
        // Without the cast a byte from 128 on could be negative: ü is 0xFC here, is looked up as
        // U+00FC and becomes 0x81.
        const int code = unicodeToCp437(static_cast<unsigned char>(c));
        out += code < 0 ? '?' : static_cast<char>(code);
    }
    return out;
}

// "20.04.2020" from the last eight digits in a row of the file's name (blz_20200420.txt).
std::string dateOfName(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // end is one past the eight characters tried and moves left. In blz_20200420.txt the ends 16
    // to 13 take in part of .txt and fail, then 12 gives 20200420.
    for (size_t end = name.size(); end >= 8; --end) {
        const std::string d = name.substr(end - 8, 8);
        // A digit right after the eight means they end inside a longer run, so only the last eight
        // of a run are tried.
        if (!allDigits(d) || (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))) continue;
        const int month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
            return d.substr(6, 2) + "." + d.substr(4, 2) + "." + d.substr(0, 4);
    }
    return {};
}

// A line's fields, from 0: the bank code, Merkmal (1 the bank's own line, 2 a branch's),
// name, postcode, town, short name, PAN, BIC, check-digit method, record number,
// Änderungskennzeichen, Löschung, successor code; since 2013 the IBAN rule.
struct Column {
    size_t at, width;
};
constexpr Column CodeColumn{0, 8}, OwnColumn{8, 1}, NameColumn{9, 58}, PostcodeColumn{67, 5}, ShortNameColumn{107, 27},
    BicColumn{139, 11}, MethodColumn{150, 2}, ChangeColumn{158, 1}, DeletionColumn{159, 1}, SuccessorColumn{160, 8},
    RuleColumn{168, 6};
constexpr size_t LineLength = 168, RuledLineLength = 174;

std::string columnOf(const std::string& line, Column c) { return line.substr(c.at, c.width); }

// The check-digit methods the Bundesbank has defined: 00 to 99 (12 was never given out)
// and A0 to E4.
bool definedMethod(const std::string& m) {
    if (m.size() != 2 || m[1] < '0' || m[1] > '9') return false;
    if (m[0] >= '0' && m[0] <= '9') return m != "12";
    return m[0] >= 'A' && (m[0] < 'E' || (m[0] == 'E' && m[1] <= '4'));
}

bool validBic(const std::string& field) {
    const std::string bic = trimmed(field);
    return (bic.empty() || bic.size() == 8 || bic.size() == 11) &&
           std::all_of(bic.begin(), bic.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// What is wrong with a line of the directory, as ": length" or ", field why"; empty for a
// sound line.
std::string lineFault(const std::string& line) {
    if (line.size() != LineLength && line.size() != RuledLineLength)
        return ": " + std::to_string(line.size()) + " Zeichen statt " + std::to_string(LineLength) + " oder " +
               std::to_string(RuledLineLength);
    const auto quoted = [](const std::string& text) { return "\"" + cp437ToUtf8(latin1ToCp437(text)) + "\""; };
    const std::string own = columnOf(line, OwnColumn), method = columnOf(line, MethodColumn),
                      change = columnOf(line, ChangeColumn), deletion = columnOf(line, DeletionColumn);
    if (const std::string code = columnOf(line, CodeColumn); code.size() != 8 || !allDigits(code))
        return ", Bankleitzahl " + quoted(code) + " besteht nicht aus 8 Ziffern";
    if (own != "1" && own != "2") return ", Merkmal " + quoted(own) + " ist nicht 1 oder 2";
    if (!allDigits(columnOf(line, PostcodeColumn)))
        return ", Postleitzahl " + quoted(columnOf(line, PostcodeColumn)) + " besteht nicht aus 5 Ziffern";
    if (!validBic(columnOf(line, BicColumn)))
        return ", BIC " + quoted(columnOf(line, BicColumn)) + " ist weder leer noch 8 oder 11 Zeichen aus A-Z und 0-9";
    if (!definedMethod(method))
        return ", Prüfzifferberechnungsmethode " + quoted(method) + " ist keine Methode der Bundesbank";
    if (change != "A" && change != "D" && change != "U" && change != "M")
        return ", Änderungskennzeichen " + quoted(change) + " ist nicht A, D, U oder M";
    if (deletion != "0" && deletion != "1") return ", Löschung " + quoted(deletion) + " ist nicht 0 oder 1";
    if (!allDigits(columnOf(line, SuccessorColumn)))
        return ", Nachfolge-Bankleitzahl " + quoted(columnOf(line, SuccessorColumn)) + " besteht nicht aus 8 Ziffern";
    if (line.size() == RuledLineLength) {
        const std::string rule = columnOf(line, RuleColumn);
        if (rule != "      " && !allDigits(rule))
            return ", IBAN-Regel " + quoted(rule) + " ist weder leer noch 6 Ziffern";
    }
    return {};
}

// Whether a line is UTF-8 with at least one character of more than one byte: a
// directory that an editor saved anew, whose columns have shifted. A line cut at the
// reader's limit may end inside a character.
bool multibyteUtf8(const std::string& line) {
    bool multibyte = false;
    for (size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0) return false;
        for (size_t k = 1; k < n && i + k < line.size(); ++k)
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return false;
        multibyte = multibyte || n > 1;
        i += n;
    }
    return multibyte;
}

// Reads a file a line at a time, keeping no more of a line than a limit allows, so
// that a file without line ends is not taken in whole.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line without its line end (LF or CR LF), cut to limit with tooLong set
    // where it is longer (the reader then stands inside it); false at the end of the
    // file. A failed read throws errno.
    bool next(std::string& line, size_t limit, bool& tooLong) {
        line.clear();
        const size_t keep = limit + 2;  // room for a CR and for one byte that tells a longer line
        bool any = false;
        for (;;) {
            if (at_ == end_) {
                const ssize_t n = retryInterrupted([&] { return ::read(fd_, buffer_, sizeof buffer_); });
                if (n < 0) throw errno;
                if (n == 0) break;
                at_ = 0;
                end_ = static_cast<size_t>(n);
            }
            any = true;
            const char* const from = buffer_ + at_;
            const auto* const newline = static_cast<const char*>(std::memchr(from, '\n', end_ - at_));
            const size_t take = newline ? static_cast<size_t>(newline - from) : end_ - at_;
            const size_t kept = std::min(take, keep - line.size());
            line.append(from, kept);
            if (line.size() == keep) {  // too long: the rest of it is not read at all
                at_ += kept;
                break;
            }
            at_ += take;
            if (newline) {
                ++at_;
                break;
            }
        }
        if (!any) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        tooLong = line.size() > limit;
        if (tooLong) line.resize(limit);
        return true;
    }

private:
    int fd_;
    char buffer_[65536] = {};
    size_t at_ = 0, end_ = 0;
};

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
    if (newest.empty()) throw BankDataError("Kein Bankverzeichnis blz_*.txt in " + dir);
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

// The words of a name in code page 437 that are longer than two letters, upper-cased
// as the screen upper-cases (ß as SS), the umlauts spelt out (Ä as AE).
std::set<std::string> wordsOf(std::string cp437) {
    upperCaseText(cp437);
    std::set<std::string> words;
    std::string word;
    for (char c : cp437 + ' ') {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == 142 || b == 153 || b == 154) {  // Ä Ö Ü
            word += b == 142 ? "AE" : b == 153 ? "OE" : "UE";
        } else if (std::isalnum(b) || b >= 128) {
            word += c;
        } else {
            if (word.size() > 2) words.insert(word);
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
// Installed by checkBanks as the error trap; the exception ends the reading at once and is caught
// there.
void checkErrorTrap(int number) { throw ReadFailed{number}; }

struct Finding {
    long record;
    std::string name, bankCode, account, text;  // UTF-8
};
struct Findings {
    std::vector<Finding> wrong, notes;  // "Befunde", "Hinweise"
    long creditors = 0;
};

// The findings for the creditors in use of the open file.
Findings findingsOf(RecordFile& file, const BankDirectory& directory) {
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0) checkErrorTrap(fileErrorNumber(errno));
    const long records = static_cast<long>((opened.st_size + CreditorRecord::Length - 1) / CreditorRecord::Length);
    const std::string of = directory.date.empty() ? "Verzeichnis " + directory.file
                                                  : "Verzeichnis vom " + directory.date;
    Findings findings;
    for (long n = 1; n <= records; ++n) {
        readRecord(file, n);
        const std::string name = trimmed(fieldOf(file, 2));
        if (name.empty()) continue;
        ++findings.creditors;
        const std::string account = trimmed(fieldOf(file, 6)), code = trimmed(fieldOf(file, 7)),
                          bank = trimmed(fieldOf(file, 8));
        const BankDetails d = checkBankDetails(directory, account, code);
        auto found = [&](std::vector<Finding>& to, const std::string& text) {
            to.push_back({n, cp437ToUtf8(name), cp437ToUtf8(code), cp437ToUtf8(account), text});
        };
        if (const std::string text = bankCheckFinding(d); !text.empty())
            found(d.check == BankCheck::Unchecked ? findings.notes : findings.wrong,
                  d.check == BankCheck::UnknownBank ? text + " (" + of + ")" : text);
        if (d.bank && !bank.empty() && bankNamesDiffer(bank, *d.bank))
            found(findings.wrong, "Bankname weicht ab (Verzeichnis: " + cp437ToUtf8(d.bank->name) + ")");
    }
    return findings;
}

// The characters of a UTF-8 text.
size_t widthOf(const std::string& text) {
    // Skips the bytes that continue a character: ü is 0xC3 0xBC and counts once, so umlauts do not
    // shift the columns.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
// Text filled to a width of characters.
std::string column(const std::string& text, size_t width) {
    const size_t chars = widthOf(text);
    return text + std::string(width > chars ? width - chars : 0, ' ');
}

// "Keine Befunde", "1 Befund", "2 Befunde"; likewise for Hinweise.
std::string counted(size_t n, const char* one, const char* many) {
    return (n == 0 ? std::string("keine ") + many : std::to_string(n) + " " + (n == 1 ? one : many));
}

}  // namespace

void setBankDataFile(const std::string& path) { bankDataFile = path; }

BankDirectory loadBankDirectory() { return readBankDirectory(bankDataFile.empty() ? packagedFile() : bankDataFile); }

BankDirectory readBankDirectory(const std::string& path) {
    const auto unreadable = [&](int err) { return BankDataError(unreadableText(bankDirectoryWhat, path, err)); };
    const int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) throw unreadable(fileErrorNumber(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) throw unreadable(fileErrorNumber(errno));
    if (!S_ISREG(st.st_mode)) throw unreadable(ErrIoError);  // a pipe is not waited on

    BankDirectory directory{path, dateOfName(path), {}};
    const std::string damaged = std::string(bankDirectoryWhat) + " " + path + " ist beschädigt: Zeile ";
    LineReader reader(fd);
    std::string line;
    bool tooLong = false;
    try {
        for (long number = 1; reader.next(line, RuledLineLength, tooLong); ++number) {
            const std::string at = std::to_string(number);
            const std::string fault = tooLong ? ": länger als " + std::to_string(RuledLineLength) + " Zeichen"
                                              : lineFault(line);
            if (!fault.empty() && multibyteUtf8(line))
                throw BankDataError(std::string(bankDirectoryWhat) + " " + path + " ist in UTF-8 gespeichert (Zeile " +
                                    at + "); es muss in ISO 8859-1 sein, wie die Bundesbank es veröffentlicht");
            if (!fault.empty()) throw BankDataError(damaged + at + fault);
            const std::string code = columnOf(line, CodeColumn);
            const bool ownLine = columnOf(line, OwnColumn) == "1";
            if (directory.banks.count(code) > 0 && !ownLine) continue;  // a branch of a bank already read
            BankEntry& e = directory.banks[code];
            e.name = latin1ToCp437(trimmed(columnOf(line, NameColumn)));
            e.shortName = latin1ToCp437(trimmed(columnOf(line, ShortNameColumn)));
            e.bic = trimmed(columnOf(line, BicColumn));
            e.method = columnOf(line, MethodColumn);
            e.ibanRule = line.size() == RuledLineLength ? trimmed(columnOf(line, RuleColumn)) : "";
            e.closing = columnOf(line, DeletionColumn) == "1" || columnOf(line, ChangeColumn) == "D";
            e.successor = columnOf(line, SuccessorColumn) == "00000000" ? "" : columnOf(line, SuccessorColumn);
        }
    } catch (int err) {
        throw unreadable(fileErrorNumber(err));
    }
    if (directory.banks.empty())
        throw BankDataError(std::string(bankDirectoryWhat) + " " + path + " enthält keine Bankleitzahlen");
    return directory;
}

const char* bankCheckName(BankCheck check) {
    switch (check) {
    case BankCheck::Ok: return "ok";
    case BankCheck::AccountMismatch: return "account_mismatch";
    case BankCheck::AccountMalformed: return "account_malformed";
    case BankCheck::UnknownBank: return "unknown_bank";
    case BankCheck::BankClosing: return "bank_closing";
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
    // A German account number is one to ten digits; zeros in front of them say nothing.
    account.erase(0, std::min(account.find_first_not_of('0'), account.size()));
    if (!allDigits(account) || account.size() > 10) {
        d.check = BankCheck::AccountMalformed;
        return d;
    }
    if (d.bank->closing) {
        d.check = BankCheck::BankClosing;
        return d;
    }
    if (d.bank->method == "09") {  // the bank's accounts carry no check digit
        d.check = BankCheck::Unchecked;
        return d;
    }
    switch (checkAccount(bankCode, account, d.bank->method)) {
    case AccountNumberCheck::OK: d.check = BankCheck::Ok; break;
    case AccountNumberCheck::ERROR: d.check = BankCheck::AccountMismatch; break;
    default: d.check = BankCheck::Unchecked; break;
    }
    // The IBAN's own check digits would make a mistyped account look verified, so only an
    // account that passed its bank's check gets one. Any rule but the standard one
    // changes the account or the bank code, or forbids an IBAN; a file without the rules
    // gives none.
    if (d.check == BankCheck::Ok && d.bank->ibanRule == "000000") d.iban = germanIban(bankCode, account);
    return d;
}

std::string bankCheckFinding(const BankDetails& d) {
    switch (d.check) {
    case BankCheck::Ok:
    case BankCheck::Empty: break;
    case BankCheck::AccountMismatch: return "Kontonummer passt nicht zur Bankleitzahl";
    case BankCheck::AccountMalformed: return "Kontonummer ungültig: nicht 1 bis 10 Ziffern";
    case BankCheck::UnknownBank: return "Bankleitzahl unbekannt";
    case BankCheck::BankClosing:
        return "Bankleitzahl wird aufgelöst, " +
               (d.bank->successor.empty() ? std::string("ohne Nachfolgerin") : "Nachfolgerin " + d.bank->successor);
    case BankCheck::Unchecked:
        return d.bank->method == "09"
                   ? "Bank prüft keine Prüfziffer, Kontonummer ungeprüft"
                   : "Prüfmethode " + d.bank->method + " der Bank nicht verfügbar, Kontonummer ungeprüft";
    }
    return {};
}

std::string germanIban(const std::string& bankCode, const std::string& account) {
    // The length is tested before 10 - account.size() is formed, which is unsigned and would wrap
    // for a longer account.
    if (bankCode.size() != 8 || !allDigits(bankCode) || account.size() > 10 || !allDigits(account)) return {};
    const std::string bban = bankCode + std::string(10 - account.size(), '0') + account;
    int rest = 0;
    // These 24 digits do not fit a 64-bit integer, so the remainder is carried from digit to
    // digit. Bank code 37040044 and account 532013000 leave 9, and 98 - 9 gives the check digits
    // 89.
    for (char c : bban + "131400") rest = (rest * 10 + (c - '0')) % 97;  // D = 13, E = 14, check digits 00
    // rest is 0 to 96, so this is 2 to 98 and fits two characters; 2 is written 02.
    const int digits = 98 - rest;
    const std::string iban = "DE" + std::string(1, static_cast<char>('0' + digits / 10)) +
                             static_cast<char>('0' + digits % 10) + bban;
    static const IbanCheck ibanCheck;
    // A number the library does not accept comes back empty, so even BankCheck::Ok can be without
    // an IBAN.
    return ibanCheck.check(iban, "DE") == IbanCheck::OK ? iban : std::string();
}

bool bankNamesDiffer(const std::string& storedCp437, const BankEntry& bank) {
    const std::set<std::string> stored = wordsOf(storedCp437);
    std::set<std::string> listed = wordsOf(bank.name);
    listed.merge(wordsOf(bank.shortName));
    return !stored.empty() &&
           std::none_of(stored.begin(), stored.end(), [&](const std::string& w) { return listed.count(w) > 0; });
}

bool loadBankDirectory(BankDirectory& directory, std::ostream& err) {
    try {
        directory = loadBankDirectory();
    } catch (const BankDataError& e) {
        err << messageLine(e.what());
        return false;
    }
    return true;
}

int checkBanks(std::ostream& out, std::ostream& err) {
    BankDirectory directory;
    if (!loadBankDirectory(directory, err)) return 2;
    const std::string path = hostPath(creditorFilePath);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {  // a missing file is not created
        err << unreadableMessage(creditorFileWhat, path, fileErrorNumber(errno));
        return 2;
    }
    installErrorTrap(checkErrorTrap);
    Findings findings;
    try {
        RecordFile file;
        openCreditorFileForReading(file);
        findings = findingsOf(file, directory);
    } catch (const ReadFailed& f) {
        err << unreadableMessage(creditorFileWhat, path, f.number);
        return 2;
    }

    out << "Bankverzeichnis " << (directory.date.empty() ? "ohne Datum" : "vom " + directory.date) << ": "
        << directory.file << '\n';
    size_t nameWidth = 4, accountWidth = 5;
    for (const auto* list : {&findings.wrong, &findings.notes})
        for (const Finding& f : *list) {
            nameWidth = std::max(nameWidth, widthOf(f.name));
            accountWidth = std::max(accountWidth, widthOf(f.account));
        }
    const auto line = [&](const std::string& record, const std::string& name, const std::string& code,
                          const std::string& account, const std::string& text) {
        out << std::string(record.size() < 5 ? 5 - record.size() : 0, ' ') << record << "  " << column(name, nameWidth)
            << "  " << column(code, 12) << "  " << column(account, accountWidth) << "  " << text << '\n';
    };
    for (const auto& [list, title, heading] :
         {std::tuple{&findings.wrong, "Befunde", "Befund"}, std::tuple{&findings.notes, "Hinweise", "Hinweis"}}) {
        if (list->empty()) continue;
        out << '\n' << title << ":\n";
        line("Satz", "Name", "Bankleitzahl", "Konto", heading);
        for (const Finding& f : *list) line(std::to_string(f.record), f.name, f.bankCode, f.account, f.text);
    }
    std::string last = counted(findings.wrong.size(), "Befund", "Befunde") + " und " +
                       counted(findings.notes.size(), "Hinweis", "Hinweise");
    last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
    out << (findings.wrong.empty() && findings.notes.empty() ? "" : "\n") << last << " bei " << findings.creditors
        << (findings.creditors == 1 ? " Kreditor" : " Kreditoren") << ".\n";
    return findings.wrong.empty() ? 0 : 1;
}

}  // namespace kr
