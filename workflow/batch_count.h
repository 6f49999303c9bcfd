#pragma once

#include <cstddef>

namespace workflow {

// What the printer says of a batch's copies once it has ended.
struct printer_word {
    std::size_t ended = 0; // copies handed to the printer whole
    std::size_t taken = 0; // of them, those the printer has for certain
    std::size_t maybe = 0; // of the others, those that may have come out all the same
    bool one_job = false;  // a print queue's one job for the whole batch
};

enum class batch_end {
    finished,         // every copy handed over, and the printer's last word was good
    failed,           // the printer failed while copies were being handed over
    failed_at_finish, // every copy handed over, then the printer said it did not take them all
    stopped,          // a stop signal, wherever it came
};

// The labels a batch counts as printed, and how many more may have come out.
struct batch_count {
    std::size_t printed = 0;
    std::size_t maybe = 0;
    friend bool operator==(const batch_count&, const batch_count&) = default;
};

// The count of a batch, from how it ended and what the printer says: never a label the printer
// may not have. A print queue's one job counts all of its labels once it has completed, and none
// when it failed or was cancelled by the stop; a printer that failed after taking everything
// lost the last label at least.
batch_count count_of_batch(batch_end end, const printer_word& word);

} // namespace workflow
