/*
 * A full queue refuses new keystrokes and keeps the old ones, and a refusal can mark a beep.
 */
#include "console/terminal/typeahead.h"

#include <utility>

namespace kr {

bool TypeAheadQueue::push(const Keystroke& k, int64_t nowMs) {
    if (keys_.size() < Capacity) {
        keys_.push_back(k);
        return true;
    }
    if (!dropped_ || nowMs - lastDropMs_ > QuietMs) beepDue_ = true;
    dropped_ = true;
    // Measured from the latest drop, so drops at 0, 900 and 1800 ms are one overflow.
    lastDropMs_ = nowMs;
    return false;
}

Keystroke TypeAheadQueue::pop() {
    if (keys_.empty()) return {};
    Keystroke k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

bool TypeAheadQueue::takeOverflow() {
    const bool due = beepDue_;
    beepDue_ = false;
    return due;
}

}  // namespace kr
