#include "printer/cups_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "printer/cups_library.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"
#include "printer/lp_default_destination.h"
#include "printer/queue_rules.h"
#include "printer/queue_stock.h"
#include "printer/stock_layout.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace printer {

namespace {

namespace en = common::error_number;

// How long the server may take to accept the connection.
constexpr int connect_timeout_ms = 10000;

constexpr const char* job_title = "Label";

const std::vector<std::string> no_members;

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

// Whether a request that failed was answered by the server, rather than lost with it.
bool server_answered(ipp_status_t status) {
    return status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE && status != IPP_STATUS_ERROR_INTERNAL &&
           status != IPP_STATUS_ERROR_TIMEOUT;
}

struct queue_state {
    ipp_status_t status = IPP_STATUS_OK;
    std::string message; // the server's words when the request failed
    printer_status printer;
    std::optional<std::string> make_and_model;
    bool is_class = false;
    std::vector<std::string> members; // a class's printers
};

std::string local_uri(const cups_library& cups, const char* resource_format,
                      const std::string& id) {
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                          cups.ippPort(), resource_format, id.c_str());
    return uri;
}

void add_printer_uri(const cups_library& cups, ipp_t* request, const std::string& queue) {
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      local_uri(cups, "/printers/%s", queue).c_str());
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

int integer_attribute(const cups_library& cups, ipp_t* response, const char* name, ipp_tag_t tag,
                      int otherwise) {
    ipp_attribute_t* attribute = cups.ippFindAttribute(response, name, tag);
    return attribute != nullptr ? cups.ippGetInteger(attribute, 0) : otherwise;
}

// Get-Printer-Attributes for what tells whether a job can print now, and whether the queue has
// a driver.
queue_state ask_queue_state(const cups_library& cups, http_t* http, const std::string& queue) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    add_printer_uri(cups, request, queue);
    static const char* const wanted[] = {"printer-is-accepting-jobs",
                                         "printer-state",
                                         "printer-state-reasons",
                                         "printer-state-message",
                                         "queued-job-count",
                                         "printer-make-and-model",
                                         "printer-type",
                                         "member-names"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(wanted)), nullptr, wanted);

    queue_state state;
    ipp_t* response = cups.cupsDoRequest(http, request, "/"); // takes the request
    state.status = cups.cupsLastError();
    if (response != nullptr && succeeded(state.status)) {
        if (ipp_attribute_t* accepting =
                cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
            state.printer.accepting_jobs = cups.ippGetBoolean(accepting, 0) != 0;
        }
        state.printer.state =
            integer_attribute(cups, response, "printer-state", IPP_TAG_ENUM, IPP_PSTATE_IDLE);
        state.printer.reasons = keywords(cups, response, "printer-state-reasons");
        state.printer.message = text_attribute(cups, response, "printer-state-message");
        state.printer.queued_jobs =
            integer_attribute(cups, response, "queued-job-count", IPP_TAG_INTEGER, 0);
        if (std::string model = text_attribute(cups, response, "printer-make-and-model");
            !model.empty()) {
            state.make_and_model = std::move(model);
        }
        state.is_class = (integer_attribute(cups, response, "printer-type", IPP_TAG_ENUM, 0) &
                          CUPS_PRINTER_CLASS) != 0;
        state.members = keywords(cups, response, "member-names", IPP_TAG_NAME);
    } else if (const char* message = cups.cupsLastErrorString()) {
        state.message = message;
    }
    cups.ippDelete(response);
    return state;
}

struct job_report {
    ipp_status_t status = IPP_STATUS_OK;
    job_fate fate;
};

// Get-Job-Attributes for the job's state and the printer's last words on it. The job is named
// by its own URI, so that a job whose queue was deleted is still found (canceled).
job_report ask_job_state(const cups_library& cups, http_t* http, int job) {
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                      local_uri(cups, "/jobs/%s", std::to_string(job)).c_str());
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      cups.cupsUser());
    static const char* const wanted[] = {"job-state",
                                         "job-state-reasons",
                                         "job-printer-state-message",
                                         "job-state-message",
                                         "time-at-processing",
                                         "job-media-sheets-completed",
                                         "job-impressions-completed"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(wanted)), nullptr, wanted);
    job_report report;
    ipp_t* response = cups.cupsDoRequest(http, request, "/");
    report.status = cups.cupsLastError();
    if (response != nullptr && succeeded(report.status)) {
        report.fate.state = integer_attribute(cups, response, "job-state", IPP_TAG_ENUM, 0);
        report.fate.reasons = keywords(cups, response, "job-state-reasons");
        // No value until the job is first sent to the printer.
        report.fate.started =
            cups.ippFindAttribute(response, "time-at-processing", IPP_TAG_INTEGER) != nullptr;
        report.fate.message = text_attribute(cups, response, "job-printer-state-message");
        if (report.fate.message.empty()) {
            report.fate.message = text_attribute(cups, response, "job-state-message");
        }
        report.fate.sheets_done =
            integer_attribute(cups, response, "job-media-sheets-completed", IPP_TAG_INTEGER, 0);
        report.fate.impressions_done =
            integer_attribute(cups, response, "job-impressions-completed", IPP_TAG_INTEGER, 0);
    }
    cups.ippDelete(response);
    return report;
}

// A printer's failure seen while a job waits counts once it has lasted this long with the job
// still not done: a printer that says "media-empty" as it finishes the job has printed it.
constexpr auto printer_failure_confirmed = std::chrono::milliseconds(300);
// The longest pause between two looks at a job that is waited for.
constexpr auto longest_job_pause = std::chrono::milliseconds(250);

std::string seconds_of(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

struct cups_device::server {
    const cups_library& cups;
    http_t* http = nullptr;
    cups_dest_t* dest = nullptr;  // the destination with its options, where it is known
    cups_dinfo_t* info = nullptr; // what it supports, for the page layout
    explicit server(const cups_library& library) : cups(library) {}
    ~server() {
        if (info != nullptr) {
            cups.cupsFreeDestInfo(info);
        }
        if (dest != nullptr) {
            cups.cupsFreeDests(1, dest);
        }
        cups.httpClose(http);
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;
};

cups_device::cups_device(const std::string& queue, device_options options, std::string library)
    : options_(std::move(options)),
      library_name_(std::move(library)), wrap_{.diameter_mm = options_.cable_diameter_mm,
                                               .chain = options_.chain_labels} {
    auto [name, instance] = split_destination(queue);
    queue_ = std::move(name);
    instance_ = std::move(instance);
    instance_named_ = !instance_.empty();
}

cups_device::~cups_device() {
    close();
}

bool cups_device::is_open() const {
    return server_ != nullptr;
}

std::string cups_device::printer_name() const {
    return "cups:" + queue_ + (instance_named_ ? "/" + instance_ : "");
}

void cups_device::fail_number(int number, std::string reason, common::code_location where) {
    fail_printer(number, printer_name(), std::move(reason), where);
}

// The server as the operator would name it: its socket, or its host with the port.
std::string cups_device::server_address() const {
    std::string host = cups_->cupsServer();
    if (host.starts_with("/")) {
        return host;
    }
    return host + ":" + std::to_string(cups_->ippPort());
}

// The server's own words for the last failure; never a status that says all went well.
std::string cups_device::server_reason() const {
    if (!cups_) {
        return "the print server failed";
    }
    const char* message = cups_->cupsLastErrorString();
    if (!succeeded(cups_->cupsLastError()) && message != nullptr && *message != '\0') {
        return message;
    }
    if (server_) {
        if (const int err = cups_->httpError(server_->http); err != 0) {
            return system_reason(err);
        }
    }
    return "the print server closed the connection";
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
        why_not = "no print server at " + server_address();
        return false;
    }
    const auto timeout = std::chrono::duration<double>(options_.byte_timeout).count();
    cups.httpSetTimeout(connection->http, timeout, give_up, nullptr);
    server_ = std::move(connection);
    return true;
}

// The default destination as the queue, where there is one; else the connection goes again.
bool cups_device::take_default() {
    auto [name, instance] = split_destination(lp_default_destination(*cups_, server_->http));
    if (name.empty()) {
        server_.reset();
        return false;
    }
    queue_ = std::move(name);
    instance_ = std::move(instance);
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

bool cups_device::open_default(std::string* server_down) {
    if (server_) {
        return true;
    }
    std::string why_not;
    if (!connect(why_not)) {
        if (server_down != nullptr && cups_) {
            *server_down = why_not;
        }
        return false;
    }
    return take_default();
}

[[noreturn]] void cups_device::fail_request(int ipp_status) {
    if (server_ && cups_->httpError(server_->http) == ETIMEDOUT) {
        fail_number(en::device_timeout, "the print server did not answer in time");
    }
    fail_number(cups_status_error_number(ipp_status), server_reason());
}

// The destination with its options, as lp takes it: the lpoptions of the user and of the
// system, the instance's own. A destination that CUPS lists without a queue of its own (a
// driverless printer it has found) gets its temporary queue here.
void cups_device::find_destination() {
    if (server_->dest != nullptr) {
        return;
    }
    const cups_library& cups = *cups_;
    server_->dest = cups.cupsGetNamedDest(server_->http, queue_.c_str(),
                                          instance_.empty() ? nullptr : instance_.c_str());
    if (server_->dest == nullptr) {
        if (!instance_.empty()) {
            fail_number(en::device_unavailable,
                        "no instance " + queue_ + "/" + instance_ + " in lpoptions");
        }
        return; // the queue's state says why
    }
    server_->info = cups.cupsCopyDestInfo(server_->http, server_->dest);
}

// The queue's state before a job, and what the job is: true where the copy is a label printer's,
// laid out for its stock at the copy's end.
bool cups_device::prepare_job(bool for_label) {
    const cups_library& cups = *cups_;
    http_t* http = server_->http;
    queue_state state = ask_queue_state(cups, http, queue_);
    if (state.status == IPP_STATUS_ERROR_NOT_FOUND) {
        // CUPS may list it without a queue of its own (a driverless printer it has found):
        // the destination's look-up makes its temporary queue.
        find_destination();
        if (server_->dest != nullptr) {
            state = ask_queue_state(cups, http, queue_);
        }
    }
    if (!succeeded(state.status)) {
        fail_request(state.status); // no such queue, no server, refused ...
    }
    find_destination();
    if (const int number = queue_state_error_number(state.printer)) {
        fail_number(number, queue_state_reason(state.printer));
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
        if (*takes_text_) {
            choose_page_layout();
        }
    }
    // The stock is read for every job: a tape may have been swapped since the last.
    stock_.reset();
    if (*takes_text_ && (for_label || labels_seen_)) {
        cups_dest_t* dest = server_->dest;
        stock_reading reading = read_queue_stock(
            cups, http, queue_, state.is_class ? state.members : no_members,
            dest != nullptr ? dest->num_options : 0, dest != nullptr ? dest->options : nullptr);
        if (!reading.stock) {
            fail_number(en::device_unavailable, reading.reason);
        }
        if (reading.stock->kind != stock_kind::sheet) {
            stock_ = std::move(reading.stock);
            labels_seen_ = true;
        } else if (reading.stock->sheet) {
            // The page the text filter lays the job out on: the PPD's size for the job's media.
            sheet_page_ = reading.stock->sheet;
            choose_page_layout();
        }
    }
    return stock_.has_value();
}

void cups_device::start_job() {
    if (prepare_job(true)) {
        label_copy_ = true; // its job is made at its end
        return;
    }
    create_job({});
}

void cups_device::create_job(const std::vector<std::pair<std::string, std::string>>& settings) {
    const cups_library& cups = *cups_;
    http_t* http = server_->http;

    cups_dest_t* dest = server_->dest;
    // The destination's options, and over them the job's own (a label printer's layout).
    cups_option_t* options = nullptr;
    int num_options = 0;
    for (int i = 0; dest != nullptr && i < dest->num_options; ++i) {
        num_options = cups.cupsAddOption(dest->options[i].name, dest->options[i].value, num_options,
                                         &options);
    }
    for (const auto& [name, value] : settings) {
        num_options = cups.cupsAddOption(name.c_str(), value.c_str(), num_options, &options);
    }
    const int job = cups.cupsCreateJob(http, queue_.c_str(), job_title, num_options, options);
    cups.cupsFreeOptions(num_options, options);
    if (job == 0) {
        fail_request(cups.cupsLastError());
    }
    job_id_ = job;
    labels_in_job_ = 0;
    page_used_ = 0;
    column_used_ = 0;
    broken_ = false;
    // A queue with a driver sets the label in its text font, as lp prints a text file; a raw
    // queue hands the bytes to the printer as they are.
    const char* format = *takes_text_ ? CUPS_FORMAT_TEXT : CUPS_FORMAT_RAW;
    if (cups.cupsStartDocument(http, queue_.c_str(), job, job_title, format, 1) !=
        HTTP_STATUS_CONTINUE) {
        const ipp_status_t status = cups.cupsLastError();
        const bool timed_out = cups.httpError(http) == ETIMEDOUT;
        const std::string reason = server_reason();
        cancel_job(); // a job without its document never prints
        if (timed_out) {
            fail_number(en::device_timeout, "the print server did not answer in time");
        }
        fail_number(
            cups_status_error_number(succeeded(status) ? IPP_STATUS_ERROR_INTERNAL : status),
            reason);
    }
    document_open_ = true;
}

// The page of a queue with a driver, as its text filter lays out a job: the media the job asks
// for (its options, else the queue's default), that media's margins, or the job's own
// page-top and page-bottom, at the job's lines per inch (6 unless lpi says otherwise).
void cups_device::choose_page_layout() {
    const cups_library& cups = *cups_;
    cups_dest_t* dest = server_->dest;
    page_lines_ = 0;
    if (dest == nullptr || server_->info == nullptr) {
        return;
    }
    const auto option = [&](const char* name) -> const char* {
        return cups.cupsGetOption(name, dest->num_options, dest->options);
    };
    cups_size_t size{};
    const char* media = option("media");
    if (media == nullptr) {
        media = option("PageSize");
    }
    bool found = false;
    if (sheet_page_) {
        // The queue's PPD has the size: its imageable area, as the text filter takes it.
        const auto hundredths = [](double points) {
            return static_cast<int>(std::lround(points * 2540.0 / 72.0));
        };
        size.width = hundredths(sheet_page_->width);
        size.length = hundredths(sheet_page_->length);
        size.left = hundredths(sheet_page_->left);
        size.bottom = hundredths(sheet_page_->bottom);
        size.right = hundredths(sheet_page_->width - sheet_page_->right);
        size.top = hundredths(sheet_page_->length - sheet_page_->top);
        found = true;
    } else if (media == nullptr) {
        found = cups.cupsGetDestMediaDefault(server_->http, dest, server_->info,
                                             CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    } else if (const pwg_media_t* named = cups.pwgMediaForPPD(media)) {
        // lpoptions names it as lp takes it ("A4", "Letter"): found by its size.
        found = cups.cupsGetDestMediaBySize(server_->http, dest, server_->info, named->width,
                                            named->length, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    }
    if (!found && media != nullptr) {
        found = cups.cupsGetDestMediaByName(server_->http, dest, server_->info, media,
                                            CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    }
    if (!found) {
        return;
    }
    const auto points = [](int hundredths_of_mm) { return hundredths_of_mm * 72.0 / 2540.0; };
    double length = points(size.length);
    double top = points(size.top);
    double bottom = points(size.bottom);
    double width = points(size.width);
    double left = points(size.left);
    double right = points(size.right);
    const char* landscape = option("landscape");
    const char* orientation = option("orientation-requested");
    const bool turned =
        (landscape != nullptr && std::string_view(landscape) != "no" &&
         std::string_view(landscape) != "false" && std::string_view(landscape) != "off") ||
        (orientation != nullptr &&
         (std::string_view(orientation) == "4" || std::string_view(orientation) == "5"));
    if (const char* value = option("page-top")) {
        top = std::atof(value);
    }
    if (const char* value = option("page-bottom")) {
        bottom = std::atof(value);
    }
    if (const char* value = option("page-left")) {
        left = std::atof(value);
    }
    if (const char* value = option("page-right")) {
        right = std::atof(value);
    }
    if (turned) {
        // The lines run along the sheet's width.
        std::swap(length, width);
        std::swap(top, right);
        std::swap(bottom, left);
    }
    double lpi = 6.0;
    if (const char* value = option("lpi"); value != nullptr && std::atof(value) > 0) {
        lpi = std::atof(value);
    }
    double cpi = 10.0;
    if (const char* value = option("cpi"); value != nullptr && std::atof(value) > 0) {
        cpi = std::atof(value);
    }
    page_lines_ = lines_per_page(length - top - bottom, lpi);
    page_columns_ = lines_per_page(width - left - right, cpi);
    // Text in columns: each as long as the page, as wide as its share of the line less a gutter
    // of half an inch between them. number-up puts whole text pages on a sheet and changes
    // nothing here.
    text_columns_ = 1;
    if (const char* value = option("columns"); value != nullptr && std::atoi(value) > 1) {
        text_columns_ = std::atoi(value);
        const int gutter = static_cast<int>(cpi / 2);
        page_columns_ = (page_columns_ - gutter * (text_columns_ - 1)) / text_columns_;
    }
}

// The copy made so far goes to the server; on a page printer, after a form feed where the
// label would not fit on what is left of the page.
void cups_device::send_copy() {
    if (copy_.empty() || !document_open_) {
        copy_.clear();
        return;
    }
    std::string bytes;
    if (page_lines_ > 0) {
        const int lines = text_lines(copy_, page_columns_);
        if (page_used_ > 0 && page_used_ + lines > page_lines_) {
            // On to the next column by blank lines, or to the next page.
            if (++column_used_ < text_columns_) {
                bytes.assign(static_cast<std::size_t>(page_lines_ - page_used_), '\n');
            } else {
                bytes = "\f";
                column_used_ = 0;
            }
            page_used_ = 0;
        }
        page_used_ += lines;
        if (page_used_ >= page_lines_) { // a full column has gone on by itself
            page_used_ %= page_lines_;
            column_used_ = (column_used_ + 1) % text_columns_;
        }
    }
    bytes += copy_;
    copy_.clear();
    if (cups_->cupsWriteRequestData(server_->http, bytes.data(), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
        broken_ = true;
        const std::string reason = server_reason();
        const std::string job = "job " + std::to_string(job_id_); // before the cancel forgets it
        cancel_job();
        fail_number(en::device_io_error, job + " not sent: " + reason);
    }
}

void cups_device::write_byte(std::uint8_t b) {
    if (!server_) {
        fail_number(en::device_unavailable, "the queue is not open");
    }
    if (broken_) {
        fail_number(en::device_io_error, "the job has already failed");
    }
    if (options_.before_wait) {
        call_guarded(options_.before_wait);
    }
    if (job_id_ == 0 && !label_copy_) {
        start_job();
    }
    if (label_copy_) {
        label_bytes_ += static_cast<char>(b);
        return;
    }
    copy_ += *takes_text_ ? queue_text(b) : std::string(1, static_cast<char>(b));
}

void cups_device::finish_document() {
    document_open_ = false;
    const ipp_status_t status = cups_->cupsFinishDocument(server_->http, queue_.c_str());
    if (!succeeded(status)) {
        const bool timed_out = cups_->httpError(server_->http) == ETIMEDOUT;
        const std::string reason = server_reason();
        const std::string job = "job " + std::to_string(job_id_); // before the cancel forgets it
        cancel_job();
        if (timed_out) {
            fail_number(en::device_timeout, "the print server did not answer in time");
        }
        fail_number(cups_status_error_number(status), job + " not sent: " + reason);
    }
}

// A stop by a signal (from the screen's or the batch's wake-ups) cancels the job first.
void cups_device::call_guarded(const std::function<void()>& call) {
    try {
        call();
    } catch (const common::run_error& error) {
        if (error.which() == common::run_error::kind::stopped) {
            cancel_job();
        }
        throw;
    }
}

// The job goes, wherever it stands: one reported as not printed must never come out later. A
// document still being sent goes with its connection, and the job is cancelled on a new one.
void cups_device::cancel_job() {
    if (job_id_ == 0 || !server_) {
        return;
    }
    const int job = std::exchange(job_id_, 0);
    const cups_library& cups = *cups_;
    const int timeout_ms = static_cast<int>(options_.byte_timeout.count());
    if (std::exchange(document_open_, false) || cups.httpError(server_->http) != 0) {
        cups.httpReconnect2(server_->http, timeout_ms, nullptr);
    }
    if (cups.cupsCancelJob2(server_->http, queue_.c_str(), job, 0) != IPP_STATUS_OK &&
        cups.cupsLastError() != IPP_STATUS_ERROR_NOT_POSSIBLE) {
        // The connection may have dropped meanwhile: once more on a new one.
        cups.httpReconnect2(server_->http, timeout_ms, nullptr);
        cups.cupsCancelJob2(server_->http, queue_.c_str(), job, 0);
    }
    copy_.clear();
}

// Until the job has completed, or is held by the queue (handed over), or fails. Progress is any
// change in the job's or the queue's state; none for the byte time-out is a device timeout.
void cups_device::wait_for_job() {
    const cups_library& cups = *cups_;
    const int job = job_id_;
    const int labels = options_.one_job ? labels_in_job_ : 0;
    const std::string job_name =
        "job " + std::to_string(job) +
        (labels > 0 ? " (" + std::to_string(labels) + (labels == 1 ? " label)" : " labels)")
                    : std::string());
    std::string last_mark;
    std::string last_phrase;
    auto last_progress = device_clock::now();
    // When the printer's failure, or its being out of reach, was first seen: never yet.
    constexpr auto never = device_clock::time_point::max();
    auto failing_since = never;
    auto unreachable_since = never;
    backoff pauses(longest_job_pause);
    for (;;) {
        const job_report report = ask_job_state(cups, server_->http, job);
        if (report.status == IPP_STATUS_ERROR_NOT_FOUND) {
            // A server that keeps no history forgets a job as soon as it has printed it.
            job_id_ = 0;
            return;
        }
        if (!succeeded(report.status)) {
            // The server has gone (nothing to cancel it on), or it will not say: a job whose
            // state cannot be read may still print, so it goes.
            if (server_answered(report.status)) {
                std::string reason = job_name;
                reason += ": its state cannot be read: ";
                reason += server_reason();
                cancel_job();
                fail_number(cups_status_error_number(report.status), reason);
            }
            fail_request(report.status);
        }
        const queue_state state = ask_queue_state(cups, server_->http, queue_);
        if (!succeeded(state.status) && state.status != IPP_STATUS_ERROR_NOT_FOUND) {
            fail_request(state.status);
        }
        const auto now = device_clock::now();
        const job_verdict verdict = judge_job(job, report.fate, state.printer);
        switch (verdict.stand) {
        case job_stand::printed:
            job_id_ = 0;
            return;
        case job_stand::held:
            job_id_ = 0;
            if (options_.notice) {
                options_.notice(printer_name() + ": " + job_name +
                                " is held by the queue; it prints when it is released");
            }
            return;
        case job_stand::failed: {
            // The job's own end is final; the printer's state must last a moment.
            const bool from_job = job_fate_error_number(report.fate) != 0;
            if (failing_since == never) {
                failing_since = now;
            }
            if (from_job || now - failing_since >= printer_failure_confirmed) {
                cancel_job();
                // A batch's job names its labels too.
                const std::string plain_name = "job " + std::to_string(job);
                std::string reason = verdict.reason;
                if (labels > 0 && reason.starts_with(plain_name + " ")) {
                    reason.replace(0, plain_name.size(), job_name);
                }
                fail_number(verdict.number, reason);
            }
            break;
        }
        case job_stand::waiting:
            failing_since = never;
            break;
        }
        if (printer_unreachable(state.printer)) {
            if (unreachable_since == never) {
                unreachable_since = now;
            }
            if (now - unreachable_since >= options_.byte_timeout) {
                cancel_job();
                std::string reason = job_name + ": the printer could not be reached for " +
                                     seconds_of(options_.byte_timeout);
                if (!state.printer.message.empty()) {
                    reason += ": " + state.printer.message;
                }
                fail_number(en::device_timeout, reason);
            }
        } else {
            unreachable_since = never;
        }
        if (std::string mark = job_progress_mark(report.fate, state.printer); mark != last_mark) {
            last_mark = std::move(mark);
            last_progress = now;
            pauses = backoff(longest_job_pause);
        } else if (now - last_progress >= options_.byte_timeout) {
            cancel_job();
            fail_number(en::device_timeout,
                        job_name + " made no progress for " + seconds_of(options_.byte_timeout));
        }
        if (std::string phrase = job_wait_phrase(job, labels, report.fate, state.printer);
            phrase != last_phrase && options_.on_job_wait) {
            options_.on_job_wait(phrase);
            last_phrase = std::move(phrase);
        }
        const auto pause = pauses.next();
        call_guarded([&] { pause_on_device(-1, pause, device_clock::now() + pause, options_); });
        if (options_.before_wait) {
            call_guarded(options_.before_wait);
        }
    }
}

// One copy on a label printer: its own job, laid out for the stock read when the copy began.
void cups_device::print_stock_label() {
    label_copy_ = false;
    const std::string bytes = std::exchange(label_bytes_, {});
    const std::optional<std::string> text = text_of_label_copy(bytes);
    if (!text) {
        fail_number(en::device_io_error, "the copy is not a label");
    }
    const stock_label label = lay_out_for_stock(*text, *stock_, wrap_);
    if (!label.refusal.empty()) {
        fail_number(en::device_unavailable, label.refusal);
    }
    create_job(label.options);
    for (const auto& line : label.lines) {
        for (const char c : line) {
            copy_ += queue_text(static_cast<std::uint8_t>(c));
        }
        copy_ += '\n';
    }
    send_copy();
    labels_in_job_ = 1;
    finish_document();
    try {
        wait_for_job();
    } catch (const common::run_error& error) {
        // A printer that tells nothing back shows a tape run out, a wrong tape or an open cover
        // only as a job that does not get on.
        const auto& details = error.printer_failure_details();
        if (error.which() == common::run_error::kind::numbered &&
            error.number() == en::device_timeout && details &&
            !label_driver_reports_status(stock_->driver)) {
            common::run_error told = error;
            throw std::move(told).with_printer_failure(
                {.printer = details->printer,
                 .reason = details->reason +
                           "; the printer may be out of tape or labels, or hold the wrong stock"});
        }
        throw;
    }
}

std::string cups_device::label_refusal(std::string_view text) {
    open();
    if (job_id_ != 0 || !prepare_job(true)) {
        return {};
    }
    return lay_out_for_stock(text, *stock_, wrap_).refusal;
}

void cups_device::end_copy() {
    if (label_copy_ && server_ && !broken_) {
        print_stock_label();
        return;
    }
    if (!server_ || broken_ || job_id_ == 0) {
        return;
    }
    send_copy();
    ++labels_in_job_;
    // A batch keeps its one job open to the end; each copy of the dialogue prints at once, and
    // counts once it has.
    if (!options_.one_job) {
        finish_document();
        wait_for_job();
    }
}

void cups_device::finish() {
    if (!server_ || broken_ || job_id_ == 0) {
        return;
    }
    if (document_open_) {
        send_copy();
        finish_document();
    }
    wait_for_job();
}

void cups_device::close() {
    if (!server_) {
        return;
    }
    if (job_id_ != 0 && document_open_ && !broken_) {
        // A copy that was not ended still goes out whole; at the end of the program a failure
        // can no longer be reported.
        if (!copy_.empty()) {
            cups_->cupsWriteRequestData(server_->http, copy_.data(), copy_.size());
        }
        cups_->cupsFinishDocument(server_->http, queue_.c_str());
    }
    job_id_ = 0;
    document_open_ = false;
    copy_.clear();
    label_copy_ = false;
    label_bytes_.clear();
    takes_text_.reset();
    broken_ = false;
    server_.reset(); // an unfinished job is dropped by the server with the connection
}

} // namespace printer
