#include "screenchange.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace e2e {
namespace {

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

int onDamage(VTermRect rect, void* user) {
    static_cast<Replica*>(user)->noteWritten(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
    return 1;
}

int onProp(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Replica*>(user)->noteCursorVisible(val->boolean);
    return 1;
}

}  // namespace

Replica::Replica() {
    vt_ = vterm_new(kScreenRows, kScreenCols);
    vterm_set_utf8(vt_, 1);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks cbs = {
        &onDamage, nullptr, nullptr, &onProp, nullptr, nullptr, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &cbs, this);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    written_.clear();
}

Replica::~Replica() { vterm_free(vt_); }

void Replica::sync(const Terminal& t) {
    const std::string& out = t.output();
    if (fed_ < out.size()) vterm_input_write(vt_, out.data() + fed_, out.size() - fed_);
    fed_ = out.size();
    vterm_screen_flush_damage(screen_);
}

Snapshot Replica::snapshot() const {
    Snapshot s;
    for (int r = 1; r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenCols; ++c) {
            VTermScreenCell vc;
            vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &vc);
            CellState& cs = s.cells[static_cast<size_t>(r - 1) * kScreenCols + static_cast<size_t>(c - 1)];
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

std::set<int> Replica::takeWritten() {
    std::set<int> w;
    w.swap(written_);
    return w;
}

void Replica::noteWritten(int startRow, int endRow, int startCol, int endCol) {
    for (int r = startRow; r < endRow; ++r)
        for (int c = startCol; c < endCol; ++c) written_.insert(r * kScreenCols + c);
}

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
// - A stretch of blanks in the pen's background may instead be erased from the cursor
//   on (ECH, or EL to the end of the line), as a terminal with bce paints it; the
//   cursor stays where it is.
// - At the end the cursor goes where it stands after the change; a change of its
//   visibility costs DECTCEM (6 bytes).
// Alternatively the screen is first cleared (ED 2, 4 bytes) in the colours of one of
// the blanks to come, and only what differs from that is written; the cheaper way
// counts. Mode switches (alternate screen, keypad, mouse reporting, cursor shape) are
// not counted.

namespace {

size_t digits(int n) { return std::to_string(n).size(); }

size_t csi(int n, bool omitOne) { return 3 + ((omitOne && n == 1) ? 0 : digits(n)); }  // ESC [ n X

// Moves within a row: CR, BS, CHA, CUF, CUB.
size_t horizontalCost(int fromCol, int toCol) {
    if (fromCol == toCol) return 0;
    size_t best = csi(toCol, true);                                          // CHA
    if (toCol == 1) best = std::min<size_t>(best, 1);                        // CR
    if (toCol > fromCol) best = std::min(best, csi(toCol - fromCol, true));  // CUF
    if (toCol == fromCol - 1) best = std::min<size_t>(best, 1);              // BS
    if (toCol < fromCol) best = std::min(best, csi(fromCol - toCol, true));  // CUB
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
    if (kind == 0) return 2;                                                                    // 39 / 49
    if (kind == 1 && value < 8) return 2;                                                       // 3n / 4n
    if (kind == 1 && value < 16) return fg ? 2 : 3;                                             // 9n / 10n
    if (kind == 1) return 5 + digits(value);                                                    // 38;5;n
    return 5 + digits(value >> 16) + 1 + digits((value >> 8) & 255) + 1 + digits(value & 255);  // 38;2;r;g;b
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
        size_t n = 3 + p.size() - 1;  // ESC [ ... m and the separators
        for (size_t x : p) n += x;
        return n;
    };
    return std::min(cost(params), cost(reset));
}

// Whether two cells look alike: a blank shows only its background (and reverse or
// underline), so its foreground, bold and blink do not count.
bool looksSame(const CellState& a, const CellState& b) {
    if (a.text != b.text) return false;
    if (a.text != " " || a.style.reverse || b.style.reverse) return a.style == b.style;
    return a.style.bgKind == b.style.bgKind && a.style.bg == b.style.bg && a.style.underline == b.style.underline;
}

// Writes the cells of after that look different on the screen from, starting with
// the cursor and the pen where they are.
Least writeCells(const std::vector<CellState>& from, const Snapshot& after, Style pen, int row, int col,
                 bool mayErase) {
    Least least;
    bool pendingWrap = false;  // a glyph went into column 80: the next one lands at the next row's start
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
        const CellState& a = after.cells[static_cast<size_t>(i)];
        if (looksSame(a, from[static_cast<size_t>(i)])) continue;
        ++least.cells;
        const int r = i / kScreenCols + 1, c = i % kScreenCols + 1;
        if (pendingWrap && r == row + 1 && c == 1) {
            // autowrap: no move
        } else if (!(row == r && col == c && !pendingWrap)) {
            size_t move = moveCost(row, col, r, c);
            if (row == r && c > col && !pendingWrap) {
                size_t rewrite = 0;  // the unchanged cells in between, again, in the pen's colours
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
        // A stretch of blanks may be erased instead (ECH, or EL to the line's end): the
        // cursor stays, and the erased cells take the pen's background.
        const CellState erased{" ", pen};
        if (mayErase && a.text == " " && !pen.reverse && !pen.underline) {
            int end = c, lastChanged = c;
            while (end < kScreenCols && looksSame(erased, after.at(r, end + 1))) {
                ++end;
                if (!looksSame(after.at(r, end), from[static_cast<size_t>((r - 1) * kScreenCols + end - 1)]))
                    lastChanged = end;
            }
            const size_t spaces = static_cast<size_t>(lastChanged - c) + 1;
            const size_t erase = end == kScreenCols ? 3 : csi(lastChanged - c + 1, true);
            if (erase < spaces) {
                least.bytes += erase;
                i = (r - 1) * kScreenCols + lastChanged - 1;
                row = r;
                col = c;
                pendingWrap = false;
                continue;
            }
        }
        least.bytes += a.text.size();
        row = r;
        col = c + 1;
        pendingWrap = col > kScreenCols;
        if (pendingWrap) col = kScreenCols;
    }
    least.bytes += moveCost(row, col, after.row, after.col);
    return least;
}

}  // namespace

Least leastBytes(const Snapshot& before, const Snapshot& after) {
    // Erasing where it is shorter at that point may cost more moves later: both ways.
    auto write = [&](const std::vector<CellState>& from, const Style& pen) {
        const Least plain = writeCells(from, after, pen, before.row, before.col, false);
        const Least erasing = writeCells(from, after, pen, before.row, before.col, true);
        return erasing.bytes < plain.bytes ? erasing : plain;
    };
    Least best = write(before.cells, before.pen);
    // Or clear the screen first (ED 2, 4 bytes) in the colours of one of the blanks
    // to come, which a terminal with bce paints, and write what differs from that.
    std::vector<Style> tried;
    for (const CellState& c : after.cells) {
        if (c.text != " " || c.style.reverse || c.style.underline) continue;
        if (std::find(tried.begin(), tried.end(), c.style) != tried.end()) continue;
        tried.push_back(c.style);
        std::vector<CellState> cleared(static_cast<size_t>(kScreenRows) * kScreenCols, CellState{" ", c.style});
        Least l = write(cleared, c.style);
        l.bytes += sgrCost(before.pen, c.style) + 4;
        if (l.bytes < best.bytes) best = l;
    }
    if (before.cursorVisible != after.cursorVisible) best.bytes += 6;
    // Cells that look different, whichever way was cheaper.
    best.cells = 0;
    for (int i = 0; i < kScreenRows * kScreenCols; ++i)
        if (!looksSame(before.cells[static_cast<size_t>(i)], after.cells[static_cast<size_t>(i)])) ++best.cells;
    return best;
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

std::set<int> ScreenChange::writtenRows() const {
    std::set<int> rows;
    for (int i : written) rows.insert(i / kScreenCols + 1);
    return rows;
}

ScreenChange measureChange(Terminal& t, Replica& rep, const std::function<void()>& action,
                           const std::function<bool()>& done, const std::string& what, int settleMs) {
    ScreenChange c;
    rep.sync(t);
    c.before = rep.snapshot();
    rep.takeWritten();
    const size_t mark = t.output().size();
    action();
    c.ok = t.waitFor(done, what);
    t.settle(settleMs);
    rep.sync(t);
    c.after = rep.snapshot();
    c.written = rep.takeWritten();
    c.sent = t.output().substr(mark);
    c.least = leastBytes(c.before, c.after);
    return c;
}

HighlightMove highlightMove(const ScreenChange& c, ListPlace list) {
    HighlightMove m;
    for (int r = 1; r <= kScreenRows; ++r)
        for (int col = list.left + 1; col <= list.left + list.width - 2; ++col)
            if (!(c.before.at(r, col) == c.after.at(r, col))) m.changedLines.insert(r);
    for (int i : c.written) {
        const int r = i / kScreenCols + 1, col = i % kScreenCols + 1;
        const bool inLine = m.changedLines.count(r) && col > list.left && col < list.left + list.width;
        const bool inBar = col == list.left + list.width && r > list.top && r < list.top + list.height - 1;
        if (!inLine && !inBar) ++m.strays;
    }
    return m;
}

}  // namespace e2e
