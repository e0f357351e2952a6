#include "printing/module/page/escp.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <utility>

#include "text/cp437.h"

namespace kr {

double PrintedText::advance() const { return std::accumulate(advances.begin(), advances.end(), 0.0); }

double characterAdvance(char32_t ch, int mode, int extraSpace, const ProportionalWidth& proportional) {
    double width;
    if (mode & modeProportional)
        width = proportional(ch, mode) * ((mode & modeCondensed) ? condensedScale : 1.0);
    else if (mode & modeFifteenCpi)
        width = 12;  // condensed has no 15 cpi form
    else if (mode & modeCondensed)
        width = (mode & modeElite) ? 9 : 10.5;  // 20 and 17.1 characters per inch
    else
        width = (mode & modeElite) ? 15 : 18;  // 12 and 10
    width += extraSpace;
    return (mode & modeDoubleWidth) ? 2 * width : width;
}

namespace {

constexpr uint8_t ESC = 27;

// The bytes of an ESC sequence from its command byte on, to the end of the job.
struct Sequence {
    std::string_view bytes;

    uint8_t at(size_t i) const { return static_cast<uint8_t>(bytes[i]); }
    size_t word(size_t i) const { return static_cast<size_t>(at(i)) | static_cast<size_t>(at(i + 1)) << 8; }
    // n, or 0 when the job ends inside those n bytes
    size_t fits(size_t n) const { return n <= bytes.size() ? n : 0; }
    // A list from `from` on, ended by NUL or when it holds `most` entries.
    size_t untilNul(size_t from, size_t most) const {
        for (size_t i = from, n = 0; i < bytes.size(); ++i)
            if (at(i) == 0 || ++n == most) return i + 1;
        return 0;
    }
    // ESC & NUL n m, then for each character from n to m a0 a1 a2 and a1 columns of 3 bytes.
    size_t userCharacters() const {
        size_t i = 4;
        for (int c = at(2); c <= at(3); ++c) {
            if (i + 3 > bytes.size()) return 0;
            i += 3 + 3 * static_cast<size_t>(at(i + 1));
        }
        return fits(i);
    }
};

// The commands of a fixed length, the command byte included, as the printer's manual
// gives them.
constexpr std::pair<std::string_view, size_t> fixedLengths[] = {
    {" !3+-/AIJNQRSUWahijklmpqrstwx%\x19", 2},
    {"$\\?cef", 3},
    {":X", 4},
};

// The commands whose length their first bytes give; any other takes its command byte alone.
size_t variableLength(const Sequence& s) {
    const size_t left = s.bytes.size();
    switch (s.at(0)) {
    case 'C': return left < 2 ? 0 : s.fits(s.at(1) == 0 ? 3 : 2);  // page length in lines, or NUL and inches
    case 'D': return s.untilNul(1, 32);                            // tab stops
    case 'B': return s.untilNul(1, 16);                            // vertical tab stops
    case 'b': return left < 2 ? 0 : s.untilNul(2, 16);             // a channel's vertical tab stops
    case 'K':
    case 'L':
    case 'Y':
    case 'Z': return left < 3 ? 0 : s.fits(3 + s.word(1));      // dot graphics: nL nH, one byte a column
    case '^': return left < 4 ? 0 : s.fits(4 + 2 * s.word(2));  // 9-pin graphics: two bytes a column
    case '*': {  // bit image: m nL nH, then 1, 3 or 6 bytes a column by the density m
        if (left < 4) return 0;
        const size_t perColumn = s.at(1) >= 64 ? 6 : s.at(1) >= 32 ? 3 : 1;
        return s.fits(4 + perColumn * s.word(2));
    }
    case '(': return left < 4 ? 0 : s.fits(4 + s.word(2));  // extended commands: a letter, nL nH and as many bytes
    case '&': return left < 4 ? 0 : s.userCharacters();
    default: return 1;
    }
}

// How many bytes an ESC sequence takes from its command byte on, the command byte
// included: 0 when the job ends inside it.
size_t escLength(std::string_view job, size_t at) {
    const Sequence s{job.substr(at)};
    if (s.bytes.empty()) return 0;
    for (const auto& [commands, length] : fixedLengths)
        if (commands.find(s.bytes[0]) != std::string_view::npos) return s.fits(length);
    return variableLength(s);
}

// The printer's state while it reads the bytes: the master select's bits as ESC ! and the
// single commands leave them, and where the head stands.
struct Head {
    Head(const ProportionalWidth& widths, double length) : proportional(widths), pageLength(length) {}
    const ProportionalWidth& proportional;
    const double pageLength;
    std::vector<PrintedText> printed;
    int mode = 0;
    bool doubleWidthLine = false;  // SO: double width up to the end of the line
    int extraSpace = 0;
    double lineSpacing = unitsPerInch / 6;
    double x = 0, y = 0;
    int page = 0;
    bool inRun = false;      // the last piece takes the next character
    double lastAdvance = 0;  // the last character's on this line, for BS in proportional type

    int printMode() const { return doubleWidthLine ? mode | modeDoubleWidth : mode; }
    void powerOn() {
        mode = 0;
        doubleWidthLine = false;
        extraSpace = 0;
        lineSpacing = unitsPerInch / 6;
    }
    void setBit(int bit, bool on) { mode = on ? mode | bit : mode & ~bit; }
    void moveTo(double newX) {
        x = newX;
        inRun = false;
    }
    void newPage() {
        ++page;
        y = 0;
        moveTo(0);
        doubleWidthLine = false;
    }
    void feed(double units) {
        y += units;
        if (y >= pageLength) newPage();
        inRun = false;
    }
    void lineFeed() {
        feed(lineSpacing);
        moveTo(0);
        doubleWidthLine = false;
        lastAdvance = 0;
    }
    void print(uint8_t b) {
        const char32_t ch = cp437ToUnicode(b);
        double advance = characterAdvance(ch, printMode(), extraSpace, proportional);
        if (x + advance > rightMargin + 1e-9) {  // the line is full: the character begins the next
            lineFeed();
            advance = characterAdvance(ch, printMode(), extraSpace, proportional);
        }
        if (!inRun) {
            printed.push_back(PrintedText{{}, printMode(), x, y, page, {}});
            inRun = true;
        }
        printed.back().text += ch;
        printed.back().advances.push_back(advance);
        x += advance;
        lastAdvance = advance;
    }
    void backspace() {
        const double back = (mode & modeProportional) && lastAdvance > 0
                                ? lastAdvance
                                : characterAdvance(' ', printMode() & ~modeProportional, extraSpace, proportional);
        // never past the left margin; a head back there by the sum of its advances is at it
        if (x - back >= -1e-9) moveTo(std::max(0.0, x - back));
    }
    void tab() {
        constexpr double every = 8 * 18;  // 8 characters at 10 cpi, whatever the pitch now
        const double stop = (static_cast<int>((x + 1e-9) / every) + 1) * every;
        if (stop < rightMargin) moveTo(stop);
    }
    // A control byte; those not named take nothing further.
    void control(uint8_t b) {
        switch (b) {
        case 8: backspace(); break;
        case 9: tab(); break;
        case 10:
        case 11: lineFeed(); break;  // no vertical tabs are set at power-on
        case 12: newPage(); break;
        case 13:
            moveTo(0);
            lastAdvance = 0;
            break;
        case 14: doubleWidthLine = true; break;
        case 15: setBit(modeCondensed, true); break;
        case 18: setBit(modeCondensed, false); break;
        case 20: doubleWidthLine = false; break;
        default: break;
        }
        inRun = false;
    }
    // ESC with the command byte c and its parameter n where it takes one.
    void escape(char c, uint8_t n, uint16_t word) {
        const bool on = n == 1 || n == '1', off = n == 0 || n == '0';
        switch (c) {
        case '!': mode = n; break;
        case ' ': extraSpace = n; break;
        case '3': lineSpacing = n; break;
        case '0': lineSpacing = unitsPerInch / 8; break;
        case '2': lineSpacing = unitsPerInch / 6; break;
        case 'A': lineSpacing = 3 * n; break;    // n/60 inch
        case '+': lineSpacing = n / 2.0; break;  // n/360 inch
        case 'J': feed(n); break;                // once, the column kept
        case '$':                                // n/60 inch from the left margin
            if (3.0 * word <= rightMargin) moveTo(3.0 * word);
            break;
        case 'E': setBit(modeEmphasized, true); break;
        case 'F': setBit(modeEmphasized, false); break;
        case 'G': setBit(modeDoubleStrike, true); break;
        case 'H': setBit(modeDoubleStrike, false); break;
        case '4': setBit(modeItalic, true); break;
        case '5': setBit(modeItalic, false); break;
        case 'M': mode = (mode | modeElite) & ~modeFifteenCpi; break;
        case 'P': mode &= ~(modeElite | modeFifteenCpi); break;
        case 'g': mode = (mode | modeFifteenCpi) & ~modeElite; break;
        case 14:
        case 15: control(c); break;  // ESC SO and ESC SI are SO and SI
        case '@': powerOn(); break;
        case 'W':
        case '-':
        case 'p':
            if (!on && !off) break;
            if (c == 'W' && off) doubleWidthLine = false;
            setBit(c == 'W' ? modeDoubleWidth : c == '-' ? modeUnderline : modeProportional, on);
            break;
        default: break;
        }
        inRun = false;
    }
};

}  // namespace

std::vector<PrintedText> interpretEscp(std::string_view job, const ProportionalWidth& proportional, double pageLength) {
    Head head{proportional, pageLength};
    for (size_t i = 0; i < job.size();) {
        const auto b = static_cast<uint8_t>(job[i]);
        if (b >= 32 && b != 127) {
            head.print(b);
            ++i;
            continue;
        }
        if (b != ESC) {
            head.control(b);
            ++i;
            continue;
        }
        const size_t length = escLength(job, i + 1);
        if (length == 0) break;  // cut off at the end of the job
        const auto n = length >= 2 ? static_cast<uint8_t>(job[i + 2]) : uint8_t{0};
        const auto word = length >= 3 ? static_cast<uint16_t>(n | static_cast<uint8_t>(job[i + 3]) << 8) : uint16_t{0};
        head.escape(job[i + 1], n, word);
        i += 1 + length;
    }
    return std::move(head.printed);
}

}  // namespace kr
