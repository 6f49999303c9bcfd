#pragma once

#include "console/keyboard.h"
#include "console/screen.h"
#include "printer/printer_channel.h"

namespace workflow {

// The label workflow, from the banner to the fitting instructions. Returns after Finish.
void run_workflow(console::screen& screen, console::keyboard& keyboard,
                  printer::printer_channel& printer);

} // namespace workflow
