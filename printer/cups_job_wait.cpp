// The wait of a print queue's device for its job's end: the job's fate from the server's word
// (its events and the job's state), and the patience of the wait.

#include "common/run_error.h"
#include "printer/cups_device.h"
#include "printer/cups_server.h"
#include "printer/device_wait.h"
#include "printer/job_rules.h"
#include "printer/queue_requests.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace printer {

namespace {

namespace en = common::error_number;
using namespace std::chrono_literals;

// The server pushes no events to a program like this one (CUPS ignores notify-wait and asks to
// be asked every 10 to 60 s), so its events are pulled: often at first, where most labels print
// within a second or two, then every 2 s. The pauses only grow: a queue that changes all the
// time (a backend retrying its job a hundred times a second) is not looked at any faster. The job's
// and the printer's state are asked only when an event says the job or its queue changed, and every
// 5 s besides (a printer's reasons and a class's printers send no event of the job's).
constexpr auto longest_look_pause = 2000ms;
constexpr auto full_look_interval = 5s;

// While the printer is in trouble its state is asked at every look, so that its time-out is
// measured closely; a short time-out (the tests') shortens the interval too.
std::chrono::milliseconds full_look_every(std::chrono::milliseconds timeout, bool troubled) {
    if (troubled) {
        return 0ms;
    }
    return std::min<std::chrono::milliseconds>(full_look_interval, timeout / 4);
}
constexpr auto never = device_clock::time_point::max();

// A job's fate as the event that told its end says it.
job_fate fate_of(const job_event& event) {
    job_fate fate;
    fate.state = event.state;
    fate.reasons = event.reasons;
    fate.message = event.text;
    return fate;
}

bool ended(int job_state) {
    return job_state >= IPP_JSTATE_STOPPED;
}

// Cancelled, by the program or by anyone: its printer may have been on it.
bool cut_short(int job_state) {
    return job_state == IPP_JSTATE_CANCELED;
}

} // namespace

// A batch's one job holds every label it has taken; any other job, its one copy.
std::size_t cups_device::labels_of_job() const {
    return static_cast<std::size_t>(options_.one_job ? labels_in_job_ : 1);
}

std::string cups_device::name_of_job() const {
    return job_name(job_id_, options_.one_job ? labels_in_job_ : 0);
}

// A job reported as not printed is cancelled first. One whose printer had started on it may
// have put its labels out; one that cannot be cancelled may still print.
void cups_device::fail_job(int number, const std::string& reason, bool started,
                           common::code_location where) {
    const std::size_t labels = labels_of_job();
    const std::string name = name_of_job();
    if (!cancel_job()) {
        fail_server_gone(number, name, where);
    }
    throw common::run_error::numbered(number, where)
        .with_printer_failure({.printer = printer_name(),
                               // "job 12 aborted: ...", "job 12: the printer reports ..."
                               .reason = name + (reason.starts_with("the ") ? ": " : " ") + reason,
                               .in_doubt = started ? labels : 0,
                               .may_still_print = false});
}

[[noreturn]] void cups_device::fail_server_gone(int number, const std::string& job,
                                                common::code_location where) {
    job_id_ = 0;
    document_open_ = false;
    hold_signals(false);
    server_->subscription = 0; // not cancelled on a server that is not there: its lease ends it
    throw common::run_error::numbered(number, where)
        .with_printer_failure({.printer = printer_name(),
                               .reason = job + " may still print when the print server is "
                                               "back: check lpstat -o before printing again",
                               .in_doubt = labels_of_job(),
                               .may_still_print = true});
}

// What one wait for a job has seen so far.
struct cups_device::job_wait {
    job_wait(int job_id, std::string job_name, std::chrono::milliseconds timeout)
        : job(job_id), name(std::move(job_name)), watch(timeout) {}
    int job;
    std::string name; // "job 12 (48 labels)"
    job_watch watch;
    std::optional<job_fate> heard_end; // from the server's events
    bool started = false;              // its printer has started on it
    std::string last_phrase;
    bool phrase_shown = false;
    device_clock::time_point lost_since = never; // the server out of reach since
    device_clock::time_point last_full_look = never;
    bool look_fully = true;
    backoff pauses{longest_look_pause};
};

// A request that got no answer: the server is reached again within the time-out, and a job
// whose server stays away may still print when it is back.
void cups_device::server_lost(job_wait& w, int status) {
    if (redirected(*cups_, server_->http)) {
        fail_job(en::device_io_error, "cannot be followed: " + server_reason(), w.started);
    }
    const auto now = device_clock::now();
    const bool timed_out = clock_.cut_by == request_clock::cut::by_time;
    if (w.lost_since == never) {
        w.lost_since = timed_out ? clock_.started : now;
    }
    if (now - w.lost_since >= options_.byte_timeout) {
        fail_server_gone(timed_out ? en::device_timeout : cups_status_error_number(status), w.name);
    }
    // Not at once again: a server that is not there refuses at once.
    const auto pause = w.pauses.next();
    call_guarded([&] { pause_on_device(-1, pause, device_clock::now() + pause, options_); });
    reconnect();
    w.look_fully = true;
}

// The server's events since the last look: one of the job's, or of its queue's, asks for a full
// look; the job's end is kept for a server that forgets the job.
void cups_device::pull_events(job_wait& w) {
    begin_request();
    const job_events news =
        pull_job_events(*cups_, server_->http, server_->subscription, server_->next_event);
    after_request();
    if (!request_succeeded(news.status) && !server_answered(news.status)) {
        server_lost(w, news.status);
        return;
    }
    if (!request_succeeded(news.status)) {
        // Gone with a restart of the server: a new one, and the job's state tells the rest.
        server_->subscription = 0;
        watch_job_events();
        w.look_fully = true;
        return;
    }
    w.lost_since = never;
    for (const job_event& event : news.events) {
        if (event.job == w.job) {
            w.look_fully = true;
            if (ended(event.state)) {
                w.heard_end = fate_of(event);
            }
        } else if (event.printer == queue_) {
            w.look_fully = true; // a job ahead of ours moved on
        }
    }
}

// The job is forgotten (a server without history, a purged job, a queue deleted): its end is
// what its events said, or not known. Returns once it has printed; fails otherwise.
void cups_device::end_forgotten_job(job_wait& w) {
    if (!w.heard_end && server_->subscription != 0) {
        begin_request();
        for (const job_event& event :
             pull_job_events(*cups_, server_->http, server_->subscription, server_->next_event)
                 .events) {
            if (event.job == w.job && ended(event.state)) {
                w.heard_end = fate_of(event);
            }
        }
    }
    if (!w.heard_end) {
        job_id_ = 0;
        hold_signals(false);
        throw common::run_error::numbered(en::device_io_error)
            .with_printer_failure(
                {.printer = printer_name(),
                 .reason = w.name + ": the print server no longer knows the job and did not say "
                                    "how it ended; it may have printed",
                 .in_doubt = labels_of_job(),
                 .may_still_print = false});
    }
    const job_verdict verdict = judge_job(*w.heard_end, {});
    if (verdict.stand != job_stand::printed) {
        fail_job(verdict.number, verdict.reason, w.started && cut_short(w.heard_end->state));
    }
    job_id_ = 0;
    hold_signals(false);
}

// The job's and its printer's state: true once the wait is over (printed, or held by the
// queue's policy); a failure fails.
bool cups_device::look_at_job(job_wait& w) {
    begin_request();
    const job_report report = ask_job_state(*cups_, server_->http, w.job);
    after_request();
    if (report.status == IPP_STATUS_ERROR_NOT_FOUND) {
        end_forgotten_job(w);
        return true;
    }
    if (!request_succeeded(report.status)) {
        if (!server_answered(report.status)) {
            server_lost(w, report.status);
            return false;
        }
        // It will not say: a job whose state cannot be read may still print, so it goes.
        fail_job(cups_status_error_number(report.status), "cannot be followed: " + server_reason(),
                 w.started);
    }
    begin_request();
    const queue_state state = ask_queue_state(*cups_, server_->http, queue_);
    after_request();
    if (!request_succeeded(state.status) && !server_answered(state.status)) {
        server_lost(w, state.status);
        return false;
    }
    w.lost_since = never;
    w.started = w.started || report.fate.started;
    // A queue deleted meanwhile says nothing of a printer: the job's own state tells.
    const printer_status printer =
        request_succeeded(state.status) ? state.printer : printer_status{};
    const job_verdict verdict = w.watch.look(report.fate, printer, device_clock::now());
    switch (verdict.stand) {
    case job_stand::printed:
        job_id_ = 0;
        hold_signals(false);
        return true;
    case job_stand::held:
        job_id_ = 0;
        hold_signals(false);
        if (options_.hooks.notice) {
            options_.hooks.notice(printer_name() + ": " + w.name +
                                  " is held by the queue; it prints when it is released");
        }
        return true;
    case job_stand::failed:
        // A job that its printer refused (aborted) did not print; one cancelled while its
        // printer was on it, by the wait or by anyone, may have put labels out.
        fail_job(verdict.number, verdict.reason,
                 w.started && (!ended(report.fate.state) || cut_short(report.fate.state)));
    case job_stand::waiting:
        break;
    }
    if (std::string phrase = w.name + ": " + job_wait_phrase(report.fate, printer);
        phrase != w.last_phrase) {
        if (options_.hooks.on_job_wait) {
            options_.hooks.on_job_wait(phrase);
            w.phrase_shown = true;
        }
        w.last_phrase = std::move(phrase);
    }
    return false;
}

// Until the job has completed, or is held by the queue's policy (handed over), or has failed.
void cups_device::wait_for_job() {
    job_wait w(job_id_, name_of_job(), options_.byte_timeout);
    // The wait's words go once the wait is over, however it ends.
    struct wait_words {
        const device_options& options;
        const job_wait& wait;
        ~wait_words() {
            if (wait.phrase_shown && options.hooks.on_job_wait) {
                options.hooks.on_job_wait({});
            }
        }
    } words{options_, w};
    for (;;) {
        if (server_->subscription != 0) {
            pull_events(w);
        }
        const auto now = device_clock::now();
        if (w.look_fully || server_->subscription == 0 ||
            now - w.last_full_look >= full_look_every(options_.byte_timeout, w.watch.troubled())) {
            w.look_fully = false;
            w.last_full_look = now;
            if (look_at_job(w)) {
                return;
            }
        }
        const auto pause = w.pauses.next();
        call_guarded([&] { pause_on_device(-1, pause, device_clock::now() + pause, options_); });
        if (options_.hooks.before_wait) {
            call_guarded(options_.hooks.before_wait);
        }
    }
}

} // namespace printer
