#include "printer/queue_rules.h"

#include "common/cp437_table.h"
#include "common/run_error.h"

#include <algorithm>
#include <cups/ipp.h> // the status and job-state numbers only
#include <string_view>

namespace printer {

namespace {

namespace en = common::error_number;

constexpr int printer_stopped = IPP_PSTATE_STOPPED;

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

int queue_state_error_number(const printer_status& printer) {
    return printer.state == printer_stopped || !printer.accepting_jobs ? en::device_unavailable : 0;
}

std::string queue_state_reason(const printer_status& printer) {
    std::string reason;
    if (printer.state == printer_stopped) {
        reason = "the printer is stopped";
    } else if (!printer.accepting_jobs) {
        reason = "the queue is not accepting jobs";
    }
    if (!printer.message.empty()) {
        reason += ": " + printer.message;
    }
    return reason;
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
