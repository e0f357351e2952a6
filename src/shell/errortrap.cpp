#include "shell/errortrap.h"

#include <csignal>
#include <string>

#include "console/console.h"
#include "platform/errors.h"
#include "shell/colours.h"
#include "shell/screenlines.h"
#include "text/convert.h"

namespace kr {

std::string errorMessage(int errorNumber) {
    if (errorNumber == ErrPrinterTimeout || errorNumber == ErrDeviceFault || errorNumber == ErrOutOfPaper)
        return "DRUCKER NICHT BETRIEBSBEREIT";
    return "Fehler:" + textFromNumber(errorNumber);
}

void programErrorTrap(int errorNumber) {
    Console& c = con();
    c.beep();
    c.screen.resetTextWindow();
    c.screen.setColours(TextColours);
    showMessage(errorMessage(errorNumber), messageRow);
    // Ctrl+C is the one way out of an error that no key cures (a missing drive, no
    // start.exe): the program ends as SIGINT would end it. Any other key, "^"
    // included, tries again.
    if (c.readKey() == "\x03") c.endProgram(128 + SIGINT);
    c.screen.locate(messageRow, 1);
    c.screen.write(std::string(79, ' '));
}

}  // namespace kr
