#pragma once
#include <array>

namespace kr {

// The character set of the locale the program runs in, which is the terminal's.
// Read after setlocale.
struct LocaleCharset {
    bool utf8 = true;
    // In any other charset: the character each byte stands for, 0 where it is none
    // (a byte that only begins a longer character, or no character at all).
    std::array<char32_t, 256> byteChar{};
};

LocaleCharset localeCharset();

// Whether the locale's charset has this character, and it takes one column.
bool localeShows(char32_t ch);

}  // namespace kr
