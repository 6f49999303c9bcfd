#pragma once

#include "printer/printer_channel.h"
#include "printer/stock_layout.h"

#include <cstddef>
#include <string_view>

namespace workflow {

// The cells between the two texts: one figure for the paper label and for the label printer's,
// which reads the text back out of the paper label's bytes.
inline constexpr int label_gap = printer::system_label_gap;

// The width of the label of a text of `length` characters, borders and gap included, as the
// entry screen works it out for a confirmed text.
constexpr int label_width_for(std::size_t length) {
    return 2 + static_cast<int>(length) + label_gap + static_cast<int>(length) + 2;
}

// Sends one copy of the label through the printer channel, piece by piece: the channel hands the
// whole copy to the printer at its end.
void print_label(printer::printer_channel& printer, std::string_view text, int label_width);

} // namespace workflow
