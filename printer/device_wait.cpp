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

std::size_t copy_ledger::taken(std::size_t queued) {
    const std::uint64_t taken_bytes = written_ - std::min<std::uint64_t>(queued, written_);
    while (!ends_.empty() && ends_.front() <= taken_bytes) {
        ends_.pop_front();
        ++taken_;
    }
    return taken_;
}

void copy_ledger::dropped(std::size_t n) {
    written_ -= std::min<std::uint64_t>(n, written_);
}

bool wait_for_room(copy_ledger& ledger, int fd, const std::function<long long()>& queued,
                   backoff& pace, const device_options& options) {
    long long last = queued();
    if (last < 0) {
        return true; // the device has failed: the next write says how
    }
    ledger.taken(static_cast<std::size_t>(last));
    auto deadline = device_clock::now() + options.byte_timeout;
    for (bool first_look = true;; first_look = false) {
        if (ledger.in_flight() <= copies_in_flight) {
            return true;
        }
        // No event says that the reader has read: the device is looked at again after a
        // pause that follows its pace.
        const short revents = pause_on_device(fd, pace.next(), deadline, options);
        const long long now_queued = queued();
        if (now_queued < 0 || (revents & (POLLERR | POLLHUP)) != 0) {
            return true;
        }
        if (now_queued < last) {
            deadline = device_clock::now() + options.byte_timeout;
            if (first_look) {
                pace.shorter(); // it took bytes within one pause: look sooner next time
            }
        }
        last = now_queued;
        ledger.taken(static_cast<std::size_t>(now_queued));
        if (ledger.in_flight() > copies_in_flight && device_clock::now() >= deadline) {
            return false;
        }
    }
}

void drain_after_stop(copy_ledger& ledger, int fd, const std::function<long long()>& queued,
                      const device_options& options) {
    const device_options no_wakeups{.byte_timeout = options.byte_timeout};
    auto deadline = device_clock::now() + options.byte_timeout;
    backoff pace;
    long long last = -1;
    for (;;) {
        const long long now_queued = queued();
        if (now_queued < 0) {
            return;
        }
        ledger.taken(static_cast<std::size_t>(now_queued));
        if (now_queued == 0) {
            return;
        }
        if (last < 0 || now_queued < last) {
            deadline = device_clock::now() + options.byte_timeout;
            last = now_queued;
        }
        if (device_clock::now() >= deadline) {
            return;
        }
        const short revents = pause_on_device(fd, pace.next(), deadline, no_wakeups);
        if ((revents & (POLLERR | POLLHUP)) != 0) {
            // Gone: what it still held is lost.
            if (const long long left = queued(); left >= 0) {
                ledger.taken(static_cast<std::size_t>(left));
            }
            return;
        }
    }
}

std::chrono::milliseconds backoff::next() {
    using std::chrono::milliseconds;
    pause_ = std::clamp(pause_ * 2, milliseconds(1), longest_);
    return pause_;
}

} // namespace printer
