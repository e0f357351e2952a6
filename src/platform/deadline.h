#pragma once
#include <algorithm>
#include <chrono>
#include <climits>

namespace kr {

// A moment some milliseconds from now on the monotonic clock, for a wait that must end.
class Deadline {
public:
    // A negative ms is a deadline that never comes.
    explicit Deadline(int ms) : at_(Clock::now() + std::chrono::milliseconds(ms)), never_(ms < 0) {}
    // What is left of it, in milliseconds as poll takes them: 0 once it has passed, -1 never.
    int msLeft() const {
        if (never_) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    bool passed() const { return msLeft() == 0; }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point at_;
    bool never_;
};

}  // namespace kr
