#pragma once

namespace frame {

// The program's entry: sets up the console, runs the label workflow, and ends the program on
// every way out (the normal end, a fatal error, a break, the end of redirected input). Returns
// the exit status: 1 when a fatal error report ended the run, else 0.
int start_program();

} // namespace frame
