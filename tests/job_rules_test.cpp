// A print job's fate without a server: what the printer's reasons mean, where a job stands, what
// is the printer's trouble, and how long the wait bears it.

#include "common/run_error.h"
#include "printer/job_rules.h"
#include "printer/printer_reasons.h"
#include "printer/queue_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cups/ipp.h>
#include <string>
#include <vector>

// The cases name only the fields they are about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace en = common::error_number;
using namespace std::chrono_literals;
using printer::reason_level;
using printer::reason_meaning;

// Each row sends one keyword through level_of, meaning_of and is_trouble, so a change to one of
// them that upsets the others shows up beside the keyword. reasons_error_number, checked after the
// loop, takes a whole list and boils it down to one number.
TEST(printer_reasons, by_level_and_by_meaning_standard_and_vendor_forms) {
    const struct {
        const char* reason;
        // Taken from the keyword's ending: -warning and -report lower it, and a keyword without an
        // ending counts as an error, so "media-empty" and "media-empty-error" come out alike. Even
        // "none" and "paused" get level error, so the level alone never tells whether something is
        // wrong.
        reason_level level;
        // Vendor keywords share the meanings of the standard ones: "hp-paper-jam-error" is a
        // device_fault like "media-jam-error". The word "paper" does not decide it, since a
        // paper-size error is a device_fault while out-of-paper is out_of_paper.
        reason_meaning meaning;
        // True in two ways: level error with a meaning other than none, or the meaning unreachable
        // even at level report. That is why "offline-report" is trouble and "media-needed-report"
        // is not.
        bool trouble;
    } cases[] = {
        {"none", reason_level::error, reason_meaning::none, false},
        {"paused", reason_level::error, reason_meaning::none, false},
        {"cups-waiting-for-job-completed", reason_level::error, reason_meaning::none, false},
        {"cups-missing-filter-warning", reason_level::warning, reason_meaning::none, false},
        {"media-empty-error", reason_level::error, reason_meaning::out_of_paper, true},
        {"media-empty", reason_level::error, reason_meaning::out_of_paper, true},
        {"media-empty-warning", reason_level::warning, reason_meaning::out_of_paper, false},
        {"media-needed-report", reason_level::report, reason_meaning::out_of_paper, false},
        {"media-needed-error", reason_level::error, reason_meaning::out_of_paper, true},
        {"media-low-warning", reason_level::warning, reason_meaning::other, false},
        {"media-jam-error", reason_level::error, reason_meaning::device_fault, true},
        {"media-jam-warning", reason_level::warning, reason_meaning::device_fault, false},
        {"cover-open-error", reason_level::error, reason_meaning::device_fault, true},
        {"door-open", reason_level::error, reason_meaning::device_fault, true},
        {"com.dymo.out-of-paper-error", reason_level::error, reason_meaning::out_of_paper, true},
        {"com.dymo.paper-size-error", reason_level::error, reason_meaning::device_fault, true},
        {"com.dymo.head-overheat-error", reason_level::error, reason_meaning::other, true},
        {"hp-paper-jam-error", reason_level::error, reason_meaning::device_fault, true},
        {"offline-report", reason_level::report, reason_meaning::unreachable, true},
        {"connecting-to-device", reason_level::error, reason_meaning::unreachable, true},
        {"timed-out-error", reason_level::error, reason_meaning::unreachable, true},
        {"toner-low-report", reason_level::report, reason_meaning::other, false},
    };
    // The rows have no names, so a failure prints the index, counted from 0, and the keyword.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(printer::level_of(c.reason), c.level) << "case " << i << " " << c.reason;
        EXPECT_EQ(printer::meaning_of(c.reason), c.meaning) << "case " << i << " " << c.reason;
        EXPECT_EQ(printer::is_trouble(c.reason), c.trouble) << "case " << i << " " << c.reason;
    }
    // The warning stands first in the list but must not decide: the number is that of the jam, the
    // only one of the two that is trouble. Simply taking the first reason's meaning would give
    // out_of_paper here.
    EXPECT_EQ(printer::reasons_error_number({"media-empty-warning", "media-jam-error"}),
              en::device_fault);
    // A list holding nothing but a warning gives 0, the value for no error, although the keyword's
    // meaning is out_of_paper.
    EXPECT_EQ(printer::reasons_error_number({"media-empty-warning"}), 0);
    EXPECT_EQ(printer::reasons_error_number({"com.dymo.out-of-paper-error"}), en::out_of_paper);
}

TEST(queue_state_error_number, only_a_stopped_printer_or_a_refusing_queue_refuses_a_job) {
    using printer::printer_status;
    // A default printer_status has to stand for a healthy queue, not stopped and accepting jobs.
    // The cases below and in the other tests set only what differs from it, so changing a default
    // would change what they check.
    EXPECT_EQ(printer::queue_state_error_number(printer_status{}), 0);
    EXPECT_EQ(printer::queue_state_error_number({.state = IPP_PSTATE_STOPPED}),
              en::device_unavailable);
    // The state keeps its default, so the refusal alone is enough, and it gives the same number as
    // a stopped printer.
    EXPECT_EQ(printer::queue_state_error_number({.accepting_jobs = false}), en::device_unavailable);
    // An earlier job's leftovers on an idle printer: the next job is sent and judged.
    EXPECT_EQ(printer::queue_state_error_number({.reasons = {"media-empty-error"}}), 0);
    // is_trouble holds for this keyword, yet it does not refuse a new job. It counts in
    // trouble_of, once a job is processing on a printer that reports it.
    EXPECT_EQ(printer::queue_state_error_number({.reasons = {"offline-report"}}), 0);
}

// A job's own state, beside its printer: printed only once completed, a hold by policy handed
// over, a hold to retry not, and a failure by what the reasons mean.
TEST(judge_job, completed_held_failed_or_waiting) {
    using printer::job_stand;
    const printer::printer_status idle{};
    // The one printer here with a reason to report: the aborted job beside it gets out_of_paper,
    // while the failed jobs beside printers without reasons get device_io_error.
    const printer::printer_status no_paper{.state = IPP_PSTATE_PROCESSING,
                                           .reasons = {"media-empty-error"}};
    const struct {
        // The job's state alone does not settle its stand. A pending job is waiting on an idle
        // printer, but failed if it had started, carries "printer-stopped" and its printer is
        // stopped. A held job is held or waiting depending on its reasons and hold_until.
        printer::job_fate fate;
        printer::printer_status printer;
        job_stand stand;
        // Nonzero only for a failed job; printed, waiting and held all go with 0 and an empty
        // reason.
        int number;
        // Begins with how the job ended, then a colon and the server's message. Without a message
        // the job's reason keyword takes its place, as in "canceled: job-canceled-by-user", and
        // with neither the first word stands alone, as in "stopped".
        std::string reason;
    } cases[] = {
        {{.state = IPP_JSTATE_COMPLETED}, idle, job_stand::printed, 0, ""},
        {{.state = IPP_JSTATE_PENDING}, idle, job_stand::waiting, 0, ""},
        {{.state = IPP_JSTATE_PROCESSING, .reasons = {"job-printing"}, .started = true},
         idle,
         job_stand::waiting,
         0,
         ""},
        // A release station or job-hold-until=indefinite.
        {{.state = IPP_JSTATE_HELD,
          .reasons = {"job-hold-until-specified"},
          .hold_until = "indefinite"},
         idle,
         job_stand::held,
         0,
         ""},
        {{.state = IPP_JSTATE_HELD, .reasons = {"job-hold-until-specified"}},
         idle,
         job_stand::held,
         0,
         ""},
        // The retry-job policy: held until the queue tries again by itself.
        {{.state = IPP_JSTATE_HELD,
          .reasons = {"resources-are-not-ready"},
          .hold_until = "no-hold",
          .started = true},
         idle,
         job_stand::waiting,
         0,
         ""},
        {{.state = IPP_JSTATE_ABORTED,
          .reasons = {"job-aborted-by-system"},
          .message = "Unsupported document-format"},
         idle,
         job_stand::failed,
         en::device_io_error,
         "aborted: Unsupported document-format"},
        {{.state = IPP_JSTATE_CANCELED, .reasons = {"job-canceled-by-user"}},
         idle,
         job_stand::failed,
         en::device_io_error,
         "canceled: job-canceled-by-user"},
        {{.state = IPP_JSTATE_ABORTED, .message = "out of paper"},
         no_paper,
         job_stand::failed,
         en::out_of_paper,
         "aborted: out of paper"},
        {{.state = IPP_JSTATE_STOPPED}, idle, job_stand::failed, en::device_io_error, "stopped"},
        // The server's stop-printer policy: failed, back in the queue of the printer it stopped.
        {{.state = IPP_JSTATE_PENDING,
          .reasons = {"printer-stopped"},
          .message = "the printer refused the document",
          .started = true},
         {.state = IPP_PSTATE_STOPPED},
         job_stand::failed,
         en::device_io_error,
         "stopped the printer: the printer refused the document"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const printer::job_verdict verdict = printer::judge_job(c.fate, c.printer);
        EXPECT_EQ(verdict.stand, c.stand) << "case " << i;
        EXPECT_EQ(verdict.number, c.number) << "case " << i;
        EXPECT_EQ(verdict.reason, c.reason) << "case " << i;
    }
}

// The printer's own trouble, and only that: a healthy queue is waited for without a limit.
TEST(trouble_of, the_printers_own_trouble_not_a_busy_or_slow_queue) {
    const printer::job_fate queued{.state = IPP_JSTATE_PENDING};
    // The same job is paired with several printers below, so any difference in the result comes
    // from the printer's side.
    const printer::job_fate printing{.state = IPP_JSTATE_PROCESSING, .started = true};
    // Differs from queued only in started: a job that is pending again after it had started is
    // being retried, which is trouble even beside a healthy printer.
    const printer::job_fate retried{.state = IPP_JSTATE_PENDING, .started = true};
    const printer::job_fate held_to_retry{.state = IPP_JSTATE_HELD,
                                          .reasons = {"resources-are-not-ready"},
                                          .hold_until = "no-hold",
                                          .started = true};
    // queued_jobs counts the waiting job itself, so 3 gives "2 jobs ahead". The phrase leaves the
    // count out once the job is printing.
    const printer::printer_status busy{.state = IPP_PSTATE_PROCESSING, .queued_jobs = 3};
    // The same keyword as in printing_no_paper, but beside a queued job and without the processing
    // state, so it is neither trouble nor part of the phrase.
    const printer::printer_status idle_leftover{.reasons = {"media-empty-error"}};
    const printer::printer_status printing_no_paper{
        .state = IPP_PSTATE_PROCESSING, .reasons = {"media-empty-error"}, .message = "Load paper"};
    // A warning is no trouble and sets no number, but the phrase still passes it on after
    // "printing; ".
    const printer::printer_status printing_warned{.state = IPP_PSTATE_PROCESSING,
                                                  .reasons = {"media-low-warning"}};
    const printer::printer_status offline{.state = IPP_PSTATE_PROCESSING,
                                          .reasons = {"offline-report"}};
    const struct {
        printer::job_fate fate;
        printer::printer_status printer;
        bool present;
        int number;
        // Comes from job_wait_phrase, which gives a text with or without trouble. The printer's
        // message, if there is one, follows after a colon.
        std::string phrase;
    } cases[] = {
        {queued, busy, false, 0, "2 jobs ahead"},
        {queued, {.state = IPP_PSTATE_PROCESSING, .queued_jobs = 2}, false, 0, "1 job ahead"},
        {queued, {}, false, 0, "queued"},
        {printing, busy, false, 0, "printing"},
        {printing, printing_warned, false, 0, "printing; the printer reports media-low-warning"},
        {queued, idle_leftover, false, 0, "queued"},
        {printing, printing_no_paper, true, en::out_of_paper,
         "the printer reports media-empty-error: Load paper"},
        {printing, offline, true, en::device_timeout, "the printer reports offline-report"},
        {retried, {}, true, en::device_timeout, "the printer is retrying"},
        {held_to_retry,
         {.message = "Printer not responding"},
         true,
         en::device_timeout,
         "the printer is retrying: Printer not responding"},
        {queued,
         {.state = IPP_PSTATE_STOPPED},
         true,
         en::device_unavailable,
         "the printer is stopped"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const printer::job_trouble trouble = printer::trouble_of(c.fate, c.printer);
        EXPECT_EQ(trouble.present, c.present) << "case " << i;
        EXPECT_EQ(trouble.number, c.number) << "case " << i;
        EXPECT_EQ(printer::job_wait_phrase(c.fate, c.printer), c.phrase) << "case " << i;
    }
}

TEST(job_watch, trouble_fails_the_job_only_once_it_has_lasted_the_time_out_in_a_row) {
    using printer::job_stand;
    // The looks are given their times, so the test passes through minutes without sleeping.
    // Starting an hour after the epoch keeps t0 apart from a default time_point.
    const auto t0 = printer::job_watch::clock::time_point{} + 1h;
    const printer::job_fate printing{.state = IPP_JSTATE_PROCESSING, .started = true};
    const printer::printer_status offline{.state = IPP_PSTATE_PROCESSING,
                                          .reasons = {"offline-report"},
                                          .message = "Printer not responding"};
    const printer::printer_status fine{.state = IPP_PSTATE_PROCESSING};
    printer::job_watch watch(30s);
    EXPECT_EQ(watch.look(printing, offline, t0).stand, job_stand::waiting);
    EXPECT_EQ(watch.look(printing, offline, t0 + 29s).stand, job_stand::waiting);
    // Back for a moment: the time-out starts again.
    EXPECT_EQ(watch.look(printing, fine, t0 + 29500ms).stand, job_stand::waiting);
    // 30 s after the first trouble, but only the first look of a new stretch. Had the good look at
    // 29.5 s not cleared the old start, the job would fail here.
    EXPECT_EQ(watch.look(printing, offline, t0 + 30s).stand, job_stand::waiting);
    EXPECT_EQ(watch.look(printing, offline, t0 + 59s).stand, job_stand::waiting);
    // The stretch began at t0 + 30s, so this is exactly 30 s of it: reaching the time-out is
    // enough, while the 29 s of the look before was not.
    const printer::job_verdict verdict = watch.look(printing, offline, t0 + 60s);
    EXPECT_EQ(verdict.stand, job_stand::failed);
    EXPECT_EQ(verdict.number, en::device_timeout);
    // The time-out goes between the trouble and the printer's message, so the text is not simply
    // the wait phrase with something added at its end.
    EXPECT_EQ(verdict.reason,
              "the printer reports offline-report for 30 s: Printer not responding");

    // A backend that asks for its job again at once: too quick to be seen queued, but sent to
    // the printer again and again, and that is the printer's trouble.
    printer::job_watch retried(30s);
    printer::job_fate sent = printing;
    for (int second = 0; second <= 31; ++second) {
        // State and printer look healthy at every look; only the changing processing_at gives the
        // resending away.
        sent.processing_at = 1000 + second;
        const printer::job_verdict v = retried.look(sent, fine, t0 + std::chrono::seconds(second));
        // The look at second 0 has nothing to compare with, so the trouble starts at second 1,
        // when 1000 has become 1001. It has lasted 29 s at second 30 and the full 30 s at second
        // 31.
        EXPECT_EQ(v.stand, second < 31 ? job_stand::waiting : job_stand::failed) << second;
    }

    // A long job on a healthy printer is never timed out.
    printer::job_watch patient(30s);
    // Looks a minute apart, each gap longer than the time-out, with processing_at unchanged
    // throughout: neither the time between looks nor the time spent printing may count as trouble.
    for (int minute = 0; minute < 60; ++minute) {
        EXPECT_EQ(patient.look(printing, fine, t0 + std::chrono::minutes(minute)).stand,
                  job_stand::waiting);
    }
}

// The limit counts bytes, not characters. In the last cut text it is 4, which falls between the
// two bytes of "é", so the cut moves back to 3 and leaves "abc".
TEST(cut_server_text, long_texts_are_cut_at_a_characters_start) {
    EXPECT_EQ(printer::cut_server_text("short", 10), "short");
    // Without a second argument the limit is 200. The dots come on top of it, so the result is 203
    // bytes long.
    EXPECT_EQ(printer::cut_server_text(std::string(300, 'x')), std::string(200, 'x') + "...");
    // "é" is two bytes: the cut never splits it.
    EXPECT_EQ(printer::cut_server_text("abc\xc3\xa9z", 4), "abc...");
    // A count of 0 leaves the brackets out altogether; 1 takes the singular.
    EXPECT_EQ(printer::job_name(12, 0), "job 12");
    EXPECT_EQ(printer::job_name(12, 1), "job 12 (1 label)");
    EXPECT_EQ(printer::job_name(12, 48), "job 12 (48 labels)");
}

} // namespace
