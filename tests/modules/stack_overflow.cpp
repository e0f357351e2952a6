// Preloaded into the program by a test: the terminal's bell (ncurses' beep) recurses
// until the stack overflows, so that the overflow happens in the middle of the
// program's own work, with the terminal in the program's modes.

namespace {

volatile int never = 0;  // keeps the recursion from being seen as endless

[[gnu::noinline]] int deeper(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (never) return 0;
    return deeper(depth + 1) + frame[0];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int beep() { return deeper(0); }
