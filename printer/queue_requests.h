#pragma once

#include "printer/cups_library.h"
#include "printer/job_rules.h"
#include "printer/queue_rules.h"

#include <optional>
#include <string>
#include <vector>

// The requests a print queue makes of its server, each one IPP operation through libcups: what
// the queue and a job say, and the server's own job events. The answers are plain values for
// the rules of printer/job_rules.h and printer/queue_rules.h.

namespace printer {

// One request and its answer, as cupsDoRequest makes it but that a redirect is not followed:
// its answer is null then, and redirected() says so. Takes the request.
ipp_t* send_request(const cups_library& cups, http_t* http, ipp_t* request,
                    const char* resource = "/");
// The IPP status of the request whose answer is `response`: never success without an answer.
ipp_status_t status_of(const cups_library& cups, const ipp_t* response);
// Whether the server answered the last request by sending it elsewhere (HTTP 3xx).
bool redirected(const cups_library& cups, http_t* http);

bool request_succeeded(ipp_status_t status);

// Whether a request that failed was answered by the server, rather than lost with it (no
// server, the connection dropped, no answer in time).
bool server_answered(ipp_status_t status);

// Get-Printer-Attributes: what tells whether a job can print now, and whether the queue has a
// driver.
struct queue_state {
    ipp_status_t status = IPP_STATUS_OK;
    printer_status printer;
    std::optional<std::string> make_and_model;
    bool is_class = false;
    std::vector<std::string> members; // a class's printers
};
queue_state ask_queue_state(const cups_library& cups, http_t* http, const std::string& queue);

// Get-Printer-Attributes for media-ready: the media the server says is loaded in the queue's
// printer, where it names exactly one; empty otherwise, or where the request fails.
std::string ask_loaded_media(const cups_library& cups, http_t* http, const std::string& queue);

// Get-Job-Attributes: the job's state and the printer's last words on it. The job is named by
// its own URI, so that a job whose queue was deleted is still found.
struct job_report {
    ipp_status_t status = IPP_STATUS_OK;
    job_fate fate;
};
job_report ask_job_state(const cups_library& cups, http_t* http, int job);

// The server's job events, pulled (CUPS's "ippget" method): a subscription of the whole server
// for the jobs' changes and ends, made before the job, so that a job's end is heard even where
// the server forgets the job at once (PreserveJobHistory No), purges it, or deletes its queue,
// whose own subscriptions go with it. 0 where the server will not make one.
int subscribe_to_job_events(const cups_library& cups, http_t* http);
void cancel_subscription(const cups_library& cups, http_t* http, int subscription);

// One event of a job: its state then, with its reasons and the server's words.
struct job_event {
    int job = 0;
    int state = 0;
    std::vector<std::string> reasons;
    std::string text;    // notify-text
    std::string printer; // printer-name, where the event says
};
struct job_events {
    ipp_status_t status = IPP_STATUS_OK;
    std::vector<job_event> events;
};
// Get-Notifications: the events since `next_sequence`, which moves past them.
job_events pull_job_events(const cups_library& cups, http_t* http, int subscription,
                           int& next_sequence);

} // namespace printer
