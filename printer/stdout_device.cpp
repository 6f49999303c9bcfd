#include "printer/stdout_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace printer {

namespace {

constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;

// A pipe that polls writable has room for PIPE_BUF bytes at least, so a write of no more than
// that never blocks on a reader that holds; the wait stays in poll, beside the wake-ups.
constexpr std::size_t write_piece = PIPE_BUF;

[[noreturn]] void fail(device_step step, int err,
                       common::code_location where = common::code_location::of()) {
    fail_printer(device_error_number(step, err), std::string(stdout_device::name),
                 err == 0 ? std::string() : system_reason(err), where);
}

} // namespace

stdout_device::stdout_device(glyph_of glyph, device_options options, int fd)
    : glyph_(std::move(glyph)), options_(std::move(options)), fd_(fd) {}

void stdout_device::open() {
    common::process_ends::ignore_write_signals();
    if (common::calls().fcntl(fd_, F_GETFL, 0) < 0) {
        fail(device_step::open, errno);
    }
}

void stdout_device::write_byte(std::uint8_t b) {
    if (options_.hooks.before_wait) {
        options_.hooks.before_wait();
    }
    if (b == cr || b == lf || !glyph_) {
        pending_.push_back(static_cast<char>(b));
    } else {
        pending_ += glyph_(b);
    }
}

void stdout_device::write(std::string_view bytes, std::size_t& accepted) {
    if (options_.hooks.before_wait) {
        options_.hooks.before_wait();
    }
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == cr || b == lf || !glyph_) {
            pending_.push_back(c);
        } else {
            pending_ += glyph_(b);
        }
        ++accepted;
    }
}

void stdout_device::end_copy() {
    flush();
}

void stdout_device::close() {
    pending_.clear();
}

void stdout_device::flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        if (options_.hooks.before_wait) {
            options_.hooks.before_wait();
        }
        // No time-out: a reader that holds the preview is waited for as long as it holds.
        if (wait_for_device(fd_, POLLOUT, device_clock::time_point::max(), options_) == 0) {
            continue;
        }
        const std::size_t piece = std::min(write_piece, pending_.size() - done);
        const ssize_t n = common::calls().write(fd_, pending_.data() + done, piece);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n == 0 ? 0 : errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
            continue;
        }
        pending_.clear();
        fail(device_step::write, err);
    }
    pending_.clear();
}

} // namespace printer
