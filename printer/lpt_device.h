#pragma once

#include "common/run_error.h"
#include "printer/device_wait.h"
#include "printer/printer_device.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <termios.h>

namespace printer {

// The printer on Linux: a printer port, a USB printer, a serial line or pseudo-terminal, a FIFO,
// or an existing regular file that labels are appended to. Opened only when open() is called;
// every failure raises common::run_error with its number.
class lpt_device final : public printer_device {
public:
    explicit lpt_device(std::string path, device_options options = {});
    ~lpt_device() override;

    lpt_device(const lpt_device&) = delete;
    lpt_device& operator=(const lpt_device&) = delete;

    void open() override;
    void write_byte(std::uint8_t b) override;
    // As much in each write as the device takes; a busy device is waited for in poll.
    void write(std::string_view bytes, std::size_t& accepted) override;
    // The end of a copy, and of the run: waits until the device has taken what was sent (a
    // serial line drained, a FIFO emptied by its reader) and fails if it has gone meanwhile. In a
    // batch (keep_writing) the end of a copy does not wait: the device's own buffer, kept small,
    // is all that is in flight.
    void end_copy() override;
    std::size_t copies_taken(std::size_t ended) override;
    std::size_t copies_maybe() override;
    void finish() override;
    // What a FIFO's reader or a serial line still has to take is waited for, with a line that
    // says so; a pseudo-terminal tells nothing more, so it is not waited for.
    void stop() override;
    // A terminal line gets back the settings it had (at every other end the process's ends do
    // the same).
    void close() override;

    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // What the line's undo needs at an end, a signal's included.
    struct line_record {
        int fd = -1;
        termios saved_mode{};
        bool restore_mode = false;
    };

private:
    // What the opened path is, for what it can tell of the bytes it has taken.
    enum class kind { regular, fifo, serial_line, pseudo_terminal, other_device };

    void write_now(std::string_view bytes, std::size_t& accepted);
    void write_kept();
    [[noreturn]] void fail_number(int number, std::string reason,
                                  common::code_location where = common::code_location::of());
    enum class drain_for { copy, stop };
    // Until the device has taken what it holds; at the end of a copy a device gone or the
    // time-out is a failure, after a stop it only ends the wait.
    void drain(drain_for why);
    long long queued() const;
    // `measured`: a pseudo-terminal's hold as measured, else the most it may be.
    std::uint64_t certain_bytes(bool measured = true) const;
    void look_back(bool measured = true);

    std::string path_;
    device_options options_;
    int fd_ = -1;
    kind kind_ = kind::other_device;
    line_record line_{};
    int undo_ = 0;
    copy_ledger ledger_;
    kept_copies kept_;         // a batch's copies not yet written
    bool reader_gone_ = false; // a FIFO whose reader went: what its pipe held is lost
};

// What a pseudo-terminal may hold that its far end has not read: the kernel counts none of it
// on this side, so a copy counts as taken only once this much more has been written after it.
// Measured once on a pseudo-terminal of the program's own.
std::size_t pseudo_terminal_hold();

} // namespace printer
