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
    pollfd fds[2] = {{fd, events, 0},
                     {options.hooks.on_wake ? options.hooks.wake_fd : -1, POLLIN, 0}};
    const int ready = common::calls().poll(fds, 2, ms_until(until));
    if (ready <= 0) {
        return 0; // the time is up, or a signal came
    }
    if ((fds[1].revents & POLLIN) != 0 && options.hooks.on_wake) {
        options.hooks.on_wake();
    }
    return fds[0].revents;
}

// The longest pause between two looks at a device whose events say nothing: a few looks a
// second while it holds, and a drained queue seen within a quarter of a second.
constexpr std::chrono::milliseconds longest_look_pause(250);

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

std::string timeout_reason(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    return "the printer took no byte for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

void copy_ledger::certain_up_to(std::uint64_t bytes) {
    while (!ends_.empty() && ends_.front() <= bytes) {
        ends_.pop_front();
        ++certain_;
    }
}

std::size_t copy_ledger::whole_within(std::uint64_t bytes) const {
    return certain_ + static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), bytes) -
                                               ends_.begin());
}

drain_end drain_device(int fd, short events, const std::function<device_look(short)>& look,
                       const device_options& options, bool after_stop) {
    auto deadline = device_clock::now() + options.byte_timeout;
    backoff pauses(longest_look_pause);
    short revents = 0;
    bool first = true;
    std::uint64_t mark = 0;
    // After a stop the wake-ups are further stop signals; without a way to tell them, none.
    const bool stop_wakeups = after_stop && static_cast<bool>(options.hooks.stop_again);
    const int wake = (after_stop ? stop_wakeups : static_cast<bool>(options.hooks.on_wake))
                         ? options.hooks.wake_fd
                         : -1;
    for (;;) {
        const device_look now = look(revents);
        if (now.over) {
            return drain_end::over;
        }
        // The events came and the device took nothing: they stay on while it holds (a pipe of
        // several pages, a serial line below its wake-up mark), so the next look is after a
        // pause.
        const bool took = first || now.mark != mark;
        const bool steady = !took && (revents & events) != 0;
        if (took) {
            deadline = device_clock::now() + options.byte_timeout;
            mark = now.mark;
            first = false;
        }
        if (device_clock::now() >= deadline) {
            return drain_end::timed_out;
        }
        const auto until =
            steady ? std::min(device_clock::now() + pauses.next(), deadline) : deadline;
        pollfd fds[2] = {{fd, steady ? short{0} : events, 0}, {wake, POLLIN, 0}};
        const int ready = common::calls().poll(fds, 2, ms_until(until));
        revents = ready > 0 ? fds[0].revents : short{0};
        const bool woken = ready > 0 && (fds[1].revents & POLLIN) != 0;
        if (woken && after_stop && options.hooks.stop_again()) {
            return drain_end::stopped_again;
        }
        if (woken && !after_stop) {
            options.hooks.on_wake();
        }
    }
}

std::chrono::milliseconds backoff::next() {
    using std::chrono::milliseconds;
    pause_ = std::clamp(pause_ * 2, milliseconds(1), longest_);
    return pause_;
}

} // namespace printer
