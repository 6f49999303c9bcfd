#include "workflow/batch.h"

#include "workflow/label_layout.h"

#include <algorithm>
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
    const std::size_t ended_before = printer.printer_copies_ended();
    const auto taken = [&] {
        const std::size_t count = printer.printer_copies_taken();
        return count > ended_before ? count - ended_before : 0;
    };
    std::size_t ended = 0;
    try {
        texts.rewind();
        std::string text;
        while (texts.next(text)) {
            const int label_width = label_width_for(text.size());
            for (int copy = 0; copy < copies; ++copy) {
                if (starting) {
                    starting(ended + 1);
                }
                // Handed to the printer as the dialogue hands it, ending the copy; the printer
                // goes on taking it while the next one is written.
                print_label(printer, text, label_width);
                ++ended;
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
        // job for the batch holds them all until here, any other printer the last few at most.
        try {
            printer.printer_finish();
            outcome.printed = taken();
        } catch (const common::run_error& error) {
            if (error.which() == common::run_error::kind::stopped) {
                outcome.stop_signal = error.signal();
                if (printer.printer_holds_copies()) {
                    outcome.printed = 0; // the one job was cancelled unprinted
                }
            } else {
                outcome.failure = error;
                outcome.printed = printer.printer_holds_copies()
                                      ? 0
                                      : std::min(taken(), ended > 0 ? ended - 1 : 0);
            }
        }
    } else if (outcome.failure) {
        // What the printer had when it failed; a print queue's one job, none of it.
        outcome.printed = printer.printer_holds_copies() ? 0 : taken();
    }
    if (outcome.stop_signal != 0) {
        // What the printer holds already is its to print: the count is what it ends up with. A
        // print queue's one job is cancelled with every label in it.
        printer.printer_stop();
        outcome.printed = printer.printer_holds_copies() ? 0 : taken();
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
