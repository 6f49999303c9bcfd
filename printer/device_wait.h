#pragma once

#include "printer/printer_device.h"

#include <chrono>

namespace printer {

using device_clock = std::chrono::steady_clock;

// The waits of a printer device. Each blocks in poll() on the device and on the screen's
// wake-ups at once, so that a resize or a resume redraws the screen while the printer holds the
// line; on_wake() is called for each (it may throw, and the exception goes through).

// Until the device reports one of `events`, an error or a hang-up (its revents), or the deadline
// passes (0).
short wait_for_device(int fd, short events, device_clock::time_point deadline,
                      const device_options& options);

// Sleeps for `pause`, or until the deadline if that comes first, handling wake-ups; ends early
// when the device (fd >= 0) reports an error or a hang-up, whose revents it returns.
short pause_on_device(int fd, std::chrono::milliseconds pause, device_clock::time_point deadline,
                      const device_options& options);

// The pauses of a device that will not say when it is ready: a busy printer that answers
// EAGAIN, a write that a signal ends again and again, a queue that drains, a job being
// converted. They double from 1 ms up to the longest (50 ms unless given), so that a printer
// that keeps refusing costs almost nothing while it is waited for.
class backoff {
public:
    explicit backoff(std::chrono::milliseconds longest = std::chrono::milliseconds(50))
        : longest_(longest) {}
    std::chrono::milliseconds next();

private:
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds pause_{0};
};

} // namespace printer
