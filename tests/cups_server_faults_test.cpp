// A print server that misbehaves as no cupsd does on purpose (fake_ipp_server), at the device:
// every request has the time-out, whatever the server sends meanwhile, and a redirect is not
// followed.

#include "common/run_error.h"
#include "fake_ipp_server.h"
#include "print_servers.h"
#include "printer/cups_device.h"
#include "printer/printer_channel.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cups/cups.h>
#include <string>

namespace {

using namespace printer_support;
using namespace std::chrono_literals;
namespace en = common::error_number;
using print_servers::fake_ipp_server;
using print_servers::misbehaviour;
namespace op = print_servers::ipp_operation;
using std::chrono::steady_clock;

using print_servers::server_variable;

int print_one_label(std::chrono::milliseconds timeout) {
    printer::device_options options;
    options.byte_timeout = timeout;
    printer::cups_device device(fake_ipp_server::queue, options);
    printer::printer_channel channel(device);
    const int number = error_of([&] {
        workflow::print_label(channel, "S", label_width_of("S"));
        channel.printer_finish();
    });
    channel.printer_close();
    return number;
}

TEST(cups_server_faults, the_healthy_fake_server_prints) {
    fake_ipp_server server(misbehaviour::none);
    ASSERT_TRUE(server.listening());
    const server_variable variable(server.address());
    EXPECT_EQ(print_one_label(2000ms), 0);
    EXPECT_TRUE(server.saw(op::create_job));
}

// An answer at 1 byte a second, or one whose header lines never end, keeps the connection busy
// for ever: the request still ends at the time-out, as a device timeout, whichever request it
// is.
TEST(cups_server_faults, a_server_that_never_finishes_its_answer_is_a_device_timeout) {
    const struct {
        const char* what;
        misbehaviour how;
        int from;
    } cases[] = {
        {"slow, at the queue's state", misbehaviour::slow_answer, op::any},
        {"slow, at the job's state", misbehaviour::slow_answer, op::get_job_attributes},
        {"endless headers, at the queue's state", misbehaviour::endless_headers, op::any},
        {"endless headers, at Create-Job", misbehaviour::endless_headers, op::create_job},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_ipp_server server(c.how, c.from);
        const server_variable variable(server.address());
        const auto timeout = 1500ms;
        const auto start = steady_clock::now();
        EXPECT_EQ(print_one_label(timeout), en::device_timeout);
        const auto waited = steady_clock::now() - start;
        EXPECT_GE(waited, timeout);
        EXPECT_LT(waited, timeout + 4s) << "about the time-out";
    }
}

// A 302 is a failure, not a loop: the server sees a handful of requests.
TEST(cups_server_faults, a_redirect_is_not_followed) {
    fake_ipp_server server(misbehaviour::redirect);
    const server_variable variable(server.address());
    const auto start = steady_clock::now();
    EXPECT_NE(print_one_label(2000ms), 0);
    EXPECT_LT(steady_clock::now() - start, 5s);
    EXPECT_LT(server.requests(), 10U);
}

} // namespace
