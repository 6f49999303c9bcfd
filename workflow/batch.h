#pragma once

#include "common/run_error.h"
#include "common/text_spool.h"
#include "printer/printer_channel.h"
#include "workflow/batch_count.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace workflow {

// How a batch ended: the labels the printer has whole for certain (every copy counts as a
// label) and how many more may have come out, out of how many, and the printer failure or the
// stop signal that ended it early.
struct batch_outcome {
    std::size_t printed = 0;
    std::size_t maybe = 0;
    std::size_t total = 0;
    std::optional<common::run_error> failure;
    int stop_signal = 0;
};

// Prints `copies` copies of the label of every spooled text, in order, through the channel,
// exactly as the dialogue prints each copy, then closes the printer. `starting(k)` is told
// before label k (from 1) begins. The printer is not waited for at the end of each copy where
// its options say keep_writing: the count is asked once, at the end, after the printer's finish
// or, after a stop by a signal (run_error::kind::stopped, from the printer's wait), its stop,
// and is made by count_of_batch(). A printer failure or a stop ends the batch; the printer is
// closed on every way out.
batch_outcome print_batch(common::text_spool& texts, int copies, printer::printer_channel& printer,
                          const std::function<void(std::size_t)>& starting = {});

} // namespace workflow
