// The print queue's rules without a server: what a queue with a driver gets for each byte, which
// queues have a driver, and what a job's state says of the copy.

#include "common/run_error.h"
#include "printer/queue_rules.h"

#include <gtest/gtest.h>

#include <cups/ipp.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace en = common::error_number;

TEST(queue_text, code_page_437_as_utf8_with_the_line_ends_kept) {
    const struct {
        unsigned char code;
        const char* text;
    } cases[] = {
        {'A', "A"},       {' ', " "},       {'\r', "\r"},     {'\n', "\n"},
        {0x00, " "},      {0x81, "\u00fc"}, {0xAB, "\u00bd"}, {0x01, "\u263a"},
        {0x08, "\u25d8"}, {0x09, "\u25cb"}, {0x0C, "\u2640"}, {0x1B, "\u2190"},
        {0x7F, "\u2302"}, {0xDB, "\u2588"}, {0xFF, "\u00a0"}, {0xE1, "\u00df"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printer::queue_text(c.code), c.text) << "code " << int(c.code);
    }
    // Every code gives one character, never a control byte but the two line ends.
    for (int b = 0; b < 256; ++b) {
        const std::string text = printer::queue_text(static_cast<std::uint8_t>(b));
        ASSERT_FALSE(text.empty());
        if (b != '\r' && b != '\n') {
            EXPECT_GE(static_cast<unsigned char>(text[0]), 0x20) << "code " << b;
            EXPECT_NE(text, "\x7f") << "code " << b;
        }
    }
}

TEST(queue_has_driver, a_raw_queue_names_no_model_of_its_own) {
    const struct {
        std::optional<std::string> model;
        bool driver;
    } cases[] = {
        {"Local Raw Printer", false},
        {std::nullopt, false},
        {"", false},
        {"Generic PDF Printer", true},
        {"HP LaserJet M404, driverless, cups-filters 1.28.17", true},
        {"Generic CUPS-PDF Printer (no options)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printer::queue_has_driver(c.model), c.driver) << c.model.value_or("(none)");
    }
}

TEST(class_has_driver, only_when_every_printer_of_the_class_has_one) {
    using models = std::vector<std::optional<std::string>>;
    EXPECT_TRUE(printer::class_has_driver(models{"Generic PDF Printer"}));
    EXPECT_TRUE(printer::class_has_driver(models{"Generic PDF Printer", "HP LaserJet M404"}));
    EXPECT_FALSE(printer::class_has_driver(models{"Local Raw Printer"}));
    EXPECT_FALSE(printer::class_has_driver(models{"Generic PDF Printer", "Local Raw Printer"}));
    EXPECT_FALSE(printer::class_has_driver(models{std::nullopt}));
    EXPECT_FALSE(printer::class_has_driver(models{})); // no printer: nothing converts
}

TEST(job_fate, aborted_canceled_and_stopped_jobs_fail_while_the_rest_may_print) {
    const struct {
        int state;
        std::vector<std::string> reasons;
        std::string message;
        int number;
        bool converting;
        std::string reason;
        bool started = false; // sent to the printer once
    } cases[] = {
        {IPP_JSTATE_PENDING, {"none"}, "", 0, true, ""},
        {IPP_JSTATE_PENDING, {"printer-stopped"}, "", 0, false, ""},
        {IPP_JSTATE_PENDING, {"job-hold-until-specified"}, "", 0, false, ""},
        {IPP_JSTATE_HELD, {"job-hold-until-specified"}, "", 0, false, ""},
        {IPP_JSTATE_PROCESSING, {"job-printing"}, "", 0, true, ""},
        {IPP_JSTATE_COMPLETED, {"job-completed-successfully"}, "", 0, false, ""},
        {IPP_JSTATE_ABORTED,
         {"processing-to-stop-point"},
         "Unsupported document-format",
         en::device_io_error,
         false,
         "job 12 aborted: Unsupported document-format"},
        {IPP_JSTATE_CANCELED,
         {"job-canceled-by-user"},
         "",
         en::device_io_error,
         false,
         "job 12 canceled: job-canceled-by-user"},
        {IPP_JSTATE_STOPPED, {"none"}, "", en::device_io_error, false, "job 12 stopped"},
        // Without the printer's words, the first reason that says something.
        {IPP_JSTATE_ABORTED,
         {"processing-to-stop-point", "job-aborted-by-system"},
         "",
         en::device_io_error,
         false,
         "job 12 aborted: job-aborted-by-system"},
        // Sent to the printer, failed, and back in the queue of the printer it stopped: the
        // server's stop-printer policy.
        {IPP_JSTATE_PENDING,
         {"printer-stopped"},
         "the printer refused the document",
         en::device_io_error,
         false,
         "job 12 stopped the printer: the printer refused the document",
         true},
        // Sent once and queued again on a printer that has not stopped: it may still print.
        {IPP_JSTATE_PENDING, {"none"}, "", 0, true, "", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const printer::job_fate fate{c.state, c.reasons, c.message, c.started};
        EXPECT_EQ(printer::job_fate_error_number(fate), c.number) << "case " << i;
        EXPECT_EQ(printer::job_still_converting(fate), c.converting) << "case " << i;
        if (c.number != 0) {
            EXPECT_EQ(printer::job_fate_reason(12, fate), c.reason) << "case " << i;
        }
    }
}

// A job that has been sent, beside its printer: printed only once completed, held handed over,
// and the printer's own state the report while the job still waits for it.
TEST(judge_job, completed_held_failed_or_waiting) {
    using printer::job_stand;
    const printer::printer_status idle{};
    const printer::printer_status stopped{.state = IPP_PSTATE_STOPPED,
                                          .accepting_jobs = true,
                                          .reasons = {"paused"},
                                          .message = "Paused",
                                          .queued_jobs = 1};
    const printer::printer_status no_paper{.state = IPP_PSTATE_PROCESSING,
                                           .accepting_jobs = true,
                                           .reasons = {"media-empty-error"},
                                           .message = "Load paper",
                                           .queued_jobs = 1};
    const printer::printer_status jammed{.state = IPP_PSTATE_PROCESSING,
                                         .accepting_jobs = true,
                                         .reasons = {"media-jam-error"},
                                         .message = "",
                                         .queued_jobs = 1};
    const printer::printer_status rejecting{.state = IPP_PSTATE_PROCESSING,
                                            .accepting_jobs = false,
                                            .reasons = {"none"},
                                            .message = "",
                                            .queued_jobs = 1};
    const printer::printer_status off_line{.state = IPP_PSTATE_PROCESSING,
                                           .accepting_jobs = true,
                                           .reasons = {"offline-report"},
                                           .message = "",
                                           .queued_jobs = 1};
    const struct {
        int state;
        bool started;
        printer::printer_status printer;
        job_stand stand;
        int number;
        std::string reason;
    } cases[] = {
        {IPP_JSTATE_COMPLETED, true, stopped, job_stand::printed, 0, ""},
        {IPP_JSTATE_PENDING, false, idle, job_stand::waiting, 0, ""},
        {IPP_JSTATE_PROCESSING, true, idle, job_stand::waiting, 0, ""},
        {IPP_JSTATE_HELD, false, stopped, job_stand::held, 0, ""},
        {IPP_JSTATE_PENDING, false, stopped, job_stand::failed, en::device_unavailable,
         "job 12 not printed: the printer is stopped: Paused"},
        {IPP_JSTATE_PROCESSING, true, no_paper, job_stand::failed, en::out_of_paper,
         "job 12 not printed: the printer reports media-empty-error: Load paper"},
        {IPP_JSTATE_PROCESSING, true, jammed, job_stand::failed, en::device_fault,
         "job 12 not printed: the printer reports media-jam-error"},
        // Already queued: a queue that takes no more jobs still prints it.
        {IPP_JSTATE_PENDING, false, rejecting, job_stand::waiting, 0, ""},
        // Off-line is waited for, up to the time-out.
        {IPP_JSTATE_PROCESSING, true, off_line, job_stand::waiting, 0, ""},
        {IPP_JSTATE_ABORTED, true, idle, job_stand::failed, en::device_io_error, "job 12 aborted"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const printer::job_fate fate{c.state, {"none"}, "", c.started};
        const printer::job_verdict verdict = printer::judge_job(12, fate, c.printer);
        EXPECT_EQ(verdict.stand, c.stand) << "case " << i;
        EXPECT_EQ(verdict.number, c.number) << "case " << i;
        EXPECT_EQ(verdict.reason, c.reason) << "case " << i;
    }
    EXPECT_TRUE(printer::printer_unreachable(off_line));
    EXPECT_FALSE(printer::printer_unreachable(no_paper));
}

// Progress is any change but a printer's coming and going while it cannot be reached.
TEST(job_progress_mark, changes_with_the_job_and_the_queue_not_with_retries) {
    const printer::job_fate fate{IPP_JSTATE_PROCESSING, {"job-printing"}, "", true};
    printer::printer_status printer{.state = IPP_PSTATE_PROCESSING,
                                    .accepting_jobs = true,
                                    .reasons = {"none"},
                                    .message = "Printing page 1",
                                    .queued_jobs = 2};
    const std::string first = printer::job_progress_mark(fate, printer);
    printer.message = "Printing page 2";
    EXPECT_NE(printer::job_progress_mark(fate, printer), first);
    printer.queued_jobs = 1; // a job ahead has finished
    EXPECT_NE(printer::job_progress_mark(fate, printer), first);

    printer.reasons = {"connecting-to-device"};
    printer.message = "Connecting to printer.";
    const std::string retrying = printer::job_progress_mark(fate, printer);
    printer.reasons = {"offline-report"};
    printer.message = "The printer is not responding.";
    EXPECT_EQ(printer::job_progress_mark(fate, printer), retrying);
}

// A text filter's page: A4 and Letter at 6 lines an inch, and what a copy takes on it.
TEST(page_lines, lines_per_page_and_lines_of_a_copy) {
    EXPECT_EQ(printer::lines_per_page(842.0 - 36 - 36, 6), 64); // A4, half-inch margins
    EXPECT_EQ(printer::lines_per_page(719.99, 6), 60);          // Letter, a hair short
    EXPECT_EQ(printer::lines_per_page(720.0, 8), 80);
    EXPECT_EQ(printer::lines_per_page(5.0, 6), 1);
    const struct {
        std::string text;
        int columns;
        int lines;
    } cases[] = {
        {"+--+\r\n|AB|\r\n+--+\r\n", 80, 3},
        {"", 80, 0},
        {"abc", 80, 1},
        {std::string(80, 'x') + "\r\n", 80, 1}, // exactly full: no wrap
        {std::string(81, 'x') + "\r\n", 80, 2}, // wrapped by the filter
        {std::string(80, 'x') + "\r\n", 77, 2}, // A4 with its side margins holds 77
        {"\u00fc\u00bd\r\n", 1, 2},             // characters, not bytes
        {"\r\n\r\n", 80, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(printer::text_lines(cases[i].text, cases[i].columns), cases[i].lines)
            << "case " << i;
    }
}

} // namespace
