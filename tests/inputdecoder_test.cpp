/*
 * Feeds byte strings to an InputDecoder and compares its events, written as short words by
 * describe(), with the words expected. Time is just a number handed to feed() and take(), so no
 * test sleeps: decode() takes long after the Esc delay to settle everything, while the timing
 * tests step around that delay. Most tests walk a table of cases; others take their sequences from
 * the terminfo entries installed on the machine or send random bytes cut into pieces. The last
 * test turns to TypeAheadQueue, which shares the keystroke type with the decoder and is driven by
 * a counted clock in the same way.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/terminal/inputdecoder.h"
#include "console/terminal/typeahead.h"

#include <curses.h>
#include <term.h>

namespace {

using kr::InputDecoder;
using kr::InputEvent;

// Events as short words: x59 an extended key, 'a' a printable byte, #13 any other byte,
// "L down 5,10" a mouse report (button L R M or -, row, column), "wheel up 5,10",
// "refused" a character code page 437 lacks, "cursor 2" the terminal's cursor style.
std::string describe(const std::vector<InputEvent>& events) {
    std::string out;
    for (const InputEvent& e : events) {
        if (!out.empty()) out += ' ';
        if (e.kind == InputEvent::Refused) {
            out += "refused";
        } else if (e.kind == InputEvent::CursorStyle) {
            // The style stays the text the terminal sent. An answer without one prints "cursor "
            // and then the separator, hence the two blanks in "cursor  'x'" further down.
            out += "cursor " + e.key;
        } else if (e.kind == InputEvent::Mouse && e.wheel) {
            // The wheel has to be asked about before the general mouse branch, which would print
            // it as a button. Negative is up.
            out += std::string("wheel ") + (e.wheel < 0 ? "up " : "down ") + std::to_string(e.row) + "," +
                   std::to_string(e.col);
        } else if (e.kind == InputEvent::Mouse) {
            // Events count left, right, middle as 0, 1, 2, whereas the reports on the wire number
            // middle 1 and right 2. Anything else, such as motion with no button held, prints "-".
            out += e.button == 0 ? "L" : e.button == 1 ? "R" : e.button == 2 ? "M" : "-";
            // Motion is tested first, so a drag prints "move" whatever its pressed flag says.
            out += e.motion ? " move " : e.pressed ? " down " : " up ";
            out += std::to_string(e.row) + "," + std::to_string(e.col);
        } else if (e.key.size() == 2 && e.key[0] == 0) {
            // An extended key is a zero byte and a code. Without the unsigned cast a code above
            // 127, such as F11's 133, could print as a negative number.
            out += "x" + std::to_string(static_cast<unsigned char>(e.key[1]));
        } else if (e.key.size() == 1 && e.key[0] > 32 && e.key[0] < 127) {
            // The blank, 32, is left out here and prints as #32, since a bare blank already
            // separates the words. Bytes from 128 up fail one of the two bounds whether char is
            // signed or not.
            out += "'" + e.key + "'";
        } else if (e.key.size() == 1) {
            out += "#" + std::to_string(static_cast<unsigned char>(e.key[0]));
        } else {
            // No expected text contains "bad[", so a malformed keystroke, an empty one included,
            // fails the comparison and shows up in its message.
            out += "bad[" + e.key + "]";
        }
    }
    return out;
}

// What the bytes give once everything has settled.
std::string decode(InputDecoder& d, const std::string& bytes) {
    // Taking at 1000 is far beyond the 25 ms delay, so a lone Esc becomes a key and an unfinished
    // sequence is dropped. With nothing left pending, a caller may use the same decoder again from
    // time 0.
    d.feed(bytes, 0);
    return describe(d.take(1000));
}
std::string decode(const std::string& bytes) {
    InputDecoder d;
    return decode(d, bytes);
}

// The pointer leads into the table terminfoKeys() gives, so that table must outlive the loop.
// Because name is a std::string, == compares characters and not addresses.
const kr::Keystroke* terminfoKey(const std::string& name) {
    for (const auto& [n, k] : kr::terminfoKeys())
        if (name == n) return &k;
    return nullptr;
}

struct Case {
    const char* name;  // terminfo capability, or what the case shows
    // A std::string and not a C string, because the Ctrl+@ case is a single zero byte.
    std::string bytes;
    const char* expected;
};

// xterm-256color's entry as infocmp prints it.
const Case xtermKeys[] = {
    {"kf1", "\033OP", "x59"},       {"kf2", "\033OQ", "x60"},       {"kf3", "\033OR", "x61"},
    {"kf4", "\033OS", "x62"},       {"kf5", "\033[15~", "x63"},     {"kf6", "\033[17~", "x64"},
    {"kf7", "\033[18~", "x65"},     {"kf8", "\033[19~", "x66"},     {"kf9", "\033[20~", "x67"},
    {"kf10", "\033[21~", "x68"},    {"kf11", "\033[23~", "x133"},   {"kf12", "\033[24~", "x134"},
    {"kf13", "\033[1;2P", "x84"},   {"kf15", "\033[1;2R", "x86"},   {"kf17", "\033[15;2~", "x88"},
    {"kf22", "\033[21;2~", "x93"},  {"kf23", "\033[23;2~", "x135"}, {"kf24", "\033[24;2~", "x136"},
    {"kf25", "\033[1;5P", "x94"},   {"kf27", "\033[1;5R", "x96"},   {"kf29", "\033[15;5~", "x98"},
    {"kf34", "\033[21;5~", "x103"}, {"kf35", "\033[23;5~", "x137"}, {"kf36", "\033[24;5~", "x138"},
    {"kf37", "\033[1;6P", "x94"},   {"kf48", "\033[24;6~", "x138"}, {"kf49", "\033[1;3P", "x104"},
    {"kf53", "\033[15;3~", "x108"}, {"kf58", "\033[21;3~", "x113"}, {"kf59", "\033[23;3~", "x139"},
    {"kf60", "\033[24;3~", "x140"}, {"khome", "\033OH", "x71"},     {"kcuu1", "\033OA", "x72"},
    {"kpp", "\033[5~", "x73"},      {"kcub1", "\033OD", "x75"},     {"kcuf1", "\033OC", "x77"},
    {"kend", "\033OF", "x79"},      {"kcud1", "\033OB", "x80"},     {"knp", "\033[6~", "x81"},
    {"kich1", "\033[2~", "x82"},    {"kdch1", "\033[3~", "x83"},    {"kcbt", "\033[Z", "x15"},
    {"kLFT5", "\033[1;5D", "x115"}, {"kRIT5", "\033[1;5C", "x116"}, {"kEND5", "\033[1;5F", "x117"},
    {"kNXT5", "\033[6;5~", "x118"}, {"kHOM5", "\033[1;5H", "x119"}, {"kPRV5", "\033[5;5~", "x132"},
    {"kUP5", "\033[1;5A", "x141"},  {"kDN5", "\033[1;5B", "x145"},  {"kDC5", "\033[3;5~", "x147"},
    {"kLFT", "\033[1;2D", "x75"},   {"kLFT3", "\033[1;3D", "x155"}, {"kIC3", "\033[2;3~", "x162"},
    {"kHOM7", "\033[1;7H", "x151"}, {"kRIT6", "\033[1;6C", "x116"},
};

TEST(InputDecoderXterm, BuiltInSequences) {
    for (const Case& c : xtermKeys) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

// The bytes, the terminfo name and the taught sequence must all lead to one keystroke. For kf37,
// Ctrl+Shift+F1, each way has to end at x94, the same key as plain Ctrl+F1.
TEST(InputDecoderXterm, TerminfoNamesAndTaughtSequences) {
    for (const Case& c : xtermKeys) {
        const kr::Keystroke* k = terminfoKey(c.name);
        // The next lines dereference k, so a name missing from the table must end the test here.
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(describe({InputEvent{InputEvent::Key, *k}}), c.expected) << c.name;
        // A new decoder per case keeps sequences taught for earlier cases from helping this one.
        InputDecoder d;
        d.addSequence(c.bytes, *k);
        EXPECT_EQ(decode(d, c.bytes), c.expected) << c.name;
    }
}

// In xterm's forms the modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl. A PC key
// has one code, so Alt counts before Ctrl and Ctrl before Shift: for F1, 6 (Ctrl+Shift) gives x94
// and 8 (all three) gives x104. Meta adds 8, so 9 and 10 give nothing.
TEST(InputDecoderTerminals, OtherTerminalsAndModifierForms) {
    // rxvt marks modifiers by the final byte instead: $ is Shift, ^ is Ctrl, @ is both. Keypad
    // letters lie 64 above the character they stand for, so k, 107, is 43, the '+'. An R answer
    // counts as F3 when its first number is 1; 12;40R is a cursor position and is dropped.
    const Case cases[] = {
        {"xterm normal cursor", "\033[A\033[B\033[C\033[D\033[H\033[F", "x72 x80 x77 x75 x71 x79"},
        {"linux F1-F5", "\033[[A\033[[B\033[[C\033[[D\033[[E", "x59 x60 x61 x62 x63"},
        {"linux Shift+F3-F10", "\033[25~\033[26~\033[28~\033[29~\033[31~\033[34~", "x86 x87 x88 x89 x90 x93"},
        {"linux/tmux Home End", "\033[1~\033[4~", "x71 x79"},
        {"rxvt Home End", "\033[7~\033[8~", "x71 x79"},
        {"rxvt F1 F4", "\033[11~\033[14~", "x59 x62"},
        {"rxvt Shift+F11 Ctrl+F1 Ctrl+Shift+F2", "\033[23$\033[11^\033[12@", "x135 x94 x95"},
        {"rxvt Ctrl+Left Ctrl+Right Ctrl+Up", "\033Od\033Oc\033Oa", "x115 x116 x141"},
        {"rxvt Shift+Up Shift+Ins Ctrl+End", "\033[a\033[2$\033[8^", "x72 x82 x117"},
        {"older SS3 modifiers", "\033O5P\033O2R", "x94 x86"},
        {"Ctrl+Shift+Left", "\033[1;6D", "x115"},
        {"Alt+Shift+F1, all three", "\033[1;4P\033[1;8P", "x104 x104"},
        {"Shift+Del is Del", "\033[3;2~", "x83"},
        {"Meta has no PC key", "\033[1;9P\033[15;10~", ""},
        {"keypad application mode", "\033OM\033Ok\033Op\033Oy", "#13 '+' '0' '9'"},
        {"Ctrl+F3 is a key, a position report is not", "\033[1;5R\033[12;40R", "x96"},
        {"Shift+Tab with modifiers", "\033[1;2Z", "x15"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

// Ctrl+@ becomes the extended key x3 because a one-byte keystroke of zero would look like the
// start of an extended key. An Alt combination without a PC key takes its whole character along:
// both bytes of the UTF-8 letter go, and the 'x' after the last one is typed.
TEST(InputDecoderBytes, PlainAndControlBytesAndAlt) {
    const Case cases[] = {
        {"letters", "aZ~ ", "'a' 'Z' '~' #32"},
        {"Backspace both ways", "\x7f\b", "#8 #8"},
        {"Enter, a lone LF (alacritty's keypad Enter), Tab", "\r\n\t", "#13 #13 #9"},
        {"Ctrl+letters and Ctrl+\\", std::string("\x01\x03\x1a\x1c\x1f"), "#1 #3 #26 #28 #31"},
        {"Ctrl+@", std::string(1, '\0'), "x3"},
        {"Alt+letters either case", "\033a\033A\033q\033m\033P", "x30 x30 x16 x50 x25"},
        {"Alt+digits - =", "\0331\0339\0330\033-\033=", "x120 x128 x129 x130 x131"},
        {"Alt+Backspace, Alt+Enter", "\033\x7f\033\r", "x14 x28"},
        {"Alt with no PC key is dropped whole", "\033\xc3\xa4\033\x01\033!x", "'x'"},
        {"Esc Esc", "\033\033", "#27 #27"},
        // Esc at once before a whole sequence is Alt, as urxvt sends it.
        {"urxvt Alt+Up, Alt+Left, Alt+End", "\033\033[A\033\033[D\033\033[8~", "x152 x155 x159"},
        {"urxvt Alt+F1, Alt+F10, Alt+F12, Alt+Shift+F3", "\033\033[11~\033\033[21~\033\033[24~\033\033[25~",
         "x104 x113 x140 x106"},
        {"Alt+F1 in SS3 form, Alt+Ctrl+Left", "\033\033OP\033\033[1;5D", "x104 x155"},
        {"Esc before an Alt letter or a mouse report stays Esc", "\033\033a\033\033[<0;3;4M", "#27 x30 #27 L down 4,3"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

// A character missing from the code page is refused once, not once per byte: the euro sign is
// three bytes and one "refused". Malformed bytes vanish without a refusal, and a lead byte without
// its continuation must not take the following 'a' with it. The note and the smiley are the code
// page's glyphs for 13 and 1, so letting them through would type Enter or Ctrl+A.
TEST(InputDecoderBytes, Utf8) {
    const Case cases[] = {
        {"umlauts", "äöüÄÖÜß", "#132 #148 #129 #142 #153 #154 #225"},
        {"e acute and M", "Mé", "'M' #130"},
        {"euro and Polish letters missing from the code page", "a€Łźb", "'a' refused refused refused 'b'"},
        {"80331 Łódź €", "80331 Łódź €", "'8' '0' '3' '3' '1' #32 refused #162 'd' refused #32 refused"},
        {"a glyph of a control code stays out", "\u266a\u263a", "refused refused"},
        {"stray bytes", "\xff\x80\xc0\xaf", ""},
        {"lead byte without continuation",
         "\xc3"
         "a",
         "'a'"},
        {"overlong and surrogate", "\xe0\x80\xaf\xed\xa0\x80", ""},
        {"four bytes",
         "\xf0\x9f\x98\x80"
         "x",
         "refused 'x'"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

// A terminal in an 8-bit locale: every byte from 128 up is one character, here Latin-1's.
TEST(InputDecoderBytes, SingleByteCharset) {
    std::array<char32_t, 256> latin1{};
    // Latin-1's codes are the first 256 of Unicode, so the table maps each byte to itself.
    for (int b = 0; b < 256; ++b) latin1[b] = static_cast<char32_t>(b);
    // Byte 0x9B is not read as a one-byte CSI here; if it were, the 'a' behind it would be
    // swallowed as the final byte. The two bytes 0xC3 0xBC, one letter in UTF-8, are two
    // characters: the first is not in the code page, the second is the quarter sign, 172.
    const Case cases[] = {
        {"umlauts", "\xe4\xf6\xfc\xc4\xd6\xdc\xdf", "#132 #148 #129 #142 #153 #154 #225"},
        {"e acute, pound, degree", "\xe9\xa3\xb0", "#130 #156 #248"},
        {"C1 controls are no characters",
         "\x85\x9b"
         "a",
         "'a'"},
        {"UTF-8 bytes are two characters here", "\xc3\xbc", "refused #172"},
        {"Alt with a letter the PC has no Alt key for",
         "\033\xfc"
         "x",
         "'x'"},
        {"keys as before", "\033[A\033OP\x7f", "x72 x59 #8"},
    };
    for (const Case& c : cases) {
        InputDecoder d;
        d.useSingleByteCharset(latin1);
        EXPECT_EQ(decode(d, c.bytes), c.expected) << c.name;
    }
}

TEST(InputDecoderMouse, SgrAndX10Reports) {
    // X10 sends button, column and row as one byte each with 32 added, column before row. x10(0,
    // 10, 5) ends in a blank, '*' (42) and '%' (37). The largest coordinate is 223, as 223 + 32 =
    // 255 fills the byte.
    auto x10 = [](int b, int col, int row) {
        return std::string("\033[M") + char(b + 32) + char(col + 32) + char(row + 32);
    };
    // The button number is a sum: the low two bits name the button, 4, 8 and 16 are modifiers, 32
    // is motion and 64 the wheel. So 20 is 16 + 4 + 0, a left press with modifiers ignored, 35 is
    // 32 + 3, motion with no button, and 81 is 64 + 16 + 1, wheel down.
    const Case cases[] = {
        {"SGR left press and release", "\033[<0;10;5M\033[<0;10;5m", "L down 5,10 L up 5,10"},
        {"SGR right, middle", "\033[<2;1;2M\033[<1;3;4M", "R down 2,1 M down 4,3"},
        {"SGR drag and bare motion", "\033[<32;11;6M\033[<35;12;7M", "L move 6,11 - move 7,12"},
        {"SGR modifiers ignored", "\033[<20;4;3M", "L down 3,4"},
        {"SGR wheel up and down, with Ctrl", "\033[<64;1;2M\033[<65;3;4M\033[<81;3;4M",
         "wheel up 2,1 wheel down 4,3 wheel down 4,3"},
        {"SGR sideways wheel and extra buttons dropped", "\033[<66;1;1M\033[<67;1;1M\033[<128;1;1M", ""},
        {"SGR beyond 80 x 25 as sent", "\033[<0;200;100M", "L down 100,200"},
        {"X10 press and release", x10(0, 10, 5) + x10(3, 10, 5), "L down 5,10 - up 5,10"},
        {"X10 right press, drag", x10(2, 1, 1) + x10(34, 2, 1), "R down 1,1 R move 1,2"},
        {"X10 wheel up and down", x10(64, 1, 1) + x10(65, 2, 3), "wheel up 1,1 wheel down 3,2"},
        {"X10 largest coordinate", x10(0, 223, 223), "L down 223,223"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

TEST(InputDecoderGarbage, UnknownSequencesAreSwallowed) {
    // An unknown sequence has to go up to and including its final byte, or its parameters would
    // appear as typed characters; the letter after several cases shows that nothing more is lost.
    // An Esc or a control byte inside a sequence ends it and keeps its own meaning. The twenty
    // digits of the last case exceed 64 bits, so the parameter must not overflow while it is read.
    const Case cases[] = {
        {"device attributes answer", "\033[?1;2cx", "'x'"},
        {"bracketed paste markers", "\033[200~hi\033[201~", "'h' 'i'"},
        {"too many parameters", "\033[1;2;3;4A", ""},
        {"unknown numbers", "\033[99~\033[0~\033[9~", ""},
        {"focus reports", "\033[I\033[O", ""},
        {"sub-parameters", "\033[1:5A", ""},
        {"intermediate byte", "\033[ q", ""},
        {"unknown linux form", "\033[[Zy", "'y'"},
        {"short SGR report", "\033[<0;1M", ""},
        {"SGR report off the screen", "\033[<0;0;5M\033[<0;5;0My", "'y'"},
        {"X10 report with bytes below 33", "\033[M \033[\033[M ! y", "'y'"},
        {"keypad 5", "\033[E\033OE\033[G", ""},
        {"sequence broken off by the next one", "\033[1;5\033[A", "x72"},
        {"sequence broken off by a control byte", "\033[12\r", "#13"},
        {"long parameter", "\033[99999999999999999999~z", "'z'"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

TEST(InputDecoderTiming, BareEscOnlyAfterTheDelay) {
    InputDecoder d;
    EXPECT_EQ(d.deadline(), -1);
    d.feed("\033", 100);
    EXPECT_EQ(describe(d.take(100)), "");
    // The deadline is the moment of feeding plus the delay, 100 + 25; the take() in between did
    // not move it.
    EXPECT_EQ(d.deadline(), 125);
    EXPECT_EQ(describe(d.take(124)), "");
    // The bound is inclusive: at 124 the Esc still waits, at 125 it is a key.
    EXPECT_EQ(describe(d.take(125)), "#27");
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_EQ(describe(d.take(500)), "");
}

TEST(InputDecoderTiming, AltInsideTheDelayEscOutside) {
    InputDecoder d;
    d.feed("\033", 0);
    d.feed("x", 24);
    // 24 ms after the Esc is still inside the delay, so the pair is Alt+X.
    EXPECT_EQ(describe(d.take(24)), "x45");
    // Nobody asked in between: the late byte still settles the Esc first.
    d.feed("\033", 100);
    // 125 - 100 reaches the delay exactly, so feed() itself must settle the Esc before it adds the
    // byte. Otherwise this would decode as Alt+X.
    d.feed("x", 125);
    EXPECT_EQ(describe(d.take(125)), "#27 'x'");
    // Esc Esc may begin Alt and a key: both wait for the delay.
    d.feed("\033\033", 200);
    EXPECT_EQ(describe(d.take(200)), "");
    EXPECT_EQ(describe(d.take(225)), "#27 #27");
}

TEST(InputDecoderTiming, SplitSequencesAndTheirTimeouts) {
    struct Split {
        const char* name;
        std::vector<std::string> pieces;  // 10 ms apart
        const char* expected;
    };
    // The delay runs from the latest byte: "byte by byte" takes 60 ms in all, yet each gap is 10.
    // On a timeout Esc [ and Esc O are whole Alt keys and are delivered, whereas longer beginnings
    // mean nothing by themselves and are dropped.
    const Split cases[] = {
        {"CSI modifier form", {"\033[1;", "5", "D"}, "x115"},
        {"byte by byte", {"\033", "[", "1", "5", ";", "2", "~"}, "x88"},
        {"SS3", {"\033O", "P"}, "x59"},
        {"linux F-key", {"\033[", "[", "A"}, "x59"},
        {"X10 report", {"\033[M", " ", "*%"}, "L down 5,10"},
        {"SGR report", {"\033[<0;1", "0;5", "M"}, "L down 5,10"},
        {"UTF-8 character", {"\xc3", "\xa4"}, "#132"},
        {"Alt+UTF-8", {"\033\xc3", "\xa4z"}, "'z'"},
        {"unfinished CSI dropped", {"\033[1;5"}, ""},
        {"unfinished X10 dropped", {"\033[M !"}, ""},
        {"unfinished UTF-8 dropped", {"\xe2\x82"}, ""},
        {"Esc [ alone is Alt+[", {"\033["}, "x26"},
        {"Esc O alone is Alt+O", {"\033O"}, "x24"},
    };
    for (const Split& c : cases) {
        InputDecoder d;
        std::vector<InputEvent> got;
        int64_t t = 0;
        for (const std::string& p : c.pieces) {
            d.feed(p, t);
            auto part = d.take(t);
            got.insert(got.end(), part.begin(), part.end());
            t += 10;
        }
        // Takes back the last step, so that t is again the moment the last piece was fed.
        t -= 10;
        // Either the last piece completed everything, or the wait counts from that piece.
        EXPECT_TRUE(d.deadline() == -1 || d.deadline() == t + InputDecoder::EscDelayMs) << c.name;
        auto rest = d.take(t + InputDecoder::EscDelayMs);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(describe(got), c.expected) << c.name;
        EXPECT_EQ(d.deadline(), -1) << c.name;
    }
}

TEST(InputDecoderTaught, TaughtSequencesAndWhatIsIgnored) {
    InputDecoder d;
    d.addSequence("\033\t", kr::extendedKey(15));    // the Linux console's Shift+Tab
    d.addSequence("\033[25~", kr::extendedKey(84));  // kf13: what terminfo says, not the VT220's F13
    d.addSequence("\033!x", kr::extendedKey(59));    // some terminal's own F1
    d.addSequence("a", kr::extendedKey(60));         // not a sequence: ignored
    // Without the teaching, Esc ! would be an Alt combination with no PC key and the x would be
    // typed. The ignored "a" still types itself.
    EXPECT_EQ(decode(d, "\033\t\033[25~\033!xa"), "x15 x84 x59 'a'");
    // A taught prefix waits for the rest.
    d.feed("\033!", 0);
    EXPECT_EQ(describe(d.take(10)), "");
    // 20 ms is still within the delay counted from the prefix at 0.
    d.feed("x", 20);
    EXPECT_EQ(describe(d.take(20)), "x59");
}

// Random bytes in random pieces, all within the Esc delay, decode as they do in one piece;
// nothing is left pending and every keystroke is well formed.
TEST(InputDecoderFuzz, PiecesDecodeLikeTheWholeAndNothingSticks) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The bytes that begin, continue or end sequences. The zero is appended separately because a
    // literal turned into a std::string stops at its first zero.
    const std::string alphabet = std::string("\033[O;<M~m1256Paä\x80\xc3\xe2\r\x7f") + '\0';
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // At most 23 bytes, empty input included. The offset serves as the time below, so the last
        // piece arrives by 22 ms, before the 25 ms delay could settle anything.
        int n = static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i)
            bytes += rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() % 256);
        InputDecoder whole, pieces;
        whole.feed(bytes, 0);
        auto expected = whole.take(1000);
        std::vector<InputEvent> got;
        for (size_t at = 0; at < bytes.size();) {
            size_t len = 1 + rng() % 4;
            // substr() cuts the last piece short where fewer than len bytes are left.
            pieces.feed(std::string_view(bytes).substr(at, len), static_cast<int64_t>(at));
            auto part = pieces.take(static_cast<int64_t>(at));
            got.insert(got.end(), part.begin(), part.end());
            at += len;
        }
        auto rest = pieces.take(1000);
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(describe(got), describe(expected)) << testing::PrintToString(bytes);
        ASSERT_EQ(whole.deadline(), -1);
        ASSERT_EQ(pieces.deadline(), -1);
        for (const InputEvent& e : got) {
            // The rule about the form of a keystroke does not hold for the other kinds: a cursor
            // style, for one, may be empty.
            if (e.kind != InputEvent::Key) continue;
            ASSERT_TRUE((e.key.size() == 1 && e.key[0] != 0) || (e.key.size() == 2 && e.key[0] == 0))
                << testing::PrintToString(bytes);
        }
    }
}

// The entries installed on this machine: every key the terminal's entry names decodes to
// the keystroke the name stands for, taught or not.
TEST(InputDecoderTerminfo, InstalledEntriesAgree) {
    int checked = 0;
    for (const char* term : {"xterm-256color", "xterm", "tmux-256color", "screen-256color", "st-256color"}) {
        // Sets the current terminal aside, so that the entry loaded here can be freed without
        // touching it.
        TERMINAL* saved = set_curterm(nullptr);
        int err = 0;
        // With a place for the error code, setupterm() returns on a missing entry; given a null
        // pointer it would print a message and exit.
        if (setupterm(term, 1, &err) != OK) {
            set_curterm(saved);
            continue;
        }
        std::vector<std::pair<std::string, kr::Keystroke>> found;
        for (const auto& [name, k] : kr::terminfoKeys()) {
            const char* s = tigetstr(name);
            // tigetstr() gives null for a capability the entry lacks and -1 for a name that is no
            // string capability. The text is copied into found because the entry is freed below.
            if (s && s != reinterpret_cast<char*>(-1)) found.emplace_back(s, k);
        }
        // Must come before the restore: afterwards cur_term would be the saved terminal, and that
        // one would be freed.
        del_curterm(cur_term);
        set_curterm(saved);
        InputDecoder taught;
        // All keys of an entry are taught to one decoder, so a sequence that spoils another shows
        // up below.
        for (const auto& [s, k] : found) taught.addSequence(s, k);
        for (const auto& [s, k] : found) {
            std::string want = describe({InputEvent{InputEvent::Key, k}});
            EXPECT_EQ(decode(s), want) << term << " " << testing::PrintToString(s);
            EXPECT_EQ(decode(taught, s), want) << term << " " << testing::PrintToString(s);
            ++checked;
        }
    }
    // Without this a machine with no entries would pass although nothing was compared.
    if (checked == 0) GTEST_SKIP() << "no terminfo entries installed";
}

// The Linux console's bytes against its own entry: Shift+F1 to F8 send F13 to F20
// (ESC [ 25 ~ to ESC [ 34 ~), which the entry names kf13 to kf20; F11, F12 and the
// plain keys as ever.
TEST(InputDecoderTerminfo, LinuxConsoleKeysMeanWhatItsEntrySays) {
    TERMINAL* saved = set_curterm(nullptr);
    int err = 0;
    if (setupterm("linux", 1, &err) != OK) {
        set_curterm(saved);
        GTEST_SKIP() << "no linux entry installed";
    }
    InputDecoder d;
    for (const auto& [name, k] : kr::terminfoKeys()) {
        const char* s = tigetstr(name);
        // The strings belong to the loaded entry, so they have to be looked up and taught before
        // del_curterm().
        if (s && s != reinterpret_cast<char*>(-1)) d.addSequence(s, k);
    }
    del_curterm(cur_term);
    set_curterm(saved);
    // Teaching changes the meaning here: ESC [ 25 ~ is x84, while an untaught decoder reads it as
    // x86 in the table of other terminals above.
    const Case cases[] = {
        {"Shift+F1 to F8", "\033[25~\033[26~\033[28~\033[29~\033[31~\033[32~\033[33~\033[34~",
         "x84 x85 x86 x87 x88 x89 x90 x91"},
        {"F1 to F5", "\033[[A\033[[B\033[[C\033[[D\033[[E", "x59 x60 x61 x62 x63"},
        {"F6 to F12", "\033[17~\033[18~\033[19~\033[20~\033[21~\033[23~\033[24~", "x64 x65 x66 x67 x68 x133 x134"},
        {"Home Ins Del End PgUp PgDn", "\033[1~\033[2~\033[3~\033[4~\033[5~\033[6~", "x71 x82 x83 x79 x73 x81"},
        {"cursor keys", "\033[A\033[B\033[D\033[C", "x72 x80 x75 x77"},
        {"Shift+Tab", "\033[Z", "x15"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(d, c.bytes), c.expected) << c.name;
}

// The answer to the question for the cursor style, among keys and in pieces; Esc P
// that begins no answer is Alt+P as ever.
TEST(InputDecoderAnswers, CursorStyleAnswerIsNoKey) {
    const Case cases[] = {
        {"xterm's steady block", "\033P1$r2 q\033\\", "cursor 2"},
        {"an underline among keys", "a\033P1$r4 q\033\\b", "'a' cursor 4 'b'"},
        {"no answer to give", "\033P0$r\033\\x", "cursor  'x'"},
        {"Alt+P and Alt+Shift+P", "\033p\033P", "x25 x25"},
        {"an unfinished answer is dropped", "\033P1$r2", ""},
        {"64 bytes without the end are no answer: they go, what follows is read afresh",
         "\033P1$r" + std::string(59, '2') + "x\033\\", "'x' x43"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
    InputDecoder d;
    d.feed("\033P1", 0);
    // The cut falls inside the end mark Esc \, so this Esc must wait as part of the answer and not
    // begin a key.
    d.feed("$r1 q\033", 10);
    EXPECT_EQ(describe(d.take(10)), "");
    d.feed("\\", 20);
    EXPECT_EQ(describe(d.take(20)), "cursor 1");
}

}  // namespace

// A paste of any length: the queue keeps the first 4096 keystrokes in order and
// drops the rest with one beep for the whole paste, however the program drains the
// queue meanwhile; keys dropped after a quiet second are a new overflow.
TEST(TypeAhead, HoldsABoundedNumberOfKeysAndBeepsOncePerOverflow) {
    kr::TypeAheadQueue q;
    int beeps = 0, dropped = 0;
    int64_t now = 1000;
    auto paste = [&](int keys) {
        // The clock moves on when the raised i is a multiple of 64, so 100000 keys take 1562 ms.
        for (int i = 0; i < keys; ++i, now += i % 64 == 0) {  // 64 keys a millisecond
            if (!q.push(kr::Keystroke(1, static_cast<char>('A' + i % 26)), now)) ++dropped;
            // Asked after each key, dropped or not: a report per lost key would count 95904 beeps
            // instead of one.
            if (q.takeOverflow()) ++beeps;
        }
    };
    paste(100000);
    EXPECT_EQ(q.size(), kr::TypeAheadQueue::Capacity);
    EXPECT_EQ(dropped, 100000 - 4096);
    EXPECT_EQ(beeps, 1);
    for (size_t i = 0; i < kr::TypeAheadQueue::Capacity; ++i)
        ASSERT_EQ(q.pop(), kr::Keystroke(1, static_cast<char>('A' + i % 26))) << "key " << i;
    EXPECT_TRUE(q.empty());
    // Popping an empty queue gives an empty keystroke.
    EXPECT_EQ(q.pop(), "");
    // The clock has not moved while the queue was drained. After 4096 keys, 64 ms later, keys are
    // dropped again, too soon to count as a new overflow.
    paste(8000);  // the same paste still arriving after the queue ran empty: no new beep
    EXPECT_EQ(beeps, 1);
    while (!q.empty()) q.pop();
    now += kr::TypeAheadQueue::QuietMs + 1;
    // 5000 keys exceed the capacity by 904, so this paste overflows as well.
    paste(5000);  // a new paste
    EXPECT_EQ(beeps, 2);
}
