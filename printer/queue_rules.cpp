#include "printer/queue_rules.h"

#include "common/cp437_table.h"
#include "common/run_error.h"

#include <algorithm>
#include <cups/ipp.h> // the status and job-state numbers only
#include <initializer_list>
#include <string_view>

namespace printer {

namespace {

namespace en = common::error_number;

// A printer-state-reasons keyword without its severity suffix: "media-empty-error" is
// "media-empty".
std::string_view reason_base(std::string_view reason) {
    for (const std::string_view suffix : {"-error", "-warning", "-report"}) {
        if (reason.ends_with(suffix)) {
            return reason.substr(0, reason.size() - suffix.size());
        }
    }
    return reason;
}

constexpr int job_pending = IPP_JSTATE_PENDING;
constexpr int printer_stopped = IPP_PSTATE_STOPPED;

bool has_base(const std::vector<std::string>& reasons,
              std::initializer_list<std::string_view> bases) {
    return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& r) {
        return std::find(bases.begin(), bases.end(), reason_base(r)) != bases.end();
    });
}

// The first reason that says something, for a diagnostic.
std::string first_telling(const std::vector<std::string>& reasons) {
    for (const auto& reason : reasons) {
        if (reason != "none" && reason != "processing-to-stop-point") {
            return reason;
        }
    }
    return "a fault";
}
constexpr int job_processing = IPP_JSTATE_PROCESSING;

bool has_reason(const job_fate& fate, std::string_view reason) {
    return std::find(fate.reasons.begin(), fate.reasons.end(), reason) != fate.reasons.end();
}

// Sent to the printer, failed there, and put back in the queue of the printer it stopped.
bool stopped_on_failure(const job_fate& fate) {
    return fate.state == job_pending && fate.started && has_reason(fate, "printer-stopped");
}

} // namespace

int cups_status_error_number(int ipp_status) {
    switch (static_cast<ipp_status_t>(ipp_status)) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: // also libcups's own answer when no server is there
        return en::device_unavailable;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_ACCOUNT_INFO_NEEDED:
    case IPP_STATUS_ERROR_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_ACCOUNT_AUTHORIZATION_FAILED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_INFO_NEEDED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_AUTHORIZATION_FAILED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
        return en::permission_denied;
    case IPP_STATUS_ERROR_TIMEOUT:
        return en::device_timeout;
    default:
        return en::device_io_error;
    }
}

int queue_state_error_number(bool accepting_jobs, const std::vector<std::string>& state_reasons) {
    if (!accepting_jobs) {
        return en::device_unavailable;
    }
    if (has_base(state_reasons, {"media-empty", "media-needed"})) {
        return en::out_of_paper;
    }
    if (has_base(state_reasons, {"media-jam"})) {
        return en::device_fault;
    }
    return 0;
}

int queue_state_error_number(const printer_status& printer) {
    if (printer.state == printer_stopped) {
        return en::device_unavailable;
    }
    return queue_state_error_number(printer.accepting_jobs, printer.reasons);
}

std::string queue_state_reason(const printer_status& printer) {
    std::string reason;
    if (printer.state == printer_stopped) {
        reason = "the printer is stopped";
    } else if (!printer.accepting_jobs) {
        reason = "the queue is not accepting jobs";
    } else {
        reason = "the printer reports " + first_telling(printer.reasons);
    }
    if (!printer.message.empty()) {
        reason += ": " + printer.message;
    }
    return reason;
}

bool printer_unreachable(const printer_status& printer) {
    return has_base(printer.reasons, {"offline", "timed-out", "connecting-to-device"});
}

bool queue_has_driver(const std::optional<std::string>& make_and_model) {
    // CUPS names a queue made without a driver so; a queue that names no model at all is taken
    // as raw too, since nothing says it would convert text.
    return make_and_model && !make_and_model->empty() && *make_and_model != "Local Raw Printer";
}

bool class_has_driver(const std::vector<std::optional<std::string>>& member_models) {
    return !member_models.empty() && std::all_of(member_models.begin(), member_models.end(),
                                                 [](const std::optional<std::string>& model) {
                                                     return queue_has_driver(model);
                                                 });
}

std::string queue_text(std::uint8_t b) {
    switch (b) {
    case 0x0D: // the line ends stay line ends
    case 0x0A:
        return std::string(1, static_cast<char>(b));
    case 0x00: // drawn blank on the screen, a space on paper
        return " ";
    default:
        return common::utf8(common::cp437_unicode[b]);
    }
}

int job_fate_error_number(const job_fate& fate) {
    switch (fate.state) {
    case IPP_JSTATE_STOPPED:
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        return en::device_io_error; // a filter failed, the printer refused the document ...
    default:
        return stopped_on_failure(fate) ? en::device_io_error : 0;
    }
}

bool job_still_converting(const job_fate& fate) {
    if (fate.state == job_processing) {
        return true;
    }
    // Queued on a printer that will take it soon; not one that is stopped, or a job held back.
    return fate.state == job_pending && !has_reason(fate, "printer-stopped") &&
           !has_reason(fate, "job-hold-until-specified");
}

std::string job_fate_reason(int job, const job_fate& fate) {
    std::string what = "job " + std::to_string(job) + " ";
    switch (fate.state) {
    case IPP_JSTATE_STOPPED:
        what += "stopped";
        break;
    case IPP_JSTATE_PENDING:
        what += stopped_on_failure(fate) ? "stopped the printer" : "pending";
        break;
    case IPP_JSTATE_CANCELED:
        what += "canceled";
        break;
    case IPP_JSTATE_ABORTED:
        what += "aborted";
        break;
    default:
        what += "state " + std::to_string(fate.state);
        break;
    }
    if (!fate.message.empty()) {
        what += ": " + fate.message;
    } else if (const std::string telling = first_telling(fate.reasons); telling != "a fault") {
        what += ": " + telling;
    }
    return what;
}

job_verdict judge_job(int job, const job_fate& fate, const printer_status& printer) {
    if (fate.state == IPP_JSTATE_COMPLETED) {
        return {.stand = job_stand::printed, .number = 0, .reason = {}};
    }
    if (const int number = job_fate_error_number(fate)) {
        return {.stand = job_stand::failed, .number = number, .reason = job_fate_reason(job, fate)};
    }
    if (fate.state == IPP_JSTATE_HELD) {
        return {.stand = job_stand::held, .number = 0, .reason = {}};
    }
    // The printer's state matters for a job that still waits for it: not accepting jobs does
    // not keep one already queued from printing.
    if (printer.state == printer_stopped || queue_state_error_number(true, printer.reasons) != 0) {
        return {.stand = job_stand::failed,
                .number = queue_state_error_number(printer),
                .reason =
                    "job " + std::to_string(job) + " not printed: " + queue_state_reason(printer)};
    }
    return {};
}

std::string job_progress_mark(const job_fate& fate, const printer_status& printer) {
    std::string mark = std::to_string(fate.state) + " " + std::to_string(fate.sheets_done) + " " +
                       std::to_string(fate.impressions_done) + " " + std::to_string(printer.state) +
                       " " + std::to_string(printer.queued_jobs);
    for (const auto& reason : fate.reasons) {
        mark += " " + reason;
    }
    if (!printer_unreachable(printer)) {
        mark += " |";
        for (const auto& reason : printer.reasons) {
            mark += " " + reason;
        }
        mark += " | " + printer.message;
    }
    return mark;
}

std::string job_wait_phrase(int job, int labels, const job_fate& fate,
                            const printer_status& printer) {
    std::string phrase = "job " + std::to_string(job);
    if (labels > 0) {
        phrase += " (" + std::to_string(labels) + (labels == 1 ? " label)" : " labels)");
    }
    if (fate.state == IPP_JSTATE_PROCESSING) {
        phrase += printer_unreachable(printer) ? ": waiting for the printer" : ": printing";
    } else {
        phrase += ": queued";
        // Ours is among the jobs the queue holds; those ahead of it are the rest.
        if (printer.queued_jobs > 1) {
            phrase += ", " + std::to_string(printer.queued_jobs - 1) +
                      (printer.queued_jobs == 2 ? " job ahead" : " jobs ahead");
        }
    }
    return phrase;
}

int lines_per_page(double printable_length_points, double lines_per_inch) {
    // The filter truncates, as it allocates its page of lines. The page's size comes in
    // hundredths of millimetres, a hair off the points the filter reads: a page that holds
    // a whole number of lines must not lose its last one.
    const double lines = printable_length_points / 72.0 * lines_per_inch + 0.002;
    return lines >= 1.0 ? static_cast<int>(lines) : 1;
}

int text_lines(std::string_view text, int columns) {
    int lines = 0;
    int column = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') {
            ++lines;
            column = 0;
        } else if (b == '\r') {
            column = 0;
        } else if (b >= 0x20 && (b & 0xC0) != 0x80) { // a character, not a continuation byte
            if (columns > 0 && column >= columns) {
                ++lines; // the filter wraps it onto the next line
                column = 0;
            }
            ++column;
        }
    }
    return column > 0 ? lines + 1 : lines;
}

} // namespace printer
