#pragma once
#include <array>

namespace kr {

// The character set of the locale the program runs in, which is the terminal's.
// Read after setlocale.
struct LocaleCharset {
    // Typed bytes from 128 up are UTF-8: in a UTF-8 locale, and in plain ASCII (C,
    // POSIX), which has no such bytes; a terminal that sends them there is most
    // likely UTF-8 reached over a connection that did not pass the locale on.
    bool utf8 = true;
    // In any other charset: the character each byte stands for, 0 where it is none
    // (a byte that only begins a longer character, or no character at all).
    std::array<char32_t, 256> byteChar{};
};

LocaleCharset localeCharset();

// Whether the locale's charset has this character, and it takes one column.
bool localeShows(char32_t ch);

}  // namespace kr
