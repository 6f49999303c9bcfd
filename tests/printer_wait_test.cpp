// The printer devices while a byte or a copy waits: the screen's wake-ups handled at once, a
// device that refuses for ever ended by the time-out without spinning, a copy counted only once
// the device has taken it, a terminal line given back as it was, and every failure naming the
// printer and the system's reason.

#include "common/run_error.h"
#include "common/system_calls.h"
#include "condition_wait.h"
#include "printer/default_printer.h"
#include "printer/device_wait.h"
#include "printer/lpt_device.h"
#include "printer/printer_channel.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

namespace en = common::error_number;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using condition_wait::wait_until;
using printer::lpt_device;
using std::chrono::steady_clock;

// The failure that `action` raises: its number and what the diagnostic names.
struct failure {
    // Stays 0 when the action raised nothing, so a test that expects a failure sees the wrong
    // number instead of stopping.
    int number = 0;
    common::printer_failure details;
};
// Only a run_error is turned into values; another exception passes through and fails the calling
// test.
template <class Action> failure failure_of(Action action) {
    try {
        action();
    } catch (const common::run_error& e) {
        // Missing details are recorded as a failure, yet value_or still returns an empty set, so
        // the caller's own checks run and report too.
        EXPECT_TRUE(e.printer_failure_details().has_value()) << "number " << e.number();
        return {e.number(), e.printer_failure_details().value_or(common::printer_failure{})};
    }
    return {};
}

// Owns one file descriptor, with -1 for none. It cannot be copied, because two owners would close
// the same number twice, and the second close could hit a file that has since been given that
// number.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    // Takes over ownership of fd. It must not be the descriptor already held, since that one is
    // closed first.
    void take(int fd) {
        reset();
        fd_ = fd;
    }
    int get() const { return fd_; }
    void reset() {
        // The member becomes -1 before the close, so a later reset or the destructor does nothing.
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

private:
    int fd_;
};

// The master end plays the printer, while the device under test opens the slave by its path. The
// test's own slave descriptor lets it stop and resume the output with tcflow and read the line's
// settings even after the device has closed.
struct pty_pair {
    descriptor master;
    descriptor slave; // the test's own hold on the line
    std::string path;
    pty_pair() {
        int m = -1;
        int s = -1;
        // A constructor cannot use gtest's ASSERT macros, so a failure is only recorded and the
        // object keeps an empty path and no descriptors.
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) < 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        master.take(m);
        slave.take(s);
        // ptsname returns a static buffer that the next call overwrites, so the name is copied
        // into the string at once.
        path = ::ptsname(m);
    }
};

struct wake_pipe {
    descriptor read_end;
    descriptor write_end;
    wake_pipe() {
        int fds[2];
        // Both ends are non-blocking because take() reads until the pipe is empty: with the write
        // end still open, a blocking read would hang there.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_end.take(fds[0]);
            write_end.take(fds[1]);
        }
    }
    void wake() const { [[maybe_unused]] auto n = ::write(write_end.get(), "W", 1); }
    // Empties the pipe. A byte left behind would keep the read end readable, and the next poll
    // would report the same wake-up again.
    void take() const {
        char buf[16];
        while (::read(read_end.get(), buf, sizeof buf) > 0) {
        }
    }
};

// Returns up to count bytes, and fewer if the time runs out or the far end closes, so callers must
// check what they got and not assume the length.
std::string read_some(int fd, std::size_t count, std::chrono::milliseconds within = 2s) {
    std::string got;
    const auto deadline = steady_clock::now() + within;
    while (got.size() < count && steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms so that the deadline is looked at even when nothing arrives; an
        // interrupted poll is simply tried again.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        char buf[256];
        // Takes no more than is still wanted, so later bytes stay unread for the next call. The
        // batch tests rely on this when they stop in the middle of a copy.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// The device's thread is in a wait or out of it within moments: what it does is looked at again
// as soon as the processor allows, to catch the wait it is in.
constexpr auto at_once = 0ms;

// The device's waits in the kernel, seen through the system-call seam while it lives: another
// thread acts once the device is waiting, or has waited so long, not after a guess at how long
// that takes. Only polls with a time-out count: a look that returns at once is no wait.
class kernel_waits {
public:
    kernel_waits() : saved_(std::exchange(common::calls().poll, &counted_poll)) {
        inside_ = 0;
        waited_us_ = 0;
        current_since_us_ = 0;
    }
    ~kernel_waits() { common::calls().poll = saved_; }
    kernel_waits(const kernel_waits&) = delete;
    kernel_waits& operator=(const kernel_waits&) = delete;

    // The time the device has spent waiting in all so far, the wait it is in counted.
    static std::chrono::microseconds waited() {
        const long long since = current_since_us_.load();
        return std::chrono::microseconds(waited_us_.load() + (since == 0 ? 0 : now_us() - since));
    }
    // Until the device is in a wait; false if it is not within `within`.
    static bool until_waiting(std::chrono::milliseconds within = 2s) {
        return wait_until([] { return inside_.load() > 0; }, within, at_once);
    }
    // Until the device has waited `total` in all since it had waited `since`.
    static bool until_waited(std::chrono::microseconds total, std::chrono::microseconds since = {},
                             std::chrono::milliseconds within = 2s) {
        return wait_until([&] { return waited() - since >= total; }, within, at_once);
    }

private:
    static int counted_poll(pollfd* fds, nfds_t count, int timeout_ms) {
        if (timeout_ms == 0) {
            return ::poll(fds, count, 0);
        }
        ++inside_;
        // The device waits in one thread: the wait it is in, told apart from those it ended.
        const long long start = now_us();
        current_since_us_ = start;
        const int ready = ::poll(fds, count, timeout_ms);
        const long long end = now_us();
        current_since_us_ = 0;
        waited_us_ += end - start;
        --inside_;
        return ready;
    }
    static long long now_us() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   steady_clock::now().time_since_epoch())
            .count();
    }

    static inline std::atomic<int> inside_{0};
    static inline std::atomic<long long> waited_us_{0};
    static inline std::atomic<long long> current_since_us_{0};
    int (*saved_)(pollfd*, nfds_t, int);
};

// User and system time of the calling thread alone, so helper threads do not blur the measurement.
// It must be called before and after on the thread that does the waiting.
std::chrono::microseconds cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Both parts of the remaining time are zero only when the timer is disarmed. One left running
// would raise SIGALRM later, in unrelated code.
bool timer_running() {
    itimerval timer{};
    ::getitimer(ITIMER_REAL, &timer);
    return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
}

TEST(printer_wait, a_wake_up_while_the_printer_holds_the_line_is_handled_at_once) {
    pty_pair pty;
    wake_pipe wakes;
    int handled = 0;
    printer::device_options options;
    options.hooks.wake_fd = wakes.read_end.get();
    options.hooks.on_wake = [&] {
        wakes.take();
        ++handled;
        ::tcflow(pty.slave.get(), TCOON); // the printer takes bytes again
    };
    lpt_device device(pty.path, options);
    device.open();
    ASSERT_EQ(::tcflow(pty.slave.get(), TCOOFF), 0);
    const kernel_waits waits;
    std::thread resize([&] {
        EXPECT_TRUE(kernel_waits::until_waiting()) << "the write never waited for the printer";
        wakes.wake();
    });
    const auto start = steady_clock::now();
    device.write_byte('a');
    resize.join();
    EXPECT_EQ(handled, 1);
    EXPECT_LT(steady_clock::now() - start, 2s);
    EXPECT_EQ(read_some(pty.master.get(), 1), "a");
    EXPECT_FALSE(timer_running());
}

TEST(printer_wait, a_wake_up_that_throws_leaves_the_device_sane) {
    pty_pair pty;
    wake_pipe wakes;
    printer::device_options options;
    options.hooks.wake_fd = wakes.read_end.get();
    options.hooks.on_wake = [] { throw std::runtime_error("stop"); };
    lpt_device device(pty.path, options);
    device.open();
    ASSERT_EQ(::tcflow(pty.slave.get(), TCOOFF), 0);
    wakes.wake();
    EXPECT_THROW(device.write_byte('a'), std::runtime_error);
    EXPECT_FALSE(timer_running());
    ::tcflow(pty.slave.get(), TCOON);
    device.close();
    struct sigaction alarm_action {};
    ASSERT_EQ(::sigaction(SIGALRM, nullptr, &alarm_action), 0);
    EXPECT_EQ(alarm_action.sa_handler, SIG_DFL);
}

// A device that says it has room and then refuses every byte.
class refusing_writes {
public:
    // Replaces the write entry of the process-wide call table for as long as the object lives; the
    // destructor puts the old one back even when a test returns early.
    explicit refusing_writes(int err) {
        error = err;
        saved_ = std::exchange(common::calls().write, refuse);
    }
    ~refusing_writes() { common::calls().write = saved_; }
    refusing_writes(const refusing_writes&) = delete;
    refusing_writes& operator=(const refusing_writes&) = delete;

private:
    // Static because a plain function pointer carries no object. Two live instances would
    // therefore share one errno, that of the later one.
    static inline int error = 0;
    static ssize_t refuse(int, const void*, std::size_t) {
        errno = error;
        return -1;
    }
    decltype(common::system_calls::write) saved_;
};

TEST(printer_wait, a_device_that_refuses_for_ever_times_out_without_spinning) {
    // Both errors normally mean "try again", and poll on /dev/null reports room each time, so a
    // loop that merely retried would burn the processor until the time-out.
    for (const int err : {EAGAIN, EINTR}) {
        SCOPED_TRACE(std::strerror(err));
        printer::device_options options;
        options.byte_timeout = 400ms;
        lpt_device device("/dev/null", options); // poll says it has room, always
        device.open();
        // Installed after open() and declared after the device, so it is destroyed first and the
        // device's own destructor runs with the real write again.
        const refusing_writes refusing(err);
        const auto cpu_before = cpu_time();
        const auto start = steady_clock::now();
        const failure f = failure_of([&] { device.write_byte('x'); });
        const auto waited = steady_clock::now() - start;
        EXPECT_EQ(f.number, en::device_timeout);
        EXPECT_EQ(f.details.printer, "/dev/null");
        EXPECT_EQ(f.details.reason, "the printer took no byte for 400 ms");
        EXPECT_GE(waited, 400ms);
        EXPECT_LT(waited, 2s);
        // At least 400 ms pass on the clock but under 100 ms of processor time, so the wait must
        // sleep between attempts.
        EXPECT_LT(cpu_time() - cpu_before, 100ms) << "the wait spun";
        EXPECT_FALSE(timer_running());
    }
}

TEST(printer_wait, failures_name_the_printer_and_the_systems_reason) {
    const std::string dir =
        fs::temp_directory_path() / ("printer_wait." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The first three paths fail when opened, for lack of a file, for being a directory and for a
    // FIFO without a reader. /dev/full opens normally and fails with ENOSPC at the write, which is
    // why it alone gives out_of_paper.
    const struct {
        std::string path;
        int number;
        const char* reason;
    } cases[] = {
        {dir + "/missing", en::device_unavailable, "No such file or directory"},
        {dir, en::device_unavailable, "Is a directory"},
        {fifo, en::device_unavailable, "No such device or address"}, // no reader
        {"/dev/full", en::out_of_paper, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        lpt_device device(c.path);
        printer::printer_channel channel(device);
        // The channel opens its device at the first write, so failures of the open surface here as
        // well.
        const failure f = failure_of([&] { channel.printer_write("+-"); });
        EXPECT_EQ(f.number, c.number);
        EXPECT_EQ(f.details, (common::printer_failure{c.path, c.reason}));
        // Closing after a failure must not throw: nothing catches it here, so it would end the
        // test.
        channel.printer_close();
    }
    fs::remove_all(dir);
}

TEST(printer_wait, a_file_past_its_size_limit_is_out_of_paper) {
    const std::string path = fs::temp_directory_path() / ("labels." + std::to_string(::getpid()));
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, which the
    // device can report.
    const auto saved_xfsz = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the old value can be restored without privileges. Of the
    // four bytes of "+--+", three fit and the fourth fails, which leaves a file of 3 bytes.
    small.rlim_cur = 3;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    lpt_device device(path);
    printer::printer_channel channel(device);
    const failure f = failure_of([&] { channel.printer_write("+--+"); });
    channel.printer_close();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, saved_xfsz);
    // The checks come after the limit and the signal action are restored, so gtest's own output is
    // not cut off by them.
    EXPECT_EQ(f.number, en::out_of_paper);
    EXPECT_EQ(f.details.reason, "File too large");
    EXPECT_EQ(fs::file_size(path), 3u);
    fs::remove(path);
}

TEST(printer_wait, a_terminal_line_gets_its_settings_back_at_close) {
    pty_pair pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);
    // Guards the comparison below: if the line were raw from the start, equal settings at the end
    // would prove nothing.
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a new line starts cooked";
    {
        lpt_device device(pty.path);
        printer::printer_channel channel(device);
        channel.printer_write_line("ab");
        termios during{};
        ::tcgetattr(pty.slave.get(), &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw while it prints";
        channel.printer_finish();
        channel.printer_close();
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // Output processing that put a CR before each LF would turn the CR LF pair into CR CR LF, and
    // the fourth byte read would then be a CR.
    EXPECT_EQ(read_some(pty.master.get(), 4), "ab\r\n");
}

TEST(printer_end_of_copy, a_terminal_that_hangs_up_after_the_copy_lost_it) {
    pty_pair pty;
    lpt_device device(pty.path);
    printer::printer_channel channel(device);
    workflow::print_label(channel, "A", printer_support::label_width_of("A"));
    pty.master.reset(); // what the far end had not read is gone with it
    // The label was accepted by the line without an error, so the loss can only surface when the
    // channel waits for the end of the output.
    const failure f = failure_of([&] { channel.printer_finish(); });
    EXPECT_EQ(f.number, en::device_io_error);
    EXPECT_EQ(f.details, (common::printer_failure{pty.path, "Input/output error"}));
    channel.printer_close();
}

// A FIFO whose reader takes exactly n bytes of each copy and goes: the copy fails, always in
// that copy, whether the reader went before the last byte was written or after. From 1 byte up:
// a reader gone before it took anything may be gone before the open, which is another failure.
TEST(printer_end_of_copy, a_fifo_reader_that_reads_part_of_a_copy_and_goes_fails_that_copy) {
    const std::string dir = fs::temp_directory_path() / ("copy_fifo." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = dir + "/fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string label = printer_support::label_bytes("PUMP 3");
    for (std::size_t round = 0; round < 60; ++round) {
        // Runs from 1 to one byte less than the label and then starts again, so the reader never
        // takes a whole copy.
        const std::size_t n = 1 + round % (label.size() - 1);
        SCOPED_TRACE("reads " + std::to_string(n));
        // The reader is opened before the device, because a non-blocking open for writing fails on
        // a FIFO that has no reader. Each round needs a new one, as the thread closes it.
        auto reader = std::make_unique<descriptor>(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_GE(reader->get(), 0);
        std::thread stand_in([&] {
            read_some(reader->get(), n);
            reader->reset();
        });
        lpt_device device(path);
        printer::printer_channel channel(device);
        // Without keep_writing, print_label itself waits for its copy to be taken, so it fails
        // here and not in a later printer_finish.
        const failure f = failure_of([&] {
            workflow::print_label(channel, "PUMP 3", printer_support::label_width_of("PUMP 3"));
        });
        // The thread uses the reader and n of this round, so it must end before they go out of
        // scope.
        stand_in.join();
        EXPECT_EQ(f.number, en::device_io_error);
        EXPECT_EQ(f.details, (common::printer_failure{path, "Broken pipe"}));
        channel.printer_close();
    }
    fs::remove_all(dir);
}

TEST(printer_end_of_copy, a_copy_ends_once_the_fifo_reader_has_taken_it_all) {
    const std::string dir =
        fs::temp_directory_path() / ("copy_fifo_all." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = dir + "/fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string label = printer_support::label_bytes("B");
    descriptor reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    std::string got;
    const kernel_waits waits;
    // Read only once the copy's end waits for it: a copy that ended without waiting is caught
    // with its bytes still in the pipe.
    std::thread slow_reader([&] {
        kernel_waits::until_waiting();
        got = read_some(reader.get(), label.size());
    });
    lpt_device device(path);
    printer::printer_channel channel(device);
    workflow::print_label(channel, "B", printer_support::label_width_of("B"));
    int unread = -1;
    ASSERT_EQ(::ioctl(reader.get(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0) << "the copy ended before its reader had it";
    slow_reader.join();
    EXPECT_EQ(got, label);
    channel.printer_finish();
    channel.printer_close();
    fs::remove_all(dir);
}

TEST(default_printer, without_the_port_or_a_queue_it_is_the_port_unavailable) {
    const std::string missing = "/nonexistent/lp0";
    // The library name is one that no system is expected to have, so no queue can step in for the
    // missing port.
    printer::default_printer device({}, missing, "libcups.so.0-not-installed");
    printer::printer_channel channel(device);
    const failure f = failure_of([&] { channel.printer_write("+"); });
    EXPECT_EQ(f.number, en::device_unavailable);
    // The failure names the port and the reason it could not be opened, not the library that was
    // not found.
    EXPECT_EQ(f.details, (common::printer_failure{missing, "No such file or directory"}));
    channel.printer_close();
}

TEST(default_printer, the_port_where_it_exists) {
    const std::string port = fs::temp_directory_path() / ("lp0." + std::to_string(::getpid()));
    ::close(::open(port.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    {
        printer::default_printer device({}, port, "libcups.so.0-not-installed");
        printer::printer_channel channel(device);
        channel.printer_write("+-");
        channel.printer_finish();
        channel.printer_close();
    }
    // Two bytes are just the "+-" that was written: neither printer_finish nor the close adds a
    // line end or a form feed.
    EXPECT_EQ(fs::file_size(port), 2u);
    fs::remove(port);
}

// ---- A batch's copies: written ahead, counted as the printer takes them. ----

struct batch_fifo {
    std::string dir;
    std::string path;
    descriptor reader;
    explicit batch_fifo(const char* name) {
        dir = fs::temp_directory_path() / (std::string(name) + "." + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = dir + "/fifo";
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Opened before any device, so the device finds a reader. Opening the reading end without
        // blocking succeeds even though there is no writer yet.
        reader.take(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    ~batch_fifo() { fs::remove_all(dir); }
    int unread() const {
        // Stays -1 if the ioctl fails, which matches no size that the tests expect.
        int n = -1;
        ::ioctl(reader.get(), FIONREAD, &n);
        return n;
    }
};

printer::device_options batch_options() {
    printer::device_options options;
    options.byte_timeout = 2s;
    // With this set, print_label may return before its copy is taken; the tests then learn from
    // printer_copies_taken how many copies have arrived.
    options.keep_writing = true;
    return options;
}

void print_labels(printer::printer_channel& channel, int n) {
    for (int i = 0; i < n; ++i) {
        workflow::print_label(channel, "B", printer_support::label_width_of("B"));
    }
}

// The copies that a batch keeps until a page of them can go in one write.
std::size_t copies_in_a_page(const std::string& label) {
    return printer::batch_write_size / label.size();
}

// The first copy goes at once, the others a page at a time; each counts once the reader has it
// whole, and those still in the pipe when the reader goes are lost with it.
TEST(batch_copies, a_fifo_gets_copies_ahead_and_counts_those_its_reader_has_whole) {
    batch_fifo fifo("batch_fifo");
    const std::string label = printer_support::label_bytes("B");
    lpt_device device(fifo.path, batch_options());
    printer::printer_channel channel(device);
    print_labels(channel, 3); // the reader holds: nothing waits for it
    EXPECT_EQ(fifo.unread(), static_cast<int>(label.size())) << "the first at once, two kept";
    EXPECT_EQ(channel.printer_copies_taken(), 0u);
    EXPECT_EQ(read_some(fifo.reader.get(), label.size() - 5), label.substr(0, label.size() - 5));
    EXPECT_EQ(channel.printer_copies_taken(), 0u);
    EXPECT_EQ(read_some(fifo.reader.get(), 5), label.substr(label.size() - 5));
    EXPECT_EQ(channel.printer_copies_taken(), 1u);
    std::thread reader([&] {
        // The two kept go at the end; the reader takes one and part of the other, and goes.
        EXPECT_EQ(read_some(fifo.reader.get(), label.size() + 5), label + label.substr(0, 5));
        fifo.reader.reset();
    });
    const failure f = failure_of([&] { channel.printer_finish(); });
    reader.join();
    EXPECT_EQ(f.number, en::device_io_error);
    EXPECT_EQ(channel.printer_copies_taken(), 2u);
    EXPECT_EQ(channel.printer_copies_maybe(), 0u);
    channel.printer_close();
}

// The FIFO's pipe is made one page: a batch whose reader holds is never more than that ahead of
// it, and waits in poll, using no CPU, until the reader goes on.
TEST(batch_copies, a_fifo_whose_reader_holds_has_no_more_than_a_page_in_flight) {
    batch_fifo fifo("batch_hold");
    const std::string label = printer_support::label_bytes("B");
    const long page = ::sysconf(_SC_PAGESIZE);
    const int total = static_cast<int>(page / static_cast<long>(label.size())) * 3;
    lpt_device device(fifo.path, batch_options());
    printer::printer_channel channel(device);
    const kernel_waits waits;
    std::thread batch([&] {
        print_labels(channel, total);
        channel.printer_finish();
    });
    // Until it waits with something in the pipe: one that went on writing would not wait yet.
    (void)wait_until([&] { return fifo.unread() != 0 && kernel_waits::until_waiting(0ms); }, 2s,
                     at_once);
    EXPECT_EQ(::fcntl(fifo.reader.get(), F_GETPIPE_SZ), page);
    EXPECT_LE(fifo.unread(), page);
    // The first copy in the pipe, a page kept and waiting for room, and the copy being laid out.
    EXPECT_LE(channel.printer_copies_ended(), 2 * copies_in_a_page(label) + 1)
        << "it went on writing";
    std::string got = read_some(fifo.reader.get(), total * label.size());
    batch.join();
    EXPECT_EQ(channel.printer_copies_taken(), static_cast<std::size_t>(total));
    std::string all;
    for (int i = 0; i < total; ++i) {
        all += label;
    }
    EXPECT_EQ(got, all);
    channel.printer_close();
}

// A FIFO that already holds another writer's bytes keeps its bigger pipe, which is writable
// while it still holds the copies: the wait at the end looks again after growing pauses, not
// in a loop that spins, until the reader has taken them.
TEST(batch_copies, a_fifo_that_keeps_a_bigger_pipe_is_waited_for_without_spinning) {
    batch_fifo fifo("batch_big");
    const std::string label = printer_support::label_bytes("B");
    descriptor other(::open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const std::string before(8192, 'x');
    ASSERT_EQ(::write(other.get(), before.data(), before.size()),
              static_cast<ssize_t>(before.size()));
    lpt_device device(fifo.path, batch_options());
    printer::printer_channel channel(device);
    print_labels(channel, 3);
    EXPECT_GT(::fcntl(fifo.reader.get(), F_GETPIPE_SZ), ::sysconf(_SC_PAGESIZE));
    std::string got;
    const kernel_waits waits;
    // Read once the wait has spent 300 ms in the kernel: one that spins gets there late, if at
    // all, and its CPU time tells.
    std::thread slow_reader([&] {
        kernel_waits::until_waited(300ms);
        got = read_some(fifo.reader.get(), before.size() + 3 * label.size());
    });
    const auto cpu_before = cpu_time();
    const failure f = failure_of([&] { channel.printer_finish(); });
    const auto cpu = cpu_time() - cpu_before;
    slow_reader.join();
    EXPECT_EQ(f.number, 0) << f.details.reason;
    EXPECT_LT(cpu, 30ms) << "the wait spun";
    EXPECT_EQ(channel.printer_copies_taken(), 3u);
    EXPECT_EQ(got, before + label + label + label);
    channel.printer_close();
}

// After a stop, what the FIFO holds is waited for while its reader takes it, so the count is
// what the reader ends up with; where it goes meanwhile, what it had.
TEST(batch_copies, after_a_stop_the_count_is_what_the_reader_ends_up_with) {
    const std::string label = printer_support::label_bytes("B");
    for (const bool reader_stays : {true, false}) {
        SCOPED_TRACE(reader_stays ? "the reader takes all" : "the reader goes");
        batch_fifo fifo("batch_stop");
        lpt_device device(fifo.path, batch_options());
        printer::printer_channel channel(device);
        // The first goes at once and waits in the pipe; the others are kept and never go.
        print_labels(channel, 3);
        std::string got;
        const kernel_waits waits;
        std::thread slow_reader([&] {
            EXPECT_TRUE(kernel_waits::until_waiting()) << "the stop did not wait for the reader";
            got = read_some(fifo.reader.get(), reader_stays ? label.size() : 7);
            if (!reader_stays) {
                fifo.reader.reset();
            }
        });
        const auto start = steady_clock::now();
        channel.printer_stop();
        slow_reader.join();
        EXPECT_LT(steady_clock::now() - start, 1500ms);
        EXPECT_EQ(channel.printer_copies_taken(), got.size() / label.size());
        EXPECT_EQ(channel.printer_copies_taken(), reader_stays ? 1u : 0u);
        EXPECT_EQ(channel.printer_copies_maybe(), 0u);
        channel.printer_close();
    }
}

// The printer's pace changes nothing in what it gets: a pseudo-terminal whose output is stopped
// and resumed, and a device that takes one byte a write.
TEST(batch_copies, partial_writes_give_the_printer_the_same_bytes) {
    const int total = 20;
    std::string all;
    for (int i = 0; i < total; ++i) {
        all += printer_support::label_bytes("B");
    }
    {
        pty_pair pty;
        lpt_device device(pty.path, batch_options());
        printer::printer_channel channel(device);
        ASSERT_EQ(::tcflow(pty.slave.get(), TCOOFF), 0);
        const kernel_waits waits;
        std::thread batch([&] {
            print_labels(channel, total);
            channel.printer_finish();
        });
        EXPECT_TRUE(kernel_waits::until_waiting()) << "the batch never waited for the printer";
        ::tcflow(pty.slave.get(), TCOON);
        EXPECT_EQ(read_some(pty.master.get(), all.size()), all);
        batch.join();
        // The kernel does not count what a pseudo-terminal's far end has read: all may have
        // come out, none for certain while so few were written after them.
        EXPECT_EQ(channel.printer_copies_taken(), 0u);
        EXPECT_EQ(channel.printer_copies_maybe(), static_cast<std::size_t>(total));
        channel.printer_close();
    }
    {
        batch_fifo fifo("batch_bytewise");
        static int writes = 0;
        writes = 0;
        const auto saved = std::exchange(
            common::calls().write, +[](int fd, const void* bytes, std::size_t n) -> ssize_t {
                ++writes;
                return ::write(fd, bytes, std::min<std::size_t>(n, 1));
            });
        lpt_device device(fifo.path, batch_options());
        printer::printer_channel channel(device);
        std::string got;
        std::thread reader([&] { got = read_some(fifo.reader.get(), all.size()); });
        print_labels(channel, total);
        channel.printer_finish();
        reader.join();
        common::calls().write = saved;
        EXPECT_EQ(got, all);
        EXPECT_EQ(writes, static_cast<int>(all.size()));
        channel.printer_close();
    }
}

// The time-out counts from the last byte taken: a printer that takes a copy now and then, each
// within the time-out, is waited for at the end however long it takes in all.
TEST(batch_copies, a_slow_printer_that_keeps_taking_is_not_timed_out) {
    batch_fifo fifo("batch_slow");
    const std::string label = printer_support::label_bytes("B");
    auto options = batch_options();
    options.byte_timeout = 300ms;
    lpt_device device(fifo.path, options);
    printer::printer_channel channel(device);
    print_labels(channel, 4);
    std::string got;
    const kernel_waits waits;
    // A copy taken each time the wait has spent 200 ms more in the kernel: each within the
    // time-out, all four well past it.
    std::thread slow_reader([&] {
        for (int i = 0; i < 4; ++i) {
            kernel_waits::until_waited(200ms, kernel_waits::waited());
            got += read_some(fifo.reader.get(), label.size());
        }
    });
    const auto start = steady_clock::now();
    const failure f = failure_of([&] { channel.printer_finish(); });
    slow_reader.join();
    EXPECT_EQ(f.number, 0) << f.details.reason;
    EXPECT_GE(steady_clock::now() - start, 600ms);
    EXPECT_EQ(channel.printer_copies_taken(), 4u);
    EXPECT_EQ(got.size(), 4 * label.size());
    channel.printer_close();
}

} // namespace
