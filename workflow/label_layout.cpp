#include "workflow/label_layout.h"

namespace workflow {

namespace {

constexpr std::string_view margin = "  ";

// A border of the box. The dashes go one call each: the printer's fit rule looks at every piece
// on its own, so a long border breaks exactly at column 80. The count comes from label_width
// each time, so both borders are always equal.
void print_border(printer::printer_channel& printer, int label_width) {
    printer.printer_write("+-");
    for (int i = 0; i < label_width - 2; ++i) {
        printer.printer_write("-");
    }
    printer.printer_write_line("-+");
}

} // namespace

void print_label(printer::printer_channel& printer, std::string_view text, int label_width) {
    // The pieces are laid out one by one and go to the printer together, in one write.
    printer.printer_begin_copy();
    print_border(printer, label_width);

    printer.printer_write("|");
    printer.printer_write(margin);
    printer.printer_write(text);
    printer.printer_spaces(label_gap);
    printer.printer_write(text);
    printer.printer_write(margin);
    printer.printer_write_line("|");

    print_border(printer, label_width);
    // The copy is complete: it goes to the printer, and a print queue prints it now, while the
    // reprint question waits.
    printer.printer_end_copy();
}

} // namespace workflow
