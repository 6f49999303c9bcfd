#include "console/screen.h"

#include "common/run_error.h"

#include <algorithm>
#include <source_location>

namespace console {

namespace {

constexpr std::uint8_t bell = 7;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t home = 11;
constexpr std::uint8_t form_feed = 12;
constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t cursor_right = 28;
constexpr std::uint8_t cursor_left = 29;
constexpr std::uint8_t cursor_up = 30;
constexpr std::uint8_t cursor_down = 31;

constexpr int row_full = screen_columns + 1;
constexpr int key_line_row = screen_rows;
constexpr int key_field_width = 8;
constexpr std::uint8_t normal_attribute = 0x07;

// Reported at the place of the check that refused the argument.
[[noreturn]] void refuse(std::source_location where = std::source_location::current()) {
    throw common::run_error::numbered(common::error_number::illegal_function_call,
                                      common::code_location::of(where));
}

// Bits 0-3 the foreground, bits 4-6 the background (its bit 3 never reaches the cell), bit 7
// blinking for foregrounds 16-31.
constexpr std::uint8_t attribute_of(int foreground, int background) {
    return static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) + 16 * (background % 8) +
                                     foreground % 16);
}

} // namespace

screen::screen() = default;

// --- Building blocks -----------------------------------------------------------------------------

void screen::set_cell(int row, int column, std::uint8_t code) {
    const cell written{code, state_.attribute};
    cell& slot = cells_[cell_index(row, column)];
    if (slot != written) {
        slot = written;
        ++generation_;
    }
}

void screen::set_cursor(int row, int column) {
    if (state_.cursor_row != row || state_.cursor_column != column) {
        state_.cursor_row = row;
        state_.cursor_column = column;
        ++generation_;
    }
}

void screen::set_mark(bool shown, cursor_shape shape) {
    if (state_.cursor_shown != shown || state_.shape != shape) {
        state_.cursor_shown = shown;
        state_.shape = shape;
        ++generation_;
    }
}

void screen::blank_row(int row) {
    for (int column = 1; column <= screen_columns; ++column) {
        set_cell(row, column, ' ');
    }
}

// Ten fields of 8 columns, each with its number in its first columns; soft keys carry no text.
void screen::draw_key_line() {
    blank_row(key_line_row);
    for (int k = 1; k <= 9; ++k) {
        set_cell(key_line_row, key_field_width * (k - 1) + 1, static_cast<std::uint8_t>('0' + k));
    }
    const int last_field = key_field_width * 9 + 1;
    set_cell(key_line_row, last_field, '1');
    set_cell(key_line_row, last_field + 1, '0');
}

// Rows window_top+1 .. window_bottom move up one row; row 25 lies outside the window.
void screen::scroll_window() {
    const auto first =
        cells_.begin() + static_cast<std::ptrdiff_t>(cell_index(state_.window_top, 1));
    const auto second = first + screen_columns;
    const auto end =
        cells_.begin() + static_cast<std::ptrdiff_t>(cell_index(state_.window_bottom + 1, 1));
    if (!std::equal(first, end - screen_columns, second)) {
        std::copy(second, end, first);
        ++generation_;
    }
    blank_row(state_.window_bottom);
}

// The deferred wrap: a full row is ended only when the next printable character comes.
void screen::write_printable(std::uint8_t code) {
    if (state_.cursor_column == row_full) {
        line_end();
    }
    set_cell(state_.cursor_row, state_.cursor_column, code);
    set_cursor(state_.cursor_row, state_.cursor_column + 1);
}

void screen::text_line_end() {
    if (output_is_console_) {
        line_end();
    } else {
        output_ += "\r\n";
        output_column_ = 1;
    }
}

void screen::stream_byte(std::uint8_t code) {
    output_ += static_cast<char>(code);
    output_column_ = (code == carriage_return || code == line_feed) ? 1 : output_column_ + 1;
}

// --- Operations of the workflow ------------------------------------------------------------------

// A terminal is always in colour text mode.
void screen::set_text_mode() {}

void screen::hide_key_line() {
    if (state_.key_line_shown) {
        state_.key_line_shown = false;
        blank_row(key_line_row);
    }
}

void screen::set_colors(int foreground, int background, std::source_location where) {
    const common::service_call call(where);
    if (foreground < 0 || foreground > 31) {
        refuse();
    }
    if (background < 0 || background > 15) {
        refuse();
    }
    state_.foreground = foreground;
    state_.background = background;
    state_.attribute = attribute_of(foreground, background);
}

void screen::set_colors(int foreground, int background, int border, std::source_location where) {
    const common::service_call call(where);
    if (foreground < 0 || foreground > 31) {
        refuse();
    }
    if (background < 0 || background > 15) {
        refuse();
    }
    if (border < 0 || border > 15) {
        refuse();
    }
    // A terminal has no border: the colour is kept for the record only.
    state_.border = border;
    set_colors(foreground, background);
}

void screen::clear_screen() {
    for (int row = 1; row < key_line_row; ++row) {
        blank_row(row);
    }
    if (state_.key_line_shown) {
        draw_key_line();
    } else {
        blank_row(key_line_row);
    }
    set_cursor(state_.window_top, 1);
    ++clear_count_;
    // The renderer blanks the rest of a larger terminal as well, even when no cell changed.
    ++generation_;
}

void screen::move_cursor(int row, int column, std::source_location where) {
    const common::service_call call(where);
    const bool row_valid = (row >= state_.window_top && row <= state_.window_bottom) ||
                           (row == key_line_row && !state_.key_line_shown);
    if (!row_valid || column < 1 || column > screen_columns) {
        refuse();
    }
    set_cursor(row, column);
}

// The fit rule: a text that does not fit into the room left on a line that is not empty starts
// on the next line. On redirected standard output the line is that stream's.
void screen::print_text(std::string_view text) {
    if (text.empty()) {
        return;
    }
    const int column = output_is_console_ ? state_.cursor_column : output_column_;
    const auto room = static_cast<std::size_t>(std::max(0, row_full - column));
    if (text.size() > room && column != 1) {
        text_line_end();
    }
    for (const char c : text) {
        put_char(static_cast<std::uint8_t>(c));
    }
}

void screen::print_line(std::string_view text) {
    print_text(text);
    text_line_end();
}

// --- Lower-level operations ----------------------------------------------------------------------

void screen::put_char(std::uint8_t code) {
    if (!output_is_console_) {
        // Redirected: the bytes go out as they are, with nothing wrapped; only line ends become
        // CR LF. The column still counts the bell, as a byte of the text.
        if (code == line_feed || code == carriage_return) {
            text_line_end();
        } else {
            stream_byte(code);
        }
        return;
    }

    const int row = state_.cursor_row;
    const int column = state_.cursor_column;
    const bool in_window = row >= state_.window_top && row <= state_.window_bottom;
    switch (code) {
    case bell:
        ring_bell();
        break;
    case tab:
        do {
            write_printable(' ');
        } while ((state_.cursor_column - 1) % key_field_width != 0);
        break;
    case line_feed:
    case carriage_return:
        line_end();
        break;
    case home:
        set_cursor(state_.window_top, 1);
        break;
    case form_feed:
        clear_screen();
        break;
    case cursor_right:
        if (column < screen_columns) {
            set_cursor(row, column + 1);
        } else if (in_window && row < state_.window_bottom) {
            set_cursor(row + 1, 1);
        }
        break;
    case cursor_left:
        if (column > 1) {
            set_cursor(row, column - 1);
        } else if (in_window && row > state_.window_top) {
            set_cursor(row - 1, screen_columns);
        }
        break;
    case cursor_up:
        if (in_window && row > state_.window_top) {
            set_cursor(row - 1, column);
        }
        break;
    case cursor_down:
        if (in_window && row < state_.window_bottom) {
            set_cursor(row + 1, column);
        }
        break;
    default:
        write_printable(code);
        break;
    }
}

void screen::put_glyph(std::uint8_t code) {
    write_printable(code);
}

// The editor's own moves need no checks; a value outside the screen is held at its edge so that
// no later write can leave the grid.
void screen::place_cursor(int row, int column) {
    set_cursor(std::clamp(row, 1, screen_rows), std::clamp(column, 1, row_full));
}

void screen::show_cursor(cursor_shape shape) {
    set_mark(true, shape);
}

void screen::hide_cursor() {
    set_mark(false, state_.shape);
}

void screen::ring_bell() {
    output_ += static_cast<char>(bell);
}

void screen::toggle_key_line() {
    state_.key_line_shown = !state_.key_line_shown;
    if (state_.key_line_shown) {
        draw_key_line();
    } else {
        blank_row(key_line_row);
    }
}

void screen::line_end() {
    const int row = state_.cursor_row;
    if (row >= state_.window_bottom) {
        // Row 25 joins the window's last row before the scroll.
        set_cursor(state_.window_bottom, 1);
        scroll_window();
    } else {
        set_cursor(row + 1, 1);
    }
}

// --- Start and end -------------------------------------------------------------------------------

// Nothing is drawn before the workflow's first clear_screen, so the terminal's own cursor position
// is not asked for: the text cursor starts at the home position.
void screen::init_screen() {
    set_cursor(1, 1);
    state_.foreground = 7;
    state_.background = 0;
    state_.border = 0;
    state_.attribute = normal_attribute;
    state_.window_top = 1;
    state_.window_bottom = screen_rows - 1;
    state_.key_line_shown = false;
    set_mark(false, cursor_shape::system_default);
}

// The last screen of the workflow stays; the key line goes, and the terminal gets its own cursor
// back at the text cursor, so whatever runs next writes on from there.
void screen::restore_screen() {
    state_.foreground = 7;
    state_.background = 0;
    state_.attribute = normal_attribute;
    state_.key_line_shown = false;
    blank_row(key_line_row);
    set_mark(true, cursor_shape::system_default);
}

// --- Standard output -----------------------------------------------------------------------------

void screen::set_output_is_console(bool is_console) {
    output_is_console_ = is_console;
}

void screen::write_output(std::string_view bytes) {
    for (const char c : bytes) {
        stream_byte(static_cast<std::uint8_t>(c));
    }
}

void screen::write_plain(std::string_view text) {
    if (!output_is_console_) {
        write_output(text);
        return;
    }
    for (const char c : text) {
        const auto code = static_cast<std::uint8_t>(c);
        if (code == bell) {
            ring_bell();
        } else if (code == carriage_return) {
            set_cursor(state_.cursor_row, 1);
        } else if (code == line_feed) {
            const int column = std::min(state_.cursor_column, screen_columns);
            line_end();
            set_cursor(state_.cursor_row, column);
        } else {
            if (state_.cursor_column == row_full) {
                line_end();
            }
            cell& slot = cells_[cell_index(state_.cursor_row, state_.cursor_column)];
            if (slot.code != code) {
                slot.code = code;
                ++generation_;
            }
            set_cursor(state_.cursor_row, state_.cursor_column + 1);
        }
    }
}

std::string screen::take_output() {
    std::string taken;
    taken.swap(output_);
    return taken;
}

} // namespace console
