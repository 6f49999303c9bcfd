#pragma once

#include "common/run_error.h"
#include "printer/printer_device.h"

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace printer {

// Everything the labels send to the line printer: pieces of text, line ends and runs of spaces,
// with the 80-column rules of the line printer. Opens the device at the first byte. Each piece
// goes to the device as it comes, but for a copy of a label: between printer_begin_copy() and
// printer_end_copy() the pieces are laid out by the same rules and handed to the device in one
// write at the end, and a failure is still reported at the piece whose byte the device refused.
class printer_channel {
public:
    explicit printer_channel(printer_device& device);

    void printer_write(std::string_view text,
                       std::source_location where = std::source_location::current());
    void printer_write_line(std::string_view text,
                            std::source_location where = std::source_location::current());
    void printer_spaces(std::int16_t count,
                        std::source_location where = std::source_location::current());
    // The start of one copy of a label: what follows is held until printer_end_copy().
    void printer_begin_copy();
    // Marks the end of one copy of a label, after handing over what it holds. Leaves the
    // column as it is.
    void printer_end_copy(std::source_location where = std::source_location::current());
    // The end of the run, before printer_close(): waits until the printer has taken everything
    // and checks it once more. May fail like any printer operation; sends nothing.
    void printer_finish(std::source_location where = std::source_location::current());
    // A batch stopped by a signal: waits for what the printer already holds, where it can tell,
    // so that printer_copies_taken() and printer_copies_maybe() are what the printer ends up
    // with. Never fails.
    void printer_stop();
    // Why the printer's stock cannot take the label of `text`, or empty: a label printer's queue
    // is asked before the label is printed. May fail like the first byte.
    std::string printer_label_refusal(std::string_view text) { return device_.label_refusal(text); }
    // Releases the device (printer_device::close()): never fails, never waits.
    void printer_close();

    // The copies ended so far that the printer has taken whole; asked without waiting.
    std::size_t printer_copies_taken();
    // Of the copies ended and not taken for certain, those that may have come out all the same.
    std::size_t printer_copies_maybe();
    std::size_t printer_copies_ended() const { return copies_ended_; }
    // Whether the copies ended so far are still at stake until printer_finish() (a print
    // queue's one job for a whole batch).
    bool printer_holds_copies() const { return device_.copies_wait_for_finish(); }

private:
    void send_byte(std::uint8_t b);
    void printer_line_end();
    void fit(std::string_view text);
    void open_device();
    // A piece of a copy laid out: where it ends in the copy and where it was asked for.
    void piece_done(std::size_t start, const std::source_location& where);
    void hand_over_copy();

    struct piece {
        std::size_t end;
        std::source_location where;
    };

    printer_device& device_;
    unsigned column_ = 0;
    bool open_ = false;
    bool holding_ = false;      // inside a copy: bytes go to copy_
    std::string copy_;          // the copy laid out so far
    std::vector<piece> pieces_; // the pieces of copy_
    unsigned copy_column_ = 0;  // the column where the copy began
    std::size_t copies_ended_ = 0;
};

} // namespace printer
