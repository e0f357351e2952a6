// The keys and mouse reports of the end-to-end tests' terminal, as xterm sends them.
#include "vterminal.h"

#include <vterm.h>

#include <string>

namespace e2e {

// Setting bit 0x20 folds upper case to lower, so 'C' and 'c' both give 3. Only letters are valid
// here: a digit would land outside 1 to 26.
std::string ctrlKey(char letter) {
    char c = static_cast<char>((letter | 0x20) - 'a' + 1);
    return std::string(1, c);
}

std::string keyBytes(Key key, int mods, bool cursorAppMode) {
    // The parameter is the modifier mask plus one: a mask of 4 gives 5, so Up becomes CSI 1;5 A.
    const std::string m = std::to_string(1 + mods);
    // Cursor keys and Home/End: CSI 1;m X with modifiers, SS3 X or CSI X without.
    auto cursor = [&](char final) {
        if (mods) return "\x1b[1;" + m + final;
        // The std::string is needed: a bare literal plus a char would be pointer arithmetic.
        return std::string(cursorAppMode ? "\x1bO" : "\x1b[") + final;
    };
    auto tilde = [&](int n) {
        if (mods) return "\x1b[" + std::to_string(n) + ";" + m + "~";
        return "\x1b[" + std::to_string(n) + "~";
    };
    // Unlike the cursor keys, these stay SS3 without modifiers whatever cursorAppMode says.
    auto pf = [&](char final) {  // F1..F4
        if (mods) return "\x1b[1;" + m + final;
        return std::string("\x1bO") + final;
    };
    // Only Esc, Enter, Tab and Backspace use this prefix; Shift and Ctrl leave their bytes
    // unchanged.
    std::string alt = (mods & Alt) ? "\x1b" : "";
    switch (key) {
    case Key::Up: return cursor('A');
    case Key::Down: return cursor('B');
    case Key::Right: return cursor('C');
    case Key::Left: return cursor('D');
    case Key::Home: return cursor('H');
    case Key::End: return cursor('F');
    case Key::Ins: return tilde(2);
    case Key::Del: return tilde(3);
    case Key::PgUp: return tilde(5);
    case Key::PgDn: return tilde(6);
    case Key::F1: return pf('P');
    case Key::F2: return pf('Q');
    case Key::F3: return pf('R');
    case Key::F4: return pf('S');
    // The numbers have gaps (16 and 22 are skipped), so they can't be computed from the key.
    case Key::F5: return tilde(15);
    case Key::F6: return tilde(17);
    case Key::F7: return tilde(18);
    case Key::F8: return tilde(19);
    case Key::F9: return tilde(20);
    case Key::F10: return tilde(21);
    case Key::F11: return tilde(23);
    case Key::F12: return tilde(24);
    case Key::Esc: return alt + "\x1b";
    case Key::Enter: return alt + "\r";
    case Key::Tab: return alt + "\t";
    case Key::BackTab: return "\x1b[Z";
    case Key::Backspace: return alt + "\x7f";
    }
    return {};
}

// Without the escape prefix, Alt sets the eighth bit: 'a' (0x61) becomes 0xE1, sent as one byte or
// as the UTF-8 of U+00E1.
std::string altKeyBytes(char key, bool metaSendsEscape, bool utf8) {
    if (metaSendsEscape) return std::string("\x1b") + key;
    const unsigned char high = static_cast<unsigned char>(key) | 0x80;
    if (!utf8) return std::string(1, static_cast<char>(high));
    std::string out;
    appendUtf8(out, high);
    return out;
}

// The mode is asked at each press, so a program's switch of cursor mode counts from the next key.
void Terminal::press(Key key, int mods) { send(keyBytes(key, mods, privateMode(1) == 1)); }

void Terminal::pressAlt(char key) { send(altKeyBytes(key, privateMode(1036) == 1, !opt_.latin1)); }

// SGR form, column before row, both from 1. A release keeps its button number and differs only in
// the final m. Ctrl with button 0 at row 6, column 16 gives CSI <16;16;6M.
void Terminal::sendMouse(int button, int row, int col, bool press, int mods) {
    int b = button | ((mods & Shift) ? 4 : 0) | ((mods & Alt) ? 8 : 0) | ((mods & Ctrl) ? 16 : 0);
    send("\x1b[<" + std::to_string(b) + ";" + std::to_string(col) + ";" + std::to_string(row) + (press ? "M" : "m"));
}

void Terminal::click(int row, int col, int button) {
    sendMouse(button, row, col, true);
    sendMouse(button, row, col, false);
}

// Here libvterm forms the report itself, counting from 0; the flag is up only during the call.
void Terminal::emulatorMouseMove(int row, int col) {
    forwardAnswers_ = true;
    vterm_mouse_move(vt_, row - 1, col - 1, VTERM_MOD_NONE);
    forwardAnswers_ = false;
}

void Terminal::emulatorMouseButton(int button, bool press) {
    forwardAnswers_ = true;
    // libvterm numbers buttons from 1. The call takes no position, so emulatorMouseMove must come
    // first.
    vterm_mouse_button(vt_, button == 0 ? 1 : button == 1 ? 2 : 3, press, VTERM_MOD_NONE);
    forwardAnswers_ = false;
}

}  // namespace e2e
