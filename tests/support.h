#pragma once
// Small helpers the unit tests share: files read and written whole, screen text read back.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/screen.h"

namespace kr::test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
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

}  // namespace kr::test
