#include "creditors/journal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include "console/console.h"
#include "creditors/record.h"
#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/linefile.h"
#include "platform/locks.h"
#include "platform/recordfile.h"
#include "shell/faulttext.h"
#include "text/convert.h"
#include "text/cp437.h"

namespace kr {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

// A field's text as a JSON string: its code page 437 glyphs in UTF-8, without the
// blanks (or zero bytes, past the end of the file) that fill it up to its width.
std::string jsonText(std::string bytes) {
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
    return jsonString(cp437ToUtf8(bytes));
}

// The login name: of the terminal's session where it has one, else of the user id.
std::string userName() {
    char name[256];
    if (getlogin_r(name, sizeof name) == 0 && name[0]) return name;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(getuid());
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The start of every line: when, who, where, which record.
std::string lineHead(long n) {
    return "{\"time\":" + jsonString(isoTimeText(localTimeNow())) + ",\"user\":" + jsonString(userName()) +
           ",\"host\":" + jsonString(hostName()) + ",\"record\":" + std::to_string(n);
}

}  // namespace

std::string changeLine(long n, const std::string& held, const std::string& stored) {
    std::string changes;
    int start = 0;
    for (int i = 0; i < CreditorRecord::FieldCount; ++i) {
        const int width = CreditorRecord::width[i];
        const std::string before = jsonText(held.substr(start, width)), after = jsonText(stored.substr(start, width));
        start += width;
        // Zero bytes past the end of the file and the blanks a store puts there are
        // both an empty text: no change.
        if (i == 0 || before == after) continue;  // the key is carried through unchanged
        if (!changes.empty()) changes += ',';
        changes += std::string("\"") + CreditorRecord::name[i] + "\":{\"old\":" + before + ",\"new\":" + after + "}";
    }
    return lineHead(n) + ",\"changes\":{" + changes + "}}\n";
}

std::string failureLine(long n, int error) { return lineHead(n) + ",\"notStored\":" + std::to_string(error) + "}\n"; }

std::string fieldJson(const std::string& record, int i) {
    int start = 0;
    for (int k = 0; k < i; ++k) start += CreditorRecord::width[k];
    return jsonText(record.substr(static_cast<size_t>(start), CreditorRecord::width[i]));
}

namespace {

// A reader of the journal's own lines: objects of strings, whole numbers and objects.
// Its lines nest three deep; one nested deeper is none of them, and is not followed
// down, so that no line can exhaust the stack.
struct LineReader {
    static constexpr int deepest = 8;
    std::string_view s;
    size_t at = 0;
    int depth = 0;
    bool eat(char c) {
        if (at < s.size() && s[at] == c) return ++at, true;
        return false;
    }
    // A JSON string, its quotes and escapes kept as written.
    bool string(std::string& token) {
        const size_t from = at;
        if (!eat('"')) return false;
        while (at < s.size() && s[at] != '"') at += s[at] == '\\' ? 2 : 1;
        if (!eat('"')) return false;
        token = std::string(s.substr(from, at - from));
        return true;
    }
    bool number(long& value) {
        const size_t from = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == from || at - from > 9) return false;
        value = std::stol(std::string(s.substr(from, at - from)));
        return true;
    }
    // The members of an object, each handed to member(key), which reads its value.
    template <class Member>
    bool object(Member member) {
        if (depth == deepest || !eat('{')) return false;
        ++depth;
        bool ok = eat('}');
        if (!ok) {
            do {
                std::string key;
                if (!string(key) || !eat(':') || !member(key)) return false;
            } while (eat(','));
            ok = eat('}');
        }
        --depth;
        return ok;
    }
    bool skipValue() {
        std::string ignored;
        long n;
        if (at < s.size() && s[at] == '"') return string(ignored);
        if (at < s.size() && s[at] == '{') return object([&](const std::string&) { return skipValue(); });
        return number(n);
    }
};

int fieldNamed(const std::string& key) {
    for (int i = 1; i < CreditorRecord::FieldCount; ++i)
        if (key == std::string("\"") + CreditorRecord::name[i] + "\"") return i;
    return -1;
}

}  // namespace

// Complexity over 25 left: a branch a key of the line, nested as the line nests.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool parseJournalLine(std::string_view line, JournalLine& out) {
    out = JournalLine{};
    LineReader r{line};
    bool haveRecord = false, haveOutcome = false;
    const bool ok = r.object([&](const std::string& key) {
        if (key == "\"record\"") return haveRecord = r.number(out.record);
        if (key == "\"time\"") return r.string(out.time);
        if (key == "\"user\"") return r.string(out.user);
        if (key == "\"host\"") return r.string(out.host);
        if (key == "\"notStored\"") {
            long error;
            out.notStored = true;
            return haveOutcome = r.number(error);
        }
        if (key != "\"changes\"") return r.skipValue();
        return haveOutcome = r.object([&](const std::string& name) {
            JournalLine::Change change{fieldNamed(name), {}, {}};
            bool haveOld = false, haveNew = false;
            const bool read = r.object([&](const std::string& which) {
                if (which == "\"old\"") return haveOld = r.string(change.old);
                if (which == "\"new\"") return haveNew = r.string(change.now);
                return false;
            });
            if (!read || !haveOld || !haveNew || change.field < 0) return false;
            out.changes.push_back(std::move(change));
            return true;
        });
    });
    // Record 0: a line taken back that was torn before it named its record.
    return ok && r.at == line.size() && haveRecord && haveOutcome && (out.record >= 1 || out.notStored);
}

int resolveLastLine(LineFile& journal, RecordFile& creditors) {
    std::string last;
    bool ended = false;
    if (int err = lastLine(journal, last, ended)) return err;
    if (last.empty()) return 0;
    // What follows goes in one write, so that no interruption splits it.
    std::string settled = ended ? "" : "\n";
    JournalLine line;
    if (!parseJournalLine(last, line)) {
        // A whole line that is none of ours is for --check-journal to list. One torn by a
        // kill in the middle of its write (a write may stop at a page boundary) never had
        // its record written: the line after it takes it back.
        if (ended) return 0;
        const size_t at = last.find("\"record\":");
        settled += failureLine(at == std::string::npos ? 0 : std::atol(last.c_str() + at + 9), 0);
    } else if (!line.notStored) {
        std::string record;
        RecordLock lock;  // the read under a lock is what makes a shared drive's caches current
        if (int err = lockRecord(lock, creditors, line.record, false)) return err;
        if (int err = readRecordBytes(creditors, line.record, record)) return err;
        lock.release();
        for (const JournalLine::Change& c : line.changes)
            if (fieldJson(record, c.field) != c.now) {
                settled += failureLine(line.record, 0);
                break;
            }
    }
    long long start = 0;
    return settled.empty() ? 0 : appendLine(journal, settled, start);
}

namespace {

// What the chain knows of one field of one record: its text after the line that last
// changed it, and before that line.
struct Known {
    std::string text, before;
    size_t line;
};
using Chain = std::map<long, std::map<int, Known>>;

// The breaks found, each written as a line of the check's report.
struct Breaks {
    std::ostream& out;
    int count = 0;
    void report(size_t lineNo, long record, int field, const std::string& what) {
        out << "line " << lineNo << ", record " << record << ", " << CreditorRecord::name[field] << ": " << what
            << "\n";
        ++count;
    }
};

// Follows each record's lines in order: each change's old text must be what the line
// before it left. Gives what the last line of each field left.
Chain followChain(const JournalLines& read, Breaks& breaks) {
    Chain chain;
    for (size_t k = 0; k < read.lines.size(); ++k) {
        if (!read.readable[k]) {
            breaks.out << "line " << k + 1 << ": not a journal line\n";
            ++breaks.count;
        }
        if (!read.effective[k]) continue;
        const JournalLine& line = read.lines[k];
        auto& fields = chain[line.record];
        for (const JournalLine::Change& c : line.changes) {
            auto known = fields.find(c.field);
            if (known != fields.end() && known->second.text != c.old) {
                const std::string p = std::to_string(known->second.line);
                breaks.report(k + 1, line.record, c.field,
                              "old " + c.old + " but line " + p + " left " + known->second.text + ": " +
                                  (c.old == known->second.before
                                       ? "line " + p + " did not take effect, or this store read a stale record"
                                       : "changed outside kreditor"));
            }
            fields[c.field] = Known{c.now, c.old, k + 1};
        }
    }
    return chain;
}

// What the file holds must be what the chain's last lines left.
void compareWithFile(const Chain& chain, const std::string& creditors, Breaks& breaks) {
    for (const auto& [record, fields] : chain) {
        const size_t at = static_cast<size_t>(record - 1) * CreditorRecord::Length;
        std::string bytes = at < creditors.size() ? creditors.substr(at, CreditorRecord::Length) : std::string();
        bytes.resize(CreditorRecord::Length, '\0');
        for (const auto& [field, known] : fields) {
            const std::string held = fieldJson(bytes, field);
            if (held == known.text) continue;
            breaks.report(known.line, record, field,
                          "the file holds " + held + ", not " + known.text + ": " +
                              (held == known.before ? "the store did not take effect" : "changed outside kreditor"));
        }
    }
}

}  // namespace

namespace {

// Whether a journal line's record was left as it was: the file holds every field's old
// text and not its new one. A last line of that kind is a store cut short.
bool leftAsItWas(const JournalLine& line, const std::string& creditors) {
    const size_t at = static_cast<size_t>(line.record - 1) * CreditorRecord::Length;
    std::string bytes = at < creditors.size() ? creditors.substr(at, CreditorRecord::Length) : std::string();
    bytes.resize(CreditorRecord::Length, '\0');
    for (const JournalLine::Change& c : line.changes)
        if (fieldJson(bytes, c.field) != c.old || c.old == c.now) return false;
    return !line.changes.empty();
}

}  // namespace

JournalLines readJournalLines(std::string_view bytes) {
    JournalLines j;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        JournalLine line;
        const bool readable = parseJournalLine(bytes.substr(at, end - at), line);
        j.readable.push_back(readable);
        j.effective.push_back(readable && !line.notStored);
        if (readable && line.notStored && !j.lines.empty() && !j.readable[j.lines.size() - 1])
            j.readable[j.lines.size() - 1] = true;
        else if (readable && line.notStored)
            for (size_t k = j.lines.size(); k-- > 0;)
                if (j.effective[k] && j.lines[k].record == line.record) {
                    j.effective[k] = false;
                    break;
                }
        j.lines.push_back(std::move(line));
        at = end + 1;
    }
    return j;
}

int checkJournal(std::ostream& out, std::ostream& err) {
    std::string journal, creditors;
    // The journal's lock, as a store takes it, for the whole check: a store is seen
    // before its line or after its record, never between.
    ReadLockedFile journalFile;
    int e = openReadLocked(journalFile, journalPath);
    // A new drive has no journal until its first store makes one: an empty chain.
    if (e == ErrFileNotFound)
        e = 0;
    else if (e == 0)
        e = readAll(journalFile, journal);
    const bool journalRead = e == 0;
    if (journalRead) e = readWholeFile(creditorFilePath, creditors);
    if (e != 0) {
        err << (journalRead ? unreadableMessage(creditorFileWhat, hostPath(creditorFilePath), e)
                            : unreadableMessage(journalWhat, hostPath(journalPath), e));
        return 2;
    }
    JournalLines read = readJournalLines(journal);
    std::vector<JournalLine>& lines = read.lines;
    std::vector<bool>&readable = read.readable, &effective = read.effective;
    // The last line's store cut short (torn in its write, or its record never written):
    // the next start says so in a line of its own. It is no break.
    if (!lines.empty()) {
        const size_t last = lines.size() - 1;
        const bool torn = !readable[last] && journal.back() != '\n';
        if (torn || (effective[last] && leftAsItWas(lines[last], creditors))) {
            out << "line " << last + 1;
            if (!torn) out << ", record " << lines[last].record;
            out << ": abgebrochen, wird beim n\xc3\xa4"
                   "chsten Start vermerkt\n";
            readable[last] = true;
            effective[last] = false;
        }
    }

    Breaks breaks{out};
    compareWithFile(followChain(read, breaks), creditors, breaks);
    out << lines.size() << " lines, " << breaks.count << (breaks.count == 1 ? " break\n" : " breaks\n");
    return breaks.count == 0 ? 0 : 1;
}

}  // namespace kr
