#include "printing/escp.h"

#include <cstdint>
#include <numeric>

#include "console/cp437.h"

namespace kr {

double PrintedText::advance() const { return std::accumulate(advances.begin(), advances.end(), 0.0); }

double characterAdvance(char32_t ch, int mode, int extraSpace, const ProportionalWidth& proportional) {
    double width;
    if (mode & modeProportional)
        width = proportional(ch, mode) * ((mode & modeCondensed) ? condensedScale : 1.0);
    else if (mode & modeCondensed)
        width = (mode & modeElite) ? 9 : 10.5;  // 20 and 17.1 characters per inch
    else
        width = (mode & modeElite) ? 15 : 18;   // 12 and 10
    width += extraSpace;
    return (mode & modeDoubleWidth) ? 2 * width : width;
}

namespace {

constexpr uint8_t ESC = 27;

// How many bytes an ESC sequence takes from its command byte on, the command byte
// included, as the printer's manual gives it: 0 when the job ends inside it.
// Commands not listed take their command byte alone.
size_t escLength(std::string_view job, size_t at) {
    const size_t left = job.size() - at;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(job[at + i]); };
    auto fits = [&](size_t n) { return n <= left ? n : 0; };
    auto word = [&](size_t i) { return static_cast<size_t>(byte(i)) | static_cast<size_t>(byte(i + 1)) << 8; };
    auto untilNul = [&](size_t from, size_t most) -> size_t {  // a list ended by NUL, or when full
        for (size_t i = from, n = 0; i < left; ++i)
            if (byte(i) == 0 || ++n == most) return i + 1;
        return 0;
    };
    if (left == 0) return 0;
    switch (byte(0)) {
    case ' ': case '!': case '3': case '+': case '-': case '/': case 'A': case 'I': case 'J': case 'N':
    case 'Q': case 'R': case 'S': case 'U': case 'W': case 'a': case 'h': case 'i': case 'j': case 'k':
    case 'l': case 'm': case 'p': case 'q': case 'r': case 's': case 't': case 'w': case 'x': case '%':
    case 0x19:
        return fits(2);
    case '$': case '\\': case '?': case 'c': case 'e': case 'f':
        return fits(3);
    case ':': case 'X':
        return fits(4);
    case 'C':  // page length in lines, or NUL and inches
        if (left < 2) return 0;
        return fits(byte(1) == 0 ? 3 : 2);
    case 'D': return untilNul(1, 32);  // tab stops
    case 'B': return untilNul(1, 16);  // vertical tab stops
    case 'b':                          // a channel's vertical tab stops
        return left < 2 ? 0 : untilNul(2, 16);
    case 'K': case 'L': case 'Y': case 'Z':  // dot graphics: nL nH, then one byte a column
        return left < 3 ? 0 : fits(3 + word(1));
    case '^':  // 9-pin graphics: two bytes a column
        return left < 4 ? 0 : fits(4 + 2 * word(2));
    case '*': {  // bit image: m nL nH, then 1, 3 or 6 bytes a column by the density m
        if (left < 4) return 0;
        const int m = byte(1);
        const size_t perColumn = m >= 64 ? 6 : m >= 32 ? 3 : 1;
        return fits(4 + perColumn * word(2));
    }
    case '(':  // extended commands: a letter, nL nH and that many bytes
        return left < 4 ? 0 : fits(4 + word(2));
    case '&': {  // user-defined characters: NUL n m, then per character a0 a1 a2 and a1 columns of 3 bytes
        if (left < 4) return 0;
        size_t i = 4;
        for (int c = byte(2); c <= byte(3); ++c) {
            if (i + 3 > left) return 0;
            i += 3 + 3 * static_cast<size_t>(byte(i + 1));
        }
        return fits(i);
    }
    default:
        return 1;
    }
}

}  // namespace

std::vector<PrintedText> interpretEscp(std::string_view job, const ProportionalWidth& proportional) {
    std::vector<PrintedText> printed;
    int mode = 0;
    int extraSpace = 0;
    double lineSpacing = unitsPerInch / 6;
    double x = 0, y = 0;
    bool inRun = false;  // the last piece takes the next character

    for (size_t i = 0; i < job.size();) {
        const auto b = static_cast<uint8_t>(job[i]);
        if (b >= 32 && b != 127) {
            if (!inRun) {
                printed.push_back(PrintedText{{}, mode, extraSpace, x, y, {}});
                inRun = true;
            }
            const char32_t ch = cp437ToUnicode(b);
            const double advance = characterAdvance(ch, mode, extraSpace, proportional);
            printed.back().text += ch;
            printed.back().advances.push_back(advance);
            x += advance;
            ++i;
            continue;
        }
        inRun = false;
        if (b == 12) break;  // form feed: the page is out
        if (b != ESC) {
            if (b == 13) x = 0;
            if (b == 10) y += lineSpacing;
            ++i;  // the other control bytes take nothing further
            continue;
        }
        const size_t length = escLength(job, i + 1);
        if (length == 0) break;  // cut off at the end of the job
        const char command = job[i + 1];
        if (length == 2) {
            const auto n = static_cast<uint8_t>(job[i + 2]);
            if (command == '!') mode = n;
            if (command == ' ') extraSpace = n;
            if (command == '3') lineSpacing = n;
        }
        if (command == '@') {  // back to the power-on state
            mode = 0;
            extraSpace = 0;
            lineSpacing = unitsPerInch / 6;
        }
        i += 1 + length;
    }
    return printed;
}

}  // namespace kr
