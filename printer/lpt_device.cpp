#include "printer/lpt_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/lp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
        common::calls().tcsetattr(line.fd, TCSANOW, &line.saved_mode);
    }
    common::calls().close(line.fd);
    errno = saved_errno;
}

// The pseudo-terminal slaves' device numbers (Linux's UNIX98 ptys): a terminal line whose
// output queue the kernel does not count, since its far end has the bytes at once.
bool is_pseudo_terminal(const struct stat& st) {
    const unsigned major_number = major(st.st_rdev);
    return major_number >= 136 && major_number <= 143;
}

// A FIFO's pipe of one page: the program is never more than a page ahead of the reader, and
// the pipe is writable again only once it is empty, so the wait for the reader to take all is
// a poll. A pipe that holds more already (another writer's bytes) keeps its size.
bool pipe_of_one_page(int fd) {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 && common::calls().fcntl(fd, F_SETPIPE_SZ, static_cast<int>(page)) == page;
}

// Where nothing is measured: the largest buffers Linux has given a pseudo-terminal (64 KiB of
// flip buffers and the 4 KiB of the far end's line discipline).
constexpr std::size_t most_pseudo_terminal_hold = std::size_t{68} * 1024;

std::size_t measure_pseudo_terminal_hold() {
    constexpr std::size_t fallback = most_pseudo_terminal_hold;
    // A pair of the kernel's own (devpts needs no grant): unlocked, and its far end by number.
    common::unique_fd master(common::calls().open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    int unlock = 0;
    unsigned number = 0;
    if (!master || common::calls().ioctl(master.get(), TIOCSPTLCK, &unlock) < 0 ||
        common::calls().ioctl(master.get(), TIOCGPTN, &number) < 0) {
        return fallback;
    }
    const std::string name = "/dev/pts/" + std::to_string(number);
    common::unique_fd slave(
        common::calls().open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios mode{};
    if (!slave || common::calls().tcgetattr(slave.get(), &mode) < 0) {
        return fallback;
    }
    ::cfmakeraw(&mode);
    common::calls().tcsetattr(slave.get(), TCSANOW, &mode);
    // Filled until it takes nothing more for a while: the far end's line discipline takes its
    // part a moment after the flip buffers.
    const std::string piece(1024, 'x');
    std::size_t held = 0;
    for (;;) {
        const ssize_t n = common::calls().write(slave.get(), piece.data(), piece.size());
        if (n > 0) {
            held += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{slave.get(), POLLOUT, 0};
        if (held > fallback || common::calls().poll(&p, 1, 5) <= 0 || (p.revents & POLLOUT) == 0) {
            break;
        }
    }
    // A write may overshoot the flip buffers' limit by one chunk of the terminal layer (2 KiB)
    // and its rounding: one more page covers it.
    return held == 0 ? fallback : held + 4096;
}

} // namespace

std::size_t pseudo_terminal_hold() {
    static const std::size_t hold = measure_pseudo_terminal_hold();
    return hold;
}

lpt_device::lpt_device(std::string path, device_options options)
    : path_(std::move(path)), options_(std::move(options)) {}

lpt_device::~lpt_device() {
    close();
}

void lpt_device::fail_number(int number, std::string reason, common::code_location where) {
    fail_printer(number, path_, std::move(reason), where);
}

namespace {

// A regular file collects labels after what it already holds. False, with errno, where it cannot.
bool append_only(int fd) {
    auto& sys = common::calls();
    const int flags = sys.fcntl(fd, F_GETFL, 0);
    return flags >= 0 && sys.fcntl(fd, F_SETFL, flags | O_APPEND) >= 0;
}

// A printer port reports its faults instead of retrying for ever; other character devices do
// not know the request (ENOTTY). False, with errno, where the port refuses it.
bool reports_faults(int fd) {
    return common::again_if_interrupted([&] {
               return common::calls().ioctl(fd, LPABORT, reinterpret_cast<void*>(1));
           }) >= 0 ||
           errno == ENOTTY;
}

} // namespace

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
    if (sys.fstat(fd.get(), &st) < 0) {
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
    if (regular && !append_only(fd.get())) {
        fail(errno);
    }

    kind found = regular ? kind::regular : S_ISFIFO(st.st_mode) ? kind::fifo : kind::other_device;
    if (found == kind::fifo) {
        pipe_of_one_page(fd.get());
    }
    int line_undo = 0; // a terminal line's, registered before its settings change
    if (S_ISCHR(st.st_mode)) {
        if (sys.isatty(fd.get())) {
            // A serial line or pseudo-terminal passes every byte unchanged: no LF to CR LF, no
            // flow control characters taken out. Its settings are given back at every end.
            termios found_mode{};
            if (common::again_if_interrupted([&] { return sys.tcgetattr(fd.get(), &found_mode); }) <
                0) {
                fail(errno);
            }
            termios mode = found_mode;
            ::cfmakeraw(&mode);
            // Undoable before it is changed: a signal in between puts back the settings not
            // changed yet, which is harmless, and closes the line.
            line_ = {.fd = fd.get(), .saved_mode = found_mode, .restore_mode = true};
            line_undo = common::process_ends::add_undo(give_back_line, &line_);
            if (common::again_if_interrupted(
                    [&] { return sys.tcsetattr(fd.get(), TCSANOW, &mode); }) < 0) {
                const int err = errno;
                common::process_ends::drop_undo(line_undo);
                fail(err);
            }
            found = is_pseudo_terminal(st) ? kind::pseudo_terminal : kind::serial_line;

        } else if (!reports_faults(fd.get())) {
            fail(errno);
        }
    }

    kind_ = found;
    ledger_ = {};
    kept_.drop();
    reader_gone_ = false;
    fd_ = fd.release();
    if (line_undo == 0) {
        line_ = {.fd = fd_, .saved_mode = {}, .restore_mode = false}; // only closed at an end
        line_undo = common::process_ends::add_undo(give_back_line, &line_);
    }
    undo_ = line_undo;
}

void lpt_device::write_byte(std::uint8_t b) {
    const char byte = static_cast<char>(b);
    std::size_t accepted = 0;
    write(std::string_view(&byte, 1), accepted);
}

void lpt_device::write(std::string_view bytes, std::size_t& accepted) {
    kept_.hand(ledger_, options_.keep_writing, bytes, accepted,
               [this](std::string_view page, std::size_t& done) { write_now(page, done); });
}

void lpt_device::write_kept() {
    kept_.write([this](std::string_view page, std::size_t& done) { write_now(page, done); });
}

void lpt_device::write_now(std::string_view bytes, std::size_t& accepted) {
    if (fd_ < 0) {
        fail_number(common::error_number::device_unavailable, "the printer is not open");
    }
    if (options_.hooks.before_wait) {
        options_.hooks.before_wait();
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
            reader_gone_ = err == EPIPE;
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

// The bytes written that the device still holds: a serial line's output not yet sent, a FIFO's
// bytes not yet read. A file, a printer port or a pseudo-terminal holds none it would tell of.
long long lpt_device::queued() const {
    if (kind_ != kind::serial_line && kind_ != kind::fifo) {
        return 0;
    }
    int unread = 0;
    const unsigned long request = kind_ == kind::serial_line ? TIOCOUTQ : FIONREAD;
    if (common::calls().ioctl(fd_, request, &unread) < 0) {
        return 0;
    }
    return std::max(unread, 0);
}

// The bytes written that the far end has for certain: all that a file or a printer port took,
// all but what a FIFO or a serial line still holds, and on a pseudo-terminal all but the most
// that it may hold unread.
std::uint64_t lpt_device::certain_bytes(bool measured) const {
    const std::uint64_t written = ledger_.written();
    if (kind_ == kind::pseudo_terminal) {
        // While the batch goes on, the most any pseudo-terminal holds (the ledger only forgets
        // copies by it); for the count, what this kernel's pseudo-terminals hold.
        const std::size_t hold = measured ? pseudo_terminal_hold() : most_pseudo_terminal_hold;
        return written - std::min<std::uint64_t>(written, hold);
    }
    return written - std::min<std::uint64_t>(written, static_cast<std::uint64_t>(queued()));
}

void lpt_device::look_back(bool measured) {
    ledger_.certain_up_to(certain_bytes(measured));
}

// Copies in flight before the ledger asks a device with a queue how far it is: often enough to
// keep the ledger small, seldom enough to cost nothing beside the writes.
constexpr std::size_t copies_between_looks = 64;

void lpt_device::end_copy() {
    ledger_.end_copy();
    if (!options_.keep_writing) {
        drain(drain_for::copy);
        return;
    }
    // A batch goes on writing while the printer takes the copies before: its own buffer holds
    // what is in flight, and the write waits for it. The ledger forgets the copies taken.
    if ((kind_ != kind::fifo && kind_ != kind::serial_line) ||
        ledger_.in_flight() >= copies_between_looks) {
        look_back(false);
    }
}

std::size_t lpt_device::copies_taken(std::size_t ended) {
    if (fd_ < 0) {
        return ended;
    }
    look_back();
    return ledger_.certain();
}

std::size_t lpt_device::copies_maybe() {
    if (fd_ < 0) {
        return 0;
    }
    look_back();
    // A pseudo-terminal's far end may have read any of them; a FIFO's reader that holds will
    // read them when it goes on; one that has gone took them with it.
    if (kind_ == kind::pseudo_terminal || (kind_ == kind::fifo && !reader_gone_)) {
        return ledger_.written_whole() - ledger_.certain();
    }
    return 0;
}

void lpt_device::finish() {
    if (fd_ >= 0 && !kept_.empty()) {
        write_kept();
    }
    drain(drain_for::copy);
}

void lpt_device::stop() {
    kept_.drop(); // not written: they never go
    if (fd_ < 0 || (kind_ != kind::fifo && kind_ != kind::serial_line)) {
        return;
    }
    look_back();
    if (queued() > 0 && options_.hooks.on_job_wait) {
        const std::size_t held = ledger_.written_whole() - ledger_.certain();
        options_.hooks.on_job_wait(path_ + " to take the " + std::to_string(held) +
                                   (held == 1 ? " label" : " labels") +
                                   " it holds (another signal stops at once)");
    }
    drain(drain_for::stop);
    if (kind_ == kind::serial_line && queued() > 0) {
        // What the line could not send is not counted; dropped, so that it does not go out
        // later and the close does not wait for it.
        look_back();
        common::calls().tcflush(fd_, TCOFLUSH);
    }
}

// Until the device has taken every byte sent: a serial line has sent its output queue, the
// reader of a FIFO has read it all. A line that has hung up, or a FIFO whose reader has gone
// with bytes unread, lost part of the copy. A pseudo-terminal tells only that its far end has
// gone. A file or a printer port has nothing to wait for.
void lpt_device::drain(drain_for why) {
    if (fd_ < 0 || kind_ == kind::regular || kind_ == kind::other_device) {
        return;
    }
    int gone = 0;
    const auto look = [&](short revents) {
        if (revents == 0) {
            pollfd p{fd_, 0, 0};
            if (common::calls().poll(&p, 1, 0) > 0) {
                revents = p.revents;
            }
        }
        const long long unread = queued();
        ledger_.certain_up_to(certain_bytes(false));
        if ((revents & (POLLERR | POLLHUP)) != 0 && (kind_ != kind::fifo || unread > 0)) {
            gone = kind_ == kind::fifo ? EPIPE : EIO;
            reader_gone_ = kind_ == kind::fifo;
            return device_look{.over = true};
        }
        return device_look{.over = unread <= 0 || kind_ == kind::pseudo_terminal,
                           .mark = static_cast<std::uint64_t>(unread)};
    };
    const drain_end end = drain_device(fd_, POLLOUT, look, options_, why == drain_for::stop);
    if (why == drain_for::stop) {
        return;
    }
    if (gone != 0) {
        fail_number(device_error_number(device_step::write, gone), system_reason(gone));
    }
    if (end == drain_end::timed_out) {
        fail_number(common::error_number::device_timeout, timeout_reason(options_.byte_timeout));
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
