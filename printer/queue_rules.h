#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a print queue's answers mean, without a server: pure, so that each table is tested
// without one. The device asks; these decide.

namespace printer {

// The error number for a request that the print server answered with an IPP status, or that
// libcups could not make (it reports those as statuses too: no server is a service that is
// unavailable).
int cups_status_error_number(int ipp_status);

// What the server says of a queue's printer: its IPP printer-state (3 idle, 4 processing, 5
// stopped), whether it accepts jobs, its reasons and message, and the jobs it has queued.
struct printer_status {
    int state = 3;
    bool accepting_jobs = true;
    std::vector<std::string> reasons;
    std::string message; // printer-state-message
    int queued_jobs = 0;
};

// What the queue's state says before a job: 0 when a job may start, otherwise the error number
// (a printer that is stopped or does not accept jobs, one whose paper has run out or that has
// jammed). An off-line printer may still come back: it is waited for like a slow one.
int queue_state_error_number(const printer_status& printer);
// The same for a printer that is not stopped.
int queue_state_error_number(bool accepting_jobs, const std::vector<std::string>& state_reasons);
// The diagnostic's reason for that number: "the printer is stopped: Paused".
std::string queue_state_reason(const printer_status& printer);
// Whether the printer cannot be reached at the moment (off-line, timed out, still connecting):
// a wait that lasts the printer time-out is a device timeout.
bool printer_unreachable(const printer_status& printer);

// Whether a queue converts what it gets (a driver: a PPD, a driverless printer, cups-pdf), from
// its printer-make-and-model; a raw queue takes the printer's own bytes.
bool queue_has_driver(const std::optional<std::string>& make_and_model);
// The same for a class, from its printers' printer-make-and-model: any of them may print a job,
// so the class converts what it gets only when every one of them has a driver (a class with a
// raw printer in it gets the printer's own bytes).
bool class_has_driver(const std::vector<std::optional<std::string>>& member_models);

// What a queue with a driver gets for one byte of a label: text/plain in UTF-8. Each code page
// 437 code is its character from the one table (so codes 1-31 are their pictures, 127 the house,
// as the screen shows them), except CR and LF, which stay the line's ends, and 0, a space.
std::string queue_text(std::uint8_t b);

// What the server says of a job: its IPP job-state (3 pending ... 9 completed), its reasons and
// the printer's last message.
struct job_fate {
    int state = 0;
    std::vector<std::string> reasons;
    std::string message;
    bool started = false; // the server has sent it to the printer once (time-at-processing)
    // job-media-sheets-completed and job-impressions-completed, as the printer reports them
    int sheets_done = 0;
    int impressions_done = 0;
};

// 0 while the job may still print; the error number once the server has aborted, canceled or
// stopped it. A job that was sent to the printer and is pending again on a printer that has
// stopped was stopped by its own failure (the server's stop-printer policy, its default): it
// prints only if someone starts the printer again.
int job_fate_error_number(const job_fate& fate);
// Whether the job is being converted or is about to be (processing, or pending on a printer
// that is not stopped), and so worth waiting for before the run ends.
bool job_still_converting(const job_fate& fate);
// The diagnostic's reason: "job 12 aborted: Unsupported document-format".
std::string job_fate_reason(int job, const job_fate& fate);

// Where a job that has been sent stands, from its own state and its printer's:
//   printed   completed
//   held      held by the queue's policy (job-hold-until, a release station, an
//             authentication it waits for): handed over, it prints when released
//   failed    aborted, canceled or stopped, or on a printer that is stopped, out of paper or
//             jammed: `number` and `reason` say which
//   waiting   pending or processing: the wait goes on
enum class job_stand { waiting, printed, held, failed };
struct job_verdict {
    job_stand stand = job_stand::waiting;
    int number = 0;
    std::string reason;
};
job_verdict judge_job(int job, const job_fate& fate, const printer_status& printer);

// What a wait on the job has seen last: any change in it is progress (the job's state or pages,
// a job ahead of it finishing, the printer's state or message). A printer that cannot be reached
// keeps coming and going with its retries: its reasons and message are not progress.
std::string job_progress_mark(const job_fate& fate, const printer_status& printer);

// What the job waits for, for a batch's progress line: "job 12 (48 labels): processing".
std::string job_wait_phrase(int job, int labels, const job_fate& fate,
                            const printer_status& printer);

// The lines of text a page holds on a queue with a driver, as its text filter lays out the job:
// the page's printable length in points (its length less the top and bottom margins) at
// `lines_per_inch`. At least 1.
int lines_per_page(double printable_length_points, double lines_per_inch);
// The lines that a copy (text/plain in UTF-8, its lines ended by LF) takes on such a page,
// where a line longer than `columns` characters goes on over as many lines as it needs (0: no
// limit). CR goes back to the line's start; other control characters take no room.
int text_lines(std::string_view text, int columns);

} // namespace printer
