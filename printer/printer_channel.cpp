#include "printer/printer_channel.h"

#include "common/run_error.h"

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

} // namespace

printer_channel::printer_channel(printer_device& device) : device_(device) {}

void printer_channel::printer_write(std::string_view text, std::source_location where) {
    const common::service_call call(where);
    fit(text);
    for (const char c : text) {
        send_byte(static_cast<std::uint8_t>(c));
    }
}

void printer_channel::printer_write_line(std::string_view text, std::source_location where) {
    const common::service_call call(where);
    printer_write(text);
    printer_line_end();
}

void printer_channel::printer_spaces(std::int16_t count, std::source_location where) {
    const common::service_call call(where);
    // No fit rule here: the run of spaces is broken at column 80 by send_byte alone.
    const int k = count < 0 ? 0 : count % static_cast<int>(printer_width);
    for (int i = 0; i < k; ++i) {
        send_byte(' ');
    }
}

void printer_channel::printer_end_copy(std::source_location where) {
    const common::service_call call(where);
    if (open_) {
        device_.end_copy();
    }
}

void printer_channel::printer_finish(std::source_location where) {
    const common::service_call call(where);
    if (open_) {
        device_.finish();
    }
}

void printer_channel::printer_close() {
    if (open_) {
        open_ = false;
        device_.close();
    }
}

void printer_channel::send_byte(std::uint8_t b) {
    if (!open_) {
        device_.open();
        open_ = true;
    }
    device_.write_byte(b);

    if (printable(b)) {
        ++column_;
    } else if (b == cr) {
        column_ = 0;
        // Every CR reaches the printer as a line end; this LF is also the line end's own.
        device_.write_byte(lf);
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
