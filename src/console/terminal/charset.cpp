/*
 * Asks the C library's current LC_CTYPE locale what typed bytes mean and which characters fit one
 * cell, so switching the locale changes later answers.
 */
#include "console/terminal/charset.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>

#include <langinfo.h>

namespace kr {

LocaleCharset localeCharset() {
    LocaleCharset set;
    const char* codeset = nl_langinfo(CODESET);
    set.utf8 = std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
    if (set.utf8) return set;
    bool eightBit = false;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        // Fresh for each byte, or a lead byte's unfinished character (-2) would carry over into
        // the next one.
        std::mbstate_t state{};
        wchar_t ch = 0;
        if (std::mbrtowc(&ch, &byte, 1, &state) == 1) set.byteChar[b] = static_cast<char32_t>(ch);
        eightBit = eightBit || (b >= 128 && set.byteChar[b] != 0);
    }
    set.utf8 = !eightBit;
    return set;
}

void drawPlainAsciiAsUtf8() {
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") != 0) return;
    // A failed setlocale changes nothing: with neither name known, ASCII stays.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.utf8");
}

bool localeShows(char32_t ch) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const auto wide = static_cast<wchar_t>(ch);
    // wcwidth is 0 for combining marks, 2 for wide characters, -1 for unprintable ones.
    return std::wcrtomb(bytes, wide, &state) != static_cast<size_t>(-1) && wcwidth(wide) == 1;
}

}  // namespace kr
