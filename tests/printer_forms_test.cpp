// The forms of LPT1 and the tables that turn a queue's or a network printer's failures into the
// error numbers, without a server.

#include "common/run_error.h"
#include "printer/default_printer.h"
#include "printer/printer_channel.h"
#include "printer/printer_factory.h"
#include "printer/queue_rules.h"
#include "printer/socket_device.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <cerrno>
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace en = common::error_number;
using printer::lpt1_target;

// The prefix must stand at the very start, in lower case and whole; what follows is taken as it
// is, unchecked, even when empty. So "socket:/printer", one slash short, is a path with its full
// text as the value, and a null pointer gives the same empty path as "".
TEST(lpt1_forms, only_the_two_prefixes_make_a_queue_or_a_socket) {
    using kind = lpt1_target::kind;
    const struct {
        const char* lpt1;
        kind form;
        std::string value;
    } cases[] = {
        {nullptr, kind::path, ""},
        {"", kind::path, ""},
        {"/dev/usb/lp0", kind::path, "/dev/usb/lp0"},
        {"labels.txt", kind::path, "labels.txt"},
        {" ", kind::path, " "},
        {"$(rm -rf x); `y` | z", kind::path, "$(rm -rf x); `y` | z"}, // only ever a path
        {"cups:labels", kind::cups_queue, "labels"},
        {"cups:", kind::cups_queue, ""},
        {"cups:a b/c", kind::cups_queue, "a b/c"},
        {"socket://printer.example:9100", kind::socket, "printer.example:9100"},
        {"socket://", kind::socket, ""},
        {"CUPS:labels", kind::path, "CUPS:labels"},
        {" cups:labels", kind::path, " cups:labels"},
        {"./cups:labels", kind::path, "./cups:labels"},
        {"cups", kind::path, "cups"},
        {"socket:/printer", kind::path, "socket:/printer"},
        {"Socket://printer", kind::path, "Socket://printer"},
        {"/tmp/socket://x", kind::path, "/tmp/socket://x"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const lpt1_target target = printer::parse_lpt1(c.lpt1);
        EXPECT_EQ(target.form, c.form) << "case " << i;
        EXPECT_EQ(target.value, c.value) << "case " << i;
    }
}

TEST(lpt1_forms, the_factory_opens_nothing) {
    // Each form fails, if at all, at the first byte: building the device never does.
    for (const char* lpt1 : {"/nonexistent/printer", "cups:no-such-queue", "socket://", "cups:"}) {
        SCOPED_TRACE(lpt1);
        // An exception would fail the test as well, so this also shows that an empty queue name or
        // address passes here, although parse_socket_address gives no value for an empty address.
        EXPECT_NE(printer::make_printer_device(lpt1), nullptr);
    }
}

TEST(lpt1_forms, unset_or_empty_is_the_printer_chosen_at_the_first_byte) {
    // The cast gives both list elements the type const char*; a bare nullptr would leave the loop
    // no single type to deduce.
    for (const char* lpt1 : {static_cast<const char*>(nullptr), ""}) {
        const auto device = printer::make_printer_device(lpt1);
        const auto* chosen_later = dynamic_cast<const printer::default_printer*>(device.get());
        // dynamic_cast gives null for any other kind of device, so the test must stop here before
        // it uses the pointer.
        ASSERT_NE(chosen_later, nullptr);
        EXPECT_EQ(chosen_later->chosen(), nullptr) << "nothing chosen before the first byte";
    }
    EXPECT_EQ(dynamic_cast<const printer::default_printer*>(
                  printer::make_printer_device("/dev/lp0").get()),
              nullptr)
        << "a path named is that path";
}

// Records the bytes and where each end of a copy fell among them.
struct copy_marking_device : printer::printer_device {
    std::string bytes;
    // Each entry is the number of bytes taken so far, that is the index just past the copy's last
    // byte: 2 after "ab".
    std::vector<std::size_t> copy_ends;
    int opens = 0;
    void open() override { ++opens; }
    void write_byte(std::uint8_t b) override { bytes.push_back(static_cast<char>(b)); }
    void end_copy() override { copy_ends.push_back(bytes.size()); }
    void close() override {}
};

TEST(end_of_copy, sends_nothing_keeps_the_column_and_follows_each_copys_last_byte) {
    copy_marking_device device;
    printer::printer_channel channel(device);
    // An end with no byte before it neither opens the device nor reaches it, so it leaves no mark.
    channel.printer_end_copy();
    EXPECT_TRUE(device.copy_ends.empty()) << "nothing sent yet: nothing to end";
    EXPECT_EQ(device.opens, 0);

    channel.printer_write("ab");
    channel.printer_end_copy();
    EXPECT_EQ(device.bytes, "ab");
    EXPECT_EQ(device.copy_ends, std::vector<std::size_t>{2});
    // Comes after the checks of bytes and copy_ends, since column_of sends bytes of its own.
    EXPECT_EQ(printer_support::column_of(channel, device), 2u);

    // Emptied in place, which also drops the bytes column_of sent. The first channel still has its
    // column and open state from before, so a new one is needed to start at column 0 with the
    // device closed.
    device = {};
    printer::printer_channel fresh(device);
    // print_label ends its copy itself. Each label is 60 bytes, so the marks fall at 60 and 120,
    // and as the total is 120 too, nothing is sent after the second mark.
    workflow::print_label(fresh, "A", 16);
    workflow::print_label(fresh, "A", 16);
    EXPECT_EQ(device.copy_ends, (std::vector<std::size_t>{60, 120}));
    EXPECT_EQ(device.bytes.size(), 120u);
}

// Without a port the address gets 9100. A port is plain digits from 1 to 65535 with no sign;
// 009100 is refused although its value would be in range. An IPv6 address needs brackets, since in
// "::1:9100" the last group could be part of the address, and a host name in brackets is refused.
// The brackets come off in the result, while a zone such as %eth0 stays.
TEST(socket_address, host_and_port) {
    using printer::socket_address;
    const struct {
        const char* text;
        std::optional<socket_address> address;
    } cases[] = {
        {"printer.example:9100", socket_address{"printer.example", 9100}},
        {"printer.example", socket_address{"printer.example", 9100}},
        {"192.0.2.10:9101", socket_address{"192.0.2.10", 9101}},
        {"localhost:1", socket_address{"localhost", 1}},
        {"h:65535", socket_address{"h", 65535}},
        {"[::1]:9100", socket_address{"::1", 9100}},
        {"[::1]", socket_address{"::1", 9100}},
        {"[fe80::1%eth0]:515", socket_address{"fe80::1%eth0", 515}},
        {"[::ffff:192.0.2.10]", socket_address{"::ffff:192.0.2.10", 9100}},
        {"", std::nullopt},
        {":9100", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:009100", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:+1", std::nullopt},
        {"host:abc", std::nullopt},
        {"host:9100/", std::nullopt},
        {"host/queue", std::nullopt},
        {"host:9100:1", std::nullopt},
        {"::1", std::nullopt},
        {"::1:9100", std::nullopt},
        {"[::1", std::nullopt},
        {"[]:9100", std::nullopt},
        {"[host]", std::nullopt},
        {"[::1]9100", std::nullopt},
        {"[::1]:", std::nullopt},
        {"host name:9100", std::nullopt},
        {"user@host:9100", std::nullopt},
        {"host\t:9100", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(printer::parse_socket_address(cases[i].text), cases[i].address)
            << "case " << i << " '" << cases[i].text << "'";
    }
}

// The step matters as well as the error: EADDRNOTAVAIL means an unavailable device while
// connecting but a general I/O error while sending. A time-out gives the same number in both
// steps. EMFILE means this process has no file descriptors left, which says nothing about the
// printer, so it too is the general I/O error.
TEST(socket_errors, map_to_the_error_numbers) {
    using printer::socket_step;
    const struct {
        socket_step step;
        int err;
        int number;
    } cases[] = {
        {socket_step::connect, ECONNREFUSED, en::device_unavailable},
        {socket_step::connect, EHOSTUNREACH, en::device_unavailable},
        {socket_step::connect, ENETUNREACH, en::device_unavailable},
        {socket_step::connect, EADDRNOTAVAIL, en::device_unavailable},
        {socket_step::connect, ETIMEDOUT, en::device_timeout},
        {socket_step::connect, EACCES, en::permission_denied},
        {socket_step::connect, EMFILE, en::device_io_error},
        {socket_step::send, EPIPE, en::device_io_error},
        {socket_step::send, ECONNRESET, en::device_io_error},
        {socket_step::send, ETIMEDOUT, en::device_timeout},
        {socket_step::send, EHOSTUNREACH, en::device_unavailable},
        {socket_step::send, EADDRNOTAVAIL, en::device_io_error},
        {socket_step::send, EPERM, en::permission_denied},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(printer::socket_error_number(c.step, c.err), c.number) << "case " << i;
    }
}

// Four groups: a queue or service that is not there, a refusal, a time-out, and the general I/O
// error, which also takes a bad request and an unsupported format. A job refused with
// NOT_ACCEPTING_JOBS is a permission error here, while a queue found not accepting before the job
// gives device_unavailable in the next test, so the two functions cannot share one mapping.
TEST(cups_errors, map_to_the_error_numbers) {
    const struct {
        ipp_status_t status;
        int number;
    } cases[] = {
        {IPP_STATUS_ERROR_NOT_FOUND, en::device_unavailable},
        {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, en::device_unavailable},
        {IPP_STATUS_ERROR_GONE, en::device_unavailable},
        {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, en::permission_denied},
        {IPP_STATUS_ERROR_FORBIDDEN, en::permission_denied},
        {IPP_STATUS_ERROR_NOT_AUTHORIZED, en::permission_denied},
        {IPP_STATUS_ERROR_NOT_AUTHENTICATED, en::permission_denied},
        {IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, en::permission_denied},
        {IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED, en::permission_denied},
        {IPP_STATUS_ERROR_TIMEOUT, en::device_timeout},
        {IPP_STATUS_ERROR_INTERNAL, en::device_io_error},
        {IPP_STATUS_ERROR_DEVICE, en::device_io_error},
        {IPP_STATUS_ERROR_BAD_REQUEST, en::device_io_error},
        {IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, en::device_io_error},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(printer::cups_status_error_number(cases[i].status), cases[i].number)
            << "case " << i;
    }
}

// Before a job only a queue that does not accept jobs (or a stopped printer) refuses it: the
// reasons an idle printer shows may be an earlier job's leftovers, and the job is judged by
// what the printer says while it prints.
TEST(cups_errors, the_queue_state_before_a_job) {
    // The reasons change nothing either way: media-empty-error does not stop a queue that accepts
    // jobs, and on one that does not, the number is still device_unavailable rather than one about
    // paper. A number of 0 means no error.
    const struct {
        bool accepting;
        std::vector<std::string> reasons;
        int number;
    } cases[] = {
        {true, {"none"}, 0},
        {true, {}, 0},
        {true, {"toner-low-report", "cover-open-warning"}, 0},
        {true, {"media-empty-error"}, 0},
        {true, {"media-jam-error"}, 0},
        {true, {"offline-report"}, 0},
        {true, {"toner-low", "offline-report", "media-empty-error"}, 0},
        {false, {"none"}, en::device_unavailable},
        {false, {"media-empty-error", "offline-report"}, en::device_unavailable},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // New for each case, so that no reason or flag is left over from the case before.
        printer::printer_status status;
        status.accepting_jobs = c.accepting;
        status.reasons = c.reasons;
        EXPECT_EQ(printer::queue_state_error_number(status), c.number) << "case " << i;
    }
}

} // namespace
