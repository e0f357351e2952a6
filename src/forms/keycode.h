#pragma once
#include <cstdint>

#include "console/console.h"

namespace kr {

// The signed code of a keystroke: its byte, or for an extended key its scan code minus 65.
using KeyCode = int16_t;

// The scan codes of the extended keys that have a code the field editor or the list
// window acts on (the byte after the 0).
inline constexpr int scanF1 = 59, scanF3 = 61, scanF9 = 67;
inline constexpr int scanHome = 71, scanUp = 72, scanPgUp = 73, scanLeft = 75, scanRight = 77, scanEnd = 79,
                     scanDown = 80, scanPgDn = 81, scanIns = 82, scanDel = 83;
inline constexpr int scanShiftF9 = 92, scanCtrlF3 = 96;
// From scan code 97 on an extended key's code is that of a typed character.
inline constexpr int scanCtrlPrtSc = 114, scanCtrlLeft = 115, scanAlt1 = 120, scanAlt3 = 122, scanF11 = 133;

// The codes the field editor and the list window act on. A character key and an
// extended key with the same code are not told apart.
inline constexpr KeyCode codeF1 = -6;          // scan 59
inline constexpr KeyCode codeF3 = -4;          // scan 61
inline constexpr KeyCode codeF9 = 2;           // scan 67, also Ctrl+B
inline constexpr KeyCode codeHome = 6;         // scan 71, also Ctrl+F
inline constexpr KeyCode codeUp = 7;           // scan 72, also Ctrl+G
inline constexpr KeyCode codeBackspace = 8;    // also Ctrl+H, and PgUp
inline constexpr KeyCode codePgUp = 8;         // scan 73, also Backspace
inline constexpr KeyCode codeLeft = 10;        // scan 75, also Ctrl+J (Ctrl+Enter)
inline constexpr KeyCode codeRight = 12;       // scan 77, also Ctrl+L
inline constexpr KeyCode codeEnter = 13;       // also Ctrl+M
inline constexpr KeyCode codeEnd = 14;         // scan 79, also Ctrl+N
inline constexpr KeyCode codeDown = 15;        // scan 80, also Ctrl+O
inline constexpr KeyCode codePgDn = 16;        // scan 81, also Ctrl+P
inline constexpr KeyCode codeIns = 17;         // scan 82, also Ctrl+Q
inline constexpr KeyCode codeDel = 18;         // scan 83, also Ctrl+R
inline constexpr KeyCode codeEsc = 27;         // also Shift+F9 (scan 92)
inline constexpr KeyCode codeClear = 31;       // Ctrl+_, also Ctrl+F3 (scan 96)
inline constexpr KeyCode codeFirstTyped = 32;  // 32 to 255: characters, and scan 97 and above
inline constexpr KeyCode codeDigit1 = 49;      // "1", also Ctrl+PrtSc (scan 114)
inline constexpr KeyCode codeDigit9 = 57;      // "9", also Alt+3 (scan 122)

static_assert(codeF1 == scanF1 - 65 && codeF3 == scanF3 - 65 && codeF9 == scanF9 - 65);
static_assert(codeHome == scanHome - 65 && codeUp == scanUp - 65 && codePgUp == scanPgUp - 65 &&
              codeLeft == scanLeft - 65 && codeRight == scanRight - 65 && codeEnd == scanEnd - 65 &&
              codeDown == scanDown - 65 && codePgDn == scanPgDn - 65 && codeIns == scanIns - 65 &&
              codeDel == scanDel - 65);
static_assert(codeEsc == scanShiftF9 - 65 && codeClear == scanCtrlF3 - 65 && codeFirstTyped == 97 - 65);
static_assert(codeDigit1 == scanCtrlPrtSc - 65 && codeDigit9 == scanAlt3 - 65);

inline KeyCode keyCode(const Keystroke& k) {
    if (k.empty()) return 0;
    unsigned char first = static_cast<unsigned char>(k.front());
    if (first != 0) return first;
    return static_cast<KeyCode>(static_cast<unsigned char>(k.back()) - 65);
}

}  // namespace kr
