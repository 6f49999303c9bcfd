#include "printer/cups_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "printer/cups_library.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"
#include "printer/lp_default_destination.h"
#include "printer/queue_rules.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

namespace printer {

namespace {

namespace en = common::error_number;

// How long the server may take to accept the connection.
constexpr int connect_timeout_ms = 10000;

constexpr const char* job_title = "Label";

// ---- The conversation with the print server. ----

// The program runs on a full-screen console: libcups must never ask for a password there. A
// server that wants one refuses us instead.
extern "C" const char* no_password(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

// A server that does not take a byte or answer within the byte time-out counts as not ready.
extern "C" int give_up(http_t*, void*) {
    return 0;
}

bool succeeded(ipp_status_t status) {
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

struct queue_state {
    ipp_status_t status = IPP_STATUS_OK;
    std::string message; // the server's words when the request failed
    bool accepting_jobs = true;
    std::vector<std::string> reasons;
    std::optional<std::string> make_and_model;
    bool is_class = false;
    std::vector<std::string> members; // a class's printers
};

void add_printer_uri(const cups_library& cups, ipp_t* request, const std::string& queue) {
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                          cups.ippPort(), "/printers/%s", queue.c_str());
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      cups.cupsUser());
}

// Every value of an attribute of strings (keywords, names).
std::vector<std::string> keywords(const cups_library& cups, ipp_t* response, const char* name,
                                  ipp_tag_t tag = IPP_TAG_KEYWORD) {
    std::vector<std::string> words;
    if (ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, tag)) {
        for (int i = 0; i < cups.ippGetCount(attribute); ++i) {
            if (const char* word = cups.ippGetString(attribute, i, nullptr)) {
                words.emplace_back(word);
            }
        }
    }
    return words;
}

std::string text_attribute(const cups_library& cups, ipp_t* response, const char* name) {
    if (ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, IPP_TAG_TEXT)) {
        if (const char* text = cups.ippGetString(attribute, 0, nullptr)) {
            return text;
        }
    }
    return {};
}

// Get-Printer-Attributes for what tells whether a job can print now, and whether the queue has
// a driver.
queue_state ask_queue_state(const cups_library& cups, http_t* http, const std::string& queue) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    add_printer_uri(cups, request, queue);
    static const char* const wanted[] = {"printer-is-accepting-jobs", "printer-state-reasons",
                                         "printer-make-and-model", "printer-type", "member-names"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(wanted)), nullptr, wanted);

    queue_state state;
    ipp_t* response = cups.cupsDoRequest(http, request, "/"); // takes the request
    state.status = cups.cupsLastError();
    if (response != nullptr && succeeded(state.status)) {
        if (ipp_attribute_t* accepting =
                cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
            state.accepting_jobs = cups.ippGetBoolean(accepting, 0) != 0;
        }
        state.reasons = keywords(cups, response, "printer-state-reasons");
        if (std::string model = text_attribute(cups, response, "printer-make-and-model");
            !model.empty()) {
            state.make_and_model = std::move(model);
        }
        if (ipp_attribute_t* type = cups.ippFindAttribute(response, "printer-type", IPP_TAG_ENUM)) {
            state.is_class = (cups.ippGetInteger(type, 0) & CUPS_PRINTER_CLASS) != 0;
        }
        state.members = keywords(cups, response, "member-names", IPP_TAG_NAME);
    } else if (const char* message = cups.cupsLastErrorString()) {
        state.message = message;
    }
    cups.ippDelete(response);
    return state;
}

struct job_report {
    ipp_status_t status = IPP_STATUS_OK;
    std::string message;
    job_fate fate;
};

// Get-Job-Attributes for the job's state and the printer's last words on it.
job_report ask_job_state(const cups_library& cups, http_t* http, const std::string& queue,
                         int job) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    add_printer_uri(cups, request, queue);
    cups.ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    static const char* const wanted[] = {"job-state", "job-state-reasons",
                                         "job-printer-state-message", "job-state-message",
                                         "time-at-processing"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(wanted)), nullptr, wanted);
    job_report report;
    ipp_t* response = cups.cupsDoRequest(http, request, "/");
    report.status = cups.cupsLastError();
    if (response != nullptr && succeeded(report.status)) {
        if (ipp_attribute_t* state = cups.ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
            report.fate.state = cups.ippGetInteger(state, 0);
        }
        report.fate.reasons = keywords(cups, response, "job-state-reasons");
        // No value until the job is first sent to the printer.
        report.fate.started =
            cups.ippFindAttribute(response, "time-at-processing", IPP_TAG_INTEGER) != nullptr;
        report.fate.message = text_attribute(cups, response, "job-printer-state-message");
        if (report.fate.message.empty()) {
            report.fate.message = text_attribute(cups, response, "job-state-message");
        }
    } else if (const char* message = cups.cupsLastErrorString()) {
        report.message = message;
    }
    cups.ippDelete(response);
    return report;
}

// How long a job that the server is still converting is waited for at the end of the run.
constexpr auto conversion_wait = std::chrono::seconds(10);

} // namespace

struct cups_device::server {
    const cups_library& cups;
    http_t* http = nullptr;
    explicit server(const cups_library& library) : cups(library) {}
    ~server() { cups.httpClose(http); }
    server(const server&) = delete;
    server& operator=(const server&) = delete;
};

cups_device::cups_device(std::string queue, device_options options, std::string library)
    : queue_(std::move(queue)), options_(std::move(options)), library_name_(std::move(library)) {}

cups_device::~cups_device() {
    close();
}

bool cups_device::is_open() const {
    return server_ != nullptr;
}

std::string cups_device::printer_name() const {
    return "cups:" + queue_;
}

void cups_device::fail_number(int number, std::string reason, common::code_location where) const {
    fail_printer(number, printer_name(), std::move(reason), where);
}

std::string cups_device::server_reason() const {
    const char* message = cups_ ? cups_->cupsLastErrorString() : nullptr;
    return message != nullptr && *message != '\0' ? message : "the print server failed";
}

// Loads libcups and connects to the server: false, with the reason, where either is not there.
bool cups_device::connect(std::string& why_not) {
    if (options_.before_wait) {
        options_.before_wait(); // reaching the server may take a while
    }
    if (!cups_) {
        cups_ = load_cups_library(library_name_);
        if (!cups_) {
            why_not = "libcups is not installed";
            return false;
        }
    }
    const cups_library& cups = *cups_;
    common::process_ends::ignore_write_signals();
    cups.cupsSetPasswordCB2(no_password, nullptr);

    auto connection = std::make_unique<server>(cups);
    connection->http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                         cups.cupsEncryption(), 1, connect_timeout_ms, nullptr);
    if (connection->http == nullptr) {
        why_not = std::string("no print server at ") + cups.cupsServer();
        return false;
    }
    const auto timeout = std::chrono::duration<double>(options_.byte_timeout).count();
    cups.httpSetTimeout(connection->http, timeout, give_up, nullptr);
    server_ = std::move(connection);
    return true;
}

// The default destination as the queue, where there is one; else the connection goes again.
bool cups_device::take_default() {
    queue_ = lp_default_destination(*cups_, server_->http);
    if (queue_.empty()) {
        server_.reset();
        return false;
    }
    return true;
}

void cups_device::open() {
    if (server_) {
        return;
    }
    std::string why_not;
    if (!connect(why_not)) {
        fail_number(en::device_unavailable, why_not);
    }
    if (queue_.empty() && !take_default()) {
        fail_number(en::device_unavailable, "no default destination");
    }
}

bool cups_device::open_default() {
    std::string why_not;
    return server_ || (connect(why_not) && take_default());
}

[[noreturn]] void cups_device::fail_request(int ipp_status) const {
    if (server_ && cups_->httpError(server_->http) == ETIMEDOUT) {
        fail_number(en::device_timeout, "the print server did not answer in time");
    }
    fail_number(cups_status_error_number(ipp_status), server_reason());
}

// The fate of the jobs this run has sent and the server has not yet printed: a failure once the
// server has aborted, canceled or stopped any of them. Every such job is asked about, not only
// the last: on a busy printer a copy may wait behind the next one and fail after it was sent.
// With `wait`, jobs that the server is still converting (or is about to) are waited for, up to
// the conversion time; one that has gone on printing, or waits for a stopped printer, is fine.
void cups_device::check_job(bool wait) {
    if (!server_) {
        return;
    }
    const auto deadline = device_clock::now() + conversion_wait;
    backoff pauses(std::chrono::milliseconds(200));
    while (!jobs_in_doubt_.empty()) {
        bool converting = false;
        for (auto it = jobs_in_doubt_.begin(); it != jobs_in_doubt_.end();) {
            const int job = *it;
            const job_report report = ask_job_state(*cups_, server_->http, queue_, job);
            if (report.status == IPP_STATUS_ERROR_NOT_FOUND) {
                // A server that keeps no history has forgotten it: nothing more to know.
                it = jobs_in_doubt_.erase(it);
                continue;
            }
            if (!succeeded(report.status)) {
                fail_request(report.status); // the server has gone, or the queue with it
            }
            if (const int number = job_fate_error_number(report.fate)) {
                jobs_in_doubt_.erase(it);
                fail_number(number, job_fate_reason(job, report.fate));
            }
            if (report.fate.state == IPP_JSTATE_COMPLETED) {
                it = jobs_in_doubt_.erase(it);
                continue;
            }
            converting = converting || job_still_converting(report.fate);
            ++it;
        }
        if (!wait || !converting || device_clock::now() >= deadline) {
            return;
        }
        pause_on_device(-1, pauses.next(), deadline, options_);
    }
}

void cups_device::start_job() {
    const cups_library& cups = *cups_;
    http_t* http = server_->http;
    // The copy before must not have failed meanwhile.
    check_job(false);
    const queue_state state = ask_queue_state(cups, http, queue_);
    if (!succeeded(state.status)) {
        fail_request(state.status); // no such queue, no server, refused ...
    }
    if (const int number = queue_state_error_number(state.accepting_jobs, state.reasons)) {
        std::string reason = "the queue is not accepting jobs";
        if (state.accepting_jobs) {
            for (const auto& r : state.reasons) {
                if (r != "none") {
                    reason = "the printer reports " + r;
                    break;
                }
            }
        }
        fail_number(number, reason);
    }
    if (!takes_text_) {
        // Decided once for the run: a queue does not change its driver between copies.
        takes_text_ = queue_has_driver(state.make_and_model);
        if (state.is_class) {
            // A class names itself, not a driver: its printers decide.
            std::vector<std::optional<std::string>> models;
            for (const auto& member : state.members) {
                const queue_state member_state = ask_queue_state(cups, http, member);
                models.push_back(succeeded(member_state.status) ? member_state.make_and_model
                                                                : std::nullopt);
            }
            takes_text_ = class_has_driver(models);
        }
    }

    const int job = cups.cupsCreateJob(http, queue_.c_str(), job_title, 0, nullptr);
    if (job == 0) {
        fail_request(cups.cupsLastError());
    }
    // A queue with a driver sets the label in its text font, as lp prints a text file; a raw
    // queue hands the bytes to the printer as they are.
    const char* format = *takes_text_ ? CUPS_FORMAT_TEXT : CUPS_FORMAT_RAW;
    if (cups.cupsStartDocument(http, queue_.c_str(), job, job_title, format, 1) !=
        HTTP_STATUS_CONTINUE) {
        const ipp_status_t status = cups.cupsLastError();
        if (cups.httpError(http) != ETIMEDOUT) {
            // A job without its document never prints.
            const std::string reason = server_reason();
            cups.cupsCancelJob2(http, queue_.c_str(), job, 0);
            fail_number(
                cups_status_error_number(succeeded(status) ? IPP_STATUS_ERROR_INTERNAL : status),
                reason);
        }
        fail_number(en::device_timeout, "the print server did not answer in time");
    }
    job_id_ = job;
    jobs_in_doubt_.push_back(job);
    broken_ = false;
}

void cups_device::write_byte(std::uint8_t b) {
    if (!server_) {
        fail_number(en::device_unavailable, "the queue is not open");
    }
    if (broken_) {
        fail_number(en::device_io_error, "the job has already failed");
    }
    if (options_.before_wait) {
        options_.before_wait();
    }
    if (job_id_ == 0) {
        start_job();
    }
    const std::string bytes = *takes_text_ ? queue_text(b) : std::string(1, static_cast<char>(b));
    if (cups_->cupsWriteRequestData(server_->http, bytes.data(), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
        broken_ = true;
        fail_request(IPP_STATUS_ERROR_INTERNAL);
    }
}

void cups_device::finish_document() {
    job_id_ = 0;
    const ipp_status_t status = cups_->cupsFinishDocument(server_->http, queue_.c_str());
    if (!succeeded(status)) {
        fail_request(status);
    }
}

void cups_device::end_copy() {
    if (!server_ || broken_) {
        return;
    }
    if (job_id_ != 0) {
        // A batch keeps its one job open to the end, and while its document is being sent the
        // connection carries nothing else: the job is asked about at finish(). Each copy of the
        // dialogue prints at once.
        if (options_.one_job) {
            return;
        }
        finish_document();
    }
    check_job(false);
}

void cups_device::finish() {
    if (!server_ || broken_) {
        return;
    }
    if (job_id_ != 0) {
        finish_document();
    }
    check_job(true);
}

void cups_device::close() {
    if (!server_) {
        return;
    }
    if (job_id_ != 0 && !broken_) {
        // A copy that was not ended still goes out whole; at the end of the program a failure
        // can no longer be reported.
        cups_->cupsFinishDocument(server_->http, queue_.c_str());
    }
    job_id_ = 0;
    jobs_in_doubt_.clear();
    takes_text_.reset();
    broken_ = false;
    server_.reset(); // an unfinished job is dropped by the server with the connection
}

} // namespace printer
