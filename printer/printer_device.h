#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace printer {

// How a printer device waits, whatever it is: a device, a FIFO, a file, a print queue, a network
// printer or standard output.
struct device_options {
    // How long one byte may wait for the printer before it counts as not ready.
    std::chrono::milliseconds byte_timeout = std::chrono::seconds(30);
    // Called before every byte is written, since the write may block: it brings the screen up
    // to date ("Printing...") before the program waits on the printer. Must be cheap.
    std::function<void()> before_wait{};
    // The screen's wake-ups (a resize, a resume from a stop): a descriptor that becomes readable
    // when one is due, polled beside the printer while a byte waits, and what handles it (it
    // redraws the screen). -1: none.
    int wake_fd = -1;
    std::function<void()> on_wake{};
    // A print queue: the whole run is one job (a batch), not one job for each copy of a label.
    bool one_job = false;
    // What a print queue's job waits for, each time it changes ("job 12 (48 labels): printing"),
    // for a batch's progress line. Plain words of the program's own, no server text.
    std::function<void(const std::string&)> on_job_wait{};
    // A line for standard error, said once the screen has been handed back ("cups:office: job
    // 12 is held ..."): what the operator must know though nothing failed.
    std::function<void(const std::string&)> notice{};
};

// The device under the printer channel. Every failure raises common::run_error with its number.
class printer_device {
public:
    virtual ~printer_device() = default;
    virtual void open() = 0;                     // at the first byte of the run
    virtual void write_byte(std::uint8_t b) = 0; // one byte, handed to the device at once
    virtual void close() = 0;                    // sends nothing; never fails
    // The end of one copy of a label; sends nothing. A print queue finishes the copy's job here
    // so that it prints at once; other devices have nothing to do.
    virtual void end_copy() {}
    // The end of the run, before close(): waits until the device has taken everything sent and
    // checks it once more (a hang-up, a job the server aborted). Sends nothing; may fail.
    virtual void finish() {}
    // True where the copies ended so far are not out until finish(): a batch's one print job.
    // A failure at finish() has then lost all of them; on any other device the last at most.
    virtual bool copies_wait_for_finish() const { return false; }
};

} // namespace printer
