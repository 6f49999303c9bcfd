#pragma once

#include "printer/printer_device.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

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

// The pauses of a device that will not say when it is ready: a printer port that says it has
// room and answers EAGAIN, a queue that drains, a job being converted. They double from 1 ms up
// to the longest (50 ms unless given), so that a printer that keeps refusing costs almost
// nothing while it is waited for.
class backoff {
public:
    explicit backoff(std::chrono::milliseconds longest = std::chrono::milliseconds(50))
        : longest_(longest) {}
    std::chrono::milliseconds next();

private:
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds pause_{0};
};

// The one wording of the byte time-out, on every device.
std::string timeout_reason(std::chrono::milliseconds timeout);

// Where each copy ends in the bytes written to a device, for the copies its far end may not
// have yet. Copies within the bytes it has for certain are counted and forgotten, so the ledger
// holds no more than the copies in flight, however long the batch.
class copy_ledger {
public:
    // `n` bytes of a copy handed to the device, which may keep them a moment before it writes
    // them (a batch's copies go out several in one write).
    void handed(std::size_t n) { handed_ += n; }
    // `n` bytes written: the system has them.
    void wrote(std::size_t n) { written_ += n; }
    void end_copy() { ends_.push_back(handed_); }
    // The far end has the first `bytes` written for certain.
    void certain_up_to(std::uint64_t bytes);
    // Copies the far end has for certain.
    std::size_t certain() const { return certain_; }
    // Copies ended: certain or not.
    std::size_t ended() const { return certain_ + ends_.size(); }
    // Copies ended that lie wholly within the first `bytes` written.
    std::size_t whole_within(std::uint64_t bytes) const;
    // Copies ended that are not certain yet.
    std::size_t in_flight() const { return ends_.size(); }
    std::uint64_t written() const { return written_; }
    // Copies wholly written.
    std::size_t written_whole() const { return whole_within(written_); }

private:
    std::uint64_t handed_ = 0;
    std::uint64_t written_ = 0;
    std::deque<std::uint64_t> ends_; // where each copy not yet certain ends
    std::size_t certain_ = 0;
};

// One look at a device while it is waited for to take what it holds.
struct device_look {
    bool over = false;      // nothing left to wait for: all taken, or the device gone
    std::uint64_t mark = 0; // changes whenever the device takes something
};

enum class drain_end { over, timed_out, stopped_again };

// How much of a batch's copies a device keeps before it writes them, in one write: a page, so
// that a pseudo-terminal or a socket is not given one small write for every label. Kept, not
// written, they are not in flight: a stop drops them, and they never count.
inline constexpr std::size_t batch_write_size = 4096;

// A batch's copies kept back until a page of them (batch_write_size) goes in one write, so that
// the printer gets as many bytes a write as it takes. What is kept is not in flight: a stop
// drops it, and it never counts. `write_now(bytes, accepted)` is the device's own write.
class kept_copies {
public:
    // A copy's `bytes` handed to the device, counted in its ledger. The dialogue's copy, and a
    // batch's first, are written at once: the printer starts as soon as it can, and a printer
    // that holds is seen holding the first label. A batch's others are kept (accepted counts
    // them), after writing what is kept where they would not fit.
    template <class Write>
    void hand(copy_ledger& ledger, bool keep_writing, std::string_view bytes, std::size_t& accepted,
              Write write_now) {
        ledger.handed(bytes.size());
        if (!keep_writing || ledger.ended() == 0) {
            write_now(bytes, accepted);
            return;
        }
        if (!kept_.empty() && kept_.size() + bytes.size() > batch_write_size) {
            write(write_now);
        }
        kept_.append(bytes);
        accepted += bytes.size();
    }
    // Writes what is kept; nothing is kept afterwards, whether the write went or failed.
    template <class Write> void write(Write write_now) {
        std::string page = std::move(kept_);
        kept_.clear();
        std::size_t done = 0;
        write_now(std::string_view(page), done);
    }
    bool empty() const { return kept_.empty(); }
    void drop() { kept_.clear(); }

private:
    std::string kept_;
};

// The one wait for a device to take what it holds, at the end of a copy, at the end of the run
// and after a stop. Looks at the device (`look`, given the revents of the last poll), then
// blocks in poll on it for `events` until it changes; the time-out counts from the last change
// of the look's mark; events that come while the mark stays the same are taken to stay on, and
// the looks after them come after growing pauses (a few a second at most). After a stop
// (`after_stop`), a wake-up asks options.hooks.stop_again(): a further stop signal ends the wait at
// once; otherwise wake-ups go to on_wake().
drain_end drain_device(int fd, short events, const std::function<device_look(short)>& look,
                       const device_options& options, bool after_stop);

} // namespace printer
