#include "printer/device_wait.h"

#include "common/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace printer {

namespace {

int ms_until(device_clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - device_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

// One poll of the device (fd < 0: none) with `events`, and of the wake-ups, until `until`. A
// wake-up is handled and ends the poll; so does a signal. Returns the device's revents.
short poll_once(int fd, short events, device_clock::time_point until,
                const device_options& options) {
    pollfd fds[2] = {{fd, events, 0}, {options.on_wake ? options.wake_fd : -1, POLLIN, 0}};
    const int ready = common::calls().poll(fds, 2, ms_until(until));
    if (ready <= 0) {
        return 0; // the time is up, or a signal came
    }
    if ((fds[1].revents & POLLIN) != 0 && options.on_wake) {
        options.on_wake();
    }
    return fds[0].revents;
}

} // namespace

short wait_for_device(int fd, short events, device_clock::time_point deadline,
                      const device_options& options) {
    for (;;) {
        const short revents = poll_once(fd, events, deadline, options);
        if (revents != 0) {
            return revents;
        }
        if (device_clock::now() >= deadline) {
            return 0;
        }
    }
}

short pause_on_device(int fd, std::chrono::milliseconds pause, device_clock::time_point deadline,
                      const device_options& options) {
    const auto until = std::min(device_clock::now() + pause, deadline);
    for (;;) {
        // No events asked for: only an error or a hang-up of the device ends the pause early.
        const short revents = poll_once(fd, 0, until, options);
        if (revents != 0 || device_clock::now() >= until) {
            return revents;
        }
    }
}

std::chrono::milliseconds backoff::next() {
    using std::chrono::milliseconds;
    pause_ = std::clamp(pause_ * 2, milliseconds(1), longest_);
    return pause_;
}

} // namespace printer
