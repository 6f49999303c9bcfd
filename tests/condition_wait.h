#pragma once

// A wait for what nothing announces (a server's state, a process's, what a pipe holds): the
// condition is looked at again after each pause until it holds or the time is out. Where a
// descriptor does announce the change, the tests block on it instead.

#include <chrono>
#include <thread>

namespace condition_wait {

// True once `condition()` holds, false if it still does not at `timeout`; looked at at once and
// again after each `interval`. A zero interval only yields the processor, for what another
// thread of this process makes true within moments.
template <class Condition>
[[nodiscard]] bool wait_until(Condition&& condition, std::chrono::steady_clock::duration timeout,
                              std::chrono::steady_clock::duration interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (interval > interval.zero()) {
            std::this_thread::sleep_for(interval);
        } else {
            std::this_thread::yield();
        }
    }
    return true;
}

} // namespace condition_wait
