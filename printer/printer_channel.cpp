#include "printer/printer_channel.h"

#include "common/run_error.h"

#include <algorithm>

namespace printer {

namespace {

constexpr unsigned printer_width = 80;

constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t bs = 0x08;

// 0x20-0xFF occupy a column on the printer, 0x7F and the upper half included.
constexpr bool printable(std::uint8_t b) {
    return b >= 0x20;
}

// The column after these bytes, as they left the channel (its line ends included).
unsigned column_after(unsigned column, std::string_view sent) {
    for (const char c : sent) {
        const auto b = static_cast<std::uint8_t>(c);
        if (printable(b)) {
            ++column;
        } else if (b == cr) {
            column = 0;
        } else if (b == bs && column > 0) {
            --column;
        }
    }
    return column;
}

} // namespace

printer_channel::printer_channel(printer_device& device) : device_(device) {}

void printer_channel::printer_write(std::string_view text, std::source_location where) {
    const common::service_call call(where);
    const std::size_t start = copy_.size();
    fit(text);
    for (const char c : text) {
        send_byte(static_cast<std::uint8_t>(c));
    }
    piece_done(start, where);
}

void printer_channel::printer_write_line(std::string_view text, std::source_location where) {
    const common::service_call call(where);
    const std::size_t start = copy_.size();
    fit(text);
    for (const char c : text) {
        send_byte(static_cast<std::uint8_t>(c));
    }
    printer_line_end();
    piece_done(start, where);
}

void printer_channel::printer_spaces(std::int16_t count, std::source_location where) {
    const common::service_call call(where);
    const std::size_t start = copy_.size();
    // No fit rule here: the run of spaces is broken at column 80 by send_byte alone.
    const int k = count < 0 ? 0 : count % static_cast<int>(printer_width);
    for (int i = 0; i < k; ++i) {
        send_byte(' ');
    }
    piece_done(start, where);
}

void printer_channel::printer_begin_copy() {
    holding_ = true;
    copy_.clear();
    pieces_.clear();
    copy_column_ = column_;
}

void printer_channel::printer_end_copy(std::source_location where) {
    if (holding_) {
        hand_over_copy();
    }
    const common::service_call call(where);
    if (open_) {
        device_.end_copy(); // a copy whose end fails (a preview that cannot go out) is not one
        ++copies_ended_;
    }
}

void printer_channel::printer_finish(std::source_location where) {
    const common::service_call call(where);
    if (open_) {
        device_.finish();
    }
}

void printer_channel::printer_stop() {
    if (open_) {
        device_.stop();
    }
}

void printer_channel::printer_close() {
    holding_ = false;
    copy_.clear();
    pieces_.clear();
    if (open_) {
        open_ = false;
        device_.close();
    }
}

std::size_t printer_channel::printer_copies_taken() {
    return open_ ? device_.copies_taken(copies_ended_) : copies_ended_;
}

std::size_t printer_channel::printer_copies_maybe() {
    return open_ ? device_.copies_maybe() : 0;
}

void printer_channel::open_device() {
    if (!open_) {
        device_.open();
        open_ = true;
    }
}

void printer_channel::piece_done(std::size_t start, const std::source_location& where) {
    if (holding_ && copy_.size() > start) {
        pieces_.push_back({copy_.size(), where});
    }
}

// The copy in one write (or as few as the device allows). A failure is reported at the piece
// that holds the first byte the device did not take, as if each piece had gone on its own.
void printer_channel::hand_over_copy() {
    holding_ = false;
    if (copy_.empty()) {
        return;
    }
    std::size_t accepted = 0;
    try {
        if (!open_) {
            const common::service_call call(pieces_.front().where);
            open_device();
        }
        device_.write(copy_, accepted);
    } catch (const common::run_error& error) {
        column_ = column_after(copy_column_, std::string_view(copy_).substr(0, accepted));
        if (error.which() != common::run_error::kind::numbered || !open_) {
            throw;
        }
        const auto failed = std::find_if(pieces_.begin(), pieces_.end(),
                                         [&](const piece& p) { return p.end > accepted; });
        auto again = common::run_error::numbered(
            error.number(),
            failed != pieces_.end() ? common::code_location::of(failed->where) : error.where());
        if (const auto& details = error.printer_failure_details()) {
            throw std::move(again).with_printer_failure(*details);
        }
        throw again;
    }
}

void printer_channel::send_byte(std::uint8_t b) {
    if (holding_) {
        copy_.push_back(static_cast<char>(b));
    } else {
        open_device();
        device_.write_byte(b);
    }

    if (printable(b)) {
        ++column_;
    } else if (b == cr) {
        column_ = 0;
        // Every CR reaches the printer as a line end; this LF is also the line end's own.
        if (holding_) {
            copy_.push_back(static_cast<char>(lf));
        } else {
            device_.write_byte(lf);
        }
    } else if (b == bs && column_ > 0) {
        --column_;
    }

    // The line ends as soon as it holds 80 printable bytes, inside a text if need be.
    if (printable(b) && column_ == printer_width) {
        printer_line_end();
    }
}

void printer_channel::printer_line_end() {
    send_byte(cr); // followed by its LF at once
    column_ = 0;
}

// A piece that does not fit into the room left starts on a new line, unless the line is empty.
// The piece's length counts every byte, control bytes included.
void printer_channel::fit(std::string_view text) {
    if (column_ != 0 && text.size() > printer_width - column_) {
        printer_line_end();
    }
}

} // namespace printer
