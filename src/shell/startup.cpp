/*
 * Takes a run from its first settings to the creditor screen, and hands over to the menu program
 * on leaving. startUp lets beginRun set the shared console and program state before it draws or
 * asks the mouse, since con() and ps() serve everything after. The journal is settled before the
 * creditor screen opens.
 */
#include "shell/startup.h"

#include <string>

#include "console/console.h"
#include "console/printer.h"
#include "creditors/bankcheck.h"
#include "creditors/creditorfile.h"
#include "creditors/creditorscreen.h"
#include "creditors/journal.h"
#include "forms/fields.h"
#include "mouse/mouse.h"
#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/recordfile.h"
#include "shell/colours.h"
#include "shell/errortrap.h"
#include "shell/screenlines.h"
#include "shell/state.h"
#include "text/convert.h"

namespace kr {

// DD.MM.YY from the PC's MM-DD-YYYY.
static std::string shortDate() {
    // "03-05-2026" becomes "05.03.26": day from position 3, month from 0, the year's last two
    // digits from 8.
    const std::string d = dateText(con().today());
    std::string out = d.substr(3, 2);
    out += '.';
    out += d.substr(0, 2);
    out += '.';
    out += d.substr(8, 2);
    return out;
}

// createProgramState must come before fillFieldLayout, because the layout is part of the state it
// makes anew.
void beginRun(Console& console, const std::string& driveRoot) {
    setConsole(&console);
    closeAllFiles();
    setDriveRoot(driveRoot);
    setDataFiles({creditorFilePath, journalPath});
    createProgramState();
    resetPrinterState();
    fillFieldLayout();
    installErrorTrap(programErrorTrap);
    forgetMouseDriver();
    setBankDataFile("");
}

// The mouse is asked after beginRun, whose fresh state puts mousePresent back to 0; the list
// window reads the mouse only when it is 1.
void startUp(Console& console, const std::string& driveRoot) {
    beginRun(console, driveRoot);
    ignoreFileSizeSignal();
    if (mouseReset() == -1) ps().mousePresent = 1;

    Screen& s = con().screen;
    s.clear();  // the initial text window, rows 1 to 24, in the initial colours
    s.resetTextWindow();
    drawFrame();

    s.setColours(FrameColours);
    s.locate(messageRow, 70);
    s.write(shortDate());

    settleJournal();
    creditorScreen();
}

// Should runProgram come back, the loop sets the directory and tries again, so this never returns.
void leaveToStartProgram() {
    for (;;) {
        changeDirectory("\\glb");
        runProgram("start.exe");
    }
}

}  // namespace kr
