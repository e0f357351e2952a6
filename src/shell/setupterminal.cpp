// The terminal, for --check-setup: what kreditor would meet starting on this one.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "console/terminal/terminfo.h"
#include "shell/setupcheck.h"

namespace kr {
namespace {

constexpr const char* Topic = "Terminal";

// The type kreditor would open the terminal as.
std::optional<SetupLine> typeFault(const std::string& type) {
    // Empty stands for unset as well, since the caller turns a missing TERM into "". Caught before
    // the probe, it gets advice of its own instead of the message about a type terminfo does not
    // know.
    if (type.empty())
        return SetupLine{Verdict::Fault, Topic,
                         "TERM ist nicht gesetzt; kreditor startet nicht. TERM auf den Typ des Terminals setzen "
                         "(xterm-256color, linux, screen ...)."};
    // Only the probe's verdict counts here; what it leaves in this string is dropped.
    std::string direct;
    switch (probeTerminal(type.c_str(), direct)) {
    case Probe::Usable: return std::nullopt;
    case Probe::NoDatabase:
        return SetupLine{Verdict::Fault, Topic,
                         "die terminfo-Datenbank fehlt; kreditor startet nicht. Das Paket ncurses-base installieren."};
    case Probe::Unknown:
        return SetupLine{Verdict::Fault, Topic,
                         "TERM=" + type +
                             " kennt terminfo nicht; kreditor startet nicht. Das Paket ncurses-term installieren "
                             "oder TERM auf den Typ des Terminals setzen."};
    // Leaves the switch for the return below it, where any verdict without a case of its own would
    // end too.
    case Probe::NoCursor: break;
    }
    return SetupLine{Verdict::Fault, Topic,
                     "TERM=" + type + " setzt keinen Cursor; kreditor startet nicht. Ein Bildschirmterminal nehmen."};
}

// The locale's charset, in which keys and glyphs go: how it is named, or a warning.
std::optional<SetupLine> charsetFault(std::string& named) {
    // The empty name takes the locale from the environment; without this call the charset asked
    // for below would be that of the C locale. On failure the locale stays as it was and named
    // stays untouched. The warning quotes LC_ALL, or LANG when LC_ALL is unset or empty.
    if (std::setlocale(LC_ALL, "") == nullptr) {
        const char* lang = std::getenv("LC_ALL");
        if (!lang || !*lang) lang = std::getenv("LANG");
        return SetupLine{Verdict::Warning, Topic,
                         std::string("die Locale ") + (lang ? lang : "") +
                             " ist nicht installiert, es gilt C. Sie installieren (dpkg-reconfigure locales)."};
    }
    const std::string codeset = nl_langinfo(CODESET);
    // ANSI_X3.4-1968 is glibc's name for the ASCII of the C locale. Any other charset is shown by
    // its own name: ISO-8859-1 gives "ISO-8859-1, was ihm fehlt als ASCII".
    named = codeset == "ANSI_X3.4-1968" ? "C-Locale, Zeichen als UTF-8"
            : codeset == "UTF-8"        ? "UTF-8"
                                        : codeset + ", was ihm fehlt als ASCII";
    return std::nullopt;
}

}  // namespace

// Gathers every fault and warning instead of stopping at the first; the Ok line stands only when
// there is none, so the result is never empty.
SetupLines terminalLines() {
    const std::string term = std::getenv("TERM") ? std::getenv("TERM") : "";
    SetupLines lines;
    // Any of the three standard streams may lead to the terminal: with the output piped to a
    // pager, 1 is no terminal but 0 still is, and its size can be asked.
    const int tty = ::isatty(1) ? 1 : ::isatty(0) ? 0 : ::isatty(2) ? 2 : -1;
    // Without a terminal (a script, cron) TERM is rightly unset; one that is set is checked.
    if (tty >= 0 || !term.empty())
        if (auto f = typeFault(term)) lines.push_back(*f);
    // Filled inside the third condition below, and so set whenever the Ok line is reached. By the
    // limits there 79 x 25 draws the warning, while 80 x 24 passes and the Ok line notes the
    // missing frame line.
    std::string size;
    struct winsize ws {};
    if (tty < 0)
        lines.push_back({Verdict::Warning, Topic,
                         "die Prüfung läuft ohne Terminal, seine Größe ist ungeprüft. Im Terminal des Arbeitsplatzes "
                         "aufrufen."});
    else if (::ioctl(tty, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        lines.push_back({Verdict::Warning, Topic,
                         "das Terminal nennt seine Größe nicht. Ein Terminal nehmen, das sie nennt (80 x 25)."});
    else if (size = std::to_string(ws.ws_col) + " x " + std::to_string(ws.ws_row); ws.ws_col < 80 || ws.ws_row < 23)
        lines.push_back({Verdict::Warning, Topic,
                         size + " ist zu klein: kreditor wartet, bis es mindestens 80 x 23 ist. Das Fenster "
                                "vergrößern."});
    std::string charset;
    if (auto f = charsetFault(charset)) lines.push_back(*f);
    // Still empty means that a terminal was found, TERM passed the probe, the size is at least 80
    // x 23 and charset has been filled.
    if (lines.empty())
        lines.push_back({Verdict::Ok, Topic,
                         "TERM=" + term + ", " + size + (ws.ws_row < 25 ? " (eine Rahmenlinie fehlt)" : "") +
                             ", Zeichensatz " + charset});
    return lines;
}

}  // namespace kr
