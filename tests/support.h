#pragma once
// Small helpers the unit tests share: files read and written whole, creditor records
// built field by field, screen text read back.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "forms/keycode.h"

namespace kr::test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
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
