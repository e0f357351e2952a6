#pragma once

namespace kr {

// The bits of ESC ! n, the master select of an ESC/P printer: what the print-out sends
// and what the page reader understands, so that the two agree.
enum PrintMode : int {
    modeElite = 1,  // 12 characters per inch
    modeProportional = 2,
    modeCondensed = 4,
    modeEmphasized = 8,
    modeDoubleStrike = 16,
    modeDoubleWidth = 32,
    modeItalic = 64,
    modeUnderline = 128,
    modeFifteenCpi = 256,  // not a bit of ESC !: ESC g's 15 characters per inch
};

}  // namespace kr
