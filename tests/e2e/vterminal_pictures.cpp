// Whole screens of the end-to-end tests' terminal as text literals, and the cells that
// differ between two captures.
#include "vterminal.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Walks the rectangle row by row with both edges included and returns one line per differing cell,
// or an empty string when the captures match.
std::string cellDifferences(const CellBlock& before, const CellBlock& after, const std::function<bool(int, int)>& skip,
                            int maxLines) {
    // Both captures are read below with the same coordinates, which is valid only when they cover
    // the same rectangle.
    if (before.top != after.top || before.left != after.left || before.bottom != after.bottom ||
        before.right != after.right)
        return "the rectangles differ";
    std::string out;
    int count = 0;
    for (int r = before.top; r <= before.bottom; ++r)
        for (int c = before.left; c <= before.right; ++c) {
            // The test for an empty skip comes first because calling an empty std::function
            // throws.
            if (skip && skip(r, c)) continue;
            const Cell &a = before.at(r, c), &b = after.at(r, c);
            if (a.text == b.text && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink &&
                a.reverse == b.reverse && a.underline == b.underline)
                continue;
            // Counting goes on past maxLines so that the closing line is right: 5 differing cells
            // with maxLines 3 give three lines and "2 more cells differ".
            if (++count <= maxLines)
                out += "row " + std::to_string(r) + " column " + std::to_string(c) + ": " + describe(a) + " became " +
                       describe(b) + "\n";
        }
    if (count > maxLines) out += std::to_string(count - maxLines) + " more cells differ\n";
    return out;
}

// ---------------------------------------------------------------------------------
// whole screens as text literals

namespace {

// The lines of a literal, without the newline at its start and at its end.
std::vector<std::string> literalLines(std::string_view s) {
    // One newline at most is taken off each end, so blank rows at the edges survive: "\n\nA\n"
    // gives an empty line and "A".
    if (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    std::vector<std::string> lines;
    // Without this return an empty literal would count as one empty line.
    if (s.empty()) return lines;
    for (size_t from = 0;;) {
        size_t nl = s.find('\n', from);
        lines.emplace_back(s.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos) return lines;
        from = nl + 1;
    }
}

std::string rightTrimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The legend letter of a cell's colours; 0 where the legend has none.
char letterOf(const Legend& legend, const Cell& c) {
    // The first entry with both colours wins, so the order of the legend matters if a pair is
    // listed twice.
    for (const Colour& k : legend)
        if (k.fg == c.fgPc() && k.bg == c.bgPc()) return k.letter;
    return 0;
}

// The row's colours as legend letters ('?' where the legend has none).
std::string colourRow(const Terminal& t, int row, const Legend& legend) {
    std::string out;
    for (int col = 1; col <= t.cols(); ++col) {
        char l = letterOf(legend, t.cell(row, col));
        out += l ? l : '?';
    }
    return out;
}

}  // namespace

// Writes the screen as a C++ initializer that can be pasted into a test: text, colour letters,
// legend. Letters of the given legend are kept, and colour pairs it lacks are added on a working
// copy.
std::string pictureLiteral(const Terminal& t, const Legend& given) {
    Legend legend = given;
    static constexpr std::string_view spare = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int row = 1; row <= t.rows(); ++row)
        for (int col = 1; col <= t.cols(); ++col) {
            const Cell c = t.cell(row, col);
            if (letterOf(legend, c)) continue;
            char letter = '?';
            // Takes the first spare character that no legend entry uses yet. When all 62 are
            // taken, the pair is entered under '?'.
            for (char l : spare)
                if (std::none_of(legend.begin(), legend.end(), [&](const Colour& k) { return k.letter == l; })) {
                    letter = l;
                    break;
                }
            legend.push_back({letter, c.fgPc(), c.bgPc()});
        }
    // The newline after the opening parenthesis, like the one after the last row, is what
    // literalLines takes off again.
    std::string o = "{R\"(\n";
    for (int row = 1; row <= t.rows(); ++row) o += rightTrimmed(t.rowText(row)) + "\n";
    o += ")\",\n R\"(\n";
    for (int row = 1; row <= t.rows(); ++row) o += colourRow(t, row, legend) + "\n";
    o += ")\",\n {";
    for (size_t i = 0; i < legend.size(); ++i)
        o += std::string(i ? ", " : "") + "{'" + legend[i].letter + "', " + std::to_string(legend[i].fg) + ", " +
             std::to_string(legend[i].bg) + "}";
    return o + "}}\n";
}

// Returns an empty string when the screen matches. Otherwise it returns the problems found,
// followed by the current screen as a literal using the picture's own legend.
std::string pictureDifferences(const Terminal& t, const Picture& p) {
    const std::vector<std::string> text = literalLines(p.text), colours = literalLines(p.colours);
    std::string problems;
    int shown = 0;
    auto problem = [&](const std::string& s) {
        // Counts every problem but keeps the text of the first 12; the surplus is given as a
        // number at the end.
        if (shown++ < 12) problems += s + "\n";
    };
    auto mismatch = [&](int row, const char* what, const std::string& got, const std::string& want) {
        const std::string head = "row " + std::to_string(row) + " " + what + " ";
        // "expected " is 9 characters long, so this indent puts the two opening quotes under each
        // other. The head has at least 14 characters ("row 1 text    "), so the subtraction cannot
        // wrap around.
        problem(head + "\"" + got + "\"\n" + std::string(head.size() - 9, ' ') + "expected \"" + want + "\"");
    };
    // A wrong number of rows does not end the comparison: the rows that both sides have are still
    // compared below.
    if (static_cast<int>(text.size()) != t.rows())
        problem("the picture's text has " + std::to_string(text.size()) + " rows, the terminal " +
                std::to_string(t.rows()));
    // Colours are optional; a picture with an empty colours literal is compared by its text alone.
    if (!p.colours.empty() && static_cast<int>(colours.size()) != t.rows())
        problem("the picture's colours have " + std::to_string(colours.size()) + " rows, the terminal " +
                std::to_string(t.rows()));
    for (int row = 1; row <= t.rows(); ++row) {
        const size_t i = static_cast<size_t>(row - 1);
        if (i < text.size()) {
            // Padding to the terminal's width lets the picture leave out trailing blanks, which
            // pictureLiteral trims.
            const std::string want = padded(text[i], t.cols()), got = t.rowText(row);
            if (got != want) mismatch(row, "text   ", got, want);
        }
        if (i < colours.size() && !p.colours.empty()) {
            // Colour rows are not padded, so the picture needs one letter per column. A '?' there
            // matches a pair that its legend lacks.
            const std::string got = colourRow(t, row, p.legend);
            if (got != colours[i]) mismatch(row, "colours", got, colours[i]);
        }
    }
    if (problems.empty()) return {};
    if (shown > 12) problems += "(" + std::to_string(shown - 12) + " more)\n";
    return problems + "The screen as it is now:\n" + pictureLiteral(t, p.legend);
}

bool expectScreen(const Terminal& t, const Picture& p) {
    std::string d = pictureDifferences(t, p);
    if (!d.empty()) reportFailure("the screen differs from the picture:\n" + d);
    return d.empty();
}

// Mismatches stay silent while there is time left. A negative timeout means the default one.
bool waitForScreen(Terminal& t, const Picture& p, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? defaultTimeoutMs() : timeoutMs);
    while (!pictureDifferences(t, p).empty()) {
        const int left = msLeft(deadline);
        // When time is up or the pty has closed, expectScreen compares once more: the last pump
        // may have brought the missing output, and if not, the failure is reported there.
        if (left == 0 || !t.pump(std::min(left, 20))) return expectScreen(t, p);
    }
    return true;
}

}  // namespace e2e
