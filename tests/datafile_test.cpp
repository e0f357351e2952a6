// Creditor files of every shape the bookkeeping might leave: missing, empty, shorter than
// one record, torn in the last record, longer than the 400 records a search reads, and
// holding every byte value in every field. The whole program runs on each: search,
// show, print, edit and store, and afterwards the file holds what it held before, but
// for the one record stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "console/headless.h"
#include "forms/fields.h"
#include "forms/keycode.h"
#include "platform/recordfile.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t RecordLength = 258;

// Where each field lies in a record and which field text holds it.
struct RecordField {
    size_t offset, width;
    int text;
};
constexpr RecordField recordFields[9] = {
    {0, 5, kr::fieldCreditorKey}, {5, 40, kr::fieldName},   {45, 16, kr::fieldTelephone},
    {61, 28, kr::fieldStreet},    {89, 28, kr::fieldTown},  {117, 12, kr::fieldAccount},
    {129, 8, kr::fieldBankCode},  {137, 40, kr::fieldBank}, {177, 12, kr::fieldCustomerNumber},
};
const RecordField& fieldOf(int text) {
    for (const RecordField& f : recordFields)
        if (f.text == text) return f;
    return recordFields[0];
}

const std::string firstMenu =
    "1 = \x8e"
    "NDERN     3 = DRUCK     5 = ZUR\x9a"
    "CK     9 = ENDE";

std::string padded(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

// The text operations as the bookkeeping defines them, written out here on their own.
std::string trimmed(const std::string& t) {
    auto above = [](char c) { return static_cast<unsigned char>(c) > 32; };
    auto first = std::find_if(t.begin(), t.end(), above);
    if (first == t.end()) return {};
    auto last = std::find_if(t.rbegin(), t.rend(), above).base();
    return std::string(first, last);
}
std::string upper(const std::string& t) {
    std::string out;
    for (char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 148)
            out += '\x99';
        else if (b == 132)
            out += '\x8e';
        else if (b == 129)
            out += '\x9a';
        else if (b == 225)
            out += "SS";
        else if (b >= 'a' && b <= 'z')
            out += static_cast<char>(b - 32);
        else
            out += c;
    }
    return out;
}
std::string zeroFilled(const std::string& t) { return ((t.empty() ? "0" : t) + "00000000").substr(0, 8); }

// Record n of a file's bytes, zero bytes where the file does not reach.
std::string recordOf(const std::string& file, long n) {
    std::string r(RecordLength, '\0');
    const size_t at = static_cast<size_t>(n - 1) * RecordLength;
    if (at < file.size()) file.copy(r.data(), RecordLength, at);
    return r;
}

std::string fieldBytes(const std::string& record, int text) {
    const RecordField& f = fieldOf(text);
    return record.substr(f.offset, f.width);
}

std::string record(const std::string& key, const std::string& name, const std::string& rest = std::string(69, 'r')) {
    return padded(key, 5) + padded(name, 40) + padded("089/1234", 16) + padded("HAUPTSTRASSE 1", 28) +
           padded("80331 M\x9aNCHEN", 28) + padded("4711", 12) + padded("7005", 8) + padded("STADTSPARKASSE", 40) +
           padded("K-77", 12) + rest;
}

// n records named by the function, keys from 10001.
std::string recordsNamed(int n, const std::function<std::string(int)>& name) {
    std::string file;
    for (int i = 1; i <= n; ++i) file += record(std::to_string(10000 + i), name(i));
    return file;
}

// Fifty-two records whose fields run through the byte values one after another, so
// that every field holds every value from 0 to 255 somewhere in the file; the names
// of records 7 and 39, and no others, begin with byte 245.
std::string everyByteFile() {
    std::string file;
    for (int r = 0; r < 52; ++r) {
        std::string rec(RecordLength, '\0');
        for (const RecordField& f : recordFields)
            for (size_t j = 0; j < f.width; ++j)
                rec[f.offset + j] = static_cast<char>((static_cast<size_t>(r) * f.width + j + f.offset) % 256);
        for (size_t j = 189; j < RecordLength; ++j) rec[j] = static_cast<char>((static_cast<size_t>(r) * 69 + j) % 256);
        file += rec;
    }
    return file;
}

using kr::test::Keys;
using kr::test::operator+;
using kr::test::times;
using kr::test::typed;

// The keys up to the shown record, and what they must lead to, for one file.
struct Case {
    const char* what;
    std::function<std::string()> file;  // nullptr: there is no file at all
    Keys keys;                          // searches and list keys
    long record;                        // the record that must be shown, printed and stored
    bool listOpens;
};

std::string tornFile() {
    return recordsNamed(3, [](int i) { return "FIRMA " + std::to_string(i); }) +
           record("10004", "MUELLER").substr(0, 100);
}
std::string longFile() {
    return recordsNamed(450, [](int i) { return i == 401 ? std::string("ZZZ LETZTER") : "M" + std::to_string(i); });
}

const Case cases[] = {
    {"no file at all", nullptr, typed("M\r(2\r"), 2, false},
    {"an empty file", [] { return std::string(); }, typed("M\r(3)\r"), 3, false},
    {"a file shorter than one record", [] { return record("70001", "MEIER & SOEHNE").substr(0, 100); }, typed("ME\r\r"),
     1, true},
    {"the torn last record", tornFile, typed("MUE\r\r"), 4, true},
    {"a whole record before the torn one", tornFile, typed("FIRMA\r") + times(1, kr::scanDown) + typed("\r"), 2, true},
    {"a list left with Esc, then the record after the torn one", tornFile, typed("FIRMA\r\x1b(5\r"), 5, true},
    {"far past the torn end", tornFile, typed("X9)\r"), 9, false},
    {"past record 400, which no search reads", longFile, typed("ZZZ\r(401\r"), 401, false},
    {"more matches than the list holds", longFile,
     typed("m\r") + times(25, kr::scanPgDn) + times(12, kr::scanDown) + typed("\r"), 199, true},
    {"a record after 400 found by number", longFile, typed("(450)\r"), 450, false},
    {"control bytes in names, chosen from the list",
     [] {
         return record("1", "A\x07\x09\x0a\x0b\x0c\x0d\x1b\x1c\x1d\x1e\x1f Z") +
                record("2", "A\x1f\x1e\x1d\x1c\x1b\x0d\x0c\x0b\x0a\x09\x07 Y") + record("3", "B");
     },
     typed("A\r") + times(1, kr::scanDown) + typed("\r"), 2, true},
    {"names of all bytes, chosen from the list", everyByteFile, typed("\xf5\r") + times(1, kr::scanDown) + typed("\r"),
     39, true},
};

// The whole program on a drive of its own, watched at every wait for input.
class DataFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "fibu");
        drive.writeStartExe();
    }
    void TearDown() override {
        kr::closeAllFiles();
        kr::test::parkConsole();
    }

    fs::path file() const { return drive.creditorFile(); }
    void writeFile(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
    std::string fileBytes() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The bytes the print-out sends for these field texts: each statement, a CR inside
    // followed by LF, CR LF after those that end a line.
    static std::string printout(const std::string& name, const std::string& street, const std::string& town) {
        std::string out;
        auto statement = [&](const std::string& bytes, bool lineEnd) {
            for (char c : bytes) {
                out += c;
                if (c == '\r') out += '\n';
            }
            if (lineEnd) out += "\r\n";
        };
        const std::string esc = "\x1b";
        statement(esc + "!" + '\x0c', true);
        statement(esc + " " + '\x03', true);
        statement(esc + "3" + std::string(1, '\0'), true);
        statement("FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT", true);
        statement(esc + "3" + '\x17', true);
        statement("", true);
        statement(esc + "!" + '\x02', true);
        statement("AN", true);
        statement(name, true);
        statement(street, true);
        statement("", true);
        statement(esc + "!" + '(', false);
        statement(town.substr(0, 5), false);
        statement(esc + "!" + '\x02', false);
        statement(town.size() > 5 ? town.substr(5, 20) : "", true);
        return out;
    }

    // The record as the edit below stores it: a Q typed over the name's first character,
    // the street cleared and typed anew, everything else left, then upper-cased.
    static std::string storedRecord(const std::string& old) {
        std::string r = old;
        for (const RecordField& f : recordFields) {
            if (f.text == kr::fieldCreditorKey) continue;  // the creditor key is carried through
            std::string t = trimmed(old.substr(f.offset, f.width));
            if (f.text == kr::fieldName) t = "Q" + (t.size() > 1 ? t.substr(1) : "");
            if (f.text == kr::fieldStreet)
                t = "neue stra\xe1"
                    "e 1";
            if (f.text == kr::fieldBankCode) t = zeroFilled(t);
            r.replace(f.offset, f.width, padded(upper(t).substr(0, f.width), f.width));
        }
        return r;
    }

    // The entries a search for s offers, from the file as it is.
    static std::vector<std::string> listFor(const std::string& bytes, const std::string& s) {
        std::vector<std::string> found;
        for (long n = 1; n <= 400; ++n) {
            std::string name = recordOf(bytes, n).substr(5, 40);
            if (s.size() <= name.size() && name.compare(0, s.size(), s) == 0)
                found.push_back("(" + (std::to_string(n) + ")   ").substr(0, 5) + name);
        }
        return found;
    }

    // Runs the program once: the searches and list keys must show record n; then it is
    // printed, edited and stored, and the program is left. Checks all of it.
    void showPrintEditStore(const Keys& keys, long n, bool listOpens) {
        const bool existed = fs::exists(file());
        const std::string before = existed ? fileBytes() : std::string();
        const std::string old = recordOf(before, n);

        kr::HeadlessConsole c;
        for (const kr::Keystroke& k : keys) c.key(k);
        c.type("3");     // print
        c.type("1");     // edit:
        c.type("Q\r");   //   a Q over the name's first character
        c.extended(96);  //   the street cleared (Ctrl+F3)
        c.type(
            "neue stra\xe1"
            "e 1\r");            //   and typed anew
        c.type("\r\r\r\r\r\r");  //   the others as they are
        c.type("3");             // store
        c.type("^");             // any key after the stored message
        c.type("\x1b");          // and leave from the next search

        bool listSeen = false, shownSeen = false, storedSeen = false;
        std::string printedBefore;
        c.onPoll = [&] {
            const kr::ProgramState& p = kr::ps();
            const kr::Screen& s = c.screen;
            ASSERT_TRUE(kr::Screen::validRow(s.cursorRow()) && kr::Screen::validCol(s.cursorCol()));
            for (int row : {1, 3, 23, 25})
                for (int col = 1; col <= 80; ++col)
                    ASSERT_EQ(s.cell(row, col), (kr::Cell{205, 0x17})) << "the frame at " << row << "," << col;
            if (p.windowDepth == 2 && !listSeen) {
                listSeen = true;
                checkList(c, listFor(before, p.fieldText[kr::fieldSearch]));
            }
            if (!shownSeen && s.cursorRow() == 24 && s.cursorCol() == 70 && rowText(c, 24).find(firstMenu) == 13) {
                shownSeen = true;
                checkShown(c, old);
            }
            if (rowText(c, 24).find("!! ADRESSE GESPEICHERT !!") != std::string::npos) storedSeen = true;
        };
        std::string how;
        try {
            kr::startUp(c, root.string());
        } catch (const kr::HandedOver&) {
            how = "handed over";
        } catch (const kr::ProgramEnded& e) {
            how = "ended " + std::to_string(e.status);
        } catch (const kr::ScriptExhausted&) {
            how = "waiting";
        }
        c.onPoll = nullptr;
        kr::closeAllFiles();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(how, "handed over");
        EXPECT_EQ(listSeen, listOpens) << "whether the list window opened";
        EXPECT_TRUE(shownSeen) << "record " << n << " was never shown";
        EXPECT_TRUE(storedSeen) << "the stored message never came";

        EXPECT_EQ(c.printed,
                  printout(trimmed(fieldBytes(old, 22)), trimmed(fieldBytes(old, 23)), trimmed(fieldBytes(old, 24))));

        // The file: as before, record n stored, zero bytes between the old end and it.
        std::string want = before;
        const size_t at = static_cast<size_t>(n - 1) * RecordLength;
        if (want.size() < at + RecordLength) want.resize(at + RecordLength, '\0');
        want.replace(at, RecordLength, storedRecord(old));
        const std::string got = fileBytes();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            if (got[i] != want[i]) {
                ADD_FAILURE() << "the file differs first at byte " << i << " (record " << i / RecordLength + 1
                              << ", offset " << i % RecordLength << "): " << int(static_cast<unsigned char>(got[i]))
                              << ", expected " << int(static_cast<unsigned char>(want[i]));
                break;
            }
    }

    static std::string rowText(const kr::HeadlessConsole& c, int row) {
        std::string s;
        for (int col = 1; col <= 80; ++col) s += static_cast<char>(c.screen.charAt(row, col));
        return s;
    }

    // The form shows the trimmed fields byte for byte as characters, and nothing else
    // has moved: labels in place, every other cell of the work area blank.
    static void checkShown(const kr::HeadlessConsole& c, const std::string& old) {
        const kr::ProgramState& p = kr::ps();
        bool used[26][81] = {};
        EXPECT_EQ(p.fieldText[kr::fieldCreditorKey], fieldBytes(old, kr::fieldCreditorKey))
            << "the key is read at its full width";
        for (int text = kr::fieldName; text <= kr::fieldBank; ++text) {
            const std::string want = trimmed(fieldBytes(old, text));
            EXPECT_EQ(p.fieldText[static_cast<size_t>(text)], want) << "field " << text;
            const int row = p.layout.row[text], col = p.layout.column[text];
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(c.screen.cell(row, col + static_cast<int>(i)),
                          (kr::Cell{static_cast<uint8_t>(want[i]), 0x1F}))
                    << "field " << text << " byte " << i + 1;
                used[row][col + static_cast<int>(i)] = true;
            }
        }
        for (int row : {6, 8, 10, 12, 14, 17, 19, 21})
            for (int col = 2; col <= 14; ++col) {
                EXPECT_EQ(c.screen.cell(row, col).attr, 0x17) << "label on row " << row;
                used[row][col] = true;
            }
        for (int col = 16; col <= 19; ++col) used[6][col] = true;  // what the search field left there
        for (int row = 4; row <= 22; ++row)
            for (int col = 1; col <= 80; ++col)
                if (!used[row][col]) {
                    EXPECT_EQ(c.screen.cell(row, col), (kr::Cell{32, 0x17})) << row << "," << col;
                }
    }

    // The list offers exactly the matching records and shows their names' bytes as characters.
    static void checkList(const kr::HeadlessConsole& c, const std::vector<std::string>& want) {
        const kr::ProgramState& p = kr::ps();
        const size_t n = std::min<size_t>(want.size(), 199);
        ASSERT_GE(n, 1u);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(p.selectionList[i + 1], want[i]) << "entry " << i + 1;
        const int shown = static_cast<int>(std::min<size_t>(n, 10));
        for (int m = 1; m <= shown; ++m) {
            char number[16];
            std::snprintf(number, sizeof number, "%3d = ", m);
            const std::string line = number + want[static_cast<size_t>(m - 1)].substr(0, 32);
            for (size_t i = 0; i < line.size(); ++i)
                EXPECT_EQ(c.screen.cell(7 + m, 31 + static_cast<int>(i)).ch, static_cast<unsigned char>(line[i]))
                    << "list line " << m << " column " << 31 + i;
        }
    }

    kr::test::TempDrive drive;
    const fs::path& root = drive.root();
};

}  // namespace

TEST_F(DataFile, EveryShapeCanBeSearchedShownPrintedEditedAndStored) {
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(root / "fibu");
        fs::create_directories(root / "fibu");
        if (k.file) writeFile(k.file());
        showPrintEditStore(k.keys, k.record, k.listOpens);
    }
}

TEST_F(DataFile, EveryRecordOfAllByteValuesShowsPrintsAndStoresWhole) {
    writeFile(everyByteFile());
    for (long n = 1; n <= 52; ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        // Opened by number; should a name begin with the same text, Esc leaves the list
        // and the number still opens the record.
        const std::string search = "X" + std::to_string(n);
        const bool list = !listFor(fileBytes(), search).empty();
        showPrintEditStore(typed(search + (list ? "\r\x1b" : "\r")), n, list);
        if (HasFailure()) break;
    }
}
