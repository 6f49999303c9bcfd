#pragma once

#include "printer/lpt_device.h"
#include "printer/printer_device.h"

#include "common/run_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace printer {

// The error number for a request that the print server answered with an IPP status, or that
// libcups could not make (it reports those as statuses too: no server is a service that is
// unavailable). Pure, so that the table is tested without a server.
int cups_status_error_number(int ipp_status);

// What the queue's state says before a job: 0 when a job may start, otherwise the error number
// (a queue that does not accept jobs, a printer whose paper has run out or that is off-line).
int queue_state_error_number(bool accepting_jobs, const std::vector<std::string>& state_reasons);

// Whether a queue converts what it gets (a driver: a PPD, a driverless printer, cups-pdf), from
// its printer-make-and-model; a raw queue takes the printer's own bytes.
bool queue_has_driver(const std::optional<std::string>& make_and_model);
// The same for a class, from its printers' printer-make-and-model: any of them may print a job,
// so the class converts what it gets only when every one of them has a driver (a class with a
// raw printer in it gets the printer's own bytes).
bool class_has_driver(const std::vector<std::optional<std::string>>& member_models);

// What a queue with a driver gets for one byte of a label: text/plain in UTF-8. Each code page
// 437 code is its character from the one table (so codes 1-31 are their pictures, 127 the house,
// as the screen shows them), except CR and LF, which stay the line's ends, and 0, a space.
std::string queue_text(std::uint8_t b);

// What the server says of a job: its IPP job-state (3 pending ... 9 completed), its reasons and
// the printer's last message.
struct job_fate {
    int state = 0;
    std::vector<std::string> reasons;
    std::string message;
    bool started = false; // the server has sent it to the printer once (time-at-processing)
};

// 0 while the job may still print; the error number once the server has aborted, canceled or
// stopped it. A job that was sent to the printer and is pending again on a printer that has
// stopped was stopped by its own failure (the server's stop-printer policy, its default): it
// prints only if someone starts the printer again.
int job_fate_error_number(const job_fate& fate);
// Whether the job is being converted or is about to be (processing, or pending on a printer
// that is not stopped), and so worth waiting for before the run ends.
bool job_still_converting(const job_fate& fate);
// The diagnostic's reason: "job 12 aborted: Unsupported document-format".
std::string job_fate_reason(int job, const job_fate& fate);

// The libcups that print queues load. It is loaded only when a queue is first opened, so that a
// run that never prints to one does not load it and the thirty-odd libraries it pulls in.
inline constexpr const char* cups_library_soname = "libcups.so.2";

// The functions of libcups that a queue uses, resolved when the library is loaded.
struct cups_library;

// A CUPS print queue ("cups:NAME"; an empty name is the default destination, found the way lp
// finds it). One job per copy of a label (one for the whole run with one_job): the job is created
// at the copy's first byte, every byte is handed to the server as it comes (as text/plain in
// UTF-8 to a queue with a driver, unchanged to a raw queue), and the job is finished at the end
// of the copy, so that the label prints at once. Before each job the queue's state and the fate
// of every job sent and not yet printed are asked for; at the end of the run those jobs are
// waited for while the server converts them. Every failure raises common::run_error with its
// number; a system without libcups (or with one that lacks a function the queue uses) makes the
// open fail as "Device unavailable", like a queue not there.
class cups_device final : public printer_device {
public:
    // `library` is the libcups to load at the first open; tests name one that is not there.
    explicit cups_device(std::string queue, lpt_options options = {},
                         std::string library = cups_library_soname);
    ~cups_device() override;

    cups_device(const cups_device&) = delete;
    cups_device& operator=(const cups_device&) = delete;

    void open() override;
    // For a printer that was not named: opens the default destination where libcups, a server
    // and a default are there (true); false, with nothing open, where any of them is missing.
    bool open_default();
    void write_byte(std::uint8_t b) override;
    void end_copy() override;
    void finish() override;
    void close() override; // finishes a job still open; never fails
    bool copies_wait_for_finish() const override { return options_.one_job; }

    bool is_open() const;
    // The queue the jobs go to: the one named, or the default destination once opened.
    const std::string& queue() const { return queue_; }

private:
    struct server;

    std::string printer_name() const;
    std::string server_reason() const;
    [[noreturn]] void fail_number(int number, std::string reason,
                                  common::code_location where = common::code_location::of()) const;
    [[noreturn]] void fail_request(int ipp_status) const;
    bool connect(std::string& why_not);
    std::string find_default() const;
    bool take_default();
    void start_job();
    void finish_document();
    void check_job(bool wait);

    std::string queue_;
    lpt_options options_;
    std::string library_name_;
    std::unique_ptr<const cups_library> cups_; // loaded at the first open, kept after close
    std::unique_ptr<server> server_;
    int job_id_ = 0;                 // the job of the copy being sent, 0 between copies
    std::vector<int> jobs_in_doubt_; // sent, and not yet known to have printed or failed
    std::optional<bool> takes_text_; // the queue has a driver; known from the first job on
    bool broken_ = false;            // a send of the open job failed: it cannot be finished
};

} // namespace printer
