#include "workflow/batch.h"

#include "workflow/label_layout.h"

#include <string>

namespace workflow {

namespace {

// A failure ends the batch with its report; a stop by a signal ends it with the count. A print
// queue's one job for the batch has then been cancelled, with every label in it.
void take(batch_outcome& outcome, const common::run_error& error,
          const printer::printer_channel& printer) {
    if (printer.printer_holds_copies()) {
        outcome.printed = 0;
    }
    if (error.which() == common::run_error::kind::stopped) {
        outcome.stop_signal = error.signal();
    } else {
        outcome.failure = error;
    }
}

} // namespace

batch_outcome print_batch(common::text_spool& texts, int copies, printer::printer_channel& printer,
                          const std::function<void(std::size_t)>& starting) {
    batch_outcome outcome;
    outcome.total = texts.size() * static_cast<std::size_t>(copies);
    try {
        texts.rewind();
        std::string text;
        while (texts.next(text)) {
            const int label_width = label_width_for(text.size());
            for (int copy = 0; copy < copies; ++copy) {
                if (starting) {
                    starting(outcome.printed + 1);
                }
                print_label(printer, text, label_width); // ends the copy, as in the dialogue
                ++outcome.printed;
            }
        }
    } catch (const common::run_error& error) {
        take(outcome, error, printer);
    } catch (...) {
        printer.printer_close();
        throw;
    }
    if (!outcome.failure && outcome.stop_signal == 0) {
        // The printer has taken every label, or says now that it has not: a print queue's one
        // job for the batch holds them all until here, any other printer the last at most.
        try {
            printer.printer_finish();
        } catch (const common::run_error& error) {
            if (error.which() == common::run_error::kind::stopped) {
                outcome.stop_signal = error.signal();
                if (printer.printer_holds_copies()) {
                    outcome.printed = 0; // the one job was cancelled unprinted
                }
            } else {
                outcome.failure = error;
                if (printer.printer_holds_copies()) {
                    outcome.printed = 0;
                } else if (outcome.printed > 0) {
                    --outcome.printed;
                }
            }
        }
    }
    try {
        printer.printer_close();
    } catch (const common::run_error& error) {
        if (!outcome.failure && outcome.stop_signal == 0) {
            if (error.which() == common::run_error::kind::stopped) {
                outcome.stop_signal = error.signal(); // a print queue's job was still being taken
            } else {
                outcome.failure = error;
                if (outcome.printed > 0) {
                    --outcome.printed;
                }
            }
        }
    }
    return outcome;
}

} // namespace workflow
