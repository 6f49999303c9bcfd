#include "workflow/batch_count.h"

#include <algorithm>

namespace workflow {

batch_count count_of_batch(batch_end end, const printer_word& word) {
    batch_count count;
    count.printed = std::min(word.taken, word.ended);
    if (word.one_job && end != batch_end::finished) {
        count.printed = 0;
    }
    std::size_t doubt = word.maybe;
    if (end == batch_end::failed_at_finish && !word.one_job && word.ended > 0 &&
        count.printed == word.ended) {
        count.printed = word.ended - 1; // its last byte was taken, and yet it was not printed
        doubt += 1;
    }
    count.maybe = std::min(doubt, word.ended - count.printed);
    return count;
}

} // namespace workflow
