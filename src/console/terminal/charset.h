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

// In a C or POSIX locale (plain ASCII, as over ssh to a host without the user's
// locale) typed bytes are read as UTF-8; the screen is drawn in it too, so that the
// letters and lines show as themselves rather than as ASCII look-alikes. Call right
// after setlocale; only the character type changes.
void drawPlainAsciiAsUtf8();

// Whether the locale's charset has this character, and it takes one column.
bool localeShows(char32_t ch);

}  // namespace kr
