#pragma once

#include "console/key_source.h"
#include "console/screen.h"

#include <string>
#include <string_view>

namespace console {

// The line editor: writes a prompt, lets the operator type and edit one line of up to 255
// characters on the screen model, and returns it on Enter. A break key raises the user-break
// run_error; the end of redirected input raises run_error 62.
class line_editor {
public:
    line_editor(screen& scr, key_source& keys);

    std::string read_line(std::string_view prompt, bool no_line_end = false);

private:
    screen& screen_;
    key_source& keys_;
};

} // namespace console
