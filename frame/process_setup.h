#pragma once

namespace frame {

// Makes the process fit to run before anything else is done: standard descriptors 0-2 that are
// closed are opened on /dev/null, so that no file the program opens later lands on one of them;
// SIGPIPE and SIGXFSZ are ignored, so that a reader gone or a file past its size limit is an
// error of the write that met it, not the end of the program.
void prepare_process();

} // namespace frame
