// kreditor's performance figures, measured on a pseudo-terminal with the real
// program: CPU while it waits, the bytes it sends for a typed character, a list
// highlight move and the first frame, the time to the first complete frame and the
// peak resident memory. Every figure comes from this run.
//
// Beside each byte count stands the least a renderer could have sent for the same
// change of the screen (see leastBytes below), so that the ratio shows how close the
// program's renderer comes.
//
// A figure that misses its goal, or could not be measured, says FAIL, and the bench
// then ends with status 1.
#include <sys/types.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::appendUtf8;
using e2e::Key;
using e2e::Terminal;

constexpr int Rows = 25, Cols = 80;
constexpr int kStartRuns = 15;            // start-up runs; the median is reported
constexpr double kIdleSeconds = 5.0;      // each CPU measurement
// Names beginning with the search text. With 20 entries the list scrolls (ten lines
// show) and the first Down moves the scroll-bar thumb as well as the highlight.
constexpr int kListMatches = 20;
constexpr int kOtherCreditors = 20;
// The list window's place (left 30, top 7, width 40, height 12).
constexpr int kListLeft = 30, kListTop = 7, kListWidth = 40, kListHeight = 12;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// --- a second emulator ----------------------------------------------------------------
// Fed the same bytes as the harness's, it gives what the harness does not: the pen
// (the colours the next glyph would get), which cells a stretch of output wrote, and
// snapshots of the whole screen to compare.

struct Style {
    int fgKind = 0, fg = 0, bgKind = 0, bg = 0;   // kind 0 default, 1 palette index, 2 RGB
    bool bold = false, blink = false, reverse = false, underline = false;
    bool operator==(const Style&) const = default;
};

struct CellState {
    std::string text = " ";
    Style style;
    bool operator==(const CellState&) const = default;
};

struct Snapshot {
    std::vector<CellState> cells = std::vector<CellState>(Rows * Cols);
    int row = 1, col = 1;   // the cursor
    bool cursorVisible = true;
    Style pen;
    const CellState& at(int r, int c) const { return cells[static_cast<size_t>((r - 1) * Cols + (c - 1))]; }
};

void colourOf(const VTermColor& c, bool fg, int& kind, int& value) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        kind = 0;
        value = 0;
    } else if (VTERM_COLOR_IS_INDEXED(&c)) {
        kind = 1;
        value = c.indexed.idx;
    } else {
        kind = 2;
        value = c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue;
    }
}


class Replica {
public:
    Replica() {
        vt_ = vterm_new(Rows, Cols);
        vterm_set_utf8(vt_, 1);
        state_ = vterm_obtain_state(vt_);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks cbs = {
            &Replica::onDamage, nullptr, nullptr, &Replica::onProp, nullptr, nullptr, nullptr, nullptr,
        };
        vterm_screen_set_callbacks(screen_, &cbs, this);
        vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
        written_.clear();
    }
    ~Replica() { vterm_free(vt_); }
    Replica(const Replica&) = delete;
    Replica& operator=(const Replica&) = delete;

    // Feeds what the program wrote since the last call.
    void sync(const Terminal& t) {
        const std::string& out = t.output();
        if (fed_ < out.size()) vterm_input_write(vt_, out.data() + fed_, out.size() - fed_);
        fed_ = out.size();
        vterm_screen_flush_damage(screen_);
    }

    Snapshot snapshot() const {
        Snapshot s;
        for (int r = 1; r <= Rows; ++r) {
            for (int c = 1; c <= Cols; ++c) {
                VTermScreenCell vc;
                vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &vc);
                CellState& cs = s.cells[static_cast<size_t>((r - 1) * Cols + (c - 1))];
                if (vc.chars[0] != 0 && vc.chars[0] != static_cast<uint32_t>(-1)) {
                    cs.text.clear();
                    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i]; ++i) appendUtf8(cs.text, vc.chars[i]);
                }
                colourOf(vc.fg, true, cs.style.fgKind, cs.style.fg);
                colourOf(vc.bg, false, cs.style.bgKind, cs.style.bg);
                cs.style.bold = vc.attrs.bold;
                cs.style.blink = vc.attrs.blink;
                cs.style.reverse = vc.attrs.reverse;
                cs.style.underline = vc.attrs.underline != 0;
            }
        }
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        s.row = pos.row + 1;
        s.col = pos.col + 1;
        s.cursorVisible = cursorVisible_;
        VTermValue v;
        vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &v);
        colourOf(v.color, true, s.pen.fgKind, s.pen.fg);
        vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &v);
        colourOf(v.color, false, s.pen.bgKind, s.pen.bg);
        vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &v);
        s.pen.bold = v.boolean;
        vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &v);
        s.pen.blink = v.boolean;
        vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &v);
        s.pen.reverse = v.boolean;
        vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &v);
        s.pen.underline = v.number != 0;
        return s;
    }

    // The cells (row * 80 + col, from 0) that output wrote or erased since the last call.
    std::set<int> takeWritten() {
        std::set<int> w;
        w.swap(written_);
        return w;
    }

private:
    static int onDamage(VTermRect rect, void* user) {
        auto* self = static_cast<Replica*>(user);
        for (int r = rect.start_row; r < rect.end_row; ++r)
            for (int c = rect.start_col; c < rect.end_col; ++c) self->written_.insert(r * Cols + c);
        return 1;
    }
    static int onProp(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Replica*>(user)->cursorVisible_ = val->boolean;
        return 1;
    }

    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    VTermScreen* screen_ = nullptr;
    size_t fed_ = 0;
    bool cursorVisible_ = true;
    std::set<int> written_;
};

// --- the least bytes for a change of the screen ------------------------------------------
//
// The model: every cell that looks different between the screens before and after
// (glyph or colours; of a blank only what shows, its background) is written once, in
// screen order.
// - Reaching a cell costs nothing when the cursor already stands there (the previous
//   glyph moved it on, autowrap included); otherwise the shortest of CUP or a
//   vertical (VPA, CUU, CUD) plus a horizontal move (CHA, CUF, CUB, CR, BS), or, on
//   the same row, rewriting the unchanged cells in between if the pen fits them.
// - A cell the pen does not fit costs the shortest SGR that gets there: the changed
//   parameters alone, or a reset (0) and the non-default ones; colours 0-15 as
//   30-37/90-97 (40-47/100-107), others as 38;5;n or 38;2;r;g;b.
// - The glyph costs its UTF-8 bytes.
// - At the end the cursor goes where it stands after the change; a change of its
//   visibility costs DECTCEM (6 bytes).
// Alternatively the screen is first cleared (ED 2, 4 bytes) in the colours of one of
// the blanks to come, as a terminal with bce paints it, and only what differs from
// that is written; the cheaper way counts. Mode switches (alternate screen, keypad,
// mouse reporting, cursor shape) and line erases (EL, ECH) are not counted.

size_t digits(int n) { return std::to_string(n).size(); }

size_t csi(int n, bool omitOne) { return 3 + ((omitOne && n == 1) ? 0 : digits(n)); }   // ESC [ n X

// Moves within a row: CR, BS, CHA, CUF, CUB.
size_t horizontalCost(int fromCol, int toCol) {
    if (fromCol == toCol) return 0;
    size_t best = csi(toCol, true);                                                           // CHA
    if (toCol == 1) best = std::min<size_t>(best, 1);                                         // CR
    if (toCol > fromCol) best = std::min(best, csi(toCol - fromCol, true));                   // CUF
    if (toCol == fromCol - 1) best = std::min<size_t>(best, 1);                               // BS
    if (toCol < fromCol) best = std::min(best, csi(fromCol - toCol, true));                   // CUB
    return best;
}

// Moves within a column: VPA, CUU, CUD.
size_t verticalCost(int fromRow, int toRow) {
    if (fromRow == toRow) return 0;
    return std::min(csi(toRow, true), csi(std::abs(toRow - fromRow), true));
}

size_t moveCost(int fromRow, int fromCol, int toRow, int toCol) {
    if (fromRow == toRow && fromCol == toCol) return 0;
    size_t cup = 3 + (toRow == 1 && toCol == 1 ? 0 : digits(toRow) + (toCol == 1 ? 0 : 1 + digits(toCol)));
    return std::min(cup, verticalCost(fromRow, toRow) + horizontalCost(fromCol, toCol));
}

size_t colourParam(int kind, int value, bool fg) {
    if (kind == 0) return 2;                                    // 39 / 49
    if (kind == 1 && value < 8) return 2;                       // 3n / 4n
    if (kind == 1 && value < 16) return fg ? 2 : 3;             // 9n / 10n
    if (kind == 1) return 5 + digits(value);                    // 38;5;n
    return 5 + digits(value >> 16) + 1 + digits((value >> 8) & 255) + 1 + digits(value & 255);   // 38;2;r;g;b
}

size_t sgrCost(const Style& from, const Style& to) {
    if (from == to) return 0;
    auto flags = [](const Style& s) { return std::array<bool, 4>{s.bold, s.blink, s.reverse, s.underline}; };
    // Only what changes.
    std::vector<size_t> params;
    auto f = flags(from), t = flags(to);
    for (size_t i = 0; i < 4; ++i)
        if (f[i] != t[i]) params.push_back(t[i] ? 1 : 2);
    if (from.fgKind != to.fgKind || from.fg != to.fg) params.push_back(colourParam(to.fgKind, to.fg, true));
    if (from.bgKind != to.bgKind || from.bg != to.bg) params.push_back(colourParam(to.bgKind, to.bg, false));
    // A reset and what is not default.
    std::vector<size_t> reset{1};
    for (size_t i = 0; i < 4; ++i)
        if (t[i]) reset.push_back(1);
    if (to.fgKind != 0) reset.push_back(colourParam(to.fgKind, to.fg, true));
    if (to.bgKind != 0) reset.push_back(colourParam(to.bgKind, to.bg, false));
    auto cost = [](const std::vector<size_t>& p) {
        size_t n = 3 + p.size() - 1;   // ESC [ ... m and the separators
        for (size_t x : p) n += x;
        return n;
    };
    return std::min(cost(params), cost(reset));
}

struct Least {
    size_t bytes = 0;
    int cells = 0;   // cells that changed
};

// Whether two cells look alike: a blank shows only its background (and reverse or
// underline), so its foreground, bold and blink do not count.
bool looksSame(const CellState& a, const CellState& b) {
    if (a.text != b.text) return false;
    if (a.text != " " || a.style.reverse || b.style.reverse) return a.style == b.style;
    return a.style.bgKind == b.style.bgKind && a.style.bg == b.style.bg && a.style.underline == b.style.underline;
}

// Writes the cells of after that look different on the screen from, starting with
// the cursor and the pen where they are.
Least writeCells(const std::vector<CellState>& from, const Snapshot& after, Style pen, int row, int col) {
    Least least;
    bool pendingWrap = false;   // a glyph went into column 80: the next one lands at the next row's start
    for (int i = 0; i < Rows * Cols; ++i) {
        const CellState& a = after.cells[static_cast<size_t>(i)];
        if (looksSame(a, from[static_cast<size_t>(i)])) continue;
        ++least.cells;
        const int r = i / Cols + 1, c = i % Cols + 1;
        if (pendingWrap && r == row + 1 && c == 1) {
            // autowrap: no move
        } else if (!(row == r && col == c && !pendingWrap)) {
            size_t move = moveCost(row, col, r, c);
            if (row == r && c > col && !pendingWrap) {
                size_t rewrite = 0;   // the unchanged cells in between, again, in the pen's colours
                for (int k = col; k < c; ++k) {
                    const CellState& gap = after.at(r, k);
                    if (!looksSame(CellState{gap.text, pen}, gap)) {
                        rewrite = SIZE_MAX;
                        break;
                    }
                    rewrite += gap.text.size();
                }
                move = std::min(move, rewrite);
            }
            least.bytes += move;
        }
        if (!looksSame(CellState{a.text, pen}, a)) {
            least.bytes += sgrCost(pen, a.style);
            pen = a.style;
        }
        least.bytes += a.text.size();
        row = r;
        col = c + 1;
        pendingWrap = col > Cols;
        if (pendingWrap) col = Cols;
    }
    least.bytes += moveCost(row, col, after.row, after.col);
    return least;
}

Least leastBytes(const Snapshot& before, const Snapshot& after) {
    Least best = writeCells(before.cells, after, before.pen, before.row, before.col);
    // Or clear the screen first (ED 2, 4 bytes) in the colours of one of the blanks
    // to come, which a terminal with bce paints, and write what differs from that.
    std::vector<Style> tried;
    for (const CellState& c : after.cells) {
        if (c.text != " " || c.style.reverse || c.style.underline) continue;
        if (std::find(tried.begin(), tried.end(), c.style) != tried.end()) continue;
        tried.push_back(c.style);
        std::vector<CellState> cleared(Rows * Cols, CellState{" ", c.style});
        Least l = writeCells(cleared, after, c.style, before.row, before.col);
        l.bytes += sgrCost(before.pen, c.style) + 4;
        if (l.bytes < best.bytes) best = l;
    }
    if (before.cursorVisible != after.cursorVisible) best.bytes += 6;
    // Cells that look different, whichever way was cheaper.
    best.cells = 0;
    for (int i = 0; i < Rows * Cols; ++i)
        if (!looksSame(before.cells[static_cast<size_t>(i)], after.cells[static_cast<size_t>(i)])) ++best.cells;
    return best;
}

// --- the process -------------------------------------------------------------------------

// user + system time of a process in clock ticks (/proc/PID/stat fields 14 and 15).
long long cpuTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(all.substr(close + 2));   // from field 3, the state
    std::string field;
    long long utime = -1, stime = -1;
    for (int n = 3; n <= 15 && in >> field; ++n) {
        if (n == 14) utime = std::atoll(field.c_str());
        if (n == 15) stime = std::atoll(field.c_str());
    }
    return (utime < 0 || stime < 0) ? -1 : utime + stime;
}

// A "Vm...:" line of /proc/PID/status, in kB; -1 if missing.
long statusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

struct Idle {
    bool ok = false;
    double percent = 0, seconds = 0;
    long long ticks = 0;
    size_t bytes = 0;   // what the program sent meanwhile
};

// Leaves the program alone for kIdleSeconds, reading whatever it sends, and takes the
// CPU time it used meanwhile.
Idle measureIdle(Terminal& t) {
    Idle m;
    const long long before = cpuTicks(t.pid());
    const size_t bytesBefore = t.output().size();
    auto t0 = Clock::now();
    while (msSince(t0) < kIdleSeconds * 1000) {
        int left = static_cast<int>(kIdleSeconds * 1000 - msSince(t0));
        if (!t.pump(std::max(left, 1))) break;
    }
    const long long after = cpuTicks(t.pid());
    m.seconds = msSince(t0) / 1000;
    m.bytes = t.output().size() - bytesBefore;
    if (before < 0 || after < 0) return m;
    m.ticks = after - before;
    m.percent = 100.0 * (static_cast<double>(m.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) / m.seconds;
    m.ok = true;
    return m;
}

// --- the drive and the screens -----------------------------------------------------------

std::vector<e2e::Creditor> creditors() {
    static const char* const ma[kListMatches] = {
        "MAIER BUEROTECHNIK GMBH", "MANN HOLZBAU KG", "MARTIN ELEKTRO", "MAYER & SOEHNE", "MARX DRUCKEREI",
        "MAURER BAUSTOFFE GMBH", "MAHLER STAHLBAU", "MAAS SPEDITION", "MACK REIFENDIENST", "MADER GETRAENKE",
        "MAGER PAPIER KG", "MAI SANITAER", "MAILAENDER FEINKOST", "MAJER METALLBAU", "MALZ BRAUEREIBEDARF",
        "MANGOLD SCHREINEREI", "MARQUARDT VERPACKUNG", "MARTENS FLIESEN", "MATTHES LOGISTIK GMBH", "MAUCH GARTENBAU",
    };
    static const char* const others[kOtherCreditors] = {
        "BAUER KFZ-TEILE", "SCHMIDT & CO KG", "WEBER BUERODIENST", "HOFMANN ELEKTRO", "KOCH LEBENSMITTEL",
        "RICHTER TRANSPORTE", "KLEIN SOFTWARE GMBH", "WOLF HEIZUNGSBAU", "SCHROEDER MOEBEL", "NEUMANN DRUCK",
        "SCHWARZ REINIGUNG", "ZIMMERMANN DACHBAU", "BRAUN OPTIK", "KRUEGER STAHL", "HARTMANN PAPIER",
        "LANGE VERSAND", "SCHMITT GLASBAU", "WERNER KUNSTSTOFF", "KRAUSE BETON", "LEHMANN TEXTIL",
    };
    std::vector<e2e::Creditor> list;
    int n = 0;
    auto add = [&](const char* name) {
        ++n;
        e2e::Creditor c;
        char key[8];
        std::snprintf(key, sizeof key, "K%04d", n);
        c.key = key;
        c.name = name;
        c.phone = "0711/" + std::to_string(200000 + 137 * n);
        c.street = "HAUPTSTRASSE " + std::to_string(n);
        c.town = "70173 STUTTGART";
        c.account = std::to_string(4711000 + n);
        c.bankCode = "60050101";
        c.bankName = "LANDESBANK BADEN-WUERTTEMBERG";
        c.customerNumber = "KD-" + std::to_string(10000 + n);
        list.push_back(c);
    };
    for (const char* name : ma) add(name);
    for (const char* name : others) add(name);
    return list;
}

const char* const kLabels[] = {"EMPFÄNGER...:", "STRASSE.....:", "STADT.......:", "KUNDENNUMMER:",
                               "TELEFON.....:", "KONTO.......:", "BANKLEITZAHL:", "BANK........:"};
const int kLabelRows[] = {6, 8, 10, 12, 14, 17, 19, 21};

// The first frame is complete when the four double lines, the title and every label show.
bool frameComplete(const Terminal& t) {
    for (int row : {1, 3, 23, 25})
        if (!t.rowContains(row, e2e::kDoubleLine, 1)) return false;
    if (!t.rowContains(2, e2e::kTitle, 24)) return false;
    for (size_t i = 0; i < std::size(kLabels); ++i)
        if (!t.rowContains(kLabelRows[i], kLabels[i], 2)) return false;
    return true;
}

bool listShown(const Terminal& t) {
    for (int r = kListTop + 1; r <= kListTop + kListHeight - 2; ++r)
        if (t.rowContains(r, "  1 = (1)", kListLeft + 1)) return true;
    return false;
}

// The bytes as text: ESC as \e, other control and non-ASCII bytes as \xNN.
std::string escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char buf[8];
        if (b == 0x1b)
            out += "\\e";
        else if (b == '\\')
            out += "\\\\";
        else if (b >= 0x20 && b < 0x7f)
            out += static_cast<char>(b);
        else {
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    return out;
}

// With KREDITOR_BENCH_DUMP set to a directory, the raw bytes of each measured step
// go there too (first-frame.bin, typed-M.bin, ...), for a closer look.
void dump(const std::string& name, std::string_view bytes) {
    const char* dir = std::getenv("KREDITOR_BENCH_DUMP");
    if (!dir || !*dir) return;
    std::ofstream f(std::string(dir) + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// --- the table -----------------------------------------------------------------------------

struct Row {
    std::string figure, measured, least, ratio, goal, result;
};
std::vector<Row> table;
std::vector<std::string> notes;

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string ratio(size_t measured, size_t least) {
    return least == 0 ? std::string("-") : fmt("%.2f", static_cast<double>(measured) / static_cast<double>(least));
}

void notMeasured(const std::string& figure, const std::string& goal, const std::string& why) {
    table.push_back({figure, "not measured", "-", "-", goal, "FAIL"});
    notes.push_back(figure + ": " + why);
}

void addIdle(const std::string& where, const Idle& m) {
    const std::string figure = "CPU waiting " + where;
    if (!m.ok) return notMeasured(figure, "< 1 %", "/proc/PID/stat could not be read");
    table.push_back({figure, fmt("%.2f %%", m.percent), "0 %", "-", "< 1 %", m.percent < 1.0 ? "PASS" : "FAIL"});
    notes.push_back(figure + ": " + std::to_string(m.ticks) + " ticks of " + std::to_string(sysconf(_SC_CLK_TCK)) +
                    "/s user+sys in " + fmt("%.2f", m.seconds) + " s; " + std::to_string(m.bytes) +
                    " bytes sent meanwhile");
}

void printTable() {
    std::array<size_t, 6> w{6, 8, 5, 5, 4, 6};
    auto widen = [&](const Row& r) {
        const std::string* f[6] = {&r.figure, &r.measured, &r.least, &r.ratio, &r.goal, &r.result};
        for (size_t i = 0; i < 6; ++i) w[i] = std::max(w[i], f[i]->size());
    };
    Row head{"figure", "measured", "least", "ratio", "goal", "result"};
    widen(head);
    for (auto& r : table) widen(r);
    auto line = [&](const Row& r) {
        std::printf("%-*s  %*s  %*s  %*s  %-*s  %s\n", static_cast<int>(w[0]), r.figure.c_str(), static_cast<int>(w[1]),
                    r.measured.c_str(), static_cast<int>(w[2]), r.least.c_str(), static_cast<int>(w[3]), r.ratio.c_str(),
                    static_cast<int>(w[4]), r.goal.c_str(), r.result.c_str());
    };
    line(head);
    std::string rule;
    for (size_t i = 0; i < 6; ++i) rule += std::string(w[i], '-') + (i < 5 ? "  " : "");
    std::printf("%s\n", rule.c_str());
    for (auto& r : table) line(r);
}

// --- the measurements ------------------------------------------------------------------------

// The program on the drive, on an xterm-256color terminal in a UTF-8 locale.
e2e::Options benchOptions(const e2e::TempDrive& drive) {
    e2e::Options o = drive.options();
    o.term = "xterm-256color";
    o.colorterm.clear();
    o.locale = "C.UTF-8";
    return o;
}

void measureStart(const e2e::TempDrive& drive) {
    std::vector<double> ms, firstByte;
    for (int i = 0; i < kStartRuns; ++i) {
        auto t0 = Clock::now();
        Terminal t(benchOptions(drive));   // fork and exec
        bool done = false;
        double first = -1;
        while (!done && msSince(t0) < e2e::defaultTimeoutMs()) {
            if (!t.pump(5) && !t.running()) break;
            if (first < 0 && !t.output().empty()) first = msSince(t0);
            done = frameComplete(t);
        }
        firstByte.push_back(first);
        if (!done) return notMeasured("start-up to first complete frame", "< 20 ms", "the frame did not appear within " + std::to_string(e2e::defaultTimeoutMs()) + " ms");
        ms.push_back(msSince(t0));
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    table.push_back({"start-up to first complete frame (median of " + std::to_string(kStartRuns) + ")",
                     fmt("%.1f ms", median), "-", "-", "< 20 ms", median < 20 ? "PASS" : "FAIL"});
    std::string runs;
    for (double v : ms) runs += fmt(" %.1f", v);
    std::sort(firstByte.begin(), firstByte.end());
    notes.push_back("start-up runs (ms, fork/exec to the output completing the frame):" + runs + "; min " +
                    fmt("%.1f", sorted.front()) + ", max " + fmt("%.1f", sorted.back()) +
                    "; the first byte came after " + fmt("%.1f", firstByte[firstByte.size() / 2]) + " ms (median)");
}

// Types a character into the field on row 6 whose cursor stands at col and measures
// what the program sends for it.
bool measureTyped(Terminal& t, Replica& rep, const std::string& field, const std::string& ch, int col) {
    const std::string figure = "bytes: character typed into " + field + " (\"" + ch + "\")";
    rep.sync(t);
    const Snapshot before = rep.snapshot();
    rep.takeWritten();
    const size_t mark = t.output().size();
    t.type(ch);
    if (!t.waitFor([&] { return t.rowContains(6, ch, col) && t.cursorCol() == col + 1; }, "the typed \"" + ch + "\"")) {
        notMeasured(figure, "<= 34 B", "the character did not appear");
        return false;
    }
    t.settle(100);
    rep.sync(t);
    const Snapshot after = rep.snapshot();
    const std::set<int> written = rep.takeWritten();
    const std::string sent = t.output().substr(mark);
    const Least least = leastBytes(before, after);
    dump("typed-" + ch + ".bin", sent);
    table.push_back({figure, std::to_string(sent.size()) + " B", std::to_string(least.bytes) + " B",
                     ratio(sent.size(), least.bytes), "<= 34 B", sent.size() <= 34 ? "PASS" : "FAIL"});
    notes.push_back(figure + ": " + std::to_string(least.cells) + " cell(s) changed, " + std::to_string(written.size()) +
                    " written; sent \"" + escaped(sent) + "\"");
    return true;
}

bool measureHighlight(Terminal& t, Replica& rep) {
    const std::string figure = "bytes: list highlight Down";
    const std::string goal = "2 lines + bar";
    rep.sync(t);
    const Snapshot before = rep.snapshot();
    rep.takeWritten();
    const size_t mark = t.output().size();
    t.press(Key::Down);
    // The second list line takes the selected colours (0 on 7).
    if (!t.waitFor([&] { return t.cell(kListTop + 2, kListLeft + 1).bgPc() == 7; }, "the highlight on the second line")) {
        notMeasured(figure, goal, "the highlight did not move");
        return false;
    }
    t.settle(100);
    rep.sync(t);
    const Snapshot after = rep.snapshot();
    const std::set<int> written = rep.takeWritten();
    const std::string sent = t.output().substr(mark);
    const Least least = leastBytes(before, after);
    dump("down.bin", sent);

    // Allowed: the two lines whose highlight changed (the window's inner columns) and
    // the scroll bar's column; anything else written is a needless rewrite.
    std::set<int> changedRows;
    for (int r = 1; r <= Rows; ++r)
        for (int c = kListLeft + 1; c <= kListLeft + kListWidth - 2; ++c)
            if (!(before.at(r, c) == after.at(r, c))) changedRows.insert(r);
    int outside = 0;
    std::set<int> writtenRows;
    for (int i : written) {
        const int r = i / Cols + 1, c = i % Cols + 1;
        writtenRows.insert(r);
        const bool inLine = changedRows.count(r) && c > kListLeft && c < kListLeft + kListWidth;
        const bool inBar = c == kListLeft + kListWidth && r > kListTop && r < kListTop + kListHeight - 1;
        if (!inLine && !inBar) ++outside;
    }
    const bool ok = changedRows.size() == 2 && outside == 0;
    table.push_back({figure, std::to_string(sent.size()) + " B", std::to_string(least.bytes) + " B",
                     ratio(sent.size(), least.bytes), goal, ok ? "PASS" : "FAIL"});
    std::string rows;
    for (int r : writtenRows) {
        rows += ' ';
        rows += std::to_string(r);
    }
    notes.push_back(figure + ": " + std::to_string(least.cells) + " cells changed on " + std::to_string(changedRows.size()) +
                    " list line(s) and the bar; " + std::to_string(written.size()) + " cells written (rows" + rows + "), " +
                    std::to_string(outside) + " of them outside the two lines and the scroll bar; sent \"" +
                    escaped(sent) + "\"");
    return true;
}

}  // namespace

int main() {
    const auto benchStart = Clock::now();
    std::printf("kreditor benchmark: %s on an 80 x 25 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8\n\n",
                KREDITOR_BINARY);
    std::fflush(stdout);

    e2e::TempDrive drive;
    drive.writeCreditors(creditors());
    drive.makePrinter();

    measureStart(drive);

    Terminal t(benchOptions(drive));
    Replica rep;
    const Snapshot blank = rep.snapshot();
    bool ok = t.waitFor([&] { return frameComplete(t); }, "the first frame");
    if (ok) {
        t.settle(150);
        rep.sync(t);
        const Least least = leastBytes(blank, rep.snapshot());
        const size_t sent = t.output().size();
        dump("first-frame.bin", t.output());
        const size_t written = rep.takeWritten().size();
        table.push_back({"bytes: whole first frame", std::to_string(sent) + " B", std::to_string(least.bytes) + " B",
                         ratio(sent, least.bytes), "(none)", "-"});
        notes.push_back("first frame: every byte up to the wait at the search field; " + std::to_string(least.cells) +
                        " cells differ from a blank screen, " + std::to_string(written) +
                        " cells written or erased; the first 160 bytes \"" + escaped(t.output().substr(0, 160)) + "\"");
    } else {
        notMeasured("bytes: whole first frame", "(none)", "the first frame did not appear");
    }

    if (ok) addIdle("at the search field", measureIdle(t));
    ok = ok && measureTyped(t, rep, "the search field", "M", 16);
    ok = ok && measureTyped(t, rep, "the search field", "A", 17);

    if (ok) {
        t.press(Key::Enter);
        ok = t.waitFor([&] { return listShown(t); }, "the list window");
        if (!ok) notMeasured("CPU waiting in the list window", "< 1 %", "the list window did not open");
    }
    if (ok) {
        t.settle(150);
        addIdle("in the list window", measureIdle(t));
        ok = measureHighlight(t, rep);
    }

    // Esc leaves the list; the search starts over. "X7" finds no name, and its
    // characters 2 to 5 read as record number 7: the first menu for that creditor.
    if (ok) {
        t.press(Key::Esc);
        ok = t.waitFor([&] { return !listShown(t) && t.cursorRow() == 6 && t.cursorCol() == 16; }, "the search field again");
        if (ok) {
            t.settle(150);
            t.type("X7");
            t.press(Key::Enter);
            ok = t.waitForText(24, e2e::kFirstMenu, 14);
        }
        if (!ok) notMeasured("CPU waiting at the first menu", "< 1 %", "the first menu did not appear");
    }
    if (ok) {
        t.settle(150);
        addIdle("at the first menu", measureIdle(t));
        // "1": the name field, with the creditor's name in it, is edited; "Z" overwrites its first letter.
        t.type("1");
        ok = t.waitFor([&] { return t.cursorVisible() && t.cursorRow() == 6 && t.cursorCol() == 16; }, "the name field");
        if (ok) {
            t.settle(150);
            measureTyped(t, rep, "the name field", "Z", 16);
        } else {
            notMeasured("bytes: character typed into the name field (\"Z\")", "<= 34 B", "the name field was not edited");
        }
    }

    // Peak resident memory, read just before the program is told to end.
    const long hwm = statusKb(t.pid(), "VmHWM");
    if (hwm > 0) {
        const double mb = static_cast<double>(hwm) / 1024.0;
        table.push_back({"peak resident memory (VmHWM)", fmt("%.1f MB", mb), "-", "-", "< 10 MB", mb < 10 ? "PASS" : "FAIL"});
        notes.push_back("peak resident memory: VmHWM " + std::to_string(hwm) + " kB, VmRSS " +
                        std::to_string(statusKb(t.pid(), "VmRSS")) + " kB at the end of the session");
    } else {
        notMeasured("peak resident memory (VmHWM)", "< 10 MB", "/proc/PID/status could not be read");
    }
    t.signal(SIGTERM);
    e2e::ExitStatus end = t.waitExit();
    if (!(end.exited || end.signal)) notes.push_back("the program did not end on SIGTERM: " + end.describe());

    // A step that failed leaves the figures after it unmeasured: they are listed as such.
    const std::pair<const char*, const char*> expected[] = {
        {"bytes: whole first frame", "(none)"},
        {"CPU waiting at the search field", "< 1 %"},
        {"bytes: character typed into the search field (\"M\")", "<= 34 B"},
        {"bytes: character typed into the search field (\"A\")", "<= 34 B"},
        {"CPU waiting in the list window", "< 1 %"},
        {"bytes: list highlight Down", "2 lines + bar"},
        {"CPU waiting at the first menu", "< 1 %"},
        {"bytes: character typed into the name field (\"Z\")", "<= 34 B"},
    };
    for (const auto& [figure, goal] : expected) {
        const std::string name = figure;
        if (std::none_of(table.begin(), table.end(), [&](const Row& r) { return r.figure == name; }))
            notMeasured(figure, goal, "an earlier step failed");
    }

    printTable();
    std::printf("\nleast: what the same change of the screen needs at the fewest (cells that changed written once,\n"
                "shortest cursor moves and colour changes, UTF-8 glyphs); ratio = measured / least.\n\n");
    for (auto& n : notes) std::printf("- %s\n", n.c_str());
    std::printf("\nbench time %.1f s\n", msSince(benchStart) / 1000);
    const auto missed = std::count_if(table.begin(), table.end(), [](const Row& r) { return r.result == "FAIL"; });
    if (missed > 0) std::printf("%d figure(s) FAIL\n", static_cast<int>(missed));
    return missed > 0 ? 1 : 0;
}
