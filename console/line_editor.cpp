#include "console/line_editor.h"

#include "common/run_error.h"
#include "console/line_editor_session.h"

#include <algorithm>
#include <string>

namespace console {

// --- The line on the screen ----------------------------------------------------------------------

line_session::line_session(screen& scr) : screen_(scr) {
    origin_row_ = screen_.state().cursor_row;
    origin_column_ = screen_.state().cursor_column;
    end_of_row();
    origin_row_ = screen_.state().cursor_row;
    origin_column_ = screen_.state().cursor_column;
}

// The cell of index i, counted on from the origin across row ends. The first cell of a following
// row is given as the full row before it: placing the cursor there and writing makes the line end
// that put_glyph would make, which scrolls the text window when that row is not there yet.
line_session::position line_session::position_of(std::size_t index) const {
    const auto offset = static_cast<long>(origin_column_ - 1) + static_cast<long>(index);
    const int row = origin_row_ + static_cast<int>(offset / screen_columns);
    const int column = static_cast<int>(offset % screen_columns) + 1;
    if (index > 0 && column == 1) {
        return {row - 1, screen_columns + 1};
    }
    return {row, column};
}

// Every cell of the line goes through here: a write that scrolls the text window takes the whole
// line up with it, so the origin moves up one row.
void line_session::put(std::uint8_t code) {
    const screen_state& s = screen_.state();
    if (s.cursor_column > screen_columns && s.cursor_row >= s.window_bottom) {
        --origin_row_;
    }
    screen_.put_glyph(code);
}

// The cursor never waits with its row full: the character under it (a blank at the end of the
// line) is written again at column 1 of the next row, and the cursor is put back onto it.
void line_session::end_of_row() {
    const screen_state& s = screen_.state();
    if (s.cursor_column <= screen_columns) {
        return;
    }
    put(cursor_ < text_.size() ? static_cast<std::uint8_t>(text_[cursor_]) : ' ');
    screen_.place_cursor(s.cursor_row, s.cursor_column - 1);
}

void line_session::place_line_cursor() {
    const position p = position_of(cursor_);
    screen_.place_cursor(p.row, p.column);
    end_of_row();
}

// After a change: the line from its first changed index on, then a blank for every character it
// lost, then the cursor onto its cell.
void line_session::redraw_from(std::size_t from, std::size_t old_length) {
    const position p = position_of(from);
    screen_.place_cursor(p.row, p.column);
    for (std::size_t i = from; i < text_.size(); ++i) {
        put(static_cast<std::uint8_t>(text_[i]));
    }
    for (std::size_t i = text_.size(); i < old_length; ++i) {
        put(' ');
    }
    place_line_cursor();
}

void line_session::put_pending() {
    std::string group;
    group.swap(pending_);
    type(group);
}

void line_session::type(std::string_view group) {
    if (group.empty()) {
        return;
    }
    const std::size_t old_length = text_.size();
    // In overwrite mode only the part that reaches past the end makes the line longer, so
    // replacing characters inside a full line still works.
    const std::size_t new_length =
        insert_mode_ ? old_length + group.size() : std::max(old_length, cursor_ + group.size());
    if (new_length > max_length) {
        screen_.ring_bell();
        return;
    }
    const std::size_t from = cursor_;
    if (insert_mode_) {
        text_.insert(cursor_, group);
    } else {
        text_.replace(cursor_, std::min(group.size(), old_length - cursor_), group);
    }
    cursor_ += group.size();
    redraw_from(from, old_length);
}

void line_session::erase(std::size_t from, std::size_t count, std::size_t new_cursor) {
    const std::size_t old_length = text_.size();
    text_.erase(from, count);
    cursor_ = new_cursor;
    redraw_from(from, old_length);
}

void line_session::move_to(std::size_t index) {
    cursor_ = index;
    place_line_cursor();
}

void line_session::step_right() {
    const position p = position_of(cursor_);
    screen_.place_cursor(p.row, p.column);
    put(static_cast<std::uint8_t>(text_[cursor_]));
    ++cursor_;
    end_of_row();
}

void line_session::run_to_end() {
    for (; cursor_ < text_.size(); ++cursor_) {
        put(static_cast<std::uint8_t>(text_[cursor_]));
    }
}

// --- The editor's frame --------------------------------------------------------------------------

namespace {

// The characters that go into the line as typed; every other key has an action of its own.
constexpr bool is_typed_text(key k) {
    if (k.type != key::kind::character) {
        return false;
    }
    const std::uint8_t c = k.code;
    return c == 1 || c == 4 || (c >= 15 && c <= 17) || c == 19 || (c >= 22 && c <= 26) || c >= 32;
}

void backspace(line_session& line) {
    const std::size_t at = line.cursor();
    if (at > 0) {
        line.erase(at - 1, 1, at - 1);
    } else if (!line.text().empty()) {
        line.erase(0, 1, 0);
    }
}

} // namespace

line_editor::line_editor(screen& scr, key_source& keys) : screen_(scr), keys_(keys) {}

std::string line_editor::read_line(std::string_view prompt, bool no_line_end) {
    for (const char c : prompt) {
        screen_.put_char(static_cast<std::uint8_t>(c));
    }
    line_session line(screen_);

    for (;;) {
        // Characters typed faster than they are shown are put in together once the operator
        // pauses.
        if (line.has_pending() && !keys_.key_waiting()) {
            line.put_pending();
        }
        screen_.show_cursor(line.insert_mode() ? cursor_shape::insert : cursor_shape::normal);
        const key k = keys_.take_key();
        screen_.hide_cursor();

        if (is_typed_text(k)) {
            if (line.pending_full()) {
                line.put_pending();
            }
            line.add_pending(k.code);
            continue;
        }
        if (k.type == key::kind::end_of_input) {
            throw common::run_error::numbered(common::error_number::input_past_end_of_file);
        }

        line.put_pending();
        if (k.is_character(chr::enter)) {
            // The line end is made from the cell the cursor stands on, which is the line's last
            // cell only when the cursor is at the end of the line.
            if (!screen_.output_is_console()) {
                screen_.write_output(line.text() + "\r\n");
            }
            if (!no_line_end) {
                screen_.line_end();
            }
            return line.text();
        }
        if (k.is_character(chr::ctrl_c) || k.type == key::kind::ctrl_break) {
            // The break report goes directly after the text typed so far.
            line.run_to_end();
            throw common::run_error::user_break();
        }
        if (k.is_character(chr::backspace)) {
            backspace(line);
            continue;
        }
        apply_editing_key(line, k);
    }
}

} // namespace console
