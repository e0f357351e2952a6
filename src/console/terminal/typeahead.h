#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "console/console.h"

namespace kr {

// The keyboard's type-ahead queue: bounded like a PC's keyboard buffer, generously,
// so that a pasted text of any length costs no more memory than this.
class TypeAheadQueue {
public:
    static constexpr size_t Capacity = 4096;  // keystrokes; any pasted address and far more
    static constexpr int64_t QuietMs = 1000;  // drops this far apart are two overflows

    // Queues k, arrived at nowMs; false when the queue is full and k is dropped.
    bool push(const Keystroke& k, int64_t nowMs);
    // The next keystroke, or empty.
    Keystroke pop();
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    // True once for each overflow: the one beep that says keys were dropped. Keys
    // dropped within QuietMs of each other, a paste arriving, are one overflow.
    bool takeOverflow();

private:
    std::deque<Keystroke> keys_;
    int64_t lastDropMs_ = 0;
    bool dropped_ = false, beepDue_ = false;
};

}  // namespace kr
