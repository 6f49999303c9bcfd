/*
 * Runs the printer device and its channel against real kernel objects (pseudo-terminals, FIFOs,
 * plain files, /dev/null, /dev/full) and checks the error number that each failure raises.
 * Failures that such objects don't give on demand are produced by swapping entries in the table
 * that common::calls() returns. The two types that swap entries save the table when built and put
 * it back when destroyed, so they are declared before the device they serve and outlive it.
 * Descriptors and temporary directories sit in small owning types, so a test that leaves early
 * through an ASSERT still releases them.
 */
#include "common/run_error.h"
#include "common/system_calls.h"
#include "printer/device_error.h"
#include "printer/lpt_device.h"
#include "printer/printer_channel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/lp.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

namespace en = common::error_number;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using printer::device_step;
using printer::lpt_device;

// The error number that `action` raises, or -1 if it raises none.
template <class Action> int error_of(Action action) {
    // Any exception other than run_error passes through to the test framework and fails the test
    // there.
    try {
        action();
    } catch (const common::run_error& e) {
        // A non-fatal check: a run_error of another kind is recorded as a failure, and its number
        // is still returned for comparison.
        EXPECT_EQ(e.which(), common::run_error::kind::numbered);
        return e.number();
    }
    return -1;
}

// Sole owner of a descriptor, with -1 for none. Declaring the move operations removes the copy
// operations, so two objects can't close the same descriptor.
class fd_owner {
public:
    explicit fd_owner(int fd = -1) : fd_(fd) {}
    ~fd_owner() { reset(); }
    fd_owner(fd_owner&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    fd_owner& operator=(fd_owner&& other) noexcept {
        // Closes the descriptor held so far, which would leak if it were simply overwritten.
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

private:
    int fd_;
};

// Reads what has arrived at `fd` until `count` bytes are in or the deadline passes.
std::string read_bytes(int fd, std::size_t count, std::chrono::milliseconds within = 2s) {
    std::string got;
    // One deadline covers the whole call. With 2 s allowed and a byte arriving after 1.5 s, the
    // next poll gets at most the remaining 500 ms.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond counts as expired. Leaving
        // here also keeps a negative value from poll, which would take it as a wait without limit.
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and an error (-1) both end the loop; the caller sees the shortfall in the
        // returned string.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[512];
        // Takes no more than is still wanted, so surplus bytes stay queued. Tests use this by
        // asking for one byte more afterwards and expecting an empty string.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A pseudo-terminal pair: the slave path is the printer, the test reads the master.
struct pseudo_terminal {
    fd_owner master;
    fd_owner slave; // held open by the test so the pair stays up between the device's opens
    std::string slave_path;

    // O_NOCTTY keeps the pair from becoming the test process's controlling terminal. The slave can
    // be opened only after grantpt and unlockpt. Fatal assertions can't be used in a constructor,
    // so a failure is recorded and the constructor returns early, with slave_path empty if the
    // name was not obtained.
    pseudo_terminal() : master(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master.get() < 0 || ::grantpt(master.get()) < 0 || ::unlockpt(master.get()) < 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        char name[128];
        if (::ptsname_r(master.get(), name, sizeof name) != 0) {
            ADD_FAILURE() << "ptsname_r";
            return;
        }
        slave_path = name;
        slave = fd_owner(::open(name, O_RDWR | O_NOCTTY));
    }
};

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "lpt_test.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so path_ is taken from the pattern only
        // after this call.
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
        }
        path_ = pattern;
    }
    ~temp_dir() {
        // The overload taking an error_code reports failure through it, which keeps a failed
        // removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Opens the file afresh on each call. A missing file and an empty one both give an empty string.
std::string file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    // Replaces earlier contents. The temporary stream dies at the end of the statement, so the
    // text is flushed and the file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// Checks the mapping alone, with no device opened. The step matters as well as the errno: EBUSY is
// permission_denied on open but device_io_error on write, and ENOENT is device_unavailable on open
// but device_io_error on write.
TEST(DeviceErrorNumber, MapsSystemErrorsAndPrinterStatus) {
    // Status bytes as the port shows them: error line high (no error) and selected is healthy.
    constexpr int healthy = LP_PSELECD | LP_PERRORP;
    // Expected to give out_of_paper with or without the select bit, so paper-out is decided ahead
    // of select.
    constexpr int paper_out = LP_POUTPA | LP_PERRORP; // printers drop select with paper out, too
    constexpr int fault = LP_PSELECD;                 // selected, error line active (low)
    constexpr int off_line = LP_PERRORP;
    // Neither selected nor free of error, and still expected to be a timeout: device_fault is
    // reserved for a printer that is selected.
    constexpr int off_line_with_error = 0;
    const struct {
        device_step step;
        int err;
        std::optional<int> status;
        int expected;
    } cases[] = {
        {device_step::open, ENOENT, {}, en::device_unavailable},
        {device_step::open, ENXIO, {}, en::device_unavailable},
        {device_step::open, ENODEV, {}, en::device_unavailable},
        {device_step::open, ENOTDIR, {}, en::device_unavailable},
        {device_step::open, EISDIR, {}, en::device_unavailable},
        {device_step::open, ELOOP, {}, en::device_unavailable},
        {device_step::open, ENAMETOOLONG, {}, en::device_unavailable},
        {device_step::open, 0, {}, en::device_unavailable}, // not a device, FIFO or file
        {device_step::write, ENODEV, {}, en::device_unavailable},
        {device_step::write, ENXIO, {}, en::device_unavailable},
        {device_step::write, 0, {}, en::device_unavailable}, // write took no byte
        {device_step::open, EACCES, {}, en::permission_denied},
        {device_step::open, EPERM, {}, en::permission_denied},
        {device_step::open, EROFS, {}, en::permission_denied},
        {device_step::open, EBUSY, {}, en::permission_denied},
        {device_step::write, EACCES, {}, en::permission_denied},
        {device_step::write, EBUSY, {}, en::device_io_error},
        {device_step::write, ENOSPC, {}, en::out_of_paper},
        {device_step::open, ENOSPC, {}, en::out_of_paper},
        {device_step::write, ETIMEDOUT, {}, en::device_timeout},
        {device_step::write, EIO, paper_out, en::out_of_paper},
        {device_step::write, EIO, paper_out | LP_PSELECD, en::out_of_paper},
        {device_step::write, EIO, fault, en::device_fault},
        {device_step::write, EIO, off_line, en::device_timeout},
        {device_step::write, EIO, off_line_with_error, en::device_timeout},
        {device_step::write, EIO, healthy, en::device_io_error},
        {device_step::write, EIO, {}, en::device_io_error},
        {device_step::write, EPIPE, {}, en::device_io_error},
        {device_step::write, EFBIG, {}, en::out_of_paper},
        {device_step::write, ENOENT, {}, en::device_io_error},
        {device_step::open, EIO, {}, en::device_io_error},
        {device_step::open, EMFILE, {}, en::device_io_error},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Several rows share an errno, so the message carries the row index too.
        EXPECT_EQ(printer::device_error_number(c.step, c.err, c.status), c.expected)
            << "case " << i << " errno " << c.err;
    }
}

TEST(LptDevice, PseudoTerminalGetsEveryByteUnchanged) {
    pseudo_terminal pty;
    // Captured by reference in the hook, so it has to be declared before the device.
    int waits = 0;
    lpt_device device(pty.slave_path, {.hooks = {.before_wait = [&] { ++waits; }}});
    std::string all;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    device.open();
    for (const char c : all) {
        device.write_byte(static_cast<std::uint8_t>(c));
    }
    // Raw mode: no LF to CR LF, no CR to LF, no tab expansion, nothing dropped.
    EXPECT_EQ(read_bytes(pty.master.get(), all.size()), all);
    // Nothing may follow the 256 bytes; an added CR or LF would show up here.
    EXPECT_EQ(read_bytes(pty.master.get(), 1, 50ms), "");
    // The hook runs once for each byte written.
    EXPECT_EQ(waits, 256);
    device.close();
    EXPECT_FALSE(device.is_open());
}

TEST(LptDevice, ChannelOnAPseudoTerminal) {
    pseudo_terminal pty;
    lpt_device device(pty.slave_path);
    printer::printer_channel channel(device);
    // The lone LF goes through as it is, while the CR not followed by LF comes out as CR LF. The
    // device alone changes no byte, as the raw-mode test shows, so this conversion belongs to the
    // channel.
    channel.printer_write("a\nb\rc\xFF\x1A");
    channel.printer_write_line("");
    channel.printer_close();
    const std::string expected = "a\nb\r\nc\xFF\x1A\r\n";
    EXPECT_EQ(read_bytes(pty.master.get(), expected.size()), expected);
    EXPECT_EQ(read_bytes(pty.master.get(), 1, 50ms), "");
}

// What a pseudo-terminal holds unread is measured on a pair of the program's own; a measurement
// that fails falls back to the most Linux has ever held (68 KiB), which leaves three times as
// many labels in doubt. Linux 5 and 6 hold about 20 KiB.
TEST(LptDevice, WhatAPseudoTerminalHoldsIsMeasured) {
    const std::size_t hold = printer::pseudo_terminal_hold();
    // The fallback of 68 KiB is 69632 bytes, above the upper bound of 65536, so it can't pass for
    // a measurement. A measured 20 KiB, 20480 bytes, lies within both bounds.
    EXPECT_GT(hold, 4096u);
    EXPECT_LT(hold, std::size_t{64} * 1024) << "the fallback, not a measurement";
}

TEST(LptDevice, NothingIsOpenedBeforeTheFirstByte) {
    temp_dir dir;
    const auto path = dir / "labels";
    write_file(path, "");
    // Without IN_NONBLOCK the read in `opened` would block when no event is queued; with it, the
    // read fails at once and `opened` gives false.
    fd_owner watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(watch.get(), 0);
    // The watch is added after write_file, so the open made there is not counted.
    ASSERT_GE(::inotify_add_watch(watch.get(), path.c_str(), IN_OPEN), 0);
    const auto opened = [&] {
        char buf[4096];
        return ::read(watch.get(), buf, sizeof buf) > 0;
    };
    {
        lpt_device device(path);
        printer::printer_channel channel(device);
        // An empty text and a space count of zero or less produce no byte, and closing a channel
        // that has sent nothing must not open the device either.
        channel.printer_write("");
        channel.printer_spaces(0);
        channel.printer_spaces(-1);
        channel.printer_close();
    }
    EXPECT_FALSE(opened());

    lpt_device device(path);
    printer::printer_channel channel(device);
    // Also the control for the check above: it shows that the watch does report an open when one
    // happens.
    channel.printer_write("+");
    // Must come before file_contents, which opens the same file and would raise an event of its
    // own.
    EXPECT_TRUE(opened());
    channel.printer_close();
    EXPECT_EQ(file_contents(path), "+");
}

TEST(LptDevice, RegularFileIsAppendedTo) {
    temp_dir dir;
    const auto path = dir / "labels";
    write_file(path, "old\n");
    // Each pass uses a new device, so the second text has to land after the first across separate
    // opens.
    for (const char* text : {"ab", "cd"}) {
        lpt_device device(path);
        printer::printer_channel channel(device);
        channel.printer_write(text);
        channel.printer_close();
    }
    EXPECT_EQ(file_contents(path), "old\nabcd");
}

TEST(LptDevice, NullTakesEverything) {
    lpt_device device("/dev/null");
    printer::printer_channel channel(device);
    channel.printer_write_line(std::string(200, 'x'));
    EXPECT_TRUE(device.is_open());
}

TEST(LptDevice, FullIsOutOfPaper) {
    lpt_device device("/dev/full");
    printer::printer_channel channel(device);
    EXPECT_EQ(error_of([&] { channel.printer_write("+-"); }), en::out_of_paper);
    // A failed write leaves the device open; it takes the explicit close below to release it.
    EXPECT_TRUE(device.is_open());
    channel.printer_close();
    EXPECT_FALSE(device.is_open());
}

TEST(LptDevice, WhatIsNotAPrinterIsUnavailable) {
    temp_dir dir;
    // Some paths below hold shell syntax that would create this file if they were run as a command
    // instead of opened as a name.
    const auto sentinel = dir / "ran";
    fs::create_directory(dir / "dir");
    write_file(dir / "file", "");
    // Opening this link with permission to create would make the file `missing`, which the last
    // check of the test rules out.
    fs::create_symlink(dir / "missing", dir / "dangling");
    // The link points to itself, so resolving it fails with ELOOP.
    fs::create_symlink(dir / "loop", dir / "loop");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    fd_owner sock(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto sock_path = dir / "sock";
    // Strictly less leaves room for a terminating zero, which the zeroed address supplies because
    // copy() doesn't append one.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    sock_path.copy(addr.sun_path, sock_path.size());
    // Binding is what puts the socket's entry in the directory.
    ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // Among these, `file/lp0` uses a plain file as a directory, the 5000-character name exceeds
    // the system's limit, and the last entry ends in a space, which must not be trimmed to reach a
    // real port.
    const std::string paths[] = {
        dir / "missing",
        dir / "no/such/dir/lp0",
        dir / "dir",
        dir / "dangling",
        dir / "loop",
        dir / "file/lp0",
        dir / "fifo", // no reader
        sock_path,
        dir / ("a b; touch " + sentinel + " | `touch " + sentinel + "` $(touch " + sentinel + ")"),
        "lpt1 > " + sentinel,
        "/" + std::string(5000, 'x'),
        "/dev/lp0 ",
    };
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << paths[i]);
        std::error_code ec;
        // symlink_status looks at the link itself, so the dangling link counts as present. Some
        // paths exist beforehand, so the later check compares with this value instead of expecting
        // absence.
        const bool existed = fs::exists(fs::symlink_status(paths[i], ec));
        lpt_device device(paths[i]);
        printer::printer_channel channel(device);
        EXPECT_EQ(error_of([&] { channel.printer_write("+"); }), en::device_unavailable);
        EXPECT_FALSE(device.is_open());
        EXPECT_EQ(fs::exists(fs::symlink_status(paths[i], ec)), existed) << "a file was made";
    }
    EXPECT_FALSE(fs::exists(sentinel)) << "the path reached a shell";
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(LptDevice, BlockDeviceIsUnavailable) {
    const char* block = "/dev/loop0";
    struct stat st {};
    // Write access is required so that a refusal is due to the kind of device and not to its
    // permissions.
    if (::stat(block, &st) != 0 || !S_ISBLK(st.st_mode) || ::access(block, W_OK) != 0) {
        GTEST_SKIP() << "no writable block device to try";
    }
    lpt_device device(block);
    EXPECT_EQ(error_of([&] { device.open(); }), en::device_unavailable);
    EXPECT_FALSE(device.is_open());
}

TEST(LptDevice, FifoWhoseReaderHasGoneIsAnIoError) {
    temp_dir dir;
    const auto path = dir / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading would otherwise block until a writer came. The reader has to be
    // there first, since a FIFO without one is reported as unavailable.
    fd_owner reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(reader.get(), 0);

    lpt_device device(path);
    printer::printer_channel channel(device);
    channel.printer_write("ab");
    EXPECT_EQ(read_bytes(reader.get(), 2), "ab");
    // This was the only reader, so the next write has nobody to take it.
    reader.reset();
    // Ends in the error, not by SIGPIPE.
    EXPECT_EQ(error_of([&] { channel.printer_write("c"); }), en::device_io_error);
    channel.printer_close();
}

TEST(LptDevice, HungUpPseudoTerminalIsAnIoError) {
    pseudo_terminal pty;
    lpt_device device(pty.slave_path);
    device.open();
    device.write_byte('a');
    // Closing the master hangs up the line even though the test still holds its own slave
    // descriptor.
    pty.master.reset();
    // EIO, and the line has no printer status to say more.
    EXPECT_EQ(error_of([&] { device.write_byte('b'); }), en::device_io_error);
}

TEST(LptDevice, PrinterThatStopsTakingBytesTimesOut) {
    pseudo_terminal pty;
    int waits = 0;
    // A short limit keeps the test quick, and the bounds on `waited` below are set around it.
    lpt_device device(pty.slave_path,
                      {.byte_timeout = 200ms, .hooks = {.before_wait = [&] { ++waits; }}});
    printer::printer_channel channel(device);
    channel.printer_write("ab");
    EXPECT_EQ(read_bytes(pty.master.get(), 2), "ab");

    // Output suspended, as by a printer holding its busy line: the write blocks.
    ASSERT_EQ(::tcflow(pty.slave.get(), TCOOFF), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { channel.printer_write("c"); }), en::device_timeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);
    // One call each for `a`, `b` and `c`; the byte that timed out is counted too.
    EXPECT_EQ(waits, 3); // the screen was brought up to date before the wait

    // No timer is left running, and the alarm's action is given back at close.
    itimerval timer{};
    // Read before the close, so the timer has to be disarmed by the failed write itself. A zero
    // it_value means it is not running.
    ASSERT_EQ(::getitimer(ITIMER_REAL, &timer), 0);
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
    channel.printer_close();
    struct sigaction alarm_action {};
    // A null new action makes this a query that changes nothing.
    ASSERT_EQ(::sigaction(SIGALRM, nullptr, &alarm_action), 0);
    EXPECT_EQ(alarm_action.sa_handler, SIG_DFL);
}

} // namespace

namespace {

// A printer port stood in for by /dev/null (a character device that is no terminal), with the
// port's requests and a failed write answered by the test through the system-call seam.
class printer_port_calls {
public:
    // The table holds plain functions that can't carry an object, so the answers live in static
    // members and only one such object can be in use at a time. Inside the class, `ioctl` and
    // `write` name the static members below, not the system's functions.
    printer_port_calls(int abort_error, int write_error, std::optional<int> status) {
        abort_error_ = abort_error;
        write_error_ = write_error;
        status_ = status;
        saved_ = common::calls();
        common::calls().ioctl = ioctl;
        common::calls().write = write;
    }
    ~printer_port_calls() { common::calls() = saved_; }
    printer_port_calls(const printer_port_calls&) = delete;
    printer_port_calls& operator=(const printer_port_calls&) = delete;

    // Not cleared by the constructor, so the test resets it for each case.
    static inline bool aborts_asked = false;

private:
    static int ioctl(int, unsigned long request, void* argument) {
        if (request == LPABORT) {
            // LPABORT passes its argument by value in the pointer's place; only the value 1 sets
            // the flag, and a later request with another value would clear it.
            aborts_asked = reinterpret_cast<std::uintptr_t>(argument) == 1;
            errno = abort_error_;
            return abort_error_ == 0 ? 0 : -1;
        }
        // With no status given, the request falls through to ENOTTY, as on a device that doesn't
        // know it. Other requests end there too.
        if (request == LPGETSTATUS && status_) {
            *static_cast<int*>(argument) = *status_;
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    static ssize_t write(int, const void*, std::size_t n) {
        // Claims the full count without touching the descriptor.
        if (write_error_ == 0) {
            return static_cast<ssize_t>(n);
        }
        errno = write_error_;
        return -1;
    }
    static inline int abort_error_ = 0;
    static inline int write_error_ = 0;
    static inline std::optional<int> status_;
    common::system_calls saved_{};
};

TEST(LptDevice, APrinterPortsAbortRequestAndStatusLinesNameTheError) {
    // The status lines as the port reads them: paper-out and selected active high, the error
    // line active low.
    constexpr int ready = LP_PSELECD | LP_PERRORP;
    // Only ENOTTY from the abort request is tolerated; EACCES and EIO there fail the case even
    // though the write would succeed. The unplugged case pairs ENODEV with a ready status to show
    // that the errno decides.
    const struct {
        const char* name;
        int abort_error;
        int write_error;
        std::optional<int> status;
        int number; // -1: the byte is taken
    } cases[] = {
        {.name = "a port that takes the byte",
         .abort_error = 0,
         .write_error = 0,
         .status = ready,
         .number = -1},
        {.name = "a device without the request",
         .abort_error = ENOTTY,
         .write_error = 0,
         .status = std::nullopt,
         .number = -1},
        {.name = "abort refused",
         .abort_error = EACCES,
         .write_error = 0,
         .status = ready,
         .number = en::permission_denied},
        {.name = "abort fails",
         .abort_error = EIO,
         .write_error = 0,
         .status = ready,
         .number = en::device_io_error},
        {.name = "paper out",
         .abort_error = 0,
         .write_error = EIO,
         .status = LP_POUTPA | LP_PSELECD,
         .number = en::out_of_paper},
        {.name = "selected with its error line active",
         .abort_error = 0,
         .write_error = EIO,
         .status = LP_PSELECD,
         .number = en::device_fault},
        {.name = "off-line",
         .abort_error = 0,
         .write_error = EIO,
         .status = LP_PERRORP,
         .number = en::device_timeout},
        {.name = "selected, no error shown",
         .abort_error = 0,
         .write_error = EIO,
         .status = ready,
         .number = en::device_io_error},
        {.name = "no status to read",
         .abort_error = 0,
         .write_error = EIO,
         .status = std::nullopt,
         .number = en::device_io_error},
        {.name = "unplugged",
         .abort_error = 0,
         .write_error = ENODEV,
         .status = ready,
         .number = en::device_unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printer_port_calls port(c.abort_error, c.write_error, c.status);
        printer_port_calls::aborts_asked = false;
        lpt_device device("/dev/null", {.byte_timeout = 2s});
        // Opening and writing share one action, so the number is that of whichever step fails
        // first.
        EXPECT_EQ(error_of([&] {
                      device.open();
                      device.write_byte('A');
                  }),
                  c.number);
        // Holds in every case, including those where the request itself is answered with an error.
        EXPECT_TRUE(printer_port_calls::aborts_asked) << "LPABORT with 1";
        device.close();
    }
}

} // namespace

namespace {

// A regular file whose descriptor fails after the open: the status read, or the flags that make
// every write land after what the file holds. The open fails with the system's reason, writes
// nothing and closes the descriptor.
struct failing_file_step {
    static inline int fails_fstat = 0; // errno, 0 for none
    static inline int fails_fcntl = 0; // the command that fails, 0 for none
    static inline int fcntl_error = 0;
    static inline int opened = -1;
    static inline bool closed = false;

    // The saved copy is taken before any entry changes. Only the two records are cleared here; the
    // failures to produce are set by the test after construction and before the open.
    failing_file_step() : saved_(common::calls()) {
        opened = -1;
        closed = false;
        auto& sys = common::calls();
        // The plus turns the captureless lambda into the plain function pointer that the table
        // stores, which is why it can reach only static members.
        sys.open = +[](const char* path, int flags) {
            opened = ::open(path, flags);
            return opened;
        };
        sys.fstat = +[](int fd, struct stat* status) {
            if (fails_fstat != 0) {
                errno = fails_fstat;
                return -1;
            }
            return ::fstat(fd, status);
        };
        sys.fcntl = +[](int fd, int command, long argument) {
            // Just the chosen command fails, so reading the flags can succeed while setting them
            // is refused.
            if (command == fails_fcntl) {
                errno = fcntl_error;
                return -1;
            }
            return ::fcntl(fd, command, argument);
        };
        sys.close = +[](int fd) {
            // Once seen, the close stays recorded. The test for fd >= 0 keeps a close of -1 from
            // matching the initial value of `opened`.
            closed = closed || (fd == opened && fd >= 0);
            return ::close(fd);
        };
    }
    ~failing_file_step() { common::calls() = saved_; }
    failing_file_step(const failing_file_step&) = delete;
    failing_file_step& operator=(const failing_file_step&) = delete;

private:
    common::system_calls saved_;
};

TEST(LptDevice, ARegularFileWhoseDescriptorFailsAtOpenIsLeftAsItWas) {
    // The three rows follow the steps after the open in turn: reading the status, reading the
    // flags and setting them to append.
    const struct {
        const char* name;
        int fstat_error;
        int fcntl_command;
        int fcntl_error;
        int number;
    } cases[] = {
        {"its status unreadable", EIO, 0, 0, en::device_io_error},
        {"its flags unreadable", 0, F_GETFL, EBADF, en::device_io_error},
        {"appending refused", 0, F_SETFL, EPERM, en::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const auto path = dir / "labels";
        write_file(path, "old\n");
        {
            // The enclosing block ends before the contents are read, so by then the device is gone
            // and the real calls are back in the table.
            failing_file_step step;
            failing_file_step::fails_fstat = c.fstat_error;
            failing_file_step::fails_fcntl = c.fcntl_command;
            failing_file_step::fcntl_error = c.fcntl_error;
            lpt_device device(path);
            EXPECT_EQ(error_of([&] { device.open(); }), c.number);
            EXPECT_FALSE(device.is_open());
            // Shows that the open itself worked and that the error came from a later step.
            EXPECT_GE(failing_file_step::opened, 0);
            EXPECT_TRUE(failing_file_step::closed) << "the descriptor is left open";
        }
        EXPECT_EQ(file_contents(path), "old\n");
    }
}

} // namespace
