#include "workflow/batch.h"

#include "workflow/label_layout.h"

#include <algorithm>
#include <string>

namespace workflow {

namespace {

// Every text's copies in turn, `starting` told each label's number before it goes.
void print_every_copy(common::text_spool& texts, int copies, printer::printer_channel& printer,
                      const std::function<void(std::size_t)>& starting) {
    texts.rewind();
    std::string text;
    std::size_t label = 0;
    while (texts.next(text)) {
        const int label_width = label_width_for(text.size());
        for (int copy = 0; copy < copies; ++copy) {
            if (starting) {
                starting(++label);
            }
            // Handed to the printer as the dialogue hands it, ending the copy; the printer
            // goes on taking it while the next one is written.
            print_label(printer, text, label_width);
        }
    }
}

} // namespace

batch_outcome print_batch(common::text_spool& texts, int copies, printer::printer_channel& printer,
                          const std::function<void(std::size_t)>& starting) {
    batch_outcome outcome;
    outcome.total = texts.size() * static_cast<std::size_t>(copies);
    const std::size_t ended_before = printer.printer_copies_ended();
    batch_end end = batch_end::finished;
    const auto ended_by = [&](const common::run_error& error, batch_end failed) {
        if (error.which() == common::run_error::kind::stopped) {
            outcome.stop_signal = error.signal();
            end = batch_end::stopped;
        } else {
            outcome.failure = error;
            end = failed;
        }
    };
    try {
        print_every_copy(texts, copies, printer, starting);
    } catch (const common::run_error& error) {
        ended_by(error, batch_end::failed);
    } catch (...) {
        printer.printer_close();
        throw;
    }
    if (end == batch_end::finished) {
        // The printer has taken every label, or says now that it has not: a print queue's one
        // job for the batch holds them all until here.
        try {
            printer.printer_finish();
        } catch (const common::run_error& error) {
            ended_by(error, batch_end::failed_at_finish);
        }
    }
    if (end == batch_end::stopped) {
        // What the printer holds already is its to print: the count is what it ends up with.
        printer.printer_stop();
    }
    const std::size_t ended = printer.printer_copies_ended() - ended_before;
    const std::size_t taken = printer.printer_copies_taken();
    const batch_count count = count_of_batch(end, {.ended = ended,
                                                   .taken = taken - std::min(taken, ended_before),
                                                   .maybe = printer.printer_copies_maybe(),
                                                   .one_job = printer.printer_holds_copies()});
    outcome.printed = count.printed;
    outcome.maybe = count.maybe;
    printer.printer_close();
    return outcome;
}

} // namespace workflow
