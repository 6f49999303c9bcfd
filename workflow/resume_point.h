#pragma once

#include "common/text_spool.h"

#include <optional>
#include <string>
#include <vector>

namespace workflow {

// A source of a batch's texts as the resume point names it: the TEXTs of the command line, or a
// list by its name ("b.txt", "standard input"; empty for a batch's only list, read from
// standard input, whose lines need no name).
struct text_source {
    enum class kind { arguments, list };
    kind what = kind::list;
    std::string name;
};

// Where a batch stands: the next label is copy `copy` (from 1) of `copies` of the text at
// `text`; `following` is the text after that one, none for the last.
struct batch_position {
    common::text_origin text;
    std::optional<common::text_origin> following;
    int copy = 1;
    int copies = 1;
};

// The next label in the words that let the operator go on without a gap or a label twice, for
// "the next is ...": "line 22", "line 30 of b.txt", "argument 5"; between the copies of a text,
// the copy and what to print: "copy 2 of line 22: print line 22 with -n 1, then go on from
// line 23". `sources` is indexed by text_origin::source.
std::string resume_point_words(const std::vector<text_source>& sources, const batch_position& at);

} // namespace workflow
