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
        return en::permission_denied;
    }
    const auto has = [&](std::initializer_list<std::string_view> bases) {
        return std::any_of(state_reasons.begin(), state_reasons.end(), [&](const std::string& r) {
            return std::find(bases.begin(), bases.end(), reason_base(r)) != bases.end();
        });
    };
    if (has({"media-empty", "media-needed"})) {
        return en::out_of_paper;
    }
    if (has({"offline"})) {
        return en::device_timeout;
    }
    return 0;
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
    } else {
        for (const auto& reason : fate.reasons) {
            if (reason != "none" && reason != "processing-to-stop-point") {
                what += ": " + reason;
                break;
            }
        }
    }
    return what;
}

} // namespace printer
