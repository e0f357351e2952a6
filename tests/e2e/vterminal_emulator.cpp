// The emulator's side of the end-to-end tests' terminal: libvterm fed with what the
// program writes, its cells and modes read back, and what is left unrestored.
#include "vterminal.h"

#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace e2e {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
// once, by its first byte. "Mü" is 4D C3 BC: BC is passed over and the result is 2. The count is
// of code points, not of screen columns.
int charCount(std::string_view utf8) {
    int n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Never shortens: a text that already has chars characters or more comes back as it was, because
// the missing count is held at 0.
std::string padded(std::string utf8, int chars) {
    utf8.append(static_cast<size_t>(std::max(0, chars - charCount(utf8))), ' ');
    return utf8;
}

// The ranges choose the shortest encoding, one to four bytes. For ü (U+00FC) the second branch
// gives 0xC0 | 3 = C3 and 0x80 | 0x3C = BC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ---------------------------------------------------------------------------------
// colours

std::string toString(Rgb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
    return buf;
}

std::ostream& operator<<(std::ostream& o, Rgb c) { return o << toString(c); }

// Only the low four bits of pc count, so no argument can index outside the table. The bits are 1
// blue, 2 green, 4 red and 8 bright; entry 6 is the exception with its green halved, which makes
// it brown rather than dark yellow.
Rgb vgaColour(int pc) {
    static const Rgb table[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    return table[pc & 15];
}

Rgb xterm256(int index) {
    // ANSI numbers have red in bit 0 and blue in bit 2, the PC the other way round, so these two
    // bits change places while green and bright stay. ANSI 1 (red) becomes PC 4, #AA0000.
    if (index < 16) return vgaColour((index & 8) | ((index & 1) << 2) | (index & 2) | ((index & 4) >> 2));
    // The grey ramp runs in steps of 10 from 8 at index 232 to 238 at index 255.
    if (index >= 232) {
        int g = 8 + 10 * (index - 232);
        return {g, g, g};
    }
    // Indices 16 to 231 are a 6 x 6 x 6 cube, with red the slowest and blue the fastest digit in
    // base 6. Index 208 gives i = 192, digits 5, 2, 0 and so the colour 255, 135, 0.
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    return {level[i / 36], level[(i / 6) % 6], level[i % 6]};
}

int nearestPcColour(Rgb c) {
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < 16; ++i) {
        Rgb v = vgaColour(i);
        long d = long(c.r - v.r) * (c.r - v.r) + long(c.g - v.g) * (c.g - v.g) + long(c.b - v.b) * (c.b - v.b);
        // The strict comparison gives a tie to the lower colour number; a negative bestD means
        // nothing has been compared yet. For #808080 the distance to colour 8 is 3 * 43 * 43 =
        // 5547 and to colour 7 it is 3 * 42 * 42 = 5292, so 7 wins.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// Each channel is tested by itself and the limit is inclusive, so a close match in two channels
// cannot make up for a third that is too far off.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// ---------------------------------------------------------------------------------
// the emulator's callbacks

struct TerminalCallbacks {
    static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        auto* t = static_cast<Terminal*>(user);
        // libvterm counts rows and columns from 0, the harness from 1.
        t->cursorRow_ = pos.row + 1;
        t->cursorCol_ = pos.col + 1;
        (void)visible;  // visibility comes through the termprop
        return 1;
    }
    // The cursor's shape and blink also arrive as properties, but fall into the default branch on
    // purpose: filterModes sets those two fields, and taking them here as well would bring back
    // the values libvterm restores with the alternate screen.
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* t = static_cast<Terminal*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = val->boolean; break;
        case VTERM_PROP_ALTSCREEN: t->altScreen_ = val->boolean; break;
        case VTERM_PROP_MOUSE: t->mouseMode_ = val->number; break;
        case VTERM_PROP_TITLE: t->title_ = val->string ? val->string : ""; break;
        default: break;
        }
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<Terminal*>(user)->bells_;
        return 1;
    }
    // libvterm hands over everything the terminal would send to the program through this one
    // callback. With forwardAnswers_ set the bytes go straight to the program and are not
    // recorded; otherwise they are kept in answers_ and sent only if the options ask for answered
    // queries.
    static void output(const char* s, size_t len, void* user) {
        auto* t = static_cast<Terminal*>(user);
        if (t->forwardAnswers_) {
            t->send(std::string_view(s, len));
        } else {
            t->answers_.append(s, len);
            if (t->opt_.answerQueries) t->send(std::string_view(s, len));
        }
    }
};

// ---------------------------------------------------------------------------------
// Terminal

Terminal::Terminal(Options options) : opt_(std::move(options)), rows_(opt_.rows), cols_(opt_.cols) {
    vt_ = vterm_new(rows_, cols_);
    // UTF-8 also for a Latin-1 terminal, since feed converts that stream before the emulator sees
    // it.
    vterm_set_utf8(vt_, 1);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer and not a copy, so the table must outlive every
    // Terminal. The entries are positional and must stay in the order of the library's struct.
    static const VTermScreenCallbacks cbs = {
        nullptr,  // damage
        nullptr,  // moverect
        &TerminalCallbacks::movecursor,
        &TerminalCallbacks::settermprop,
        &TerminalCallbacks::bell,
        nullptr,  // resize
        nullptr,  // sb_pushline
        nullptr,  // sb_popline
    };
    // The callbacks are in place before the reset below, so that properties the reset announces
    // reach this object's fields.
    vterm_screen_set_callbacks(screen_, &cbs, this);
    vterm_output_set_callback(vt_, &TerminalCallbacks::output, this);
    vterm_screen_enable_altscreen(screen_, opt_.altScreen ? 1 : 0);
    vterm_screen_reset(screen_, 1);

    // A PC-like emulator: the 16 palette colours are the VGA colours (in ANSI order,
    // which swaps the red and blue bits of the PC's numbering), light grey on black.
    for (int ansi = 0; ansi < 16; ++ansi) {
        // The same exchange of bits as in xterm256, so both agree on indices 0 to 15. ANSI 3
        // becomes PC 6, the brown #AA5500.
        int pc = (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
        Rgb v = vgaColour(pc);
        VTermColor c;
        vterm_color_rgb(&c, static_cast<uint8_t>(v.r), static_cast<uint8_t>(v.g), static_cast<uint8_t>(v.b));
        vterm_state_set_palette_color(state_, ansi, &c);
    }
    // The defaults are PC colours 7 and 0, so a cell the program never coloured reads as 7 on 0
    // through fgPc and bgPc.
    VTermColor fg, bg;
    vterm_color_rgb(&fg, 0xAA, 0xAA, 0xAA);
    vterm_color_rgb(&bg, 0, 0, 0);
    vterm_state_set_default_colors(state_, &fg, &bg);

    // A constructor that throws never gets its destructor run, so whatever start had opened and
    // the emulator are released here. A descriptor still at -1 was not opened.
    try {
        start();
    } catch (...) {
        if (master_ >= 0) close(master_);
        if (errFd_ >= 0) close(errFd_);
        vterm_free(vt_);
        throw;
    }
}

// libvterm takes only the first mode of a DECSET/DECRST with several (ncurses sends
// "CSI ? 1006 ; 1000 h" for the mouse); xterm takes them all. So the stream is fed
// with such sequences split into one per mode, and the modes are recorded here.
// REP (CSI n b, which ncurses sends for a run of one character where xterm's entry
// has rep) is written out here as the characters: libvterm 0.1 leaves the cursor a
// column too far after it, so that a line drawn to the last column wraps.
// The cursor's shape and blink (DECSCUSR, private mode 12) are followed here too:
// libvterm saves them with the cursor on the way to the alternate screen and brings
// them back on the way out, which xterm does not, so that it would hide a style the
// program failed to give back.
std::string Terminal::filterModes(const char* data, size_t len) {
    // The scanner's state lives in members because a read may end in the middle of a sequence; the
    // next call goes on from there. States: 0 plain text, 1 after ESC, 2 after CSI, 3 within the
    // parameters, 4 after the space that may lead to DECSCUSR. Bytes of an undecided sequence wait
    // in scanPending_ and are not in the returned text until the sequence is settled.
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char c = data[i];
        if (c == '\x1b') {
            // An ESC always starts afresh: an unfinished sequence is passed on as it stands, and
            // in plain text there is nothing pending.
            out += scanPending_;
            scanPending_ = c;
            scanState_ = 1;
            continue;
        }
        switch (scanState_) {
        case 0:
            out += c;
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                // A byte that begins a character replaces the remembered one, and UTF-8
                // continuation bytes are added to it, so that REP repeats whole characters: ═ is
                // kept as E2 95 90. In Latin-1 each byte is a character, and bytes from 0x80 to
                // 0xBF must not be taken for continuations.
                if (opt_.latin1 || (static_cast<unsigned char>(c) & 0xC0) != 0x80) lastGraphic_.clear();
                lastGraphic_ += c;
            }
            break;
        case 1:
        case 2:
            scanPending_ += c;
            if (scanState_ == 1 && c == '[') {
                scanState_ = 2;
            } else if (scanState_ == 1 && (c == '=' || c == '>')) {  // DECKPAM, DECKPNM
                // Only noted here; the sequence still goes to the emulator.
                keypadApp_ = c == '=';
                out += scanPending_;
                scanPending_.clear();
                scanState_ = 0;
            } else if (scanState_ == 2 && (c == '?' || (c >= '0' && c <= '9'))) {
                scanState_ = 3;
                scanPrivate_ = c == '?';
                // A first digit already belongs to the parameters, whereas the question mark only
                // says that the mode is private.
                scanParams_ = scanPrivate_ ? "" : std::string(1, c);
            } else {
                // Not a sequence followed here, such as CSI H: what was held back is released, and
                // anything after it passes through as plain text.
                out += scanPending_;
                scanPending_.clear();
                scanState_ = 0;
            }
            break;
        case 3:
            if ((c >= '0' && c <= '9') || c == ';') {
                scanPending_ += c;
                scanParams_ += c;
                break;
            }
            if (c == ' ' && !scanPrivate_) {  // perhaps DECSCUSR, CSI Ps SP q
                scanPending_ += c;
                scanState_ = 4;
                break;
            }
            if (scanPrivate_ && (c == 'h' || c == 'l') && !scanParams_.empty()) {
                std::stringstream ss(scanParams_);
                std::string p;
                while (std::getline(ss, p, ';')) {
                    if (p.empty()) continue;
                    // Every number is recorded, whether or not the emulator knows the mode, which
                    // is how notRestored can ask about 1036.
                    modes_[std::atoi(p.c_str())] = (c == 'h');
                    if (std::atoi(p.c_str()) == 12) cursorBlink_ = c == 'h';
                    out += "\x1b[?" + p + c;
                }
            } else if (scanPrivate_ && (c == 's' || c == 'r')) {  // xterm's XTSAVE, XTRESTORE
                // Save and restore work on the record in modes_; the sequence itself is not passed
                // on.
                std::stringstream ss(scanParams_);
                std::string p;
                while (std::getline(ss, p, ';')) {
                    if (p.empty()) continue;
                    const int mode = std::atoi(p.c_str());
                    if (c == 's') {
                        // A mode never set is saved as -1, and restoring that erases its entry, so
                        // privateMode answers -1 again. A restore without an earlier save changes
                        // nothing, and a saved value stays available for further restores.
                        savedModes_[mode] = privateMode(mode);
                    } else if (auto saved = savedModes_.find(mode); saved != savedModes_.end()) {
                        if (saved->second < 0)
                            modes_.erase(mode);
                        else
                            modes_[mode] = saved->second;
                    }
                }
            } else if (!scanPrivate_ && c == 'b') {
                // A count of 0 means one repetition, as in a terminal, and the upper bound keeps a
                // garbled count from flooding the emulator. After a ═, CSI 79 b adds 79 times
                // three bytes.
                for (int n = std::clamp(std::atoi(scanParams_.c_str()), 1, 10000); n > 0; --n) out += lastGraphic_;
            } else {
                // The final byte was never added to scanPending_, so it has to follow separately.
                out += scanPending_;
                out += c;
            }
            scanPending_.clear();
            scanState_ = 0;
            break;
        case 4:
            if (c == 'q') {  // 0 and 1 a blinking block, 2 a block, 3 and 4 underlines, 5 and 6 bars
                const int style = std::atoi(scanParams_.c_str());
                // A style outside 0 to 6 leaves shape and blink as they were. Within the range 0,
                // 1, 3 and 5 blink, while 2, 4 and 6 are steady.
                if (style >= 0 && style <= 6) {
                    cursorShape_ = style <= 2   ? CursorShape::Block
                                   : style <= 4 ? CursorShape::Underline
                                                : CursorShape::Bar;
                    cursorBlink_ = style <= 1 || style % 2 == 1;
                }
            }
            out += scanPending_;
            out += c;
            scanPending_.clear();
            scanState_ = 0;
            break;
        default: break;
        }
    }
    return out;
}

// output_ takes the bytes exactly as the program wrote them, before any rewriting, so tests can
// search it for the real sequences; only the emulator gets the filtered stream.
void Terminal::feed(const char* data, size_t len) {
    output_.append(data, len);
    std::string filtered = filterModes(data, len);
    if (opt_.latin1) {  // the emulator reads UTF-8: each character as its code point
        std::string utf8;
        // The cast matters where char is signed: 0xFC would otherwise turn into a huge code point
        // instead of U+00FC. The conversion comes after filterModes, which in Latin-1 expects one
        // byte per character.
        for (char c : filtered) appendUtf8(utf8, static_cast<unsigned char>(c));
        filtered = utf8;
    }
    vterm_input_write(vt_, filtered.data(), filtered.size());
}

bool Terminal::rowContains(int row, std::string_view text, int col) const {
    // With a column given the text must begin exactly there: rfind from position 0 is a test for a
    // prefix. Taking the rest of the row by columns first avoids mixing up columns and UTF-8 byte
    // offsets.
    if (col > 0) return this->text(row, col, cols_ - col + 1).rfind(text, 0) == 0;
    return rowText(row).find(text) != std::string::npos;
}

Cell Terminal::cell(int row, int col) const {
    Cell out;
    // A position off the screen yields an empty cell rather than an error.
    if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
    VTermScreenCell c;
    VTermPos pos{row - 1, col - 1};
    vterm_screen_get_cell(screen_, pos, &c);
    // 0 is a cell never written and -1 the right half of a wide character; both keep the blank
    // that Cell starts with. Otherwise the base character comes first and combining characters
    // follow it up to a 0.
    if (c.chars[0] != 0 && c.chars[0] != static_cast<uint32_t>(-1)) {
        out.ch = c.chars[0];
        out.text.clear();
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) appendUtf8(out.text, c.chars[i]);
    }
    auto colour = [&](VTermColor v, Rgb& rgb, int& index, bool& isDefault, bool& direct, bool fg) {
        // The default is tested first, so that index and direct are set only for a colour the
        // program chose itself.
        isDefault = fg ? VTERM_COLOR_IS_DEFAULT_FG(&v) : VTERM_COLOR_IS_DEFAULT_BG(&v);
        if (!isDefault && VTERM_COLOR_IS_INDEXED(&v)) index = v.indexed.idx;
        if (!isDefault && VTERM_COLOR_IS_RGB(&v)) direct = true;
        if (index >= 16) {
            rgb = xterm256(index);  // libvterm's own cube and grey ramp differ from xterm's
            return;
        }
        // Converts v in place, which is why the lambda takes the colour by value. Indices below 16
        // come out as the VGA colours the constructor put into the palette.
        vterm_screen_convert_color_to_rgb(screen_, &v);
        rgb = {v.rgb.red, v.rgb.green, v.rgb.blue};
    };
    colour(c.fg, out.fg, out.fgIndex, out.fgDefault, out.fgDirect, true);
    colour(c.bg, out.bg, out.bgIndex, out.bgDefault, out.bgDirect, false);
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.underline = c.attrs.underline != 0;
    return out;
}

// length counts columns, not characters: a wide character takes two of them but is added once. The
// range is cut off at the right edge of the screen.
std::string Terminal::text(int row, int col, int length) const {
    std::string s;
    for (int c = col; c < col + length && c <= cols_; ++c) {
        VTermScreenCell vc;
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &vc);
        if (vc.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide character
        s += cell(row, c).text;
    }
    return s;
}

std::string Terminal::rowText(int row) const { return text(row, 1, cols_); }

int Terminal::privateMode(int mode) const {
    auto it = modes_.find(mode);
    return it == modes_.end() ? -1 : it->second;
}

std::string Terminal::screenDump() const {
    std::ostringstream o;
    o << "screen (cursor at row " << cursorRow_ << ", column " << cursorCol_
      << (cursorVisible_ ? ", visible" : ", hidden") << (altScreen_ ? "; alternate screen" : "; normal screen")
      << "; mouse mode " << mouseMode_ << "; " << output_.size() << " bytes written; " << bells_ << " bells):\n";
    // A ruler of two lines, tens above units, so column 80 shows 8 over 0. The five blanks match
    // the width of the row numbers below.
    o << "     ";
    for (int c = 1; c <= cols_; ++c) o << (c % 10 == 0 ? static_cast<char>('0' + (c / 10) % 10) : ' ');
    o << "\n     ";
    for (int c = 1; c <= cols_; ++c) o << static_cast<char>('0' + c % 10);
    o << "\n";
    for (int r = 1; r <= rows_; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%3d |", r);
        o << num << rowText(r) << "|\n";
    }
    if (status_) o << "program: " << status_->describe() << "\n";
    // Only the last 4000 bytes, to keep a long report from burying the screen.
    if (!stderr_.empty())
        o << "standard error:\n" << stderr_.substr(stderr_.size() > 4000 ? stderr_.size() - 4000 : 0) << "\n";
    return o.str();
}

CellBlock Terminal::capture(int top, int left, int bottom, int right) const {
    CellBlock b;
    b.top = top;
    b.left = left;
    b.bottom = bottom;
    b.right = right;
    // Row by row, the order CellBlock::at relies on for its index; all four borders are inclusive.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) b.cells.push_back(cell(r, c));
    return b;
}

CellBlock Terminal::captureScreen() const { return capture(1, 1, rows_, cols_); }

std::string describe(const Cell& c) {
    std::string s = "\"" + c.text + "\" " + std::to_string(c.fgPc()) + " on " + std::to_string(c.bgPc()) + " (" +
                    toString(c.fg) + " on " + toString(c.bg) + ")";
    if (c.bold) s += " bold";
    if (c.blink) s += " blink";
    if (c.reverse) s += " reverse";
    if (c.underline) s += " underline";
    return s;
}

std::ostream& operator<<(std::ostream& o, CursorShape s) {
    switch (s) {
    case CursorShape::Block: return o << "block";
    case CursorShape::Underline: return o << "underline";
    case CursorShape::Bar: return o << "bar";
    }
    return o << "shape " << static_cast<int>(s);
}

// Each check adds its own phrase, so one call names everything left behind and not just the first
// problem.
std::string notRestored(Terminal& t) {
    std::string problems;
    struct termios now = t.termiosNow(), before = t.termiosAtStart();
    // ICANON and ECHO are tested by themselves so that the message names them, and so that they
    // are demanded even if the terminal had started without them.
    if (!(now.c_lflag & ICANON)) problems += "ICANON off; ";
    if (!(now.c_lflag & ECHO)) problems += "ECHO off; ";
    if (now.c_lflag != before.c_lflag || now.c_iflag != before.c_iflag || now.c_oflag != before.c_oflag ||
        now.c_cflag != before.c_cflag)
        problems += "line discipline differs from before the start; ";
    if (t.altScreen()) problems += "alternate screen still on; ";
    if (t.mouseMode() != 0) problems += "mouse reporting still on; ";
    // smkx sets both: a shell left with them reads cursor keys as SS3 it does not expect.
    if (t.privateMode(1) == 1) problems += "cursor keys still in application mode; ";
    // Modes are compared with 1 because -1, never touched, is as good as reset; the keypad has its
    // own flag since ESC = and ESC > are not private modes.
    if (t.keypadApplicationMode()) problems += "keypad still in application mode; ";
    if (!t.cursorVisible()) problems += "cursor hidden; ";
    if (t.cursorShape() != CursorShape::Block) problems += "cursor shape not given back; ";
    if (t.privateMode(1036) == 1) problems += "xterm's metaSendsEscape (1036) left on; ";
    return problems;
}

}  // namespace e2e
