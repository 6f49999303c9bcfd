#pragma once

#include "frame/command_line.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace frame {

// The batch: checks every text first (a refused one ends it with status 2 before the printer
// is opened), then prints the labels with no screen and reports on standard error. Returns the
// exit status (0 all printed, 1 a printer failure or a failure to read the texts, 2 a refused
// text); a stop signal ends the process by that signal after the report.
int run_batch(const command_request& request);

// "PRINTER: ERROR (REASON); K of N labels printed", without the program's name.
std::string printer_failure_line(std::string_view printer, std::string_view error,
                                 std::string_view reason, std::size_t printed, std::size_t total);

// What follows the count: "; up to M more may have come out" where some may have, then the
// label to go on from, "; the next is NEXT", or "; the next certain one is NEXT" where some may
// have come out; nothing for an empty NEXT.
std::string batch_count_tail(std::size_t maybe, std::string_view next);

} // namespace frame
