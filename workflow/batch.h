#pragma once

#include "common/run_error.h"
#include "common/text_spool.h"
#include "printer/printer_channel.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace workflow {

// How a batch ended: the labels the printer has whole (every copy counts as a label), out of
// how many, and the printer failure or the stop signal that ended it early.
struct batch_outcome {
    std::size_t printed = 0;
    std::size_t total = 0;
    std::optional<common::run_error> failure;
    int stop_signal = 0;
};

// Prints `copies` copies of the label of every spooled text, in order, through the channel,
// exactly as the dialogue prints each copy, then closes the printer. `starting(k)` is told
// before label k (from 1) begins. The printer is not waited for at the end of each copy where
// its options say keep_writing: the count is the copies it has taken, asked at the end, at a
// failure and after a stop (when what the printer already holds has been waited for). A printer
// failure or a stop by a signal (run_error::kind::stopped, from the printer's wait) ends the
// batch; the printer is closed on every way out. A failure of the close itself is a failure of
// the last label, which then does not count as printed.
batch_outcome print_batch(common::text_spool& texts, int copies, printer::printer_channel& printer,
                          const std::function<void(std::size_t)>& starting = {});

} // namespace workflow
