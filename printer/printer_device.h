#pragma once

#include <cstdint>

namespace printer {

// The device under the printer channel. Every failure raises common::run_error with its number.
class printer_device {
public:
    virtual ~printer_device() = default;
    virtual void open() = 0;                      // at the first byte of the run
    virtual void write_byte(std::uint8_t b) = 0; // one byte, handed to the device at once
    virtual void close() = 0;                     // sends nothing; never fails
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
