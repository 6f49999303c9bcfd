#pragma once

#include "printer/printer_device.h"

#include "common/run_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace printer {

// The libcups that print queues load. It is loaded only when a queue is first opened, so that a
// run that never prints to one does not load it and the thirty-odd libraries it pulls in.
inline constexpr const char* cups_library_soname = "libcups.so.2";

// The functions of libcups that a queue uses (printer/cups_library.h), resolved when the library
// is loaded.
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
    explicit cups_device(std::string queue, device_options options = {},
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
    bool take_default();
    void start_job();
    void finish_document();
    void check_job(bool wait);

    std::string queue_;
    device_options options_;
    std::string library_name_;
    std::unique_ptr<const cups_library> cups_; // loaded at the first open, kept after close
    std::unique_ptr<server> server_;
    int job_id_ = 0;                 // the job of the copy being sent, 0 between copies
    std::vector<int> jobs_in_doubt_; // sent, and not yet known to have printed or failed
    std::optional<bool> takes_text_; // the queue has a driver; known from the first job on
    bool broken_ = false;            // a send of the open job failed: it cannot be finished
};

} // namespace printer
