/*
 * Changes a terminal description to send colours as RGB and packs a description into the hex text
 * ncurses accepts in TERMINFO. giveDirectColour edits the data in place; terminfoValue then lays
 * it out, gathering strings and their offsets in StringTable and appending to a Compiled buffer.
 * The order of the writes is the file format itself, so none can be moved.
 */
#include "console/terminal/termdescription.h"

namespace kr {
namespace {

// Where in term.h's lists the direct-colour description changes things.
constexpr size_t MaxColors = 13, MaxPairs = 14, SetAForeground = 359, SetABackground = 360;

// ncurses' compiled form: little-endian 16-bit counts and offsets, 32-bit numbers.
class Compiled {
public:
    void byte(int v) { out_.push_back(static_cast<char>(v & 0xFF)); }
    // Low byte first; -1 comes out as FF FF, the mark of an absent string.
    void u16(int v) {
        byte(v);
        byte(v >> 8);
    }
    void i32(int v) {
        u16(v & 0xFFFF);
        u16(static_cast<int>(static_cast<unsigned>(v) >> 16));
    }
    // Pads to an even length, where the format expects its 16-bit and 32-bit fields to begin.
    void even() {
        if (out_.size() % 2) byte(0);
    }
    void text(const std::string& s) {
        out(s);
        byte(0);
    }
    void out(const std::string& s) { out_.append(s); }
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// A string table and the offsets into it, -1 for an absent string.
struct StringTable {
    std::string table;
    std::vector<int> offsets;
    // An empty string still gets an offset and its NUL, unlike an absent one. "ab", absent, "c"
    // give offsets 0, -1, 3.
    void add(const std::optional<std::string>& s) {
        offsets.push_back(s ? static_cast<int>(table.size()) : -1);
        if (s) table += *s + '\0';
    }
};

}  // namespace

// The parameter is split by division and masking: 0xAA5500 is sent as 170;85;0. Red needs no mask,
// being the top byte of a 24-bit number.
const char DirectForeground[] = "\x1b[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm";
const char DirectBackground[] = "\x1b[48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm";

void giveDirectColour(TermDescription& d) {
    // Lists may end early, so they grow to reach the index, the gap filled as absent; longer ones
    // keep their length.
    if (d.numbers.size() <= MaxPairs) d.numbers.resize(MaxPairs + 1, -1);
    // Too large for a 16-bit number, hence the 32-bit format written below.
    d.numbers[MaxColors] = 0x1000000;
    d.numbers[MaxPairs] = 0x10000;
    if (d.strings.size() <= SetABackground) d.strings.resize(SetABackground + 1);
    d.strings[SetAForeground] = DirectForeground;
    d.strings[SetABackground] = DirectBackground;
    // An RGB entry already there is switched on, so the name never appears twice.
    for (auto& [name, value] : d.extBooleans) {
        if (name == "RGB") {
            value = true;
            return;
        }
    }
    d.extBooleans.emplace_back("RGB", true);
}

std::string terminfoValue(const TermDescription& d) {
    StringTable standard;
    for (const auto& s : d.strings) standard.add(s);
    // The extended table: the values of the strings, then every extended name.
    StringTable values, names;
    for (const auto& [name, value] : d.extStrings) values.add(value);
    // Names must follow the order in which their values are written: booleans, numbers, strings.
    for (const auto& [name, value] : d.extBooleans) names.add(name);
    for (const auto& [name, value] : d.extNumbers) names.add(name);
    for (const auto& [name, value] : d.extStrings) names.add(name);
    int presentValues = 0;
    for (int o : values.offsets) presentValues += o >= 0;
    // Offsets are signed 16-bit, so one past 0x7FFF would read as negative.
    if (standard.table.size() > 0x7FFF || values.table.size() + names.table.size() > 0x7FFF) return {};

    Compiled c;
    c.u16(01036);  // the format with 32-bit numbers
    // One more for the NUL that text() appends.
    c.u16(static_cast<int>(d.names.size() + 1));
    c.u16(static_cast<int>(d.booleans.size()));
    c.u16(static_cast<int>(d.numbers.size()));
    c.u16(static_cast<int>(d.strings.size()));
    c.u16(static_cast<int>(standard.table.size()));
    c.text(d.names);
    for (bool b : d.booleans) c.byte(b);
    c.even();
    for (int n : d.numbers) c.i32(n);
    for (int o : standard.offsets) c.u16(o);
    c.out(standard.table);
    c.even();

    c.u16(static_cast<int>(d.extBooleans.size()));
    c.u16(static_cast<int>(d.extNumbers.size()));
    c.u16(static_cast<int>(d.extStrings.size()));
    // Counts strings really in the table: absent values are left out, though they still get an
    // offset of -1 below.
    c.u16(presentValues + static_cast<int>(names.offsets.size()));
    c.u16(static_cast<int>(values.table.size() + names.table.size()));
    for (const auto& [name, value] : d.extBooleans) c.byte(value);
    c.even();
    for (const auto& [name, value] : d.extNumbers) c.i32(value);
    for (int o : values.offsets) c.u16(o);
    for (int o : names.offsets) c.u16(o);  // from the first name on
    c.out(values.table);
    c.out(names.table);
    if (c.bytes().size() > 32768) return {};

    static constexpr char digit[] = "0123456789ABCDEF";
    std::string hex = "hex:";
    // Unsigned, so that the shift gives 0-15 for bytes from 0x80 up as well; a signed char could
    // index before digit.
    for (unsigned char b : c.bytes()) {
        hex += digit[b >> 4];
        hex += digit[b & 15];
    }
    return hex;
}

}  // namespace kr
