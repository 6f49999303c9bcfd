/*
 * Turns each question to the print server into one IPP request and its answer into plain values.
 * The functions that ask follow one path: build a request naming its target and user, give it to
 * send_request, which frees it, read the outcome through status_of before any other request is
 * made, copy the wanted attributes out, then delete the response. Job events need an order of
 * calls: subscribe_to_job_events gives the id that pull_job_events and cancel_subscription take.
 * The position in the event stream is the caller's next_sequence, as nothing is kept here between
 * calls.
 */
#include "printer/queue_requests.h"

#include <iterator>
#include <utility>

namespace printer {

namespace {

// A subscription that the program does not cancel itself (it was killed) ends with its lease.
constexpr int subscription_lease_seconds = 3600;

std::string local_uri(const cups_library& cups, const char* resource_format,
                      const std::string& id) {
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                          cups.ippPort(), resource_format, id.c_str());
    return uri;
}

// Called after the target URI is added: IPP wants the target straight after the charset and
// language, which ippNewRequest has already put first.
void add_user(const cups_library& cups, ipp_t* request) {
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      cups.cupsUser());
}

// Every value of an attribute of strings (keywords, names).
std::vector<std::string> strings_of(const cups_library& cups, ipp_attribute_t* attribute) {
    std::vector<std::string> words;
    // A null attribute, one the answer lacks, gives an empty list, so callers can pass on what
    // ippFindAttribute returned without a check.
    for (int i = 0; attribute != nullptr && i < cups.ippGetCount(attribute); ++i) {
        if (const char* word = cups.ippGetString(attribute, i, nullptr)) {
            words.emplace_back(word);
        }
    }
    return words;
}

// The tag must fit the attribute's type: ippFindAttribute matches on both, so a wrong tag reads as
// an absent attribute and gives an empty list.
std::vector<std::string> keywords(const cups_library& cups, ipp_t* response, const char* name,
                                  ipp_tag_t tag = IPP_TAG_KEYWORD) {
    return strings_of(cups, cups.ippFindAttribute(response, name, tag));
}

// Takes the first value only. An absent attribute, one of another type and an empty text all come
// back as the empty string.
std::string text_attribute(const cups_library& cups, ipp_t* response, const char* name,
                           ipp_tag_t tag = IPP_TAG_TEXT) {
    if (ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, tag)) {
        if (const char* text = cups.ippGetString(attribute, 0, nullptr)) {
            return text;
        }
    }
    return {};
}

// `otherwise` stands in both for an absent attribute and for one whose type is not `tag`, so the
// caller picks a number that is harmless or tells it apart.
int integer_attribute(const cups_library& cups, ipp_t* response, const char* name, ipp_tag_t tag,
                      int otherwise) {
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, tag);
    return attribute != nullptr ? cups.ippGetInteger(attribute, 0) : otherwise;
}

void ask_for(const cups_library& cups, ipp_t* request, const char* const* names, int count) {
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count,
                       nullptr, names);
}

} // namespace

ipp_t* send_request(const cups_library& cups, http_t* http, ipp_t* request, const char* resource) {
    ipp_t* response = nullptr;
    // libcups's own cupsDoRequest sends a request again for every answer that is neither an IPP
    // answer nor an error, a redirect included, without end; here only an authentication or an
    // upgrade to encryption, which libcups has just made, gets the request once more.
    for (int attempt = 0; attempt < 3 && response == nullptr; ++attempt) {
        http_status_t status =
            cups.cupsSendRequest(http, request, resource, cups.ippLength(request));
        if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
            response = cups.cupsGetResponse(http, resource);
            // Read again, because the status from sending only says that the request went out; a
            // demand for authentication can arrive with the answer.
            status = cups.httpGetStatus(http);
        }
        // A 401 goes round again, three sends at most. A 302 leaves the loop at once with a null
        // response, and the connection keeps that status for redirected().
        if (response != nullptr ||
            (status != HTTP_STATUS_UNAUTHORIZED && status != HTTP_STATUS_UPGRADE_REQUIRED)) {
            break;
        }
    }
    // Freed once, after the last send, on every way out of the loop: the same request is needed
    // for each attempt, and the caller must not use it afterwards.
    cups.ippDelete(request);
    return response;
}

// The status of a request: libcups leaves its last status as it was when a request is cut
// short (a time-out, a signal) or its answer is no IPP message, so that a missing answer
// must not read as success.
ipp_status_t status_of(const cups_library& cups, const ipp_t* response) {
    const ipp_status_t status = cups.cupsLastError();
    // If the last status still reads successful-ok from an earlier request and there is no
    // response, the result is an internal error. A real failure, such as a time-out, passes
    // through as it is.
    return response == nullptr && request_succeeded(status) ? IPP_STATUS_ERROR_INTERNAL : status;
}

bool redirected(const cups_library& cups, http_t* http) {
    // This is the connection's latest status, so ask before another request goes over it. 300 to
    // 399 count: 302 does, 401 does not.
    const http_status_t status = cups.httpGetStatus(http);
    return status >= HTTP_STATUS_MULTIPLE_CHOICES && status < HTTP_STATUS_BAD_REQUEST;
}

bool request_succeeded(ipp_status_t status) {
    // The success statuses end at ok-events-complete (7), so an answer that ignored some attribute
    // (1) still counts, while the errors, from 0x0400 up, do not.
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

bool server_answered(ipp_status_t status) {
    // Meant for a status that has already failed, since a success gives true as well. The internal
    // error is among the three because status_of reports a missing answer with it.
    return status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE && status != IPP_STATUS_ERROR_INTERNAL &&
           status != IPP_STATUS_ERROR_TIMEOUT;
}

queue_state ask_queue_state(const cups_library& cups, http_t* http, const std::string& queue) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      local_uri(cups, "/printers/%s", queue).c_str());
    add_user(cups, request);
    static const char* const wanted[] = {"printer-is-accepting-jobs",
                                         "printer-state",
                                         "printer-state-reasons",
                                         "printer-state-message",
                                         "queued-job-count",
                                         "printer-make-and-model",
                                         "printer-type",
                                         "member-names"};
    ask_for(cups, request, wanted, static_cast<int>(std::size(wanted)));

    queue_state state;
    ipp_t* response = send_request(cups, http, request, "/"); // takes the request
    state.status = status_of(cups, response);
    // On a failure the defaults of queue_state stay, and they describe an idle printer that
    // accepts jobs: the caller must look at `status` before trusting the rest.
    if (response != nullptr && request_succeeded(state.status)) {
        if (ipp_attribute_t* accepting =
                cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
            state.printer.accepting_jobs = cups.ippGetBoolean(accepting, 0) != 0;
        }
        state.printer.state =
            integer_attribute(cups, response, "printer-state", IPP_TAG_ENUM, IPP_PSTATE_IDLE);
        state.printer.reasons = keywords(cups, response, "printer-state-reasons");
        state.printer.message =
            cut_server_text(text_attribute(cups, response, "printer-state-message"));
        state.printer.queued_jobs =
            integer_attribute(cups, response, "queued-job-count", IPP_TAG_INTEGER, 0);
        // An empty model leaves make_and_model unset, which queue_has_driver takes as a raw queue.
        if (std::string model = text_attribute(cups, response, "printer-make-and-model");
            !model.empty()) {
            state.make_and_model = std::move(model);
        }
        // printer-type is a set of bits, of which one marks a class. An absent attribute reads as
        // 0, hence as a single printer.
        state.is_class = (integer_attribute(cups, response, "printer-type", IPP_TAG_ENUM, 0) &
                          CUPS_PRINTER_CLASS) != 0;
        // Member names are of the name type, so the default keyword tag would find none of them.
        state.members = keywords(cups, response, "member-names", IPP_TAG_NAME);
    }
    cups.ippDelete(response);
    return state;
}

std::string ask_loaded_media(const cups_library& cups, http_t* http, const std::string& queue) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      local_uri(cups, "/printers/%s", queue).c_str());
    add_user(cups, request);
    static const char* const wanted[] = {"media-ready"};
    ask_for(cups, request, wanted, static_cast<int>(std::size(wanted)));
    ipp_t* response = send_request(cups, http, request, "/"); // takes the request
    std::vector<std::string> ready;
    if (response != nullptr && request_succeeded(status_of(cups, response))) {
        // The zero tag matches any type, as media may be given as keywords or as names.
        ready = strings_of(cups, cups.ippFindAttribute(response, "media-ready", IPP_TAG_ZERO));
    }
    cups.ippDelete(response);
    // Two media ready, say A4 and A5, give an empty string just as none does, since neither tells
    // which one a job would use.
    return ready.size() == 1 ? ready.front() : std::string();
}

job_report ask_job_state(const cups_library& cups, http_t* http, int job) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                      local_uri(cups, "/jobs/%s", std::to_string(job)).c_str());
    add_user(cups, request);
    static const char* const wanted[] = {"job-state",
                                         "job-state-reasons",
                                         "job-printer-state-message",
                                         "job-state-message",
                                         "job-hold-until",
                                         "time-at-processing",
                                         "job-media-sheets-completed",
                                         "job-impressions-completed"};
    ask_for(cups, request, wanted, static_cast<int>(std::size(wanted)));
    job_report report;
    ipp_t* response = send_request(cups, http, request, "/");
    report.status = status_of(cups, response);
    if (response != nullptr && request_succeeded(report.status)) {
        job_fate& fate = report.fate;
        // 0 is no IPP job state (they start at 3), so it means that the server did not say.
        fate.state = integer_attribute(cups, response, "job-state", IPP_TAG_ENUM, 0);
        fate.reasons = keywords(cups, response, "job-state-reasons");
        // No value until the job is first sent to the printer.
        fate.processing_at =
            integer_attribute(cups, response, "time-at-processing", IPP_TAG_INTEGER, 0);
        // A no-value attribute does not match the integer tag, so it reads as 0 and the job counts
        // as not started.
        fate.started = fate.processing_at != 0;
        fate.message = text_attribute(cups, response, "job-printer-state-message");
        // The printer's own message comes first; the job's is used only where that is absent or
        // empty.
        if (fate.message.empty()) {
            fate.message = text_attribute(cups, response, "job-state-message");
        }
        fate.message = cut_server_text(fate.message);
        // Any type is accepted, because a hold can be a keyword or a name.
        fate.hold_until = text_attribute(cups, response, "job-hold-until", IPP_TAG_ZERO);
        fate.sheets_done =
            integer_attribute(cups, response, "job-media-sheets-completed", IPP_TAG_INTEGER, 0);
        fate.impressions_done =
            integer_attribute(cups, response, "job-impressions-completed", IPP_TAG_INTEGER, 0);
    }
    cups.ippDelete(response);
    return report;
}

int subscribe_to_job_events(const cups_library& cups, http_t* http) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    // The server itself, not one queue: a queue's subscriptions go when the queue is deleted.
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      local_uri(cups, "/", "").c_str());
    add_user(cups, request);
    static const char* const events[] = {"job-state-changed", "job-completed"};
    // These go into the subscription group, apart from the operation group that says whom the
    // request is for, and so are added after it is complete.
    cups.ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                       static_cast<int>(std::size(events)), nullptr, events);
    cups.ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                      "ippget");
    cups.ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                       subscription_lease_seconds);
    ipp_t* response = send_request(cups, http, request, "/");
    int subscription = 0;
    // No null check is needed here: status_of never reports success without a response.
    if (request_succeeded(status_of(cups, response))) {
        subscription =
            integer_attribute(cups, response, "notify-subscription-id", IPP_TAG_INTEGER, 0);
    }
    cups.ippDelete(response);
    return subscription;
}

void cancel_subscription(const cups_library& cups, http_t* http, int subscription) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      local_uri(cups, "/", "").c_str());
    cups.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                       subscription);
    add_user(cups, request);
    // The answer is freed unread. If the cancel fails, the subscription lasts until its lease runs
    // out.
    cups.ippDelete(send_request(cups, http, request, "/"));
}

namespace {

std::string first_string(const cups_library& cups, ipp_attribute_t* attribute) {
    const char* text = cups.ippGetString(attribute, 0, nullptr);
    return text != nullptr ? text : "";
}

// One attribute of an event's group into the event; the sequence numbers move the next past it.
void take_event_attribute(const cups_library& cups, ipp_attribute_t* a, std::string_view name,
                          job_event& event, int& next_sequence) {
    if (name == "notify-sequence-number") {
        // The maximum keeps the position from going back: with 5 expected, an event numbered 7
        // moves it to 8, and one numbered 3 leaves it at 5.
        next_sequence = std::max(next_sequence, cups.ippGetInteger(a, 0) + 1);
    } else if (name == "notify-job-id") {
        event.job = cups.ippGetInteger(a, 0);
    } else if (name == "job-state") {
        event.state = cups.ippGetInteger(a, 0);
    } else if (name == "job-state-reasons") {
        event.reasons = strings_of(cups, a);
    } else if (name == "notify-text") {
        event.text = cut_server_text(first_string(cups, a));
    } else if (name == "printer-name") {
        event.printer = first_string(cups, a);
    }
}

// The job events of a Get-Notifications answer: each event is a group of its own.
std::vector<job_event> events_in(const cups_library& cups, ipp_t* response, int& next_sequence) {
    std::vector<job_event> events;
    job_event event;
    bool in_event = false;
    const auto end_event = [&] {
        // An event that names no job is dropped, yet its sequence number has already been counted,
        // so it is not asked for again.
        if (in_event && event.job != 0) {
            events.push_back(std::move(event));
        }
        // Starts afresh after the move, so that an attribute the next event leaves out does not
        // keep this one's value.
        event = job_event{};
        in_event = false;
    };
    for (ipp_attribute_t* a = cups.ippFirstAttribute(response); a != nullptr;
         a = cups.ippNextAttribute(response)) {
        const char* name = cups.ippGetName(a);
        // libcups marks the border between two groups with a nameless attribute. That is what
        // parts two events in a row, as both groups carry the same tag.
        if (name == nullptr || cups.ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION) {
            end_event();
            continue;
        }
        in_event = true;
        take_event_attribute(cups, a, name, event, next_sequence);
    }
    // The last event has no border after it, so it is closed here or it would be lost.
    end_event();
    return events;
}

} // namespace

job_events pull_job_events(const cups_library& cups, http_t* http, int subscription,
                           int& next_sequence) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_NOTIFICATIONS);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      local_uri(cups, "/", "").c_str());
    add_user(cups, request);
    cups.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                       subscription);
    // The first number wanted, not the last one seen: after events 5 and 6, next_sequence is 7 and
    // the next pull starts there.
    cups.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                       next_sequence);
    job_events answer;
    ipp_t* response = send_request(cups, http, request, "/");
    answer.status = status_of(cups, response);
    // After a failure next_sequence is untouched, so a later pull asks for the same events again.
    if (response != nullptr && request_succeeded(answer.status)) {
        answer.events = events_in(cups, response, next_sequence);
    }
    cups.ippDelete(response);
    return answer;
}

} // namespace printer
