#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace console {

// The number of colours a compiled terminfo entry gives its terminal (the numeric capability
// `colors`); none when the entry does not say or is not a terminfo entry. Pure.
std::optional<int> terminfo_colours(std::string_view entry);

// The colours of the terminal TERM names, from its terminfo entry where one is found in the
// usual places ($TERMINFO, ~/.terminfo, $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo,
// /usr/share/terminfo); without an entry, the DEC terminals (vt52 ... vt420) have none and
// every other terminal is taken to have them. An empty TERM names no terminal: none.
bool terminal_has_colours(std::string_view term);

} // namespace console
