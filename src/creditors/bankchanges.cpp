#include "creditors/bankchanges.h"

#include <ctime>
#include <string_view>
#include <tuple>
#include <vector>

#include "creditors/bankcheck.h"
#include "creditors/creditorfile.h"
#include "creditors/journal.h"
#include "forms/textutil.h"
#include "platform/drive.h"
#include "platform/linefile.h"
#include "shell/faulttext.h"
#include "text/cp437.h"

namespace kr {
namespace {

constexpr int AccountField = 5, BankCodeField = 6, BankField = 7;  // in record order
constexpr const char* fieldLabel[] = {"Konto:        ", "Bankleitzahl: ", "Bank:         "};

bool isBankField(int field) { return field >= AccountField && field <= BankField; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character of the escape at json[i], after its backslash, and i past it: \", \\, \/
// and \uXXXX; any other comes out as '?'.
char32_t escapedCharacter(std::string_view json, size_t& i) {
    const char e = json[i++];
    if (e != 'u') return e == '"' || e == '\\' || e == '/' ? static_cast<char32_t>(e) : U'?';
    char32_t code = 0;
    for (int k = 0; k < 4 && i < json.size(); ++k, ++i) {
        const int d = hexDigit(json[i]);
        if (d < 0) break;
        code = code * 16 + static_cast<char32_t>(d);
    }
    return code;
}

// The character whose UTF-8 begins at json[i], and i past it; '?' for bytes that are
// none, each invalid lead byte or cut sequence taken as one.
char32_t utf8Character(std::string_view json, size_t& i) {
    const auto b = static_cast<unsigned char>(json[i]);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t code = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    size_t k = 1;
    for (; n > 1 && k < n && i + k < json.size() && (json[i + k] & 0xC0) == 0x80; ++k)
        code = code << 6 | (static_cast<unsigned char>(json[i + k]) & 0x3F);
    i += n == 0 ? 1 : k;
    return n == 0 || k < n ? U'?' : code;
}

// The characters a JSON string of the journal's stands for, its quotes and escapes
// undone and its UTF-8 decoded; what cannot be read comes out as '?'.
std::u32string charactersOf(std::string_view json) {
    std::u32string out;
    if (json.size() < 2) return out;
    json = json.substr(1, json.size() - 2);
    for (size_t i = 0; i < json.size();) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            ++i;
            out += escapedCharacter(json, i);
        } else {
            out += utf8Character(json, i);
        }
    }
    return out;
}

// The text in UTF-8 for the report. Control characters, which kreditor never writes but
// an edited journal may hold, come out as '?', so that none reaches the terminal.
std::string shown(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000) || c > 0xFFFF;
        appendUtf8(out, control ? U'?' : c);
    }
    return out;
}
std::string shownJson(const std::string& json) { return shown(charactersOf(json)); }
std::string orEmpty(const std::string& text) { return text.empty() ? "(leer)" : text; }

// The text in code page 437, as the creditor file holds texts.
std::string cp437Of(const std::string& json) {
    std::string out;
    for (char32_t c : charactersOf(json)) {
        const int code = unicodeToCp437(c);
        out += code < 0 ? '?' : static_cast<char>(code);
    }
    return out;
}

// "05.03.2026 14:07:09 +01:00" from the journal's "2026-03-05T14:07:09+01:00".
std::string shownTime(const std::string& iso) {
    if (iso.size() < 19 || iso[10] != 'T' || !isCalendarDate(iso.substr(0, 10))) return orEmpty(iso);
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " + iso.substr(11, 8) +
           (iso.size() > 19 ? " " + iso.substr(19) : "");
}
std::string shownDate(const std::string& date) {
    return date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
}

// A field of line k's record as that store left it, a JSON string: the line's own new
// text where it changed it, else the new text of the record's last store before that
// changed it, else the old text of its next store that did, else what the file holds.
std::string fieldAfter(const JournalLines& j, size_t k, int field, const std::string& record) {
    const auto change = [&](size_t n) -> const JournalLine::Change* {
        if (!j.effective[n] || j.lines[n].record != j.lines[k].record) return nullptr;
        for (const JournalLine::Change& c : j.lines[n].changes)
            if (c.field == field) return &c;
        return nullptr;
    };
    for (size_t n = k + 1; n-- > 0;)
        if (const JournalLine::Change* c = change(n)) return c->now;
    for (size_t n = k + 1; n < j.lines.size(); ++n)
        if (const JournalLine::Change* c = change(n)) return c->old;
    return fieldJson(record, field);
}

// Record n of the creditor file's bytes, zero bytes past its end.
std::string recordOf(const std::string& creditors, long n) {
    const size_t at = static_cast<size_t>(n - 1) * CreditorRecord::Length;
    std::string bytes = at < creditors.size() ? creditors.substr(at, CreditorRecord::Length) : std::string();
    bytes.resize(CreditorRecord::Length, '\0');
    return bytes;
}

}  // namespace

bool isCalendarDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)),
              day = std::stoi(text.substr(8, 2));
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string dateDaysAgo(int days) {
    std::tm t{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &t);
    t.tm_mday -= days;
    t.tm_hour = 12;  // midday: a change of summer time moves no day
    t.tm_isdst = -1;
    std::mktime(&t);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}

// Complexity over 25 left: one pass over the journal, a line listed or passed over as the report
// reads.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int bankChanges(const std::string& since, std::ostream& out, std::ostream& err) {
    std::string journal, creditors;
    for (auto [dosPath, what, bytes] :
         {std::tuple{journalPath, journalWhat, &journal}, std::tuple{creditorFilePath, creditorFileWhat, &creditors}}) {
        if (int e = readWholeFile(dosPath, *bytes)) {
            err << unreadableMessage(what, hostPath(dosPath), e);
            return 2;
        }
    }
    BankDirectory directory;
    if (!loadBankDirectory(directory, err)) return 2;
    const JournalLines j = readJournalLines(journal);

    out << "Änderungen der Bankverbindungen seit dem " << shownDate(since) << ": " << hostPath(journalPath) << '\n';
    size_t listed = 0;
    for (size_t k = 0; k < j.lines.size(); ++k) {
        const JournalLine& line = j.lines[k];
        // A last line torn in its write never had its record written: no change.
        const bool torn = k + 1 == j.lines.size() && journal.back() != '\n';
        if (!j.readable[k] && torn) continue;
        if (!j.readable[k]) {
            out << "\nZeile " << k + 1 << ": keine Zeile des Journals, sie kann eine Änderung verbergen"
                << " (kreditor --check-journal)\n";
            ++listed;
            continue;
        }
        // A line whose time gives no day is listed, whatever the day asked for.
        const std::string time = shownJson(line.time);
        const bool dated = time.size() >= 10 && isCalendarDate(time.substr(0, 10));
        if (!j.effective[k] || (dated && time.substr(0, 10) < since)) continue;
        std::vector<const JournalLine::Change*> bank;
        for (const JournalLine::Change& c : line.changes)
            if (isBankField(c.field)) bank.push_back(&c);
        if (bank.empty()) continue;
        ++listed;

        const std::string record = recordOf(creditors, line.record);
        std::string name = record.substr(5, CreditorRecord::width[1]);
        std::erase(name, '\0');
        trimText(name);
        out << '\n'
            << shownTime(time) << "  " << orEmpty(shownJson(line.user)) << " auf " << orEmpty(shownJson(line.host))
            << "  Satz " << line.record << "  " << orEmpty(cp437ToUtf8(name)) << '\n';
        for (const JournalLine::Change* c : bank)
            out << "  " << fieldLabel[c->field - AccountField] << orEmpty(shownJson(c->old)) << " → "
                << orEmpty(shownJson(c->now)) << '\n';

        const std::string account = cp437Of(fieldAfter(j, k, AccountField, record)),
                          code = cp437Of(fieldAfter(j, k, BankCodeField, record)),
                          bankName = cp437Of(fieldAfter(j, k, BankField, record));
        const BankDetails d = checkBankDetails(directory, account, code);
        const std::string finding = bankCheckFinding(d);
        out << "  Prüfung:      " << bankCheckName(d.check) << (finding.empty() ? "" : ": " + finding) << '\n';
        if (d.bank && !bankName.empty() && bankNamesDiffer(bankName, *d.bank))
            out << "                Bankname weicht ab (Verzeichnis: " << cp437ToUtf8(d.bank->name) << ")\n";
    }
    out << '\n'
        << (listed == 0 ? std::string("Keine") : std::to_string(listed)) << (listed == 1 ? " Änderung" : " Änderungen")
        << " der Bankverbindung.\n";
    return listed == 0 ? 0 : 1;
}

}  // namespace kr
