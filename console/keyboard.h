#pragma once

#include "console/key_source.h"
#include "console/line_editor.h"
#include "console/screen.h"

#include <source_location>
#include <string>
#include <string_view>

namespace console {

// The keyboard as the workflow and the frame use it.
class keyboard {
public:
    keyboard(screen& scr, key_source& keys);

    // Never waits. "" when no key is waiting; one character for a character key; the character 0
    // and the scan code for a recognised extended key; a blank for a refused text character (a
    // key press, never the control key its code would be). Ctrl-Break is skipped; a dropped key
    // gives "" even when further keys wait behind it. At the end of redirected input: the
    // end-of-input run_error.
    std::string poll_key();

    // Waits until a key is waiting (so that a loop over poll_key never spins).
    void wait_for_input();

    std::string read_line(std::string_view prompt, bool no_line_end = false,
                          std::source_location where = std::source_location::current());

    // Throws away every key waiting.
    void discard_keys();

    // Throws away every key waiting, then waits for one key press and takes it.
    void wait_for_key();

private:
    key_source& keys_;
    line_editor editor_;
};

} // namespace console
