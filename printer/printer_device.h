#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace printer {

// What the program is told, and asked, while a device waits for its printer, whatever the
// device is: the screen brought up to date, its wake-ups, what the wait is for, the signals a
// print queue's open job holds, the lines for standard error.
struct device_hooks {
    // Called before every write, since the write may block: it brings the screen up to date
    // ("Printing...") before the program waits on the printer. Must be cheap.
    std::function<void()> before_wait{};
    // The screen's wake-ups (a resize, a resume from a stop): a descriptor that becomes readable
    // when one is due, polled beside the printer while a byte waits, and what handles it (it
    // redraws the screen). -1: none.
    int wake_fd = -1;
    std::function<void()> on_wake{};
    // What the batch waits for, each time it changes: a print queue's job ("job 12 (48 labels):
    // printing", "job 12: the printer is retrying: ..." with the server's words cut short), or
    // after a stop what a device still holds; for a batch's progress line and the dialogue's
    // printing screen; an empty text once the wait is over.
    std::function<void(const std::string&)> on_job_wait{};
    // Called with true while a print queue has a job open that an ending signal must cancel
    // (the dialogue then notes outside signals as a batch does, and on_wake throws the stop),
    // and with false once the job has ended. Unset in a batch, whose signals are noted anyway.
    std::function<void(bool)> hold_signals{};
    // A line for standard error, said once the screen has been handed back ("cups:office: job
    // 12 is held ..."): what the operator must know though nothing failed.
    std::function<void(const std::string&)> notice{};
    // After a stop, while the device is waited for to take what it holds: asked at each wake-up,
    // true once a further stop signal has come, which ends that wait at once with what is
    // certain. Unset: the wait runs to its end.
    std::function<bool()> stop_again{};
};

// How a printer device prints, whatever it is (a device, a FIFO, a file, a print queue, a
// network printer or standard output), and what it tells the program meanwhile.
struct device_options {
    // How long the printer may take no byte before it counts as not ready.
    std::chrono::milliseconds byte_timeout = std::chrono::seconds(30);
    // A print queue: the whole run is one job (a batch), not one job for each copy of a label.
    bool one_job = false;
    // A batch: the end of a copy does not wait until the device has taken it. The program keeps
    // writing, with no more in flight than the device's own small buffer, counts the copies the
    // device has taken as it goes (copies_taken) and waits for the rest only at finish() and
    // stop(). The dialogue waits at the end of every copy.
    bool keep_writing = false;
    // On a label printer: the cable's outside diameter in millimetres, which sets the gap so that
    // the label's two texts sit on opposite sides of the cable; and chain printing (no feed and
    // cut after the last label) where the driver has it.
    std::optional<double> cable_diameter_mm{};
    bool chain_labels = false;
    device_hooks hooks{};
};

// The device under the printer channel. Every failure raises common::run_error with its number.
class printer_device {
public:
    virtual ~printer_device() = default;
    virtual void open() = 0;                     // at the first byte of the run
    virtual void write_byte(std::uint8_t b) = 0; // one byte, handed to the device at once
    // Hands all of `bytes` to the device, as many in one system call as it takes, and returns
    // once it has accepted the last. `accepted` counts the bytes as the device takes them, so
    // that at a failure it says exactly how many went. By default one write_byte() each.
    virtual void write(std::string_view bytes, std::size_t& accepted) {
        for (const char c : bytes) {
            write_byte(static_cast<std::uint8_t>(c));
            ++accepted;
        }
    }
    // Releases the device, on every way out: never fails and never waits. Whatever the device
    // was given stays given (a print queue's open job is handed over as it stands); the waiting
    // for it is finish()'s and stop()'s.
    virtual void close() = 0;
    // The end of one copy of a label; sends nothing. A print queue finishes the copy's job here
    // so that it prints at once; a device with a queue of its own waits here until it has taken
    // the copy (but for keep_writing).
    virtual void end_copy() {}
    // Of the `ended` copies ended so far, those the device has taken whole (a terminal line has
    // sent them, a FIFO's reader or a socket's peer has them), asked without waiting. By default
    // every copy ended.
    virtual std::size_t copies_taken(std::size_t ended) { return ended; }
    // Of the copies ended and not taken for certain, those that may have come out all the same
    // (a pseudo-terminal's far end, which the kernel does not count; a FIFO whose reader holds
    // them; a socket printer that reset after it acknowledged them). By default none.
    virtual std::size_t copies_maybe() { return 0; }
    // The end of the run, before close(): waits until the device has taken everything sent and
    // checks it once more (a hang-up, a job the server aborted). Sends nothing; may fail.
    virtual void finish() {}
    // A batch stopped by a signal: what the device already holds is waited for (within the
    // time-out, and until stop_again()), where the device can tell when it has taken it, so that
    // copies_taken() and copies_maybe() are what the printer ends up with. Nothing held is
    // thrown away. Sends nothing; never fails.
    virtual void stop() {}
    // True where the copies ended so far are not out until finish(): a batch's one print job.
    // A failure at finish() has then lost all of them; on any other device the last at most.
    virtual bool copies_wait_for_finish() const { return false; }
    // Why the label of `text` (code page 437) cannot be printed on the stock the printer holds,
    // or empty where it can: asked before anything is printed. Only a label printer's queue
    // refuses; it may open the printer to ask. May fail like open().
    virtual std::string label_refusal(std::string_view /*text*/) { return {}; }
};

} // namespace printer
