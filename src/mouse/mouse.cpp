#include "mouse/mouse.h"

#include <algorithm>

#include "console/console.h"
#include "text/convert.h"

namespace kr {
namespace {

// Whether a driver was looked for, and whether calls go to it. The first call
// of the run decides both; they do not change afterwards.
struct MouseDriver {
    bool driverChecked = false;
    bool driverActive = false;
    bool pointerShown = false;
};
MouseDriver driver;

// Text row or column (from 1) as a pixel of the virtual screen; the driver keeps
// the pointer on the 80 x 25 screen even where the terminal is larger.
int16_t pixelOf(int cell, int cells) { return static_cast<int16_t>((std::clamp(cell, 1, cells) - 1) * 8); }

int16_t pixelToCell(int16_t pixel) { return static_cast<int16_t>(roundHalfEven(pixel / 8.0 + 1)); }

// The driver itself: the terminal's mouse as the console keeps it.
void driverFunction(int16_t& ax, int16_t& bx, int16_t& cx, int16_t& dx) {
    Console& c = con();
    MouseState& m = c.mouse;
    switch (ax) {
    case 0:
        if (!c.mouseAvailable) {
            ax = 0;
            return;
        }
        ax = -1;
        bx = 2;  // buttons
        m.presses[0] = m.presses[1] = 0;
        m.latched[0] = m.latched[1] = false;
        driver.pointerShown = false;
        return;
    case 1: driver.pointerShown = true; return;
    case 2: driver.pointerShown = false; return;
    case 3: {
        // A press not yet seen counts once as held, at the place it happened,
        // even when its release came in with it.
        bool left = m.left || m.latched[0];
        bool right = m.right || m.latched[1];
        int row = m.row, col = m.col;
        if (!m.left && !m.right) {
            if (m.latched[0]) {
                row = m.pressRow[0];
                col = m.pressCol[0];
            } else if (m.latched[1]) {
                row = m.pressRow[1];
                col = m.pressCol[1];
            }
        }
        m.latched[0] = m.latched[1] = false;
        bx = static_cast<int16_t>((left ? 1 : 0) | (right ? 2 : 0));
        cx = pixelOf(col, Screen::Cols);
        dx = pixelOf(row, Screen::Rows);
        return;
    }
    case 5: {
        ax = static_cast<int16_t>((m.left ? 1 : 0) | (m.right ? 2 : 0));
        if (bx != 0 && bx != 1) {
            bx = cx = dx = 0;
            return;
        }
        int b = bx;
        bx = static_cast<int16_t>(std::min(m.presses[b], 32767));
        cx = pixelOf(m.pressCol[b], Screen::Cols);
        dx = pixelOf(m.pressRow[b], Screen::Rows);
        m.presses[b] = 0;
        return;
    }
    default: return;  // functions the program does not use
    }
}

// The guarded call: true when it reached the driver.
bool callDriver(int16_t& ax, int16_t& bx, int16_t& cx, int16_t& dx) {
    // Without a mouse there is nothing to call, ever.
    if (!driver.driverChecked && !con().mouseAvailable) {
        driver.driverActive = false;
        driver.driverChecked = true;
    }
    if (driver.driverChecked && !driver.driverActive) return false;
    driverFunction(ax, bx, cx, dx);
    if (!driver.driverChecked) {
        driver.driverActive = ax != 0;
        driver.driverChecked = true;
    }
    return true;
}

}  // namespace

void mouseCall(int16_t& ax, int16_t& bx, int16_t& cx, int16_t& dx) { callDriver(ax, bx, cx, dx); }

int16_t mouseReset() {
    int16_t ax = 0, bx = 0, cx = 0, dx = 0;
    if (!callDriver(ax, bx, cx, dx)) return 0;
    return ax;
}

void mouseShow() {
    int16_t ax = 1, bx = 0, cx = 0, dx = 0;
    callDriver(ax, bx, cx, dx);
}

void mouseHide() {
    int16_t ax = 2, bx = 0, cx = 0, dx = 0;
    callDriver(ax, bx, cx, dx);
}

void mouseStatus(int16_t& row, int16_t& col, int16_t& left, int16_t& right) {
    int16_t ax = 3, bx = 0, cx = col, dx = row;
    if (!callDriver(ax, bx, cx, dx)) return;
    row = pixelToCell(dx);
    col = pixelToCell(cx);
    left = (bx & 1) ? -1 : 0;
    right = (bx & 2) ? -1 : 0;
}

void mousePressInfo(int16_t& button, int16_t& row, int16_t& col, int16_t& count) {
    int16_t ax = 5, bx = button, cx = col, dx = row;
    if (!callDriver(ax, bx, cx, dx)) return;
    button = bx;
    count = bx;
    row = pixelToCell(dx);
    col = pixelToCell(cx);
}

void forgetMouseDriver() { driver = MouseDriver{}; }

}  // namespace kr
