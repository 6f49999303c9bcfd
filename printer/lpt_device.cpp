#include "printer/lpt_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/lp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace printer {

namespace {

using std::chrono::steady_clock;

// The printer's status lines, if the device is a printer that has them.
std::optional<int> printer_status(int fd) {
    int status = 0;
    if (common::calls().ioctl(fd, LPGETSTATUS, &status) < 0) {
        return std::nullopt;
    }
    return status;
}

// A device that says it has room may still block the write (a printer port's driver always
// says so). The interval timer interrupts such a write at the byte's deadline: the process's
// ends take its SIGALRM while the printer is open and let it only end the write (no
// SA_RESTART). The timer repeats after the deadline so that a signal landing just before the
// write entered the kernel cannot leave it blocked for good. An alarm sent from outside is an
// ending signal as at any other time.
constexpr auto timer_repeat = std::chrono::milliseconds(10);

itimerval timer_value(std::chrono::microseconds first) {
    const auto us = std::max<long long>(first.count(), 1); // 0 would disarm the timer
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    value.it_value.tv_usec = static_cast<suseconds_t>(us % 1000000);
    value.it_interval.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timer_repeat).count());
    return value;
}

class byte_timer {
public:
    explicit byte_timer(steady_clock::time_point deadline) {
        const auto value = timer_value(
            std::chrono::ceil<std::chrono::microseconds>(deadline - steady_clock::now()));
        armed_ = ::setitimer(ITIMER_REAL, &value, nullptr) == 0;
    }
    ~byte_timer() {
        if (armed_) {
            const itimerval off{};
            ::setitimer(ITIMER_REAL, &off, nullptr); // cannot fail with these arguments
        }
    }
    byte_timer(const byte_timer&) = delete;
    byte_timer& operator=(const byte_timer&) = delete;
    bool armed() const { return armed_; }

private:
    bool armed_ = false;
};

// The printer line's undo, at every end: a terminal line gets back the settings it had, then
// the line is closed. Signal-safe.
void give_back_line(void* context) {
    auto& line = *static_cast<lpt_device::line_record*>(context);
    const int saved_errno = errno;
    if (line.restore_mode) {
        ::tcsetattr(line.fd, TCSANOW, &line.saved_mode);
    }
    ::close(line.fd);
    errno = saved_errno;
}

std::string timeout_reason(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    return "the printer took no byte for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

} // namespace

std::string lpt_path(const char* lpt1) {
    if (lpt1 == nullptr || *lpt1 == '\0') {
        return "/dev/lp0";
    }
    return lpt1;
}

lpt_device::lpt_device(std::string path, device_options options)
    : path_(std::move(path)), options_(std::move(options)) {}

lpt_device::~lpt_device() {
    close();
}

void lpt_device::fail_number(int number, std::string reason, common::code_location where) {
    fail_printer(number, path_, std::move(reason), where);
}

void lpt_device::open() {
    if (fd_ >= 0) {
        return;
    }
    common::process_ends::ignore_write_signals();
    const auto fail = [this](int err, common::code_location where = common::code_location::of()) {
        fail_number(device_error_number(device_step::open, err), system_reason(err), where);
    };
    auto& sys = common::calls();

    // Non-blocking, so that a FIFO with no reader fails (ENXIO) instead of waiting and a serial
    // line does not wait for its carrier; no O_CREAT, so a mistyped LPT1 never makes a file.
    common::unique_fd fd(common::again_if_interrupted(
        [&] { return sys.open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd) {
        fail(errno);
    }

    struct stat st {};
    if (::fstat(fd.get(), &st) < 0) {
        fail(errno);
    }
    const bool regular = S_ISREG(st.st_mode);
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !regular) {
        fail_number(device_error_number(device_step::open, 0),
                    "not a character device, FIFO or regular file");
    }

    // Blocking from here on: a busy printer is waited for under the byte time-out. A regular
    // file collects labels after what it already holds.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0) {
        fail(errno);
    }
    const int new_flags = (flags & ~O_NONBLOCK) | (regular ? O_APPEND : 0);
    if (::fcntl(fd.get(), F_SETFL, new_flags) < 0) {
        fail(errno);
    }

    kind found = regular ? kind::regular : S_ISFIFO(st.st_mode) ? kind::fifo : kind::other_device;
    termios found_mode{};
    if (S_ISCHR(st.st_mode)) {
        if (::isatty(fd.get())) {
            // A serial line or pseudo-terminal passes every byte unchanged: no LF to CR LF, no
            // flow control characters taken out. Its settings are given back at every end.
            if (common::again_if_interrupted([&] { return sys.tcgetattr(fd.get(), &found_mode); }) <
                0) {
                fail(errno);
            }
            termios mode = found_mode;
            ::cfmakeraw(&mode);
            if (common::again_if_interrupted(
                    [&] { return sys.tcsetattr(fd.get(), TCSANOW, &mode); }) < 0) {
                fail(errno);
            }
            found = kind::terminal;
        } else if (common::again_if_interrupted([&] {
                       return sys.ioctl(fd.get(), LPABORT, reinterpret_cast<void*>(1));
                   }) < 0 &&
                   errno != ENOTTY) {
            // A printer port reports its faults instead of retrying for ever; other character
            // devices do not know the request (ENOTTY).
            fail(errno);
        }
    }

    kind_ = found;
    fd_ = fd.release();
    line_ = {.fd = fd_, .saved_mode = found_mode, .restore_mode = found == kind::terminal};
    undo_ = common::process_ends::add_undo(give_back_line, &line_);
    common::process_ends::time_bytes(true);
}

void lpt_device::write_byte(std::uint8_t b) {
    if (fd_ < 0) {
        fail_number(common::error_number::device_unavailable, "the printer is not open");
    }
    if (options_.before_wait) {
        options_.before_wait();
    }

    const auto deadline = steady_clock::now() + options_.byte_timeout;
    backoff pauses;
    for (;;) {
        // Until the printer has room (or has failed, which the write then names); the screen's
        // wake-ups are handled meanwhile.
        const short revents = wait_for_device(fd_, POLLOUT, deadline, options_);
        if (revents == 0) {
            fail_number(common::error_number::device_timeout,
                        timeout_reason(options_.byte_timeout));
        }
        if ((revents & POLLNVAL) != 0) {
            fail_number(common::error_number::device_io_error, system_reason(EBADF));
        }
        ssize_t written = 0;
        int err = 0;
        {
            const byte_timer timer(deadline);
            if (!timer.armed()) {
                err = errno;
                fail_number(device_error_number(device_step::write, err), system_reason(err));
            }
            written = common::calls().write(fd_, &b, 1);
            err = errno;
        }
        if (written == 1) {
            return;
        }
        if (written == 0) {
            fail_number(device_error_number(device_step::write, 0), "the printer took no byte");
        }
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
            // Busy, or the write was ended by a signal: the time-out, or a resize or a resume
            // (handled in the pause). Asked again after a pause, so that a device that answers
            // so for ever is not asked in a loop.
            if (steady_clock::now() >= deadline) {
                fail_number(common::error_number::device_timeout,
                            timeout_reason(options_.byte_timeout));
            }
            pause_on_device(-1, pauses.next(), deadline, options_);
            continue;
        }
        fail_number(device_error_number(device_step::write, err,
                                        err == EIO ? printer_status(fd_) : std::nullopt),
                    system_reason(err));
    }
}

void lpt_device::end_copy() {
    settle();
}

void lpt_device::finish() {
    settle();
}

// Until the device has taken every byte sent: a terminal line has sent its output queue, the
// reader of a FIFO has read it all. A line that has hung up, or a FIFO whose reader has gone
// with bytes unread, lost part of the copy. A pseudo-terminal's queue is always empty (its far
// end has the bytes at once), so a hang-up of a terminal line counts whatever it says: what the
// far end read before it went cannot be known. A file or a printer port has nothing to wait for.
void lpt_device::settle() {
    if (fd_ < 0 || kind_ == kind::regular || kind_ == kind::other_device) {
        return;
    }
    const auto deadline = steady_clock::now() + options_.byte_timeout;
    backoff pauses;
    short revents = 0;
    for (;;) {
        int unread = 0;
        const unsigned long request = kind_ == kind::terminal ? TIOCOUTQ : FIONREAD;
        if (common::calls().ioctl(fd_, request, &unread) < 0) {
            unread = 0;
        }
        if (revents == 0) {
            pollfd p{fd_, 0, 0};
            if (::poll(&p, 1, 0) > 0) {
                revents = p.revents;
            }
        }
        if ((revents & (POLLERR | POLLHUP)) != 0 && (kind_ == kind::terminal || unread > 0)) {
            const int err = kind_ == kind::terminal ? EIO : EPIPE;
            fail_number(device_error_number(device_step::write, err), system_reason(err));
        }
        if (unread <= 0) {
            return;
        }
        if (steady_clock::now() >= deadline) {
            fail_number(common::error_number::device_timeout,
                        timeout_reason(options_.byte_timeout));
        }
        revents = pause_on_device(fd_, pauses.next(), deadline, options_);
    }
}

void lpt_device::close() {
    if (fd_ < 0) {
        return;
    }
    common::process_ends::time_bytes(false);
    common::process_ends::run_undo(undo_); // the line's settings back, and closed
    fd_ = -1;
}

} // namespace printer
