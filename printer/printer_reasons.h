#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a printer's or a job's state reasons mean (printer-state-reasons, job-state-reasons),
// by their level and their name: pure, so that the table is tested without a server.

namespace printer {

// The level a keyword carries in its suffix: "media-empty-error", "media-low-warning",
// "toner-low-report". A keyword without one ("offline", "media-jam") is an error, as IPP reads
// it.
enum class reason_level { error, warning, report };
reason_level level_of(std::string_view reason);

// What a reason says of the printer, whoever named it: the standard keywords and the vendors'
// own forms ("com.dymo.out-of-paper-error", "hp-paper-jam-error") alike.
enum class reason_meaning {
    none,         // nothing wrong: "none", CUPS's notes on its own work, a paused queue
    out_of_paper, // media-empty, media-needed, out of labels or tape
    device_fault, // a jam, a cover or door open, the wrong media loaded
    unreachable,  // off-line, timed out, still connecting
    other,        // anything else that is wrong
};
reason_meaning meaning_of(std::string_view reason);

// The reasons that are trouble: a printer out of reach at any level ("offline-report" says it
// is), anything else at error level; "none" and the queue's own notes are not.
bool is_trouble(std::string_view reason);
// The error number the first trouble reason stands for (Out of paper, Device fault), or 0 when
// none of them names one.
int reasons_error_number(const std::vector<std::string>& reasons);
// The first trouble reason, or empty.
std::string first_trouble(const std::vector<std::string>& reasons);

} // namespace printer
