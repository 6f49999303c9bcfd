#include "console/line_editor.h"

#include "common/run_error.h"
#include "console/cp437.h"
#include "console/line_session.h"

#include <algorithm>
#include <string>

namespace console {

// --- The line on the screen ----------------------------------------------------------------------

// The line begins where the prompt left the cursor. A prompt that filled its row leaves the row
// full: the end-of-row rule then writes the line's first cell at column 1 of the next row.
line_session::line_session(screen& scr) : screen_(scr) {
    origin_ = {screen_.state().cursor_row, screen_.state().cursor_column};
    cells_.reserve(max_length + 1);
    place_line_cursor();
}

// The cell to write index i on. A cell written before is still where it was written, moved up
// by every scroll since; a cell not yet written comes after the one before it as put_glyph goes
// on: the next column, or, after column 80, the row full, so that writing makes the line end
// (from row 24 or row 25 a scroll, after which the cell is column 1 of row 24).
line_session::position line_session::position_of(std::size_t index) const {
    if (index < cells_.size()) {
        return cells_[index];
    }
    if (cells_.empty()) {
        return origin_;
    }
    const position before = cells_.back();
    return {before.row, before.column + 1};
}

// Every cell of the line is written here: one written before, or the next one after them. A
// write that scrolls the text window takes the line's cells in the window up with it; those on
// row 25 stay where they are.
void line_session::put(std::size_t index, std::uint8_t code) {
    // No cell of the line ever leaves the window's top: the window scrolls only for a row the
    // line runs on to below row 24, and the line with the blank after it spans at most five rows
    // (begun in column 80), so its highest cell ends up on row 20 at the least.
    static_assert(1 + (max_length + screen_columns - 1) / screen_columns <= screen_rows - 1);

    const position p = position_of(index);
    screen_.place_cursor(p.row, p.column);
    const screen_state& s = screen_.state();
    if (s.cursor_column > screen_columns && s.cursor_row >= s.window_bottom) {
        for (position& written : cells_) {
            if (written.row >= s.window_top && written.row <= s.window_bottom) {
                --written.row;
            }
        }
    }
    screen_.put_glyph(code);
    if (index == cells_.size()) {
        cells_.push_back({s.cursor_row, s.cursor_column - 1});
    }
}

// The cursor never waits with its row full: the character under it (a blank at the end of the
// line) is written again on its cell, at column 1 of a row, and the cursor is put back onto it.
void line_session::end_of_row() {
    const screen_state& s = screen_.state();
    if (s.cursor_column <= screen_columns) {
        return;
    }
    put(cursor_, cursor_ < text_.size() ? static_cast<std::uint8_t>(text_[cursor_]) : ' ');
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
    for (std::size_t i = from; i < text_.size(); ++i) {
        put(i, static_cast<std::uint8_t>(text_[i]));
    }
    for (std::size_t i = text_.size(); i < old_length; ++i) {
        put(i, ' ');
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
    put(cursor_, static_cast<std::uint8_t>(text_[cursor_]));
    ++cursor_;
    end_of_row();
}

void line_session::run_to_end() {
    for (; cursor_ < text_.size(); ++cursor_) {
        put(cursor_, static_cast<std::uint8_t>(text_[cursor_]));
    }
}

// --- The editor's frame --------------------------------------------------------------------------

namespace {

// The characters that go into the line as typed; every other key has an action of its own.
constexpr bool is_typed_text(key k) {
    return k.type == key::kind::character && typed_as_text(k.code);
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
        if (k.type == key::kind::refused_text) {
            // A character that came as text with the code of one of the editor's keys: neither
            // typed (it would put a control byte into the label) nor taken as that key. The rest
            // of a paste goes on.
            screen_.ring_bell();
            continue;
        }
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
