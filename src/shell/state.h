#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "text/cp437.h"

namespace kr {

// Where each field stands on the screen; entries 1 to 100, index 0 unused.
struct FieldLayout {
    std::array<int16_t, 101> row{}, column{}, length{};
};

// The program-wide variables: created once at start-up, reached by every routine,
// never resized. Arrays are indexed from 1; index 0 is never used.
struct ProgramState {
    std::array<std::string, 101> fieldText{};
    FieldLayout layout{};
    int16_t currentField = 0;

    std::array<std::string, 200> selectionList{};

    std::array<uint16_t, 4001> windowBuffer{};
    int16_t windowBufferCapacity = 4000;
    std::array<int16_t, 11> windowBufferStart{0, 1};
    std::array<int16_t, 11> windowLeft{}, windowTop{}, windowWidth{}, windowHeight{};
    int16_t windowDepth = 1;

    int16_t mousePresent = 0;
    // The creditor record as it was read when it was shown, and its number: what a
    // store merges against (0: none shown).
    std::string shownRecord;
    long shownRecordNumber = 0;
    std::string doubleLine = std::string(80, static_cast<char>(glyphDoubleHorizontal));
};

// The program state of this run. createProgramState makes it anew (start-up, and each test).
ProgramState& ps();
void createProgramState();

// Everything a run holds. beginRun (shell/startup.h) sets all of it as a run begins;
// each piece is kept by the code that uses it:
//   - the program state above (shell/state.cpp);
//   - the console: con(), setConsole() (console/console.cpp);
//   - the error trap: installErrorTrap() (platform/errors.cpp);
//   - the drive root and the current directory: setDriveRoot(), changeDirectory()
//     (platform/drive.cpp);
//   - the record files open, closed by closeAllFiles() (platform/recordfile.cpp), with their
//     record buffers: the creditor file's (creditors/creditorfile.cpp) and the list
//     builder's (windows/selectionlist.cpp);
//   - the printer's column and a print-out gathered for a printer that takes jobs:
//     resetPrinterState() (console/printer.cpp);
//   - the mouse driver, found or not: forgetMouseDriver() (mouse/mouse.cpp);
//   - the bank directory's file that the setting names: setBankDataFile()
//     (creditors/bankcheck.cpp);
//   - the creditor screen's editing variables, set afresh each time creditorScreen()
//     begins (creditors/creditorscreen.cpp).
// The terminal console keeps the terminal's own state besides (console/terminal/terminalconsole.h).

}  // namespace kr
