#pragma once

namespace frame {

// The program's entry: sets up the console, runs the label workflow, and ends the program on
// every way out (the normal end, a fatal error, a break, the end of redirected input). Returns
// the exit status, which is 0 at every one of those ends.
int start_program();

} // namespace frame
