#include "printer/job_rules.h"

#include "common/run_error.h"
#include "printer/printer_reasons.h"

#include <algorithm>
#include <cups/ipp.h> // the job-state and printer-state numbers only

namespace printer {

namespace {

namespace en = common::error_number;
using namespace std::chrono_literals;

bool has_reason(const std::vector<std::string>& reasons, std::string_view reason) {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

std::vector<std::string> all_reasons(const job_fate& fate, const printer_status& printer) {
    std::vector<std::string> reasons = fate.reasons;
    reasons.insert(reasons.end(), printer.reasons.begin(), printer.reasons.end());
    return reasons;
}

// Sent to the printer, failed there, and put back in the queue of the printer it stopped (the
// server's stop-printer policy, its default): it prints only if someone starts the printer.
bool stopped_on_failure(const job_fate& fate) {
    return fate.state == IPP_JSTATE_PENDING && fate.started &&
           has_reason(fate.reasons, "printer-stopped");
}

std::string with_message(std::string what, const std::string& message) {
    if (!message.empty()) {
        what += ": " + cut_server_text(message);
    }
    return what;
}

} // namespace

bool says_out_of_reach(std::string_view message) {
    // A rule of thumb, where the server gives no reason: CUPS's network backends (ipp, socket,
    // lpd) say that they cannot reach their printer only in these words, which they repeat
    // while they try again, and set no state reason for it (a driverless printer switched off
    // shows "none"). In English only: where the backends speak another language, such a
    // printer is waited for without this time-out.
    static constexpr std::string_view words[] = {
        "The printer may not exist or is unavailable at this time.",
        "The printer is unreachable at this time.",
        "The printer is not responding.",
        "Unable to locate printer",
        "Waiting for printer to become available.",
    };
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view w) { return message.starts_with(w); });
}

bool held_by_policy(const job_fate& fate) {
    // A job held once its printer has been on it was held by its failure there (a backend that
    // asks for a hold, or for authentication it will not get), not by the queue's policy.
    if (fate.state != IPP_JSTATE_HELD || fate.started ||
        has_reason(fate.reasons, "resources-are-not-ready")) {
        return false;
    }
    if (has_reason(fate.reasons, "cups-held-for-authentication") ||
        has_reason(fate.reasons, "job-held-for-review")) {
        return true;
    }
    // A hold the queue will lift by itself to try again says no-hold.
    return fate.hold_until != "no-hold" &&
           (!fate.hold_until.empty() || has_reason(fate.reasons, "job-hold-until-specified"));
}

job_verdict judge_job(const job_fate& fate, const printer_status& printer) {
    const auto failed = [&](std::string what) {
        const std::vector<std::string> reasons = all_reasons(fate, printer);
        const int number = reasons_error_number(reasons);
        const std::string message = fate.message.empty() ? first_trouble(reasons) : fate.message;
        return job_verdict{.stand = job_stand::failed,
                           .number = number != 0 ? number : en::device_io_error,
                           .reason = with_message(std::move(what), message)};
    };
    switch (fate.state) {
    case IPP_JSTATE_COMPLETED:
        return {.stand = job_stand::printed, .number = 0, .reason = {}};
    case IPP_JSTATE_STOPPED:
        return failed("stopped");
    case IPP_JSTATE_CANCELED:
        return failed("canceled");
    case IPP_JSTATE_ABORTED:
        return failed("aborted");
    default:
        break;
    }
    if (stopped_on_failure(fate)) {
        return failed("stopped the printer");
    }
    if (held_by_policy(fate)) {
        return {.stand = job_stand::held, .number = 0, .reason = {}};
    }
    return {};
}

job_trouble trouble_of(const job_fate& fate, const printer_status& printer) {
    const std::string& message = !printer.message.empty() ? printer.message : fate.message;
    const bool retried = fate.started && (fate.state == IPP_JSTATE_PENDING ||
                                          (fate.state == IPP_JSTATE_HELD && !held_by_policy(fate)));
    if (retried) {
        const int number = reasons_error_number(printer.reasons);
        return {.present = true,
                .number = number != 0 ? number : en::device_timeout,
                .what = "the printer is retrying",
                .message = cut_server_text(message)};
    }
    if (printer.state == IPP_PSTATE_STOPPED) {
        return {.present = true,
                .number = en::device_unavailable,
                .what = "the printer is stopped",
                .message = cut_server_text(message)};
    }
    const bool working =
        printer.state == IPP_PSTATE_PROCESSING || fate.state == IPP_JSTATE_PROCESSING;
    if (working && says_out_of_reach(message)) {
        return {.present = true,
                .number = en::device_timeout,
                .what = "the printer cannot be reached",
                .message = cut_server_text(message)};
    }
    if (working) {
        if (std::string reason = first_trouble(printer.reasons); !reason.empty()) {
            const int number = reasons_error_number(printer.reasons);
            return {.present = true,
                    .number = number != 0 ? number : en::device_timeout,
                    .what = "the printer reports " + reason,
                    .message = cut_server_text(message)};
        }
    }
    return {};
}

std::string job_wait_phrase(const job_fate& fate, const printer_status& printer) {
    if (const job_trouble trouble = trouble_of(fate, printer); trouble.present) {
        return trouble.reason();
    }
    if (fate.state == IPP_JSTATE_PROCESSING) {
        // A warning or a report is shown, never fatal.
        for (const auto& reason : printer.reasons) {
            if (level_of(reason) != reason_level::error &&
                meaning_of(reason) != reason_meaning::none) {
                return "printing; the printer reports " + cut_server_text(reason, 60);
            }
        }
        return "printing";
    }
    // Ours is among the jobs the queue holds; those ahead of it are the rest.
    if (printer.queued_jobs > 1) {
        const int ahead = printer.queued_jobs - 1;
        return std::to_string(ahead) + (ahead == 1 ? " job ahead" : " jobs ahead");
    }
    return "queued";
}

std::string job_name(int job, int labels) {
    std::string name = "job " + std::to_string(job);
    if (labels > 0) {
        name += " (" + std::to_string(labels) + (labels == 1 ? " label)" : " labels)");
    }
    return name;
}

std::string seconds_of(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string cut_server_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // not inside a character
    }
    return std::string(text.substr(0, end)) + "...";
}

job_verdict job_watch::look(const job_fate& fate, const printer_status& printer,
                            clock::time_point now) {
    job_verdict verdict = judge_job(fate, printer);
    if (verdict.stand != job_stand::waiting) {
        return verdict;
    }
    if (fate.processing_at != 0) {
        if (last_processing_at_ != 0 && fate.processing_at != last_processing_at_) {
            restarted_ = now;
        }
        last_processing_at_ = fate.processing_at;
    }
    job_trouble trouble = trouble_of(fate, printer);
    // Sent again within the last few seconds: the queue keeps retrying it.
    const auto restart_memory = std::min<std::chrono::milliseconds>(timeout_ / 2, 5s);
    if (!trouble.present && restarted_ != never && now - restarted_ < restart_memory) {
        trouble = {.present = true,
                   .number = en::device_timeout,
                   .what = "the printer is retrying",
                   .message =
                       cut_server_text(printer.message.empty() ? fate.message : printer.message)};
    }
    if (!trouble.present) {
        trouble_since_ = never;
        return verdict;
    }
    if (trouble_since_ == never) {
        trouble_since_ = now;
    }
    if (now - trouble_since_ >= timeout_) {
        std::string reason = trouble.what + " for " + seconds_of(timeout_);
        if (!trouble.message.empty()) {
            reason += ": " + trouble.message;
        }
        return {.stand = job_stand::failed, .number = trouble.number, .reason = std::move(reason)};
    }
    return verdict;
}

} // namespace printer
