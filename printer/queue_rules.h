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

// What the queue's state says before a job: 0 when a job may start, otherwise the error number.
// Only a printer that is stopped or a queue that does not accept jobs refuses one: any other
// reason an idle printer shows (out of paper, off-line) may be an earlier job's leftover, and
// the job is judged by what the printer says while it prints.
int queue_state_error_number(const printer_status& printer);
// The diagnostic's reason for that number: "the printer is stopped: Paused".
std::string queue_state_reason(const printer_status& printer);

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

// The lines of text a page holds on a queue with a driver, as its text filter lays out the job:
// the page's printable length in points (its length less the top and bottom margins) at
// `lines_per_inch`. At least 1.
int lines_per_page(double printable_length_points, double lines_per_inch);
// The lines that a copy (text/plain in UTF-8, its lines ended by LF) takes on such a page,
// where a line longer than `columns` characters goes on over as many lines as it needs (0: no
// limit). CR goes back to the line's start; other control characters take no room.
int text_lines(std::string_view text, int columns);

} // namespace printer
