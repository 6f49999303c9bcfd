#include "workflow/csv_records.h"

#include <algorithm>

namespace workflow {

namespace {

// The first record that decides the separator is held to this size at most; a longer one is
// decided by what it has shown so far.
constexpr std::size_t most_held = std::size_t{64} * 1024;
// Label cell bytes go to the sink in pieces of this size at most.
constexpr std::size_t piece_size = 4096;

} // namespace

void line_records::feed(std::string_view bytes, record_sink& out) {
    while (!bytes.empty()) {
        if (held_cr_) {
            held_cr_ = false;
            if (bytes.front() != '\n') {
                out.cell_bytes("\r"); // not the line end's after all: a character of the line
            }
        }
        const auto lf = bytes.find('\n');
        std::string_view piece = bytes.substr(0, lf);
        if (lf == std::string_view::npos && piece.ends_with('\r')) {
            piece.remove_suffix(1); // the line end's if a LF comes next
            held_cr_ = true;
        } else if (lf != std::string_view::npos && piece.ends_with('\r')) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            out.cell_bytes(piece);
        }
        open_ = true;
        if (lf == std::string_view::npos) {
            return;
        }
        out.record_end(line_++, {});
        open_ = false;
        bytes.remove_prefix(lf + 1);
    }
}

void line_records::finish(record_sink& out) {
    held_cr_ = false; // the last line's CR, with no LF after it
    if (open_) {
        out.record_end(line_++, {});
        open_ = false;
    }
}

csv_records::csv_records(std::size_t column) : column_(column) {}

std::string csv_records::separator_named(char separator) {
    switch (separator) {
    case '\t':
        return "a tab";
    case 0:
        return "none";
    default:
        return std::string("'") + separator + "'";
    }
}

void csv_records::feed(std::string_view bytes, record_sink& out) {
    if (sniffing_) {
        sniff(bytes, out);
        return;
    }
    for (const char c : bytes) {
        take(c, out);
    }
    pass_on(out);
}

void csv_records::sniff(std::string_view bytes, record_sink& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        held_.push_back(c);
        // The cells read as they will be, with each of the three as a separator.
        const bool candidate = c == ',' || c == ';' || c == '\t';
        if (held_state_ == state::quoted) {
            held_state_ = c == '"' ? state::quote_seen : state::quoted;
        } else if (c == '"') {
            held_state_ = held_state_ == state::cell_start   ? state::quoted
                          : held_state_ == state::quote_seen ? state::quoted // doubled: one
                                                             : state::unquoted;
        } else if (candidate) {
            commas_ += c == ',';
            semicolons_ += c == ';';
            tabs_ += c == '\t';
            held_state_ = state::cell_start;
        } else if (c == '\n') {
            held_state_ = state::cell_start;
        } else {
            held_state_ = state::unquoted;
        }
        const bool decided = (c == '\n' && held_state_ == state::cell_start && held_content_) ||
                             held_.size() >= most_held;
        held_content_ = held_content_ || (c != '\n' && c != '\r' && c != ' ');
        if (decided) {
            choose_separator();
            replay_held(out);
            feed(bytes.substr(i + 1), out);
            return;
        }
    }
}

void csv_records::choose_separator() {
    if (tabs_ > 0 && tabs_ >= semicolons_ && tabs_ >= commas_) {
        separator_ = '\t';
    } else if (semicolons_ > 0 && semicolons_ >= commas_) {
        separator_ = ';';
    } else if (commas_ > 0) {
        separator_ = ',';
    }
    sniffing_ = false;
}

// The separator known, the bytes held to find it are read as any others.
void csv_records::replay_held(record_sink& out) {
    const std::string held = std::move(held_);
    held_ = std::string();
    for (const char c : held) {
        take(c, out);
    }
    pass_on(out);
}

void csv_records::emit(char c) {
    if (cell_ == column_) {
        pending_.push_back(c);
    }
}

void csv_records::pass_on(record_sink& out) {
    if (!pending_.empty()) {
        out.cell_bytes(pending_);
        pending_.clear();
    }
}

void csv_records::fault(std::string why) {
    if (fault_.empty()) {
        fault_ = "column " + std::to_string(cell_) + ": " + std::move(why);
    }
}

void csv_records::end_cell() {
    ++cell_;
    state_ = state::cell_start;
}

void csv_records::end_record(record_sink& out) {
    if (record_open_) {
        most_columns_ = std::max(most_columns_, cell_);
        if (first_columns_ == 0) {
            first_columns_ = cell_;
        }
    }
    pass_on(out);
    out.record_end(record_line_, fault_);
    fault_.clear();
    cell_ = 1;
    state_ = state::cell_start;
    record_open_ = false;
    record_line_ = ++line_;
}

// Outside quotes: a separator ends the cell, a LF the record, and a CR may begin the line end.
bool csv_records::took_cell_end(char c, record_sink& out) {
    if (separator_ != 0 && c == separator_) {
        end_cell();
    } else if (c == '\n') {
        end_record(out);
    } else if (c == '\r') {
        held_cr_ = true;
    } else {
        return false;
    }
    return true;
}

void csv_records::take(char c, record_sink& out) {
    if (held_cr_) {
        held_cr_ = false;
        if (c == '\n') {
            end_record(out);
            return;
        }
        // Not the line end's: a character of the cell.
        if (state_ == state::quote_seen) {
            fault("text after the closing quote");
        }
        state_ = state::unquoted;
        emit('\r');
    }
    if (c != '\n' && c != '\r') {
        record_open_ = true;
    }
    switch (state_) {
    case state::cell_start:
        if (c == '"') {
            state_ = state::quoted;
            quote_line_ = line_;
            record_open_ = true;
            break;
        }
        [[fallthrough]];
    case state::unquoted:
        if (!took_cell_end(c, out)) {
            state_ = state::unquoted;
            emit(c);
        }
        break;
    case state::quoted:
        if (c == '"') {
            state_ = state::quote_seen;
        } else {
            line_ += c == '\n';
            emit(c);
        }
        break;
    case state::quote_seen:
        if (c == '"') {
            emit('"'); // a doubled quote is one
            state_ = state::quoted;
        } else if (!took_cell_end(c, out)) {
            fault("text after the closing quote");
            state_ = state::unquoted;
            emit(c);
        }
        break;
    }
    if (pending_.size() >= piece_size) {
        pass_on(out);
    }
}

void csv_records::finish(record_sink& out) {
    if (sniffing_) {
        choose_separator();
        replay_held(out);
    }
    held_cr_ = false; // the last line's CR, with no LF after it
    if (state_ == state::quoted) {
        fault("the quote" +
              (quote_line_ != record_line_ ? " opened on line " + std::to_string(quote_line_)
                                           : std::string()) +
              " is never closed");
    }
    if (record_open_ || !fault_.empty()) {
        end_record(out);
    }
}

} // namespace workflow
