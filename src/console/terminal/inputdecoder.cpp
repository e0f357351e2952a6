#include "console/terminal/inputdecoder.h"

#include <algorithm>
#include <optional>

#include "text/cp437.h"

namespace kr {
namespace {

using Learned = std::vector<std::pair<std::string, Keystroke>>;

constexpr char Esc = 27;
enum Modifier { Shift = 1, Alt = 2, Ctrl = 4 };  // as in xterm's parameter m - 1

// The cursor block in the order of its plain scan codes.
enum CursorKey { Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };
constexpr int cursorScan[10][3] = {  // plain (and Shift), Ctrl, Alt
    {71, 119, 151}, {72, 141, 152}, {73, 132, 153}, {75, 115, 155}, {77, 116, 157},
    {79, 117, 159}, {80, 145, 160}, {81, 118, 161}, {82, 146, 162}, {83, 147, 163}};

// The keyboard gives Alt precedence over Ctrl, and Ctrl over Shift, as the PC's BIOS does.
Keystroke functionKey(int n, int mods) {
    int row = mods & Alt ? 3 : mods & Ctrl ? 2 : mods & Shift ? 1 : 0;
    static constexpr int f1Scan[4] = {59, 84, 94, 104};
    if (n <= 10) return extendedKey(f1Scan[row] + n - 1);
    return extendedKey(133 + 2 * row + n - 11);
}

Keystroke cursorKey(int k, int mods) { return extendedKey(cursorScan[k][mods & Alt ? 2 : mods & Ctrl ? 1 : 0]); }

// The PC's Alt keystroke for the key whose byte follows an Esc; 0 where it has none.
int altScan(unsigned char c) {
    static const std::string_view rows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const int firstScan[] = {16, 30, 43};
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    for (int r = 0; r < 3; ++r)
        if (auto at = rows[r].find(static_cast<char>(c)); at != std::string_view::npos)
            return firstScan[r] + static_cast<int>(at);
    if (c >= '1' && c <= '9') return 120 + c - '1';
    switch (c) {
    case '0': return 129;
    case '-': return 130;
    case '=': return 131;
    case 8:
    case 127: return 14;  // Backspace
    case 13: return 28;   // Enter
    case 9: return 165;   // Tab
    }
    return 0;
}

// One decoding step: how many bytes it took (0: more bytes are needed) and what they meant.
struct Step {
    size_t used = 0;
    std::optional<InputEvent> event;
};

Step key(size_t used, const Keystroke& k) { return {used, InputEvent{InputEvent::Key, k}}; }
Step drop(size_t used) { return {used, {}}; }
const Step more{};

std::optional<InputEvent> asKey(const Keystroke& k) { return InputEvent{InputEvent::Key, k}; }

// Numeric parameters separated by ';'; an empty one is -1. False for anything else.
bool numbers(std::string_view text, std::vector<int>& out) {
    out.assign(1, -1);
    for (char c : text) {
        if (c == ';') {
            out.push_back(-1);
        } else if (c >= '0' && c <= '9') {
            int& v = out.back();
            v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), 99999);
        } else {
            return false;
        }
    }
    if (text.empty()) out.clear();
    return true;
}

std::optional<InputEvent> mouse(int b, int col, int row, bool release) {
    // No place on the screen: xterm sends 0 for a column beyond what X10 can say, and a
    // broken report is no click at the edge.
    if (row < 1 || col < 1) return {};
    InputEvent e;
    e.kind = InputEvent::Mouse;
    e.row = row;
    e.col = col;
    if ((b & (64 | 128)) == 64 && (b & 3) < 2 && !release) {  // the wheel, up (64) or down (65)
        e.button = -1;
        e.wheel = b & 1 ? 1 : -1;
        return e;
    }
    if (b & (64 | 128)) return {};  // the sideways wheel and the extra buttons
    static constexpr int pcButton[4] = {0, 2, 1, -1};
    e.button = pcButton[b & 3];
    e.motion = (b & 32) != 0;
    e.pressed = !e.motion && !release && e.button >= 0;
    return e;
}

// CSI n ~ and CSI n ; m ~ (with rxvt's $ ^ @ for Shift, Ctrl, Ctrl+Shift).
std::optional<InputEvent> tildeKey(const std::vector<int>& p, char final) {
    if (p.empty() || p.size() > 2 || (final != '~' && p.size() != 1)) return {};
    int m = p.size() == 2 && p[1] > 0 ? p[1] : 1;
    int mods = final == '$' ? Shift : final == '^' ? Ctrl : final == '@' ? Ctrl | Shift : m - 1;
    if (mods < 0 || mods > 7) return {};
    int n = p[0];
    static constexpr int cursorOf[9] = {-1, Home, Ins, Del, End, PgUp, PgDn, Home, End};
    if (n >= 1 && n <= 8) return asKey(cursorKey(cursorOf[n], mods));
    // 11-24: F1 to F12; 25-34: the VT220's F13 to F20, which PC keyboards give as Shift+F3 to F10
    static constexpr int fOf[24] = {1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0, 11, 12, 3, 4, 0, 5, 6, 0, 7, 8, 9, 10};
    if (n < 11 || n > 34 || fOf[n - 11] == 0) return {};
    return asKey(functionKey(fOf[n - 11], n >= 25 ? mods | Shift : mods));
}

// The keys that end in a letter, after CSI or SS3.
std::optional<InputEvent> letterKey(const std::vector<int>& p, char final, bool ss3) {
    if (final == 'Z') return asKey(extendedKey(15));  // Shift+Tab
    if (ss3 && p.empty()) {                           // the keypad in application mode
        if (final == 'M') return asKey("\r");
        if (final == 'X') return asKey("=");
        if (final >= 'j' && final <= 'y') return asKey(std::string(1, "*+,-./0123456789"[final - 'j']));
    }
    // The modifier is the second parameter after a 1 (or, in older forms, the only one).
    // Two parameters with another first one are a position report, which nobody asked for.
    if (p.size() > 2 || (p.size() == 2 && p[0] != 1 && p[0] != -1)) return {};
    int m = p.empty() ? 1 : p.back();
    int mods = (m > 0 ? m : 1) - 1;
    if (mods > 7) return {};
    switch (final) {
    case 'A': return asKey(cursorKey(Up, mods));
    case 'B': return asKey(cursorKey(Down, mods));
    case 'C': return asKey(cursorKey(Right, mods));
    case 'D': return asKey(cursorKey(Left, mods));
    case 'H': return asKey(cursorKey(Home, mods));
    case 'F': return asKey(cursorKey(End, mods));
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return asKey(functionKey(final - 'P' + 1, mods));
    case 'a':
    case 'b':
    case 'c':
    case 'd': {  // rxvt: CSI for Shift, SS3 for Ctrl
        static constexpr int keys[4] = {Up, Down, Right, Left};
        return asKey(cursorKey(keys[final - 'a'], mods | (ss3 ? Ctrl : Shift)));
    }
    }
    return {};
}

std::optional<InputEvent> sequenceEvent(std::string_view params, char final, bool ss3) {
    std::vector<int> p;
    if (!ss3 && params.starts_with('<')) {  // SGR mouse report
        if ((final != 'M' && final != 'm') || !numbers(params.substr(1), p) || p.size() != 3 || p[0] < 0 || p[1] < 0 ||
            p[2] < 0)
            return {};
        return mouse(p[0], p[1], p[2], final == 'm');
    }
    if (!numbers(params, p)) return {};
    if (!ss3 && (final == '~' || final == '$' || final == '^' || final == '@')) return tildeKey(p, final);
    return letterKey(p, final, ss3);
}

// How bytes of 128 and up are read: as UTF-8 (null), or each as the character of a
// single-byte charset that this table gives (0: no character).
using ByteChars = const char32_t*;

Step step(std::string_view s, bool settle, const Learned& learned, ByteChars byteChars);

// Esc and a key: the Alt form of that key, or nothing where the PC has none.
Step altStep(std::string_view s, bool settle, ByteChars byteChars) {
    if (int scan = altScan(static_cast<unsigned char>(s[1]))) return key(2, extendedKey(scan));
    Step next = step(s.substr(1), settle, {}, byteChars);
    return next.used ? drop(1 + next.used) : more;
}

// The Linux console's F1 to F5: Esc [ [ and a letter.
Step linuxFunctionKey(std::string_view s, bool settle) {
    if (s.size() == 3) return settle ? drop(3) : more;
    const char f = s[3];
    if (f < 0x40 || f > 0x7E) return drop(3);
    return f >= 'A' && f <= 'E' ? key(4, functionKey(f - 'A' + 1, 0)) : drop(4);
}

// An X10 mouse report: Esc [ M and three raw bytes, each 32 up.
Step x10Mouse(std::string_view s, bool settle) {
    if (s.size() < 6) return settle ? drop(s.size()) : more;
    auto at = [&](int k) { return static_cast<unsigned char>(s[k]) - 32; };
    const int b = at(3);
    return {6, mouse(b, at(4), at(5), (b & 3) == 3)};
}

// CSI (Esc [) or SS3 (Esc O): parameter bytes, then one final byte. rxvt ends some with $.
Step controlSequence(std::string_view s, bool settle, ByteChars byteChars) {
    const bool ss3 = s[1] == 'O';
    if (s.size() == 2) return settle ? altStep(s, settle, byteChars) : more;
    if (!ss3 && s[2] == '[') return linuxFunctionKey(s, settle);
    if (!ss3 && s[2] == 'M') return x10Mouse(s, settle);
    size_t i = 2;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    size_t paramsEnd = i;
    while (!ss3 && i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
    if (i == s.size()) return settle ? drop(i) : more;
    char f = s[i];
    if (f == '$' || (f >= 0x40 && f <= 0x7E)) {
        if (i != paramsEnd) return drop(i + 1);  // intermediate bytes: no key has them
        return {i + 1, sequenceEvent(s.substr(2, paramsEnd - 2), f, ss3)};
    }
    // Broken off by a byte that cannot be part of it; that byte is read on its own.
    return i == 2 ? altStep(s, settle, byteChars) : drop(i);
}

// The Alt form of an extended key (Alt has precedence over Ctrl and Shift); empty
// where the PC has none.
Keystroke withAlt(const Keystroke& k) {
    const int scan = static_cast<unsigned char>(k[1]);
    if (scan >= 59 && scan <= 68) return extendedKey(scan + 45);  // F1 to F10
    if (scan >= 84 && scan <= 113) return extendedKey(104 + (scan - 84) % 10);
    if (scan >= 133 && scan <= 140) return extendedKey(139 + (scan - 133) % 2);  // F11, F12
    for (const auto& c : cursorScan)
        if (scan == c[0] || scan == c[1] || scan == c[2]) return extendedKey(c[2]);
    return {};
}

// The terminal's answer to DECRQSS for the cursor style: DCS 1 $ r Ps SP q ST, or
// DCS 0 $ r ST where it has none. Nothing else begins so (Alt+Shift+P is Esc P and a
// key), so that any other bytes are not an answer: nullopt.
std::optional<Step> statusAnswer(std::string_view s, bool settle) {
    for (std::string_view head : {std::string_view("\x1bP1$r"), std::string_view("\x1bP0$r")}) {
        const size_t n = std::min(s.size(), head.size());
        if (s.substr(0, n) != head.substr(0, n)) continue;
        if (s.size() < head.size()) {
            if (settle) return std::nullopt;
            return more;
        }
        // An answer is a few bytes; 64 without the end are none, and go whatever their
        // reads were: what follows them is read afresh.
        constexpr size_t longest = 64;
        const size_t end = s.substr(0, longest).find("\x1b\\", head.size());
        if (end == std::string_view::npos) {
            if (s.size() >= longest) return drop(longest);
            return settle ? drop(s.size()) : more;
        }
        std::string_view body = s.substr(head.size(), end - head.size());
        InputEvent e;
        e.kind = InputEvent::CursorStyle;
        if (head[2] == '1' && body.size() >= 3 && body.ends_with(" q") &&
            body.find_first_not_of("0123456789") == body.size() - 2)
            e.key = std::string(body.substr(0, body.size() - 2));
        return Step{end + 2, e};
    }
    return std::nullopt;
}

// The longest of the sequences learned from terminfo that s begins with; more while s
// may yet grow into a longer one; nullopt where none fits.
std::optional<Step> learnedStep(std::string_view s, bool settle, const Learned& learned) {
    size_t best = 0;
    const Keystroke* bestKey = nullptr;
    bool longer = false;
    for (const auto& [seq, k] : learned) {
        if (s.starts_with(seq) && seq.size() > best) {
            best = seq.size();
            bestKey = &k;
        } else if (seq.size() > s.size() && seq.starts_with(s)) {
            longer = true;
        }
    }
    if (longer && !settle) return more;
    if (bestKey) return key(best, *bestKey);
    return std::nullopt;
}

Step escapeStep(std::string_view s, bool settle, const Learned& learned, ByteChars byteChars);

// Esc at once before a whole key sequence is that key with Alt (urxvt, and every
// terminal set to send Meta as Esc): never Esc and then the key.
Step escapeBeforeKey(std::string_view s, bool settle, const Learned& learned, ByteChars byteChars) {
    if (s.size() == 2) return settle ? key(1, "\x1b") : more;
    const Step inner = escapeStep(s.substr(1), settle, learned, byteChars);
    if (inner.used == 0) return more;
    const bool extended = inner.event && inner.event->kind == InputEvent::Key && inner.event->key.size() == 2 &&
                          inner.event->key[0] == 0;
    if (inner.used >= 2 && extended)
        if (Keystroke alt = withAlt(inner.event->key); !alt.empty()) return key(1 + inner.used, alt);
    return key(1, "\x1b");
}

Step escapeStep(std::string_view s, bool settle, const Learned& learned, ByteChars byteChars) {
    if (std::optional<Step> taught = learnedStep(s, settle, learned)) return *taught;
    if (s.size() == 1) return settle ? key(1, "\x1b") : more;
    if (s[1] == Esc) return escapeBeforeKey(s, settle, learned, byteChars);
    if (s[1] == 'P')
        if (std::optional<Step> answer = statusAnswer(s, settle)) return *answer;
    if (s[1] == '[' || s[1] == 'O') return controlSequence(s, settle, byteChars);
    return altStep(s, settle, byteChars);
}

// A typed character as its code page 437 byte; refused where the code page lacks it.
Step character(size_t used, char32_t ch) {
    // A byte of a single-byte charset that stands for no character, or a C1 control.
    if (ch == 0 || (ch >= 0x80 && ch < 0xA0)) return drop(used);
    int code = unicodeToCp437(ch);
    // The glyphs of 1 to 31 stay glyphs: typing a note sign must not press Enter.
    if (code < 32) return {used, InputEvent{InputEvent::Refused, {}}};
    return key(used, std::string(1, static_cast<char>(code)));
}

// A character in UTF-8; dropped when invalid or missing from code page 437.
Step utf8Step(std::string_view s, bool settle) {
    auto lead = static_cast<unsigned char>(s[0]);
    size_t len = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (len == 0) return drop(1);
    char32_t ch = lead & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if (i == s.size()) return settle ? drop(i) : more;
        auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) return drop(i);
        ch = ch << 6 | (c & 0x3F);
    }
    static constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch < least[len] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return drop(len);
    return character(len, ch);
}

Step step(std::string_view s, bool settle, const Learned& learned, ByteChars byteChars) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b == Esc) return escapeStep(s, settle, learned, byteChars);
    if (b >= 0x80) return byteChars ? character(1, byteChars[b]) : utf8Step(s, settle);
    if (b == 127 || b == 8) return key(1, "\b");
    // A lone LF is Enter: some terminals send it for the keypad's Enter (alacritty).
    if (b == '\n') return key(1, "\r");
    if (b == 0) return key(1, extendedKey(3));  // Ctrl+@ (Ctrl+Space), as on the PC
    return key(1, std::string(1, static_cast<char>(b)));
}

}  // namespace

InputDecoder::InputDecoder() = default;

void InputDecoder::useSingleByteCharset(const std::array<char32_t, 256>& byteChars) { byteChars_ = byteChars; }

void InputDecoder::addSequence(const std::string& sequence, const Keystroke& key) {
    if (sequence.size() < 2 || sequence[0] != Esc || key.empty()) return;
    for (auto& [seq, k] : sequences_)
        if (seq == sequence) {
            k = key;
            return;
        }
    sequences_.emplace_back(sequence, key);
}

void InputDecoder::decode(bool settle) {
    size_t at = 0;
    while (at < pending_.size()) {
        Step st = step(std::string_view(pending_).substr(at), settle, sequences_,
                       byteChars_ ? byteChars_->data() : nullptr);
        if (st.used == 0) break;
        if (st.event) ready_.push_back(*st.event);
        at += st.used;
    }
    pending_.erase(0, at);
}

void InputDecoder::feed(std::string_view bytes, int64_t nowMs) {
    if (!pending_.empty() && nowMs - lastArrival_ >= EscDelayMs) decode(true);
    pending_ += bytes;
    lastArrival_ = nowMs;
    decode(false);
}

std::vector<InputEvent> InputDecoder::take(int64_t nowMs) {
    if (!pending_.empty() && nowMs - lastArrival_ >= EscDelayMs) decode(true);
    return std::exchange(ready_, {});
}

int64_t InputDecoder::deadline() const { return pending_.empty() ? -1 : lastArrival_ + EscDelayMs; }

const std::vector<std::pair<const char*, Keystroke>>& terminfoKeys() {
    static const auto keys = [] {
        // Names are built, so they live in a list that is never changed afterwards.
        static std::vector<std::string> names;
        std::vector<Keystroke> strokes;
        // kf1-kf60 in xterm's numbering: plain, Shift, Ctrl, Ctrl+Shift, Alt, twelve each.
        static constexpr int groups[5] = {0, Shift, Ctrl, Ctrl | Shift, Alt};
        for (int n = 1; n <= 60; ++n) {
            names.push_back("kf" + std::to_string(n));
            strokes.push_back(functionKey((n - 1) % 12 + 1, groups[(n - 1) / 12]));
        }
        static const char* plain[10] = {"khome", "kcuu1", "kpp", "kcub1", "kcuf1",
                                        "kend",  "kcud1", "knp", "kich1", "kdch1"};
        static const char* extended[10] = {"kHOM", "kUP", "kPRV", "kLFT", "kRIT", "kEND", "kDN", "kNXT", "kIC", "kDC"};
        // The suffixes of the extended names: none for Shift, 3 to 7 for m as in xterm.
        static constexpr int suffixMods[6] = {Shift, Alt, Alt | Shift, Ctrl, Ctrl | Shift, Ctrl | Alt};
        for (int k = 0; k < 10; ++k) {
            names.push_back(plain[k]);
            strokes.push_back(cursorKey(k, 0));
            for (int s = 0; s < 6; ++s) {
                names.push_back(std::string(extended[k]) + (s == 0 ? "" : std::to_string(s + 2)));
                strokes.push_back(cursorKey(k, suffixMods[s]));
            }
        }
        names.push_back("kcbt");
        strokes.push_back(extendedKey(15));
        std::vector<std::pair<const char*, Keystroke>> out;
        for (size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i].c_str(), strokes[i]);
        return out;
    }();
    return keys;
}

}  // namespace kr
