#include "console/terminal/terminfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <curses.h>
#include <term.h>

#include "console/terminal/signals.h"
#include "console/terminal/termdescription.h"
#include "console/terminal/terminalconsole.h"

namespace kr {
namespace {

// The terminal says it shows direct colour.
bool saysDirectColour() {
    const char* c = std::getenv("COLORTERM");
    return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

// The description ncurses has loaded for the current terminal, read through
// term.h's TERMTYPE (which is there for reading; ncurses draws from its own copy).
TermDescription loadedDescription() {
    const TERMTYPE& t = cur_term->type;
    auto text = [](const char* s) -> std::optional<std::string> {
        if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::nullopt;  // absent, cancelled
        return std::string(s);
    };
    TermDescription d;
    d.names = t.term_names;
    const int bools = t.num_Booleans - t.ext_Booleans, nums = t.num_Numbers - t.ext_Numbers,
              strs = t.num_Strings - t.ext_Strings;
    for (int i = 0; i < bools; ++i) d.booleans.push_back(t.Booleans[i] > 0);
    for (int i = 0; i < nums; ++i) d.numbers.push_back(std::max<int>(t.Numbers[i], -1));
    for (int i = 0; i < strs; ++i) d.strings.push_back(text(t.Strings[i]));
    int name = 0;  // ext_Names: the extended Booleans, numbers, strings in turn
    for (int i = 0; i < t.ext_Booleans; ++i) d.extBooleans.emplace_back(t.ext_Names[name++], t.Booleans[bools + i] > 0);
    for (int i = 0; i < t.ext_Numbers; ++i)
        d.extNumbers.emplace_back(t.ext_Names[name++], std::max<int>(t.Numbers[nums + i], -1));
    for (int i = 0; i < t.ext_Strings; ++i) d.extStrings.emplace_back(t.ext_Names[name++], text(t.Strings[strs + i]));
    return d;
}

}  // namespace

std::string capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

Probe probeTerminal(const char* type, std::string& direct) {
    int status = 0;
    if (setupterm(type, TtyOut, &status) != OK) return status == -1 ? Probe::NoDatabase : Probe::Unknown;
    // A hard-copy or "dumb" terminal would get the screen as a stream of lines.
    const bool placesCursor = !capability("cup").empty() && tigetflag(const_cast<char*>("hc")) <= 0;
    const int colours = tigetnum(const_cast<char*>("colors"));
    if (placesCursor && (colours >= 0x1000000 || (colours >= 256 && saysDirectColour()))) {
        TermDescription d = loadedDescription();
        giveDirectColour(d);
        direct = terminfoValue(d);
    }
    del_curterm(cur_term);
    return placesCursor ? Probe::Usable : Probe::NoCursor;
}

SCREEN* newtermDescribed(const char* type, const std::string& description) {
    const char* was = std::getenv("TERMINFO");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TERMINFO", description.c_str(), 1);
    SCREEN* s = newterm(type, stdout, stdin);
    if (saved)
        ::setenv("TERMINFO", saved->c_str(), 1);
    else
        ::unsetenv("TERMINFO");
    return s;
}

// The keys, the mouse and the cursor shapes of the loaded terminal.
void TerminalConsole::learnCapabilities() {
    // rxvt's entries count F13 to F20 as the VT220 does, from Shift+F3 (its Shift+F1 and
    // F2 are F11 and F12 again); elsewhere, the Linux console included, F13 is Shift+F1
    // as the names say. There the built-in reading of those keys holds.
    const bool vt220Numbering = capability("kf1") == "\x1b[11~";
    for (const auto& [name, key] : terminfoKeys()) {
        const int f = std::strncmp(name, "kf", 2) == 0 ? std::atoi(name + 2) : 0;
        if (vt220Numbering && f >= 13) continue;
        std::string seq = capability(name);
        if (!seq.empty()) decoder_.addSequence(seq, key);
    }
    mouseAvailable = !capability("kmous").empty();
    canvas_.setShape = capability("Ss");
    // Until the terminal says which shape it had, the way out sends the entry's reset,
    // never a shape that may not be the user's (xterm's 0 is a blinking block).
    se_ = canvas_.setShape.empty() ? std::string() : capability("Se");
    smkx_ = capability("smkx");
    rmkx_ = capability("rmkx");
    altScreen_ = !capability("rmcup").empty();
    // The program's colours go before the clear: a terminal that clears in the current
    // background would otherwise leave the shell a blue screen.
    clear_ = capability("sgr0") + capability("op") + capability("clear");
    setCrashReset(crashReset());
}

// What a crash writes to put the terminal back.
std::string TerminalConsole::crashReset() const {
    std::string reset;
    if (mouseAvailable) reset += MouseOff;
    // The cursor's style after cnorm, which may turn its blink off (xterm's ?12l).
    return reset + rmkx_ + MetaSendsEscapeBack + capability("cnorm") + se_ + clear_ + capability("rmcup");
}

// The terminal's answer to the question for its cursor style: that style is given back.
void TerminalConsole::takeCursorStyle(const std::string& style) {
    if (canvas_.setShape.empty() || style.empty()) return;
    if (const char* s = tiparm(canvas_.setShape.c_str(), std::atoi(style.c_str()))) se_ = s;
    setCrashReset(crashReset());
}

}  // namespace kr
