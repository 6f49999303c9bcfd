#pragma once

#include "common/text_spool.h"
#include "console/charset.h"
#include "workflow/label_texts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workflow {

// A text that cannot be a label: where it stood ("line 7", "list.txt: line 7", "argument 3")
// and why; or a list that cannot be read ("list.txt") and the system's reason.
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
    // The list (its name as told) could not be opened or read, for the system's `err`: refused
    // with the system's reason, a failure of the system, not of a text.
    void add_unreadable(std::string list, int err);
    bool unreadable() const { return unreadable_; }
    // The list (its name as told) is not UTF-8 in a UTF-8 locale, and most likely in another
    // charset: Windows-1252, or where it holds a byte that has no character there (dos), the
    // DOS code page 437.
    void note_not_utf8(std::string list, bool dos);

    // The diagnostic lines, without the program's name: "PLACE: REASON" for each refusal told,
    // "and N more texts cannot be printed" for the rest, and what would help, once: the locale
    // to set, or for each list that is not UTF-8 its likely charset and the command that
    // converts it.
    std::vector<std::string> lines() const;

private:
    struct not_utf8_list {
        std::string name;
        bool dos = false; // it holds a byte that Windows-1252 has no character for
    };
    std::vector<text_refusal> told_;
    std::size_t count_ = 0;
    bool c_locale_ = false;
    bool unreadable_ = false;
    std::vector<not_utf8_list> not_utf8_;
};

// What the operator should know of texts that will be printed, once each, in a batch that goes
// on: the columns of a CSV list left out, the punctuation printed as plain characters, a label
// wider than the printer's line.
class text_notes {
public:
    void columns_ignored(const std::string& list, char separator, std::size_t column,
                         std::size_t columns);
    void replaced(replaced_set characters) { replaced_ |= characters; }
    // The text at `place` makes a label wider than the printer's line.
    void wide(const std::string& place, std::size_t label_columns);

    // The lines, without the program's name.
    std::vector<std::string> lines() const;

private:
    std::vector<std::string> columns_;
    replaced_set replaced_ = 0;
    std::string first_wide_;
    std::size_t wide_count_ = 0;
};

// What the reading of a batch's texts finds: the refusals, and the notes for a batch that goes on.
struct text_checks {
    refused_texts refused;
    text_notes notes;
};

// How the texts are read: in the locale's charset, and whether that locale is C (or POSIX).
struct text_reading {
    const console::charset& charset;
    bool c_locale = false;
};

// Whether the locale loaded for LC_CTYPE is C or POSIX.
bool locale_is_c();

enum class list_format {
    lines, // one text a line
    csv,   // a spreadsheet's CSV: the text is one column's cell (csv_records)
};

// A list as the batch reads it: its name in the places of its lines ("list.txt: line 7"),
// empty for standard input alone ("line 7"); the number of its source, kept with its texts;
// its format, and for CSV the column of the labels, from 1.
struct list_reading {
    std::string name;
    std::size_t source = 0;
    list_format format = list_format::lines;
    std::size_t column = 1;
};

// Whether a list's file name says that it is CSV: it ends in ".csv", in any case.
bool named_as_csv(std::string_view path);

// Checks every text of the list read from `fd` and spools each as its codes, with its origin
// (the list's source, the line it began on), in order, with at most one text's codes in
// memory. A UTF-8 byte-order mark at the very start is skipped. A blank text (empty, spaces
// only) is skipped, its line counted. Every refused text is added to the refusals and the
// reading goes on. A failure to read is a refusal of the list by its name (or "standard
// input") with the system's reason, and marks it unreadable.
void spool_input_lines(int fd, const list_reading& list, const text_reading& reading,
                       common::text_spool& spool, text_checks& checks);

// The same for the list in the file at `path`, named by it. A file that cannot be opened, or a
// directory, is a list that cannot be read.
void spool_file_lines(const std::string& path, list_reading list, const text_reading& reading,
                      common::text_spool& spool, text_checks& checks);

// A text from the command line and its place there.
struct argument_text {
    std::string_view text;
    int position = 0;
};

// The same for texts given as arguments, kept with `source` and their positions; an empty one
// is refused.
void spool_argument_texts(const std::vector<argument_text>& texts, std::size_t source,
                          const text_reading& reading, common::text_spool& spool,
                          text_checks& checks);

} // namespace workflow
