#include "printer/lpt_device.h"

#include "common/run_error.h"
#include "printer/device_error.h"

#include <algorithm>
#include <cerrno>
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

// ---- The boundary to the system: EINTR retried, errno turned into the error numbers. ----

[[noreturn]] void fail(device_step step, int err, std::optional<int> status = std::nullopt,
                       common::code_location where = common::code_location::of()) {
    throw common::run_error::numbered(device_error_number(step, err, status), where);
}

[[noreturn]] void fail_number(int number,
                              common::code_location where = common::code_location::of()) {
    throw common::run_error::numbered(number, where);
}

// A call that a signal may interrupt before it has done anything, run again until it is done.
template <class Call> auto retry(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// A handle that is closed again on every way out of the opening, until it is kept.
class handle {
public:
    explicit handle(int fd) : fd_(fd) {}
    ~handle() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The printer's status lines, if the device is a printer that has them.
std::optional<int> printer_status(int fd) {
    int status = 0;
    if (::ioctl(fd, LPGETSTATUS, &status) < 0) {
        return std::nullopt;
    }
    return status;
}

// A write to the printer that blocks must still end at the byte time-out. The interval timer
// interrupts it (its handler is installed without SA_RESTART, so the write returns EINTR). The
// timer repeats after the deadline so that a signal landing just before the write entered the
// kernel cannot leave it blocked for good.
extern "C" void on_byte_timer(int) {}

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
    explicit byte_timer(steady_clock::duration timeout) {
        const auto value =
            timer_value(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
        if (::setitimer(ITIMER_REAL, &value, nullptr) < 0) {
            fail(device_step::write, errno);
        }
    }
    ~byte_timer() {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr); // cannot fail with these arguments
    }
    byte_timer(const byte_timer&) = delete;
    byte_timer& operator=(const byte_timer&) = delete;
};

// A busy printer that refuses the byte (EAGAIN) is asked again after a short sleep: some printer
// drivers cannot be polled for room, so poll() would answer at once and the wait would spin.
constexpr auto busy_sleep = std::chrono::milliseconds(10);

void sleep_until_retry(steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    const auto ms = std::clamp<long long>(left.count(), 0, busy_sleep.count());
    ::poll(nullptr, 0, static_cast<int>(ms)); // a wake-up by a signal only shortens the sleep
}

} // namespace

std::string lpt_path(const char* lpt1) {
    if (lpt1 == nullptr || *lpt1 == '\0') {
        return "/dev/lp0";
    }
    return lpt1;
}

lpt_device::lpt_device(std::string path, lpt_options options)
    : path_(std::move(path)), options_(std::move(options)) {}

lpt_device::~lpt_device() {
    close();
}

void lpt_device::open() {
    if (fd_ >= 0) {
        return;
    }
    ignore_sigpipe();

    // Non-blocking, so that a FIFO with no reader fails (ENXIO) instead of waiting and a serial
    // line does not wait for its carrier; no O_CREAT, so a mistyped LPT1 never makes a file.
    handle fd(
        retry([&] { return ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (fd.get() < 0) {
        fail(device_step::open, errno);
    }

    struct stat st {};
    if (::fstat(fd.get(), &st) < 0) {
        fail(device_step::open, errno);
    }
    const bool regular = S_ISREG(st.st_mode);
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !regular) {
        fail(device_step::open, 0);
    }

    // Blocking from here on: a busy printer is waited for under the byte time-out. A regular
    // file collects labels after what it already holds.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0) {
        fail(device_step::open, errno);
    }
    const int new_flags = (flags & ~O_NONBLOCK) | (regular ? O_APPEND : 0);
    if (::fcntl(fd.get(), F_SETFL, new_flags) < 0) {
        fail(device_step::open, errno);
    }

    if (S_ISCHR(st.st_mode)) {
        if (::isatty(fd.get())) {
            // A serial line or pseudo-terminal passes every byte unchanged: no LF to CR LF, no
            // flow control characters taken out.
            termios mode{};
            if (retry([&] { return ::tcgetattr(fd.get(), &mode); }) < 0) {
                fail(device_step::open, errno);
            }
            ::cfmakeraw(&mode);
            if (retry([&] { return ::tcsetattr(fd.get(), TCSANOW, &mode); }) < 0) {
                fail(device_step::open, errno);
            }
        } else if (retry([&] { return ::ioctl(fd.get(), LPABORT, 1); }) < 0 && errno != ENOTTY) {
            // A printer port reports its faults instead of retrying for ever; other character
            // devices do not know the request (ENOTTY).
            fail(device_step::open, errno);
        }
    }

    struct sigaction timer_action {};
    timer_action.sa_handler = on_byte_timer;
    sigemptyset(&timer_action.sa_mask);
    timer_action.sa_flags = 0; // no SA_RESTART: the time-out must interrupt a blocked write
    if (::sigaction(SIGALRM, &timer_action, &saved_alarm_) < 0) {
        fail(device_step::open, errno);
    }
    fd_ = fd.release();
}

void lpt_device::write_byte(std::uint8_t b) {
    if (fd_ < 0) {
        fail_number(common::error_number::device_unavailable);
    }
    if (options_.before_wait) {
        options_.before_wait();
    }

    const auto deadline = steady_clock::now() + options_.byte_timeout;
    const byte_timer timer(options_.byte_timeout);
    for (;;) {
        const ssize_t written = ::write(fd_, &b, 1);
        if (written == 1) {
            return;
        }
        if (written == 0) {
            fail(device_step::write, 0);
        }
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
            if (steady_clock::now() >= deadline) {
                fail_number(common::error_number::device_timeout);
            }
            if (err != EINTR) {
                sleep_until_retry(deadline);
            }
            continue;
        }
        fail(device_step::write, err, err == EIO ? printer_status(fd_) : std::nullopt);
    }
}

void lpt_device::close() {
    if (fd_ < 0) {
        return;
    }
    // Not retried on EINTR: on Linux the handle is released whatever close() returns.
    ::close(std::exchange(fd_, -1));
    ::sigaction(SIGALRM, &saved_alarm_, nullptr);
}

} // namespace printer
