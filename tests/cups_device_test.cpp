// The print queue device against a private cupsd: one raw job per copy, byte for byte, printed
// at the end of its copy; and the queue's failures with their numbers at the first byte.

#include "common/run_error.h"
#include "condition_wait.h"
#include "pdf_output.h"
#include "print_servers.h"
#include "printer/cups_device.h"
#include "printer/default_printer.h"
#include "printer/printer_channel.h"
#include "printer_support.h"
#include "workflow/label_layout.h"

#include <chrono>
#include <cstdlib>
#include <cups/cups.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <pwd.h>
#include <regex>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace printer_support;
namespace en = common::error_number;
using condition_wait::wait_until;
using pdf_output::pdf_info;
using print_servers::private_cupsd;

std::string user_name() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

// The failure that `call` raises, with what its diagnostic names.
std::pair<int, common::printer_failure> failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const common::run_error& error) {
        EXPECT_TRUE(error.printer_failure_details().has_value());
        return {error.number(),
                error.printer_failure_details().value_or(common::printer_failure{})};
    }
    return {0, {}};
}

class cups_queue : public ::testing::Test {
protected:
    private_cupsd cupsd;

    void SetUp() override {
        if (!cupsd.available()) {
            GTEST_SKIP() << cupsd.why_not();
        }
        ASSERT_TRUE(cupsd.add_queue("labels")) << cupsd.log_tail();
    }

    // One label on the queue, the run ended as the dialogue ends it.
    static void print_one_label(const std::string& queue, const std::string& codes) {
        printer::cups_device device(queue);
        printer::printer_channel channel(device);
        workflow::print_label(channel, codes, label_width_of(codes));
        channel.printer_finish();
        channel.printer_close();
    }

    // The queue's printer received a PDF: its driver converted the label.
    void expect_a_pdf(const std::string& printer) {
        ASSERT_TRUE(cupsd.wait_for_jobs(printer, 1)) << cupsd.log_tail();
        // The generic PDF printer wraps its PDF in the printer's job language.
        EXPECT_NE(cupsd.jobs(printer).front().find("%PDF-"), std::string::npos)
            << "converted by the driver: " << cupsd.jobs(printer).front().substr(0, 200);
    }

    void add_class(const std::string& printer, const std::string& group) {
        ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-p", printer, "-c", group}));
        ASSERT_TRUE(cupsd.run_tool({"cupsenable", group}));
        ASSERT_TRUE(cupsd.run_tool({"cupsaccept", group}));
    }
};

TEST_F(cups_queue, each_copy_is_one_raw_job_printed_at_the_end_of_its_copy) {
    printer::cups_device device("labels");
    printer::printer_channel channel(device);

    workflow::print_label(channel, "PUMP 3", label_width_of("PUMP 3"));
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << "the copy prints while the device stays open\n"
                                                  << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes("PUMP 3")});

    // Raw: control bytes and the upper half reach the printer unchanged, line ends as sent; a
    // long text keeps the channel's line breaks.
    const std::string odd = "\x8e\x0f|+\xdb";
    const std::string long_text(40, 'L');
    workflow::print_label(channel, odd, label_width_of(odd));
    workflow::print_label(channel, long_text, label_width_of(long_text));
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 3)) << cupsd.log_tail();
    channel.printer_close();
    EXPECT_EQ(cupsd.jobs("labels"),
              (std::vector<std::string>{label_bytes("PUMP 3"), label_bytes(odd),
                                        label_bytes(long_text)}));
}

TEST_F(cups_queue, an_empty_name_is_the_default_destination) {
    ASSERT_TRUE(cupsd.add_queue("other"));
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-d", "labels"}));
    printer::cups_device device("");
    printer::printer_channel channel(device);
    workflow::print_label(channel, "A", label_width_of("A"));
    channel.printer_close();
    EXPECT_EQ(device.queue(), "labels");
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes("A")});
    EXPECT_TRUE(cupsd.jobs("other").empty());
}

TEST_F(cups_queue, a_copy_not_ended_is_finished_at_close) {
    printer::cups_device device("labels");
    printer::printer_channel channel(device);
    channel.printer_write_line("+-");
    channel.printer_close();
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{"+-\r\n"});
}

TEST_F(cups_queue, failures_at_the_first_byte) {
    const struct {
        const char* what;
        std::function<bool(private_cupsd&)> setup;
        std::string queue;
        int number;
    } cases[] = {
        {"no such queue", [](private_cupsd&) { return true; }, "missing", en::device_unavailable},
        {"no default destination", [](private_cupsd&) { return true; }, "", en::device_unavailable},
        {"a queue that rejects jobs",
         [](private_cupsd& s) {
             return s.run_tool({"cupsreject", "labels"});
         },
         "labels", en::device_unavailable},
        {"a disabled queue",
         [](private_cupsd& s) {
             return s.run_tool({"cupsdisable", "labels"});
         },
         "labels", en::device_unavailable},
        {"a queue that refuses us",
         [](private_cupsd& s) {
             return s.run_tool({"lpadmin", "-p", "labels", "-u", "deny:" + user_name()});
         },
         "labels", en::permission_denied},
        {"the server stopped",
         [](private_cupsd& s) {
             s.stop();
             return true;
         },
         "labels", en::device_unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.setup(cupsd)) << cupsd.log_tail();
        printer::cups_device device(c.queue);
        printer::printer_channel channel(device);
        EXPECT_EQ(error_of([&] { channel.printer_write("+-"); }), c.number);
        channel.printer_close();
        // Undone for the next case.
        if (cupsd.running()) {
            ASSERT_TRUE(cupsd.run_tool({"cupsaccept", "labels"}));
            ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-p", "labels", "-u", "allow:all"}));
            ASSERT_TRUE(cupsd.run_tool({"cupsenable", "labels"}));
        }
    }
    EXPECT_TRUE(cupsd.jobs("labels").empty());
}

// A reason that the printer showed with an earlier job and still shows, idle, is that job's
// leftover: the next job is sent, and judged by what the printer says while it prints it.
TEST_F(cups_queue, a_reason_left_on_an_idle_printer_does_not_refuse_the_next_job) {
    for (const char* reason : {"media-empty-error", "media-needed", "media-jam-error"}) {
        SCOPED_TRACE(reason);
        const std::string queue = std::string("q-") + reason;
        ASSERT_TRUE(cupsd.add_queue(queue, reason)) << cupsd.log_tail();
        printer::cups_device device(queue);
        printer::printer_channel channel(device);
        workflow::print_label(channel, "B", label_width_of("B"));
        ASSERT_TRUE(cupsd.wait_for_reason(queue, reason)) << cupsd.log_tail();
        workflow::print_label(channel, "B", label_width_of("B"));
        channel.printer_close();
        EXPECT_EQ(cupsd.jobs(queue),
                  (std::vector<std::string>{label_bytes("B"), label_bytes("B")}));
    }
}

// A copy counts once its job has completed. One whose printer cannot be reached for the
// time-out in a row is a device timeout, and the job is cancelled so that it never comes out
// later.
TEST_F(cups_queue, a_job_whose_printer_stays_off_line_times_out_and_is_cancelled) {
    const struct {
        const char* queue;
        const char* reason;
    } cases[] = {
        {"off-line", "offline-report"},
        {"connecting", "connecting-to-device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        ASSERT_TRUE(cupsd.add_queue(c.queue, c.reason, true)) << cupsd.log_tail();
        printer::device_options options;
        options.byte_timeout = std::chrono::milliseconds(1500);
        printer::cups_device device(c.queue, options);
        printer::printer_channel channel(device);
        const auto start = std::chrono::steady_clock::now();
        const auto [number, details] =
            failure_of([&] { workflow::print_label(channel, "F", label_width_of("F")); });
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(number, en::device_timeout) << details.reason;
        EXPECT_GE(waited, std::chrono::milliseconds(1500));
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_TRUE(std::regex_search(details.reason, std::regex("job [0-9]+"))) << details.reason;
        EXPECT_NE(details.reason.find(c.reason), std::string::npos) << details.reason;
        channel.printer_close();
        EXPECT_EQ(cupsd.active_jobs(c.queue), 0U) << "cancelled, never pending";
    }
}

TEST_F(cups_queue, a_server_gone_between_copies_fails_the_next_copy) {
    printer::cups_device device("labels");
    printer::printer_channel channel(device);
    workflow::print_label(channel, "C", label_width_of("C"));
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    cupsd.stop();
    EXPECT_EQ(error_of([&] { workflow::print_label(channel, "C", label_width_of("C")); }),
              en::device_unavailable);
    channel.printer_close();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes("C")});
}

// A system without libcups runs the program all the same: only a queue fails, at its first byte,
// as one that is not there does, sends nothing, and says why the library could not be loaded
// (the loader's own words). The same queue prints with libcups loaded.
TEST_F(cups_queue, without_libcups_the_queue_is_unavailable_at_the_first_byte) {
    const struct {
        const char* what;
        const char* library;
        int number;
        const char* why;
    } cases[] = {
        {"not installed", "libcups.so.0-not-installed", en::device_unavailable,
         "libcups.so.0-not-installed: cannot open shared object file"},
        {"without libcups's functions", "libm.so.6", en::device_unavailable,
         "libm.so.6 has no cups"},
        {"libcups", printer::cups_library_soname, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        printer::cups_device device("labels", {}, c.library);
        printer::printer_channel channel(device);
        EXPECT_FALSE(device.is_open());
        const auto [number, details] = failure_of([&] { channel.printer_write("+-"); });
        EXPECT_EQ(number, c.number);
        EXPECT_NE(details.reason.find(c.why), std::string::npos) << details.reason;
        EXPECT_EQ(device.is_open(), c.number == 0);
        channel.printer_close();
    }
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{"+-"});
}

TEST_F(cups_queue, a_queue_with_a_driver_gets_the_label_as_text_and_prints_it) {
    if (!cupsd.drivers_available()) {
        GTEST_SKIP() << "no CUPS filters or generic PDF printer here (cups-filters)";
    }
    ASSERT_TRUE(cupsd.add_pdf_queue("office")) << cupsd.log_tail();
    print_one_label("office", "\x81\xab");
    expect_a_pdf("office");
}

// A class calls itself "Local Printer Class": what it does with a job is its printers' affair.
TEST_F(cups_queue, a_class_of_raw_printers_gets_the_bytes_and_one_of_drivers_gets_text) {
    ASSERT_NO_FATAL_FAILURE(add_class("labels", "raw_group"));
    const std::string odd = "\x81\xab\xdb";
    print_one_label("raw_group", odd);
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes(odd)});
    if (!cupsd.drivers_available()) {
        return;
    }
    ASSERT_TRUE(cupsd.add_pdf_queue("office")) << cupsd.log_tail();
    ASSERT_NO_FATAL_FAILURE(add_class("office", "office_group"));
    print_one_label("office_group", "\x81\xab");
    expect_a_pdf("office");
}

TEST_F(cups_queue, a_job_the_server_aborts_fails_before_the_next_copy_or_the_end) {
    ASSERT_TRUE(cupsd.add_failing_queue("broken")) << cupsd.log_tail();
    // At the end of the run: the last job is waited for while the server converts it.
    {
        printer::cups_device device("broken");
        printer::printer_channel channel(device);
        int number = error_of([&] { workflow::print_label(channel, "A", label_width_of("A")); });
        if (number == 0) {
            const auto [end_number, details] = failure_of([&] { channel.printer_finish(); });
            number = end_number;
            EXPECT_EQ(details.printer, "cups:broken");
            EXPECT_TRUE(std::regex_match(details.reason,
                                         std::regex("job [0-9]+ aborted: the printer refused "
                                                    "the document")))
                << details.reason;
        }
        EXPECT_EQ(number, en::device_io_error);
        channel.printer_close();
    }
    // Before a later copy is sent: its job is not even made, however many copies were sent
    // while the first one waited to fail.
    {
        printer::cups_device device("broken");
        printer::printer_channel channel(device);
        int number = 0;
        // Copy after copy with no pause until one fails: each asks after the job that failed.
        (void)wait_until(
            [&] {
                number =
                    error_of([&] { workflow::print_label(channel, "B", label_width_of("B")); });
                return number != 0;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(0));
        EXPECT_EQ(number, en::device_io_error);
        channel.printer_close();
    }
}

// CUPS's default error policy: the job is not aborted, it waits for good on the printer that it
// stopped. The label did not come out.
TEST_F(cups_queue, a_job_that_stopped_its_printer_fails_before_the_next_copy_or_the_end) {
    ASSERT_TRUE(cupsd.add_failing_queue("stopper", "stop-printer")) << cupsd.log_tail();
    printer::cups_device device("stopper");
    printer::printer_channel channel(device);
    // Found at the end of the copy, which waits for its job, or at the end of the run.
    auto [number, details] =
        failure_of([&] { workflow::print_label(channel, "A", label_width_of("A")); });
    if (number == 0) {
        std::tie(number, details) = failure_of([&] { channel.printer_finish(); });
    }
    EXPECT_EQ(number, en::device_io_error);
    EXPECT_TRUE(std::regex_match(
        details.reason, std::regex("job [0-9]+ stopped the printer: the printer refused the "
                                   "document")))
        << details.reason;
    channel.printer_close();
}

TEST_F(cups_queue, the_default_printer_is_the_default_destination_without_a_port) {
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-d", "labels"}));
    printer::default_printer device({}, "/nonexistent/lp0");
    printer::printer_channel channel(device);
    workflow::print_label(channel, "D", label_width_of("D"));
    channel.printer_finish();
    channel.printer_close();
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    EXPECT_EQ(cupsd.jobs("labels"), std::vector<std::string>{label_bytes("D")});
}

TEST_F(cups_queue, a_default_destination_that_names_a_missing_queue_is_reported_as_that_queue) {
    ::setenv("LPDEST", "missing", 1);
    for (const bool named_cups : {true, false}) {
        SCOPED_TRACE(named_cups ? "cups:" : "LPT1 unset");
        std::unique_ptr<printer::printer_device> device;
        if (named_cups) {
            device = std::make_unique<printer::cups_device>("");
        } else {
            device = std::make_unique<printer::default_printer>(printer::device_options{},
                                                                "/nonexistent/lp0");
        }
        printer::printer_channel channel(*device);
        const auto [number, details] = failure_of([&] { channel.printer_write("+"); });
        EXPECT_EQ(number, en::device_unavailable);
        EXPECT_EQ(details.printer, "cups:missing");
        channel.printer_close();
    }
    ::unsetenv("LPDEST");
}

// lp refuses such a default too ("lpoptions file names default destination that does not
// exist"); it is never taken for no default at all, which would print to the first port.
TEST_F(cups_queue, an_lpoptions_default_that_names_a_missing_queue_is_reported_as_that_queue) {
    const std::string home = cupsd.folder() + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/.cups").c_str(), 0700), 0);
    const char* saved_home = std::getenv("HOME");
    const std::string kept_home = saved_home != nullptr ? saved_home : "";
    ::setenv("HOME", home.c_str(), 1);
    const struct {
        std::string file;
        std::string text;
    } cases[] = {
        {cupsd.folder() + "/lpoptions", "Default missing\n"},
        {home + "/.cups/lpoptions", "Dest labels sides=one-sided\ndefault missing/copy2 cpi=12\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(c.file) << c.text;
        printer::default_printer device({}, "/nonexistent/lp0");
        printer::printer_channel channel(device);
        const auto [number, details] = failure_of([&] { channel.printer_write("+"); });
        EXPECT_EQ(number, en::device_unavailable);
        EXPECT_EQ(details.printer, "cups:missing");
        channel.printer_close();
        ::unlink(c.file.c_str());
    }
    if (saved_home != nullptr) {
        ::setenv("HOME", kept_home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST_F(cups_queue, a_queue_deleted_mid_run_fails_the_next_copy) {
    printer::cups_device device("labels");
    printer::printer_channel channel(device);
    workflow::print_label(channel, "E", label_width_of("E"));
    ASSERT_TRUE(cupsd.wait_for_jobs("labels", 1)) << cupsd.log_tail();
    ASSERT_TRUE(cupsd.run_tool({"lpadmin", "-x", "labels"}));
    const auto [number, details] =
        failure_of([&] { workflow::print_label(channel, "E", label_width_of("E")); });
    EXPECT_EQ(number, en::device_unavailable);
    EXPECT_EQ(details.printer, "cups:labels");
    channel.printer_close();
}

// A printer that runs out of paper with the job and says so for the time-out in a row: Out of
// paper, before the printer gives up, and the job is cancelled, so that it never prints when
// paper is loaded.
TEST_F(cups_queue, a_printer_out_of_paper_with_the_job_is_out_of_paper) {
    ASSERT_TRUE(cupsd.add_paper_out_queue("empty", std::chrono::seconds(8))) << cupsd.log_tail();
    printer::device_options options;
    options.byte_timeout = std::chrono::milliseconds(2000);
    printer::cups_device device("empty", options);
    printer::printer_channel channel(device);
    const auto start = std::chrono::steady_clock::now();
    const auto [number, details] =
        failure_of([&] { workflow::print_label(channel, "P", label_width_of("P")); });
    EXPECT_EQ(number, en::out_of_paper) << details.reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
    EXPECT_TRUE(std::regex_match(details.reason, std::regex("job [0-9]+: the printer reports "
                                                            "media-empty-error for 2 s.*")))
        << details.reason;
    channel.printer_close();
    EXPECT_EQ(cupsd.active_jobs("empty"), 0U) << "cancelled, never pending";
}

// A queue that holds its jobs for release: the copy is handed over, the run goes on, and one
// line tells where it waits.
TEST_F(cups_queue, a_job_held_by_the_queue_is_handed_over_with_a_notice) {
    ASSERT_TRUE(cupsd.add_held_queue("release")) << cupsd.log_tail();
    std::vector<std::string> notices;
    printer::device_options options;
    options.hooks.notice = [&notices](const std::string& line) { notices.push_back(line); };
    printer::cups_device device("release", options);
    printer::printer_channel channel(device);
    EXPECT_EQ(error_of([&] { workflow::print_label(channel, "H", label_width_of("H")); }), 0);
    EXPECT_EQ(error_of([&] { channel.printer_finish(); }), 0);
    channel.printer_close();
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_TRUE(std::regex_match(notices[0], std::regex("cups:release: job [0-9]+ is held by the "
                                                        "queue; it prints when it is released")))
        << notices[0];
    EXPECT_EQ(cupsd.active_jobs("release"), 1U) << "held, not cancelled";
}

// What lp would give the job: the user's and the system's lpoptions, an instance's own.
TEST_F(cups_queue, the_destinations_options_and_instances_go_with_the_job) {
    if (!cupsd.drivers_available() || !pdf_output::poppler_available()) {
        GTEST_SKIP() << "needs cups-filters and poppler-utils";
    }
    ASSERT_TRUE(cupsd.add_pdf_queue("office")) << cupsd.log_tail();
    cupsd.write_lpoptions("Dest office media=Letter\nDest office/a4 media=A4\n");
    const struct {
        const char* destination;
        const char* page;
    } cases[] = {
        {"office", "612 x 792"},
        {"office/a4", "595 x 842"},
    };
    std::size_t printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        print_one_label(c.destination, "M");
        ASSERT_TRUE(cupsd.wait_for_jobs("office", ++printed)) << cupsd.log_tail();
        const std::string info = pdf_info(cupsd.jobs("office").back());
        EXPECT_TRUE(std::regex_search(info, std::regex(std::string("Page size: +") + c.page)))
            << info;
    }
    // The default set with `lpoptions -d office/a4`: its instance's options too.
    cupsd.write_lpoptions("Dest office media=Letter\nDefault office/a4 media=A4\n");
    print_one_label("", "M");
    ASSERT_TRUE(cupsd.wait_for_jobs("office", ++printed)) << cupsd.log_tail();
    const std::string info = pdf_info(cupsd.jobs("office").back());
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +595 x 842"))) << info;
}

// A batch is one job: on a page printer a label that would not fit on the rest of the page
// starts the next one, on A4 (64 lines) as on Letter (60 lines, 20 whole labels).
TEST_F(cups_queue, a_batch_on_a_page_printer_never_splits_a_label_across_two_sheets) {
    if (!cupsd.drivers_available() || !pdf_output::poppler_available()) {
        GTEST_SKIP() << "needs cups-filters and poppler-utils";
    }
    ASSERT_TRUE(cupsd.add_pdf_queue("office")) << cupsd.log_tail();
    const struct {
        const char* media;
        std::size_t pages;
    } cases[] = {{"A4", 3}, {"Letter", 3}};
    std::size_t printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        cupsd.write_lpoptions(std::string("Dest office media=") + c.media + "\n");
        printer::device_options options;
        options.one_job = true;
        printer::cups_device device("office", options);
        printer::printer_channel channel(device);
        for (int i = 1; i <= 48; ++i) {
            const std::string text = "L" + std::to_string(i);
            workflow::print_label(channel, text, label_width_of(text));
        }
        channel.printer_finish();
        channel.printer_close();
        ASSERT_TRUE(cupsd.wait_for_jobs("office", ++printed)) << cupsd.log_tail();
        const std::vector<std::string> pages =
            pdf_output::pdf_pages_text(cupsd.jobs("office").back());
        EXPECT_EQ(pages.size(), c.pages);
        const pdf_output::sheet_labels sheet = pdf_output::labels_on(pages);
        EXPECT_EQ(sheet.faults, "") << "every page holds whole labels";
        EXPECT_EQ(sheet.labels, 48U);
    }
}

// A queue deleted while its job waits: a clear report at once, not a wait for the time-out.
TEST_F(cups_queue, a_queue_deleted_while_its_job_waits_fails_the_copy) {
    ASSERT_TRUE(cupsd.add_queue("busy", "", true)) << cupsd.log_tail();
    printer::device_options options;
    options.byte_timeout = std::chrono::seconds(10);
    bool deleted = false;
    // Called before each look at the job: the queue goes once the job has reached the printer.
    options.hooks.before_wait = [&] {
        if (!deleted && cupsd.jobs("busy").size() == 1) {
            deleted = cupsd.run_tool({"lpadmin", "-x", "busy"});
        }
    };
    printer::cups_device device("busy", options);
    printer::printer_channel channel(device);
    const auto start = std::chrono::steady_clock::now();
    const auto [number, details] =
        failure_of([&] { workflow::print_label(channel, "X", label_width_of("X")); });
    EXPECT_TRUE(deleted);
    EXPECT_NE(number, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << details.reason;
    channel.printer_close();
}

using print_servers::server_variable;

TEST(cups_server, one_not_there_is_unavailable_and_one_that_does_not_answer_times_out) {
    print_servers::refused_port refused;
    print_servers::tcp_listener silent; // takes the connection and the request, answers nothing
    const struct {
        std::string server;
        int number;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(refused.port()), en::device_unavailable},
        {silent.address(), en::device_timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const server_variable server(c.server);
        printer::device_options options;
        options.byte_timeout = std::chrono::milliseconds(300);
        printer::cups_device device("labels", options);
        printer::printer_channel channel(device);
        EXPECT_EQ(error_of([&] { channel.printer_write("+-"); }), c.number);
        channel.printer_close();
    }
}

// With no port and the print server down, the server is what is missing: it is named, with
// its port, not a port that was never there.
TEST(cups_server, with_no_port_a_server_down_is_named_not_the_port) {
    print_servers::refused_port refused;
    const std::string address = "127.0.0.1:" + std::to_string(refused.port());
    const server_variable server(address);
    printer::default_printer device({}, "/nonexistent/lp0");
    printer::printer_channel channel(device);
    const auto [number, details] = failure_of([&] { channel.printer_write("+"); });
    EXPECT_EQ(number, en::device_unavailable);
    EXPECT_TRUE(details.printer.starts_with("cups:")) << details.printer; // the default, if named
    EXPECT_EQ(details.reason, "no print server at " + address);
    channel.printer_close();
}

} // namespace
