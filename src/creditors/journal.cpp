#include "creditors/journal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "console/cp437.h"
#include "creditors/creditorfile.h"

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

// The local time with its zone, ISO 8601: 2026-03-05T14:07:09+01:00.
std::string timeNow() {
    time_t t = std::time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    char text[40];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string s(text, n);
    if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +0100 -> +01:00
    return s;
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
    return "{\"time\":" + jsonString(timeNow()) + ",\"user\":" + jsonString(userName()) +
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

}  // namespace kr
