#include "printer/lpt_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/lp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

    // Non-blocking from here on too: a write takes what the device has room for and the wait
    // for more is a poll, beside the screen's wake-ups and under the byte time-out, so no timer
    // is needed. A regular file collects labels after what it already holds.
    if (regular) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_APPEND) < 0) {
            fail(errno);
        }
    }

    kind found = regular ? kind::regular : S_ISFIFO(st.st_mode) ? kind::fifo : kind::other_device;
    termios found_mode{};
    int before_change = 0; // the line's undo while it is changed, until its own is registered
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
            // Undoable before it is changed: a signal in between puts back the settings not
            // changed yet, which is harmless, and closes the line.
            line_ = {.fd = fd.get(), .saved_mode = found_mode, .restore_mode = true};
            before_change = common::process_ends::add_undo(give_back_line, &line_);
            if (common::again_if_interrupted(
                    [&] { return sys.tcsetattr(fd.get(), TCSANOW, &mode); }) < 0) {
                const int err = errno;
                common::process_ends::drop_undo(before_change);
                fail(err);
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
    ledger_ = {};
    fd_ = fd.release();
    line_ = {.fd = fd_, .saved_mode = found_mode, .restore_mode = found == kind::terminal};
    undo_ = common::process_ends::add_undo(give_back_line, &line_);
    common::process_ends::drop_undo(before_change);
}

void lpt_device::write_byte(std::uint8_t b) {
    const char byte = static_cast<char>(b);
    std::size_t accepted = 0;
    write(std::string_view(&byte, 1), accepted);
}

void lpt_device::write(std::string_view bytes, std::size_t& accepted) {
    if (fd_ < 0) {
        fail_number(common::error_number::device_unavailable, "the printer is not open");
    }
    if (options_.before_wait) {
        options_.before_wait();
    }
    const auto timed_out = [this] {
        fail_number(common::error_number::device_timeout, timeout_reason(options_.byte_timeout));
    };
    auto deadline = steady_clock::now() + options_.byte_timeout;
    backoff pauses;
    bool said_ready = false; // the last poll said there was room
    while (accepted < bytes.size()) {
        const ssize_t written =
            common::calls().write(fd_, bytes.data() + accepted, bytes.size() - accepted);
        if (written > 0) {
            accepted += static_cast<std::size_t>(written);
            ledger_.wrote(static_cast<std::size_t>(written));
            // The time-out counts from the last byte the printer took.
            deadline = steady_clock::now() + options_.byte_timeout;
            said_ready = false;
            continue;
        }
        if (written == 0) {
            fail_number(device_error_number(device_step::write, 0), "the printer took no byte");
        }
        const int err = errno;
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
            fail_number(device_error_number(device_step::write, err,
                                            err == EIO ? printer_status(fd_) : std::nullopt),
                        system_reason(err));
        }
        if (steady_clock::now() >= deadline) {
            timed_out();
        }
        if (said_ready) {
            // A device that says it has room and refuses all the same (a printer port's driver
            // always says so) is asked again only after a pause, so that the wait never spins.
            pause_on_device(-1, pauses.next(), deadline, options_);
        }
        // Until the printer has room (or has failed, which the write then names); the screen's
        // wake-ups are handled meanwhile.
        const short revents = wait_for_device(fd_, POLLOUT, deadline, options_);
        if (revents == 0) {
            timed_out();
        }
        if ((revents & POLLNVAL) != 0) {
            fail_number(common::error_number::device_io_error, system_reason(EBADF));
        }
        said_ready = true;
    }
}

// The bytes written that the device still holds: a terminal line's output not yet sent, a
// FIFO's bytes not yet read. A file or a printer port holds none it would tell of.
long long lpt_device::queued() const {
    if (kind_ != kind::terminal && kind_ != kind::fifo) {
        return 0;
    }
    int unread = 0;
    const unsigned long request = kind_ == kind::terminal ? TIOCOUTQ : FIONREAD;
    if (common::calls().ioctl(fd_, request, &unread) < 0) {
        return 0;
    }
    return std::max(unread, 0);
}

void lpt_device::end_copy() {
    ledger_.end_copy();
    if (!options_.keep_writing) {
        settle();
        return;
    }
    // A batch goes on writing while the printer takes the copies before; only when it may have
    // too many of them in hand does it look, and wait if it has.
    if ((kind_ == kind::terminal || kind_ == kind::fifo) &&
        ledger_.in_flight() > copies_in_flight) {
        if (!wait_for_room(
                ledger_, fd_, [this] { return queued(); }, pace_, options_)) {
            fail_number(common::error_number::device_timeout,
                        timeout_reason(options_.byte_timeout));
        }
    }
}

std::size_t lpt_device::copies_taken(std::size_t ended) {
    if (fd_ < 0) {
        return ended;
    }
    return ledger_.taken(static_cast<std::size_t>(queued()));
}

void lpt_device::finish() {
    settle();
}

void lpt_device::stop() {
    if (fd_ < 0) {
        return;
    }
    if (kind_ == kind::terminal) {
        // What the line has not sent is dropped, so that the printer stops now and the copies
        // counted are those it has.
        const long long unsent = queued();
        ledger_.taken(static_cast<std::size_t>(unsent));
        if (::tcflush(fd_, TCOFLUSH) == 0) {
            ledger_.dropped(static_cast<std::size_t>(unsent));
        }
    } else if (kind_ == kind::fifo) {
        drain_after_stop(
            ledger_, fd_, [this] { return queued(); }, options_);
    }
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
    // The time-out counts from the last byte the printer took: a slow printer with a few copies
    // in hand is waited for as long as it goes on taking them.
    auto deadline = steady_clock::now() + options_.byte_timeout;
    backoff pauses;
    short revents = 0;
    long long last = -1;
    for (;;) {
        const long long unread = queued();
        ledger_.taken(static_cast<std::size_t>(unread));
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
        if (last < 0 || unread < last) {
            deadline = steady_clock::now() + options_.byte_timeout;
            last = unread;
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
    common::process_ends::run_undo(undo_); // the line's settings back, and closed
    fd_ = -1;
}

} // namespace printer
