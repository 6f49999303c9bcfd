#pragma once

#include "console/screen.h"

#include <string_view>

namespace frame {

// While the dialogue's "Printing..." waits for a print queue, the row under it says what the job
// waits for ("job 12: 2 jobs ahead"), in the normal colours; an empty text clears the row once
// the wait is over. The cursor and the colours are left as they were, and nothing is drawn
// while standard output is not the console (the screen's text would go into it).
void show_job_wait(console::screen& screen, std::string_view what);

} // namespace frame
