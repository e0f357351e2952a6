#include "console/console.h"

#include <cstdlib>

namespace kr {
namespace {
Console* current = nullptr;
}

Console& con() { return *current; }
void setConsole(Console* console) { current = console; }

void endProgram(int status) {
    current->endProgram(status);
    std::abort();  // a console's endProgram never comes back
}

void MouseState::press(int button, int r, int c) {
    (button == 0 ? left : right) = true;
    ++presses[button];
    latched[button] = true;
    pressRow[button] = r;
    pressCol[button] = c;
    moveTo(r, c);
}

void MouseState::release(int button) { (button == 0 ? left : right) = false; }

Keystroke Console::readKey() {
    for (;;) {
        Keystroke k = pollKey();
        if (!k.empty()) return k;
        idle(-1);
    }
}

}  // namespace kr
