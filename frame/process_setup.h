#pragma once

#include <string_view>

namespace frame {

// Makes the process fit to run before anything else is done: standard descriptors 0-2 that are
// closed are opened on /dev/null, so that no file the program opens later lands on one of them;
// SIGPIPE and SIGXFSZ are ignored, so that a reader gone or a file past its size limit is an
// error of the write that met it, not the end of the program. Called once, first thing.
void prepare_process();

// Whether descriptor fd (0, 1 or 2) was closed when prepare_process() ran, and so stands
// on /dev/null now: a batch must not take that for empty input or an output that takes all.
bool closed_at_start(int fd);

// The start-up failure: CR LF, the message and a line end on standard output, so the shell's
// prompt starts on a line of its own; and on standard error, as after every other failure, the
// program, what it could not start on (`subject`) and the message. Returns the exit status of a
// failed start (1).
int start_up_failure(std::string_view message, std::string_view subject);

} // namespace frame
