#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a print queue's answers mean, without a server: pure, so that each table is tested
// without one. The device asks; these decide.

namespace printer {

// The error number for a request that the print server answered with an IPP status, or that
// libcups could not make (it reports those as statuses too: no server is a service that is
// unavailable).
int cups_status_error_number(int ipp_status);

// What the queue's state says before a job: 0 when a job may start, otherwise the error number
// (a queue that does not accept jobs, a printer whose paper has run out or that is off-line).
int queue_state_error_number(bool accepting_jobs, const std::vector<std::string>& state_reasons);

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

} // namespace printer
