#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace console {

// Whether bytes are a whole compiled terminfo entry: its header's magic, and every section the
// header names within the bytes. Pure.
bool is_terminfo_entry(std::string_view entry);

// The number of colours a compiled terminfo entry gives its terminal (the numeric capability
// `colors`); none when the entry does not say or is not a terminfo entry. Pure.
std::optional<int> terminfo_colours(std::string_view entry);

// The colours of the terminal TERM names, from its terminfo entry where one is found in the
// usual places ($TERMINFO, ~/.terminfo, $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo,
// /usr/share/terminfo); a file there that is not a regular file of at most an entry's size, or
// not a whole entry, is no entry. Without an entry, the DEC terminals (vt52 ... vt420) have none
// and every other terminal is taken to have them. An empty TERM names no terminal: none.
bool terminal_has_colours(std::string_view term);

} // namespace console
