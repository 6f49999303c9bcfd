#pragma once

#include "printer/printer_device.h"
#include "printer/stock_layout.h"

#include "common/run_error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace printer {

// The libcups that print queues load. It is loaded only when a queue is first opened, so that a
// run that never prints to one does not load it and the thirty-odd libraries it pulls in.
inline constexpr const char* cups_library_soname = "libcups.so.2";

// The functions of libcups that a queue uses (printer/cups_library.h), resolved when the library
// is loaded.
struct cups_library;

// A CUPS print queue ("cups:NAME" or "cups:NAME/INSTANCE"; an empty name is the default
// destination, found the way lp finds it), with the destination's own options as lp gives them
// (lpoptions of the user and of the system, the instance's). One job per copy of a label (one
// for the whole run with one_job). The job is created at the copy's first byte, after the
// queue's state is asked for; each copy goes to the server at its end (as text/plain in UTF-8
// to a queue with a driver, with a form feed before a label that would not fit on the rest of
// the page; unchanged to a raw queue).
//
// A copy is printed once the server says its job completed, and failed once it says the job
// was aborted, canceled or stopped: from the job's state while the server keeps the job, and
// from the server's own job events (a subscription made before the job), which tell how a job
// ended that the server then forgot or whose queue went. Until then the device waits as for any
// printer, with the screen live, and without a time limit while the queue is healthy: only the
// printer's own trouble for the byte time-out in a row fails the job (printer/job_rules.h). A
// server that goes away is reached again within the time-out. A job that fails, times out or is
// stopped by a signal is cancelled before the failure goes on, so that it never prints later;
// where it cannot be (the server is gone), the failure says that it may still print. One that
// the queue holds back by its policy counts as handed over, with a notice. Every failure raises
// common::run_error with its number; a system without libcups (or with one that lacks a
// function the queue uses) makes the open fail as "Device unavailable", like a queue not there.
class cups_device final : public printer_device {
public:
    // `library` is the libcups to load at the first open; tests name one that is not there.
    explicit cups_device(const std::string& queue, device_options options = {},
                         std::string library = cups_library_soname);
    ~cups_device() override;

    cups_device(const cups_device&) = delete;
    cups_device& operator=(const cups_device&) = delete;

    void open() override;
    // For a printer that was not named: opens the default destination where libcups, a server
    // and a default are there (true); false, with nothing open, where any of them is missing.
    // Where libcups is there but its server is not, `server_down` (if given) says so.
    bool open_default(std::string* server_down = nullptr);
    void write_byte(std::uint8_t b) override;
    void end_copy() override;
    void finish() override;
    void close() override; // sends a copy that was not ended; never fails
    // On a label printer each copy is a job of its own, laid out for the stock: a batch's copies
    // count as each prints.
    bool copies_wait_for_finish() const override { return options_.one_job && !labels_seen_; }
    std::string label_refusal(std::string_view text) override;

    bool is_open() const;
    // The queue the jobs go to: the one named, or the default destination once opened.
    const std::string& queue() const { return queue_; }

    // What holds a request of the server back: the byte time-out, and a stop by a signal.
    struct request_clock {
        enum class cut { none, by_signal, by_time };
        std::chrono::milliseconds limit{};
        std::chrono::steady_clock::time_point started{};
        bool ends_at_signal = true; // not while a failed job is being cancelled
        cut cut_by = cut::none;
    };

private:
    struct server;

    std::string printer_name() const;
    std::string server_reason() const;
    std::string server_address() const;
    [[noreturn]] void fail_number(int number, std::string reason,
                                  common::code_location where = common::code_location::of());
    [[noreturn]] void fail_request(int ipp_status);
    bool connect(std::string& why_not);
    bool take_default();
    void find_destination();
    bool prepare_job();
    void start_job();
    void create_job(const std::vector<std::pair<std::string, std::string>>& settings);
    void print_stock_label();
    void choose_page_layout();
    void send_copy();
    void finish_document();
    [[noreturn]] void fail_document(int ipp_status, const std::string& prefix);
    struct job_wait;
    void wait_for_job();
    void pull_events(job_wait& w);
    bool look_at_job(job_wait& w);
    void end_forgotten_job(job_wait& w);
    void server_lost(job_wait& w, int status);
    bool cancel_job();
    std::size_t labels_of_job() const;
    std::string name_of_job() const; // "job 12 (48 labels)", "job 12"
    [[noreturn]] void fail_job(int number, const std::string& reason, bool started,
                               common::code_location where = common::code_location::of());
    [[noreturn]] void fail_server_gone(int number, const std::string& job,
                                       common::code_location where = common::code_location::of());
    void call_guarded(const std::function<void()>& call);
    void begin_request();
    void after_request();
    bool reconnect();
    void hold_signals(bool on);
    void watch_job_events();

    std::string queue_;    // the queue's name
    std::string instance_; // its instance in lpoptions, or empty
    bool instance_named_ = false;
    device_options options_;
    std::string library_name_;
    std::unique_ptr<const cups_library> cups_; // loaded at the first open, kept after close
    std::unique_ptr<server> server_;
    int job_id_ = 0;             // the job being sent or waited for, 0 when there is none
    bool document_open_ = false; // its document is still being sent
    int labels_in_job_ = 0;
    std::string copy_;               // the copy being made, as the queue gets it
    std::optional<bool> takes_text_; // the queue has a driver; known from the first job on
    int page_lines_ = 0;             // lines a page holds on a queue with a driver; 0: no pages
    bool page_chosen_ = false;       // page_lines_ worked out for this run
    int page_columns_ = 0;
    int page_used_ = 0;                       // lines used on the current page (column) of the job
    int text_columns_ = 1;                    // the text filter's columns on a page
    int column_used_ = 0;                     // the column the job is in
    std::optional<ppd_page_size> sheet_page_; // the sheet's size from the queue's PPD
    bool broken_ = false; // a send of the open job failed: it cannot be finished
    bool holding_signals_ = false;
    request_clock clock_;
    // A label printer's stock, read for each job; the copy being made for it, in code page 437.
    wrap_choice wrap_;
    std::optional<label_stock> stock_;
    bool labels_seen_ = false; // the queue has been a label printer's in this run
    bool stock_asked_ = false; // read for label_refusal(), since the last job
    bool label_copy_ = false;
    std::string label_bytes_;
};

} // namespace printer
