#pragma once

#include "common/text_spool.h"
#include "console/charset.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace workflow {

// A text that cannot be a label: where it stood ("line 7", "list.txt: line 7", "argument 3")
// and why; or a list that cannot be opened ("list.txt") and the system's reason.
struct text_refusal {
    std::string place;
    std::string reason;
};

// Every refusal of a batch's texts, in order: a list with many bad lines is cleaned in one run.
// The first ones are kept to be told, the rest only counted.
class refused_texts {
public:
    static constexpr std::size_t most_told = 20;

    void add(text_refusal refusal);
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }
    const std::vector<text_refusal>& told() const { return told_; }

    // A byte from 0x80 up was refused in the C locale, which has no character for it.
    void note_c_locale() { c_locale_ = true; }

    // The diagnostic lines, without the program's name: "PLACE: REASON" for each refusal told,
    // "and N more texts cannot be printed" for the rest, and what would help, once.
    std::vector<std::string> lines() const;

private:
    std::vector<text_refusal> told_;
    std::size_t count_ = 0;
    bool c_locale_ = false;
};

// How the texts are read: in the locale's charset, and whether that locale is C (or POSIX).
struct text_reading {
    const console::charset& charset;
    bool c_locale = false;
};

// Whether the locale loaded for LC_CTYPE is C or POSIX.
bool locale_is_c();

// Checks every line read from `fd` and spools each as its codes, in order, with at most one
// line's codes in memory. A UTF-8 byte-order mark at the very start is skipped. A line ends at
// LF; its CR before the LF is dropped; an empty line is skipped (a line of spaces is a text);
// the last line needs no LF. Every refused line is added to `refused` and the reading goes on.
// `list` names the list in the places of its lines ("list.txt: line 7"); empty for standard
// input ("line 7"). A failure to read raises std::system_error, named by `list` or "standard
// input".
void spool_input_lines(int fd, std::string_view list, const text_reading& reading,
                       common::text_spool& spool, refused_texts& refused);

// The same for the list in the file at `path`. A file that cannot be opened, or a directory, is
// refused by its name, with the system's reason.
void spool_file_lines(const std::string& path, const text_reading& reading,
                      common::text_spool& spool, refused_texts& refused);

// A text from the command line and its place there.
struct argument_text {
    std::string_view text;
    int position = 0;
};

// The same for texts given as arguments; an empty one is refused.
void spool_argument_texts(const std::vector<argument_text>& texts, const text_reading& reading,
                          common::text_spool& spool, refused_texts& refused);

} // namespace workflow
