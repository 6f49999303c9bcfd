#pragma once

#include "printer/lpt_device.h"
#include "printer/printer_device.h"

#include <cstdint>
#include <memory>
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

// The libcups that print queues load. It is loaded only when a queue is first opened, so that a
// run that never prints to one does not load it and the thirty-odd libraries it pulls in.
inline constexpr const char* cups_library_soname = "libcups.so.2";

// The functions of libcups that a queue uses, resolved when the library is loaded.
struct cups_library;

// A CUPS print queue ("cups:NAME"; an empty name is the default destination, found the way lp
// finds it). One raw job per copy of a label: the job is created at the copy's first byte, every
// byte is handed to the server as it comes, and the job is finished at the end of the copy, so
// that the label prints at once. Before each job the queue's state is asked for. Every failure
// raises common::run_error with its number; a system without libcups (or with one that lacks a
// function the queue uses) makes the open fail as "Device unavailable", like a queue not there.
class cups_device final : public printer_device {
public:
    // `library` is the libcups to load at the first open; tests name one that is not there.
    explicit cups_device(std::string queue, lpt_options options = {},
                         std::string library = cups_library_soname);
    ~cups_device() override;

    cups_device(const cups_device&) = delete;
    cups_device& operator=(const cups_device&) = delete;

    void open() override;
    void write_byte(std::uint8_t b) override;
    void end_copy() override;
    void close() override; // finishes a job still open; never fails

    bool is_open() const;
    // The queue the jobs go to: the one named, or the default destination once opened.
    const std::string& queue() const { return queue_; }

private:
    struct server;

    void start_job();
    [[noreturn]] void fail_request(int ipp_status) const;

    std::string queue_;
    lpt_options options_;
    std::string library_name_;
    std::unique_ptr<const cups_library> cups_; // loaded at the first open, kept after close
    std::unique_ptr<server> server_;
    int job_id_ = 0;      // the job of the copy being sent, 0 between copies
    bool broken_ = false; // a send of the open job failed: it cannot be finished
};

} // namespace printer
