#pragma once
// What terminfo says of the terminal: whether TERM will do, and for a terminal
// that shows direct colour the description that sends the exact VGA colours.
#include <string>

struct screen;  // ncurses' SCREEN

namespace kr {

// A string capability of the loaded terminal, or empty.
std::string capability(const char* name);

// What terminfo says of a terminal type.
enum class Probe { Usable, Unknown, NoDatabase, NoCursor };

// Whether TERM will do. Where the terminal shows direct colour (its entry has 2^24
// colours, or COLORTERM says so and the entry has 256), direct is set to the
// description that sends the exact colours (below), as a TERMINFO value.
Probe probeTerminal(const char* type, std::string& direct);

// newterm on the description given as a TERMINFO value. The variable is put back
// at once: a program handed over to gets it as the shell set it.
struct screen* newtermDescribed(const char* type, const std::string& description);

}  // namespace kr
