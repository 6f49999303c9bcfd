// The network printer device against a TCP listener on the loopback address: the bytes exact
// over one connection, and the failures with their numbers.

#include "common/run_error.h"
#include "common/system_calls.h"
#include "print_servers.h"
#include "printer/printer_channel.h"
#include "printer/socket_device.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace {

using namespace printer_support;
namespace en = common::error_number;
using namespace std::chrono_literals;
using print_servers::refused_port;
using print_servers::tcp_listener;

// The dialogue's copies: each a job on a connection of its own, byte exact, ended once the
// printer has closed it.
TEST(socket_printer, each_copy_of_the_dialogue_is_a_job_of_its_own) {
    for (const char* loopback : {"127.0.0.1", "::1", "localhost"}) {
        SCOPED_TRACE(loopback);
        const bool by_name = std::string(loopback) == "localhost";
        tcp_listener listener(by_name ? "127.0.0.1" : loopback);
        if (!listener.listening()) {
            continue; // no IPv6 loopback here
        }
        const std::string address =
            by_name ? "localhost:" + std::to_string(listener.port()) : listener.address();
        printer::socket_device device(address);
        printer::printer_channel channel(device);
        const std::string odd = "\x8e\x0f|+\xdb";
        int jobs = 0;
        std::thread printer_end([&] {
            for (; jobs < 2 && listener.accept_connection(); ++jobs) {
                if (!listener.read_until_closed()) {
                    break;
                }
                listener.close_connection();
            }
        });
        workflow::print_label(channel, "PUMP 3", label_width_of("PUMP 3"));
        workflow::print_label(channel, odd, label_width_of(odd));
        printer_end.join();
        channel.printer_close();
        EXPECT_EQ(jobs, 2);
        EXPECT_EQ(listener.received(), labels_bytes({"PUMP 3", odd}));
    }
}

TEST(socket_printer, a_bad_address_or_a_refused_connection_fails_at_the_first_byte) {
    refused_port refused;
    // Six malformed addresses come first: empty, no port, port 0, a port above 65535, an unclosed
    // bracket, and an IPv6 address without a port. The last is well formed, but its port refuses
    // the connection. All seven must give the same number.
    const struct {
        std::string address;
    } cases[] = {{""},
                 {"127.0.0.1:"},
                 {"127.0.0.1:0"},
                 {"127.0.0.1:70000"},
                 {"[::1"},
                 {"::1"},
                 {"127.0.0.1:" + std::to_string(refused.port())}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        printer::socket_device device(c.address); // nothing checked yet
        printer::printer_channel channel(device);
        EXPECT_EQ(error_of([&] { channel.printer_write("+-"); }), en::device_unavailable);
        EXPECT_FALSE(device.is_open());
    }
}

TEST(socket_printer, a_printer_that_goes_away_mid_label_fails_with_the_bytes_before_delivered) {
    tcp_listener listener;
    printer::socket_device device(listener.address());
    printer::printer_channel channel(device);
    channel.printer_write("+-");
    // Two bytes from the first write and 18 single ones make the 20 that the listener reads before
    // it resets the connection.
    for (int i = 0; i < 18; ++i) {
        channel.printer_write("-");
    }
    ASSERT_TRUE(listener.accept_connection());
    ASSERT_TRUE(listener.read_exactly(20));
    listener.reset_connection();

    int number = 0;
    // A send can still succeed until the reset is noticed, so the byte is offered up to 100 times
    // and the first failure ends the loop.
    for (int i = 0; i < 100 && number == 0; ++i) {
        number = error_of([&] { channel.printer_write("-"); });
    }
    EXPECT_EQ(number, en::device_io_error);
    EXPECT_EQ(listener.received(), "+-" + std::string(18, '-'));
    // Closing after the failure must not throw, since an exception leaving the body would fail the
    // test.
    channel.printer_close();
}

TEST(socket_printer, a_printer_that_takes_nothing_times_out) {
    tcp_listener listener("127.0.0.1", 2048); // accepts, never reads
    printer::device_options options;
    options.byte_timeout = 200ms;
    printer::socket_device device(listener.address(), options);
    printer::printer_channel channel(device);

    // The kernel's buffers take a while to fill; then one byte waits the byte time-out.
    int number = 0;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5'000'000 && number == 0; ++i) {
        // The clock restarts before each byte, so when the loop ends it covers only the write that
        // failed, not the time spent filling the buffers. The count of 5,000,000 just keeps the
        // loop finite.
        started = std::chrono::steady_clock::now();
        number = error_of([&] { channel.printer_write("x"); });
    }
    EXPECT_EQ(number, en::device_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    channel.printer_close();
}

// User plus system time of the calling thread alone, so other threads do not disturb the
// measurement. Seconds and microseconds are summed apart and need no carry: 1 s 250,000 µs user
// and 0 s 900,000 µs system give 2,150,000 µs.
std::chrono::microseconds cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Fails the way a non-blocking socket with a full buffer does. The real socket's buffer stays
// empty, so polling it still reports room, and a loop that trusted the poll alone would retry
// without pause.
ssize_t refuse_send(int, const void*, std::size_t, int) {
    errno = EAGAIN;
    return -1;
}

TEST(socket_printer, one_that_says_it_has_room_and_refuses_every_byte_times_out_without_spinning) {
    tcp_listener listener;
    printer::device_options options;
    options.byte_timeout = 400ms;
    printer::socket_device device(listener.address(), options);
    // The connection is made before send is replaced, so the only thing measured below is the
    // refused byte.
    device.open();
    auto& calls = common::calls();
    const auto saved = std::exchange(calls.send, refuse_send);
    const auto cpu_before = cpu_time();
    const auto start = std::chrono::steady_clock::now();
    const int number = error_of([&] { device.write_byte('x'); });
    const auto waited = std::chrono::steady_clock::now() - start;
    // The real send goes back before the first check. The table is shared by the whole process,
    // and error_of has turned the expected failure into a number, so this line is reached.
    calls.send = saved;
    EXPECT_EQ(number, en::device_timeout);
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, 2s);
    // A busy loop would burn close to the full 400 ms of CPU; 100 ms leaves room for retries with
    // pauses between them.
    EXPECT_LT(cpu_time() - cpu_before, 100ms) << "the wait spun";
}

// A printer that reads part of a copy and drops the connection: the run never ends as if the
// copy had printed. The loss shows at the end of the copy when the printer has gone by then,
// else at the next byte or at the end of the run.
TEST(socket_printer, a_printer_that_reads_part_of_a_copy_and_goes_fails_the_run) {
    const std::string label = label_bytes("PUMP 3");
    // Every seventh length is tried, from 0, where the connection drops with nothing read, up to
    // less than a whole label.
    for (std::size_t n = 0; n < label.size(); n += 7) {
        SCOPED_TRACE("reads " + std::to_string(n));
        tcp_listener listener;
        printer::socket_device device(listener.address());
        printer::printer_channel channel(device);
        // The printer's side runs in its own thread so that it can read and reset while
        // print_label is still at work. It holds n and the listener by reference, so it is joined
        // before either goes out of scope.
        std::thread stand_in([&] {
            if (listener.accept_connection()) {
                listener.read_exactly(n);
                listener.reset_connection();
            }
        });
        int number =
            error_of([&] { workflow::print_label(channel, "PUMP 3", label_width_of("PUMP 3")); });
        stand_in.join();
        // Zero means print_label returned without an error. After the join the reset has already
        // been made, so printer_finish must report the loss.
        if (number == 0) {
            number = error_of([&] { channel.printer_finish(); });
        }
        EXPECT_EQ(number, en::device_io_error);
        channel.printer_close();
    }
}

// A batch to a network printer: its copies a page at a time in one send, the next not waiting
// for the printer to take the one before;
// at the end the sending side is shut down, and the printer's close is what makes the copies
// printed.
TEST(socket_printer, a_batch_sends_each_copy_whole_and_counts_them_once_the_printer_closed) {
    tcp_listener listener;
    static int sends = 0;
    sends = 0;
    auto& calls = common::calls();
    const auto saved = std::exchange(
        calls.send, +[](int fd, const void* bytes, std::size_t n, int flags) -> ssize_t {
            ++sends;
            return ::send(fd, bytes, n, flags);
        });
    printer::device_options options;
    options.keep_writing = true;
    printer::socket_device device(listener.address(), options);
    printer::printer_channel channel(device);
    for (int i = 0; i < 3; ++i) {
        workflow::print_label(channel, "PUMP 3", label_width_of("PUMP 3"));
    }
    EXPECT_EQ(channel.printer_copies_taken(), 0u) << "nothing is certain before the close";
    std::thread printer_end([&] {
        if (listener.accept_connection() && listener.read_until_closed()) {
            listener.close_connection();
        }
    });
    channel.printer_finish();
    printer_end.join();
    calls.send = saved;
    EXPECT_EQ(sends, 2) << "the first copy at once, the others of a page in one send";
    EXPECT_EQ(channel.printer_copies_taken(), 3u);
    EXPECT_EQ(channel.printer_copies_maybe(), 0u);
    channel.printer_close();
    EXPECT_EQ(listener.received(), labels_bytes({"PUMP 3", "PUMP 3", "PUMP 3"}));
}

// Printers that do not close the job as they should: none of them turns into a success, none
// of the copies counts as printed, and those it acknowledged may have come out.
TEST(socket_printer, a_printer_that_resets_or_closes_without_reading_never_prints_the_batch) {
    const std::string label = label_bytes("PUMP 3");
    const struct {
        const char* what;
        std::size_t reads; // bytes read before it goes
        bool reset;        // a reset; else a close, which resets what is still unread
    } cases[] = {
        {"closes without reading", 0, false},
        {"resets at once", 0, true},
        {"reads 100 bytes and resets", 100, true},
        {"reads 100 bytes and closes", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tcp_listener listener;
        printer::device_options options;
        options.keep_writing = true;
        options.byte_timeout = 5s;
        printer::socket_device device(listener.address(), options);
        printer::printer_channel channel(device);
        std::thread printer_end([&] {
            if (listener.accept_connection() && (c.reads == 0 || listener.read_exactly(c.reads))) {
                if (c.reset) {
                    listener.reset_connection();
                } else {
                    listener.close_connection();
                }
            }
        });
        for (int i = 0; i < 3; ++i) {
            workflow::print_label(channel, "PUMP 3", label_width_of("PUMP 3"));
        }
        EXPECT_EQ(error_of([&] { channel.printer_finish(); }), en::device_io_error);
        printer_end.join();
        EXPECT_EQ(channel.printer_copies_taken(), 0u);
        EXPECT_LE(channel.printer_copies_maybe(), 3u);
        channel.printer_close();
    }
}

// The connection failing where no real printer can be made to fail on demand: no socket to be
// had (the process is out of descriptors), a connect to a network that is not there, and a
// shutdown at the end of the job that finds the connection
// gone (the printer reset it), which is a failure of the job, never a success.
TEST(socket_printer, a_connection_the_system_refuses_fails_as_the_printer_would) {
    tcp_listener listener;
    auto& calls = common::calls();
    const common::system_calls saved = calls;
    {
        calls.socket = +[](int, int, int) {
            errno = EMFILE;
            return -1;
        };
        printer::socket_device device(listener.address());
        printer::printer_channel channel(device);
        EXPECT_EQ(error_of([&] { channel.printer_write("+-"); }), en::device_io_error);
        EXPECT_FALSE(device.is_open());
        calls = saved;
    }
    {
        calls.connect = +[](int, const sockaddr*, socklen_t) {
            errno = ENETUNREACH;
            return -1;
        };
        printer::socket_device device(listener.address());
        printer::printer_channel channel(device);
        EXPECT_EQ(error_of([&] { channel.printer_write("+-"); }), en::device_unavailable);
        EXPECT_FALSE(device.is_open());
        calls = saved;
    }
    {
        printer::device_options options;
        options.keep_writing = true;
        printer::socket_device device(listener.address(), options);
        printer::printer_channel channel(device);
        std::thread printer_end([&] {
            if (listener.accept_connection()) {
                listener.read_until_closed();
            }
        });
        workflow::print_label(channel, "PUMP 3", label_width_of("PUMP 3"));
        calls.shutdown = +[](int, int) {
            errno = ENOTCONN;
            return -1;
        };
        EXPECT_EQ(error_of([&] { channel.printer_finish(); }), en::device_io_error);
        calls = saved;
        EXPECT_EQ(channel.printer_copies_taken(), 0u);
        channel.printer_close();
        printer_end.join();
    }
}

} // namespace
