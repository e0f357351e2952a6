#pragma once
// What the unit tests share: files read and written whole, a temporary drive, creditor
// records built field by field, keys for a script, screen text read back, and the
// fixture that begins a run on a headless console and a temporary drive.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless.h"
#include "console/screen.h"
#include "forms/keycode.h"
#include "platform/recordfile.h"
#include "shell/startup.h"

namespace kr::test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A temporary directory standing for the PC's drive, of a name of its own (mkdtemp),
// removed at the end with everything in it, rights a test took away given back first.
class TempDrive {
public:
    TempDrive() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kreditor-drive-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root_ = tmpl;
    }
    ~TempDrive() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }
    // The creditor file, fibu/0124.rel.
    std::filesystem::path creditorFile() const { return path("fibu/0124.rel"); }

    // Writes a file whole, making its directories.
    void write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(path(relative).parent_path());
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeCreditors(const std::string& records) const { write("fibu/0124.rel", records); }
    std::string creditors() const { return read("fibu/0124.rel"); }
    // glb/start.exe, for the hand-over to find.
    void writeStartExe(const std::string& text = "#!/bin/sh\n") const { write("glb/start.exe", text); }

private:
    std::filesystem::path root_;
};

// The lines of a text, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The text left-aligned in width bytes: filled with blanks, or cut.
inline std::string padded(const std::string& s, size_t width) {
    std::string t = s.substr(0, width);
    t.resize(width, ' ');
    return t;
}

// One 258-byte creditor record, its fields in file order; rest is bytes 189 to 257.
inline std::string creditorRecord(const std::string& key, const std::string& name, const std::string& phone,
                                  const std::string& street, const std::string& town, const std::string& account,
                                  const std::string& bankCode, const std::string& bank, const std::string& customer,
                                  const std::string& rest = std::string(69, ' ')) {
    return padded(key, 5) + padded(name, 40) + padded(phone, 16) + padded(street, 28) + padded(town, 28) +
           padded(account, 12) + padded(bankCode, 8) + padded(bank, 40) + padded(customer, 12) + padded(rest, 69);
}

// One line of the Bundesbank's bank-code file (ISO 8859-1, 168 characters, then the IBAN
// rule's 6 where given): the bank's own line (1) or a branch's (2).
struct BankLine {
    std::string code{};
    bool own = true;
    std::string name = "Bank", shortName{}, bic{}, method = "00", rule{};  // no short name: the name
    char change = 'U', deletion = '0';
    std::string successor = "00000000";
    std::string text() const {
        return code + (own ? "1" : "2") + padded(name, 58) + "12345" + padded("Ort", 35) +
               padded(shortName.empty() ? name : shortName, 27) + "12345" + padded(bic, 11) + method + "000001" +
               change + deletion + successor + rule + "\r\n";
    }
};
inline std::string bundesbankLine(const std::string& code, bool own, const std::string& name, const std::string& bic,
                                  const std::string& method, const std::string& rule) {
    return BankLine{.code = code, .own = own, .name = name, .bic = bic, .method = method, .rule = rule}.text();
}

// Keystrokes for a console's script: each byte typed, or one key n times, joined with +.
using Keys = std::vector<Keystroke>;
inline Keys typed(const std::string& bytes) {
    Keys k;
    for (char b : bytes) k.push_back(Keystroke(1, b));
    return k;
}
inline Keys times(int n, const Keystroke& key) { return Keys(static_cast<size_t>(n), key); }
inline Keys times(int n, int scanCode) { return times(n, extendedKey(scanCode)); }
inline Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts a console in place that outlives every test, for after the test's own is gone.
inline void parkConsole() {
    static HeadlessConsole parked;
    setConsole(&parked);
}

// A run begun as start-up begins one (beginRun), on a headless console c and a
// temporary drive; its files are closed again at the end.
template <class TestConsole = HeadlessConsole>
class RunTest : public ::testing::Test {
protected:
    void SetUp() override { beginRun(c, drive.root().string()); }
    void TearDown() override {
        closeAllFiles();
        parkConsole();
    }
    TempDrive drive;
    TestConsole c;
};

// The characters of a row from column from to column to, as the screen reads them back
// (a zero byte as a blank).
inline std::string screenText(const Screen& s, int row, int from = 1, int to = Screen::Cols) {
    std::string out;
    for (int col = from; col <= to; ++col) out += static_cast<char>(s.charAt(row, col));
    return out;
}

// The stored bytes of len cells from (row, col) on.
inline std::string cellBytes(const Screen& s, int row, int col, int len) {
    std::string out;
    for (int i = 0; i < len; ++i) out += static_cast<char>(s.cell(row, col + i).ch);
    return out;
}

// Whether every cell of the screen is what pattern(row, col) gives.
template <class Pattern>
bool screenMatches(const Screen& s, Pattern pattern) {
    for (int r = 1; r <= Screen::Rows; ++r)
        for (int col = 1; col <= Screen::Cols; ++col)
            if (!(s.cell(r, col) == pattern(r, col))) return false;
    return true;
}

// The keystroke of a character key, by the code it gives (Enter, Esc, Backspace, ...).
inline Keystroke byteKey(KeyCode code) { return Keystroke(1, static_cast<char>(code)); }

}  // namespace kr::test
