#pragma once

#include "printer/printer_device.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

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
    // The device kept up: the next pause is half the last.
    void shorter() { pause_ = pause_ / 4; }

private:
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds pause_{0};
};

// The copies a device has been given and how many of them it has taken, from the bytes written
// and what the device still holds of them (its queue: a terminal line's output, a FIFO's unread
// bytes, a socket's unacknowledged ones).
class copy_ledger {
public:
    void wrote(std::size_t n) { written_ += n; }
    void end_copy() { ends_.push_back(written_); }
    // The copies taken whole, `queued` of the bytes written being still in the device.
    std::size_t taken(std::size_t queued);
    // Copies ended that were not yet taken at the last look.
    std::size_t in_flight() const { return ends_.size(); }
    // `n` bytes still queued were dropped (a terminal line's output flushed): they never go out.
    void dropped(std::size_t n);
    std::uint64_t written() const { return written_; }

private:
    std::uint64_t written_ = 0;
    std::deque<std::uint64_t> ends_; // where each copy not yet taken ends
    std::size_t taken_ = 0;
};

// How many copies a batch may have in flight (written, not yet taken), so that a stop stops the
// printer promptly; a device that keeps up never has that many.
inline constexpr std::size_t copies_in_flight = 8;

// Until the device holds no more than `copies_in_flight` copies of the ledger, looking at its
// queue (`queued`, -1 when the device has failed) after each pause; the pauses grow while the
// device takes nothing and shrink again as it takes copies. A device that takes no byte for the
// byte time-out makes it return false.
bool wait_for_room(copy_ledger& ledger, int fd, const std::function<long long()>& queued,
                   backoff& pace, const device_options& options);

// After a stop: until the device has taken everything queued, has failed, or has taken nothing
// for the byte time-out. No wake-ups are handled (the stop has come already).
void drain_after_stop(copy_ledger& ledger, int fd, const std::function<long long()>& queued,
                      const device_options& options);

} // namespace printer
