#pragma once

#include "printer/printer_device.h"

#include <cstdint>
#include <source_location>
#include <string_view>

namespace printer {

// Everything the labels send to the line printer: pieces of text, line ends and runs of spaces,
// with the 80-column rules of the line printer. Opens the device at the first byte; nothing is
// buffered.
class printer_channel {
public:
    explicit printer_channel(printer_device& device);

    void printer_write(std::string_view text,
                       std::source_location where = std::source_location::current());
    void printer_write_line(std::string_view text,
                            std::source_location where = std::source_location::current());
    void printer_spaces(std::int16_t count,
                        std::source_location where = std::source_location::current());
    // Marks the end of one copy of a label. Sends nothing and leaves the column as it is.
    void printer_end_copy(std::source_location where = std::source_location::current());
    // The end of the run, before printer_close(): waits until the printer has taken everything
    // and checks it once more. May fail like any printer operation; sends nothing.
    void printer_finish(std::source_location where = std::source_location::current());
    // Releases the device; never fails.
    void printer_close();

    unsigned printer_column() const { return column_; }
    bool printer_open() const { return open_; }
    // Whether the copies ended so far are still at stake until printer_finish() (a print
    // queue's one job for a whole batch).
    bool printer_holds_copies() const { return device_.copies_wait_for_finish(); }

private:
    void send_byte(std::uint8_t b);
    void printer_line_end();
    void fit(std::string_view text);

    printer_device& device_;
    unsigned column_ = 0;
    bool open_ = false;
};

} // namespace printer
