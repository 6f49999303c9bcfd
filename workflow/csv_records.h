#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace workflow {

// Where the records of a list go: the bytes of each record's label cell, in pieces, and the end
// of each record.
class record_sink {
public:
    virtual ~record_sink() = default;
    virtual void cell_bytes(std::string_view bytes) = 0;
    // The record that began on `line` (from 1) has ended; `fault` says why it cannot be read
    // ("column 2: the quote is never closed"), or is empty.
    virtual void record_end(std::size_t line, std::string_view fault) = 0;
};

// A list of one text a line: each line a record, its CR before the LF dropped, the last line
// without a LF a record too. Fed in pieces of any size.
class line_records {
public:
    void feed(std::string_view bytes, record_sink& out);
    void finish(record_sink& out);

private:
    std::size_t line_ = 1;
    bool open_ = false;    // bytes of the current line seen
    bool held_cr_ = false; // a CR that is the line end's if a LF follows it
};

// A list as a spreadsheet saves it as CSV: cells apart by a separator, the same in the whole
// list and found from its first record that is not empty: the one of comma, semicolon and tab
// that stands there most often outside quotes (tab before semicolon before comma where as
// often; none there: one column). A cell that starts with a quote is quoted: it ends at the
// next lone quote, a doubled quote inside is one, and separators and line ends inside are its
// own. A quote elsewhere is a character. A record ends at a LF outside quotes, its CR before
// it dropped; the last needs no LF. Only the cells of one column are given to the sink; a record
// with fewer columns gives an empty cell. A record whose quote is broken (never closed, or
// followed by more than a separator or the line end) is given with its fault.
class csv_records {
public:
    explicit csv_records(std::size_t column); // from 1

    void feed(std::string_view bytes, record_sink& out);
    void finish(record_sink& out);

    // Once a record is through: the separator found (0 for none), the most columns a record
    // had, and the columns of the first record that is not empty (0 until there is one).
    char separator() const { return separator_; }
    std::size_t most_columns() const { return most_columns_; }
    std::size_t first_columns() const { return first_columns_; }

    // The separator as people call it: "','", "';'", "a tab".
    static std::string separator_named(char separator);

private:
    enum class state { cell_start, unquoted, quoted, quote_seen };
    void take(char c, record_sink& out);
    bool took_cell_end(char c, record_sink& out);
    void sniff(std::string_view bytes, record_sink& out);
    void choose_separator();
    void replay_held(record_sink& out);
    void end_cell();
    void end_record(record_sink& out);
    void emit(char c);
    void pass_on(record_sink& out);
    void fault(std::string why);

    std::size_t column_;
    // Before the separator is known, the first record's bytes are held and counted.
    bool sniffing_ = true;
    std::string held_;
    state held_state_ = state::cell_start; // how the held bytes read, for the count
    bool held_content_ = false;
    std::size_t commas_ = 0, semicolons_ = 0, tabs_ = 0;
    char separator_ = 0;

    state state_ = state::cell_start;
    bool held_cr_ = false;
    std::size_t line_ = 1;        // the line being read
    std::size_t record_line_ = 1; // the line the record began on
    std::size_t cell_ = 1;        // the column of the cell being read
    bool record_open_ = false;    // bytes of the record seen
    std::size_t quote_line_ = 1;  // where the quoted cell being read began
    std::string fault_;
    std::string pending_; // label cell bytes not yet given
    std::size_t most_columns_ = 0;
    std::size_t first_columns_ = 0;
};

} // namespace workflow
