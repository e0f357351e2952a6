// The console on a real terminal. ncursesw draws the screen model; the keyboard
// and mouse bytes are read from the tty directly and decoded by InputDecoder, so
// that every key the PC knows reaches the program and nothing is lost while the
// terminal is too small or being resized. This file opens it; the other files
// named in terminalconsole.h do the rest.
#include "console/terminal/terminal.h"

#include <clocale>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <curses.h>

#include "console/printer.h"
#include "console/terminal/charset.h"
#include "console/terminal/signals.h"
#include "console/terminal/terminalconsole.h"
#include "console/terminal/terminfo.h"

namespace kr {

TerminalConsole* activeTerminal = nullptr;

bool TerminalConsole::open(std::string& error) {
    if (!isatty(TtyIn) || !isatty(TtyOut)) {
        error = "standard input and output must be a terminal";
        return false;
    }
    std::setlocale(LC_ALL, "");
    drawPlainAsciiAsUtf8();
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        error = "the terminal type is not set (TERM is empty)";
        return false;
    }
    if (::tcgetattr(TtyIn, &shellTermios) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot set up the wake-up pipe: ") + std::strerror(errno);
        return false;
    }
    termiosSaved = 1;
    installSignalHandlers();

    std::string direct;
    switch (probeTerminal(type, direct)) {
    case Probe::NoDatabase: error = "the terminfo database cannot be found"; return false;
    case Probe::Unknown: error = std::string("the terminal type \"") + type + "\" is not known (TERM)"; return false;
    case Probe::NoCursor:
        error = std::string("the terminal type \"") + type + "\" cannot place the cursor (TERM)";
        return false;
    case Probe::Usable: break;
    }
    // The size comes from the terminal, never from LINES and COLUMNS, which may be stale.
    use_env(FALSE);
    use_tioctl(TRUE);
    // An ncurses that does not take the description still draws with TERM's own colours.
    if (!direct.empty()) term_ = newtermDescribed(type, direct);
    if (term_ == nullptr) term_ = newterm(type, stdout, stdin);
    if (term_ == nullptr) {
        error = std::string("cannot set up the terminal of type \"") + type + "\"";
        return false;
    }
    set_term(term_);
    curses_ = true;
    cursesActive = 1;
    activeTerminal = this;

    ColourDepth depth = ColourDepth::None;
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 0x1000000)
            depth = ColourDepth::Direct;  // the colour numbers are RGB values
        else if (COLORS >= 256)
            depth = ColourDepth::Xterm256;
        else if (COLORS >= 16)
            depth = ColourDepth::Sixteen;
        else if (COLORS >= 8)
            depth = ColourDepth::Eight;
    }
    // The terminal's charset is the locale's: typed bytes are read in it, and each
    // glyph goes out in it where it has the glyph.
    const LocaleCharset charset = localeCharset();
    if (!charset.utf8) decoder_.useSingleByteCharset(charset.byteChar);
    drawing_.start(depth, localeShows);
    learnCapabilities();
    setUpTty();
    // Which cursor the terminal has now, so that the way out gives back exactly that
    // (DECRQSS). The answer comes in with the keys and is taken from them; a terminal
    // that has no answer sends nothing, and the entry's reset stands.
    if (!canvas_.setShape.empty()) writeFully(TtyOut, "\x1bP$q q\x1b\\");
    writeFully(TtyOut, MetaSendsEscapeSave);
    enterModes();
    return true;
}

void TerminalConsole::beep() {
    if (curses_) ::beep();
}

std::unique_ptr<Console> openTerminal(std::unique_ptr<PrinterPort> printer, std::string& error) {
    auto console = std::make_unique<TerminalConsole>(std::move(printer));
    if (!console->open(error)) return nullptr;
    restoreOnEveryExit();
    return console;
}

}  // namespace kr
