#include "printer/cups_device.h"

#include "common/process_ends.h"
#include "common/run_error.h"
#include "printer/cups_library.h"
#include "printer/cups_server.h"
#include "printer/device_error.h"
#include "printer/device_wait.h"
#include "printer/job_rules.h"
#include "printer/lp_default_destination.h"
#include "printer/queue_requests.h"
#include "printer/queue_rules.h"
#include "printer/queue_stock.h"
#include "printer/stock_layout.h"

#include <algorithm>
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

// libcups asks this each time the server has sent nothing for a moment: a request ends once it
// has taken the byte time-out in all (a server that answers a byte a second too), and at once
// when a signal has asked the program to stop, so that no wait inside libcups outlasts either.
extern "C" int keep_waiting(http_t*, void* context) {
    auto& clock = *static_cast<cups_device::request_clock*>(context);
    using cut = cups_device::request_clock::cut;
    if (clock.ends_at_signal && common::process_ends::stop_signal() != 0) {
        clock.cut_by = cut::by_signal;
        return 0;
    }
    if (std::chrono::steady_clock::now() - clock.started >= clock.limit) {
        clock.cut_by = cut::by_time;
        return 0;
    }
    return 1;
}

// How long the end of the run waits for a server that does not answer.
constexpr std::chrono::milliseconds closing_limit{2000};

// How often libcups asks keep_waiting() while the server says nothing.
// Often enough that a server sending a header line every tenth of a second, without end, is
// still seen to keep a request past its time-out.
constexpr double request_look_seconds = 0.05;

bool succeeded(ipp_status_t status) {
    return request_succeeded(status);
}

// The longest name CUPS gives a queue or an instance; a longer one would be cut short by
// libcups and name another queue.
constexpr std::size_t longest_queue_name = 127;

// The reason of a request that got no answer within the time-out.
std::string no_answer_in(std::chrono::milliseconds timeout) {
    return "the print server did not answer in " + seconds_of(timeout);
}

} // namespace

cups_device::cups_device(const std::string& queue, device_options options, std::string library)
    : options_(std::move(options)),
      library_name_(std::move(library)), wrap_{.diameter_mm = options_.cable_diameter_mm,
                                               .chain = options_.chain_labels} {
    auto [name, instance] = split_destination(queue);
    queue_ = std::move(name);
    instance_ = std::move(instance);
    instance_named_ = !instance_.empty();
    clock_.limit = options_.byte_timeout;
}

cups_device::~cups_device() {
    close();
}

bool cups_device::is_open() const {
    return server_ != nullptr;
}

std::string cups_device::printer_name() const {
    return cut_server_text("cups:" + queue_ + (instance_named_ ? "/" + instance_ : ""), 140);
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
    if (server_ && redirected(*cups_, server_->http)) {
        return "the print server sent the request elsewhere, which is not followed";
    }
    const int err = server_ ? cups_->httpError(server_->http) : 0;
    if (err == ECONNRESET || err == EPIPE) {
        return "connection reset by the print server";
    }
    const char* message = cups_->cupsLastErrorString();
    if (!succeeded(cups_->cupsLastError()) && message != nullptr && *message != '\0') {
        return cut_server_text(message);
    }
    if (err != 0) {
        return system_reason(err);
    }
    return "the print server closed the connection";
}

// Loads libcups and connects to the server: false, with the reason, where either is not there.
bool cups_device::connect(std::string& why_not) {
    if (options_.hooks.before_wait) {
        options_.hooks.before_wait(); // reaching the server may take a while
    }
    if (const std::string path = unreadable_lpoptions(); !path.empty()) {
        why_not = path + " is not a regular file: libcups cannot read it";
        return false;
    }
    if (!cups_) {
        std::string load_failure;
        cups_ = load_cups_library(library_name_, load_failure);
        if (!cups_) {
            why_not = "libcups cannot be loaded: " + load_failure;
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
    cups.httpSetTimeout(connection->http, request_look_seconds, keep_waiting, &clock_);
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
    if (queue_.size() > longest_queue_name || instance_.size() > longest_queue_name) {
        fail_number(en::device_unavailable,
                    "the queue's name is longer than CUPS allows (127 bytes)");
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
    after_request(); // a stop by a signal goes on as a stop
    if (clock_.cut_by == request_clock::cut::by_time ||
        (server_ && cups_->httpError(server_->http) == ETIMEDOUT)) {
        fail_number(en::device_timeout, no_answer_in(options_.byte_timeout));
    }
    fail_number(cups_status_error_number(ipp_status), server_reason());
}

// Each look at the server, and each operation of the device, has the byte time-out.
void cups_device::begin_request() {
    clock_.started = device_clock::now();
    clock_.cut_by = request_clock::cut::none;
}

// A request that a signal cut short: the stop goes on as it would at any wait.
void cups_device::after_request() {
    if (clock_.cut_by == request_clock::cut::by_signal && options_.hooks.on_wake) {
        call_guarded(options_.hooks.on_wake);
    }
}

bool cups_device::reconnect() {
    begin_request();
    return cups_->httpReconnect2(server_->http, static_cast<int>(options_.byte_timeout.count()),
                                 nullptr) == 0;
}

// The dialogue's outside signals are noted while a job is open, as a batch's are, so that the
// job is cancelled before the program ends by the signal.
void cups_device::hold_signals(bool on) {
    if (on != holding_signals_ && options_.hooks.hold_signals) {
        options_.hooks.hold_signals(on);
        holding_signals_ = on;
    }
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
bool cups_device::prepare_job() {
    const cups_library& cups = *cups_;
    http_t* http = server_->http;
    begin_request();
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
    }
    // The stock is read for every job: a tape may have been swapped since the last.
    stock_.reset();
    if (*takes_text_) {
        cups_dest_t* dest = server_->dest;
        stock_reading reading = read_queue_stock(
            cups, http, queue_, state.is_class ? state.members : no_members,
            dest != nullptr ? dest->num_options : 0, dest != nullptr ? dest->options : nullptr);
        if (!reading.stock) {
            fail_number(en::device_unavailable, reading.reason);
        }
        // The page the text filter lays the job out on: the PPD's size for the job's media, for
        // every job; where the PPD has none, the queue's default media, once for the run.
        if (reading.stock->kind != stock_kind::sheet) {
            stock_ = std::move(reading.stock);
            labels_seen_ = true;
        } else if (reading.stock->sheet) {
            sheet_page_ = reading.stock->sheet;
            choose_page_layout();
        }
        if (!page_chosen_) {
            choose_page_layout();
        }
    }
    return stock_.has_value();
}

void cups_device::start_job() {
    stock_asked_ = false;
    if (prepare_job()) {
        label_copy_ = true; // its job is made at its end
        return;
    }
    create_job({});
}

void cups_device::create_job(const std::vector<std::pair<std::string, std::string>>& settings) {
    const cups_library& cups = *cups_;
    http_t* http = server_->http;
    begin_request();
    watch_job_events();
    hold_signals(true);
    cups_dest_t* dest = server_->dest;
    // The destination's options, and over them the job's own (a label printer's layout).
    cups_option_t* options = nullptr;
    int num_options = 0;
    for (int i = 0; dest != nullptr && i < dest->num_options; ++i) {
        if (!settings.empty() && replaced_by_stock_layout(dest->options[i].name)) {
            continue;
        }
        num_options = cups.cupsAddOption(dest->options[i].name, dest->options[i].value, num_options,
                                         &options);
    }
    for (const auto& [name, value] : settings) {
        num_options = cups.cupsAddOption(name.c_str(), value.c_str(), num_options, &options);
    }
    const int job = cups.cupsCreateJob(http, queue_.c_str(), job_title, num_options, options);
    cups.cupsFreeOptions(num_options, options);
    if (job == 0) {
        hold_signals(false);
        if (succeeded(cups.cupsLastError())) {
            fail_number(en::device_io_error, "the print server gave no job id");
        }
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
        fail_document(succeeded(status) ? IPP_STATUS_ERROR_INTERNAL : status, {});
    }
    document_open_ = true;
}

// The server's job events, asked for before a job is made so that none of its events is
// missed. A subscription that is old gets a new one, so that its lease never ends in a wait.
void cups_device::watch_job_events() {
    if (server_->subscription == 0) {
        server_->subscription = subscribe_to_job_events(*cups_, server_->http);
        server_->next_event = 1;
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
    if (options_.hooks.before_wait) {
        call_guarded(options_.hooks.before_wait);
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
    begin_request();
    const ipp_status_t status = cups_->cupsFinishDocument(server_->http, queue_.c_str());
    if (!succeeded(status)) {
        fail_document(status, "job " + std::to_string(job_id_) + " not sent: ");
    }
}

// The job's document did not reach the server: the job goes (one without its document never
// prints), and the failure says why, after `prefix`.
void cups_device::fail_document(int ipp_status, const std::string& prefix) {
    after_request();
    const bool timed_out = cups_->httpError(server_->http) == ETIMEDOUT;
    const std::string reason = server_reason(); // before the cancel asks the server again
    cancel_job();
    hold_signals(false);
    if (timed_out) {
        fail_number(en::device_timeout, no_answer_in(options_.byte_timeout));
    }
    fail_number(cups_status_error_number(ipp_status), prefix + reason);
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
// False where the server could not be told (it is gone): the job may still print.
bool cups_device::cancel_job() {
    if (job_id_ == 0 || !server_) {
        return true;
    }
    const int job = std::exchange(job_id_, 0);
    const cups_library& cups = *cups_;
    copy_.clear();
    // The cancel is what a stop by a signal waits for: it is not cut short by that signal.
    clock_.ends_at_signal = false;
    begin_request();
    const int timeout_ms = static_cast<int>(options_.byte_timeout.count());
    if (std::exchange(document_open_, false) || cups.httpError(server_->http) != 0) {
        cups.httpReconnect2(server_->http, timeout_ms, nullptr);
    }
    ipp_status_t status = cups.cupsCancelJob2(server_->http, queue_.c_str(), job, 0);
    if (!succeeded(status) && !server_answered(status)) {
        // The connection may have dropped meanwhile (a reload): once more on a new one.
        begin_request();
        cups.httpReconnect2(server_->http, timeout_ms, nullptr);
        status = cups.cupsCancelJob2(server_->http, queue_.c_str(), job, 0);
    }
    clock_.ends_at_signal = true;
    hold_signals(false);
    // A job that has ended already cannot be cancelled, and needs not be.
    return succeeded(status) || server_answered(status);
}

void cups_device::end_copy() {
    if (label_copy_ && server_ && !broken_) {
        print_stock_label();
        return;
    }
    if (!server_ || broken_ || job_id_ == 0) {
        return;
    }
    begin_request();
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
        begin_request();
        send_copy();
        finish_document();
    }
    wait_for_job();
}

void cups_device::close() {
    if (!server_) {
        return;
    }
    begin_request();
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
    page_chosen_ = false;
    broken_ = false;
    // The subscription's cancel goes out whatever has come, and is not waited for long: one
    // that the server does not take ends with its lease.
    clock_.ends_at_signal = false;
    clock_.limit = std::min(options_.byte_timeout, closing_limit);
    begin_request();
    server_.reset(); // an unfinished job is dropped by the server with the connection
    clock_.limit = options_.byte_timeout;
    clock_.ends_at_signal = true;
    hold_signals(false);
}

} // namespace printer
