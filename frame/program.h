#pragma once

#include <optional>

namespace frame {

// The program's entry: sets up the console, runs the label workflow, and ends the program on
// every way out (the normal end, a fatal error, a break, the end of redirected input). Returns
// the exit status: 1 when a fatal error report ended the run, else 0. On a label printer, the
// cable's diameter sets the gap between the label's texts, and chain_labels chains the labels.
int start_program(std::optional<double> cable_diameter_mm = std::nullopt,
                  bool chain_labels = false);

} // namespace frame
