#pragma once
#include <cerrno>

namespace kr {

// Makes a system call again for as long as a signal interrupts it (-1 and EINTR), and
// gives what it returned then; errno stays as the call left it. Async-signal-safe.
template <class Call>
auto retryInterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

}  // namespace kr
