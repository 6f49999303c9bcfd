#pragma once

#include "common/text_spool.h"
#include "console/charset.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workflow {

// A text that cannot be a label: where it stood ("line 7", "argument 3") and why.
struct text_refusal {
    std::string place;
    std::string reason;
};

// Checks every line read from `fd` and spools each as its codes, in order, with at most one
// line's codes in memory. A line ends at LF; its CR before the LF is dropped; an empty line is
// skipped (a line of spaces is a text); the last line needs no LF. Stops at the first refused
// line. A failure to read raises std::system_error.
std::optional<text_refusal> spool_input_lines(int fd, const console::charset& charset,
                                              common::text_spool& spool);

// A text from the command line and its place there.
struct argument_text {
    std::string_view text;
    int position = 0;
};

// The same for texts given as arguments; an empty one is refused.
std::optional<text_refusal> spool_argument_texts(const std::vector<argument_text>& texts,
                                                 const console::charset& charset,
                                                 common::text_spool& spool);

} // namespace workflow
