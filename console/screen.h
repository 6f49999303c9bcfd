#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace console {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
inline constexpr std::size_t screen_cells = std::size_t{screen_rows} * screen_columns;

// Where the cell at row, column (both from 1) stands in the screen's cells, row after row. The
// sum is taken in size_t, the array's own index type.
constexpr std::size_t cell_index(int row, int column) {
    return static_cast<std::size_t>(row - 1) * screen_columns +
           static_cast<std::size_t>(column - 1);
}

struct cell {
    std::uint8_t code = ' ';
    std::uint8_t attribute = 0x07;
    friend constexpr bool operator==(cell, cell) = default;
};

// The two shapes of the cursor mark while a line is edited, and the terminal's own shape that the
// mark gets back when the screen is handed back.
enum class cursor_shape : std::uint8_t { normal, insert, system_default };

struct screen_state {
    int cursor_row = 1;    // 1-25
    int cursor_column = 1; // 1-81; 81 means the row is full
    int foreground = 7;    // 0-31
    int background = 0;    // 0-15
    int border = 0;        // 0-15
    std::uint8_t attribute = 0x07;
    int window_top = 1;
    int window_bottom = 24;
    bool key_line_shown = false;
    bool cursor_shown = false;
    cursor_shape shape = cursor_shape::system_default;
};

// The 80x25 colour text screen as a model in memory: cells, cursor, colours, the text window over
// rows 1-24 and the key line on row 25. No I/O: the renderer brings a terminal up to date from it,
// and what the program writes to standard output (the bell, and screen text while standard output
// is redirected) is queued here for the console to send.
//
// Refused arguments raise common::run_error number 5 before anything changes.
class screen {
public:
    screen();

    // Operations of the workflow.
    void set_text_mode();
    void hide_key_line();
    void set_colors(int foreground, int background,
                    std::source_location where = std::source_location::current());
    void set_colors(int foreground, int background, int border,
                    std::source_location where = std::source_location::current());
    void clear_screen();
    void move_cursor(int row, int column,
                     std::source_location where = std::source_location::current());
    void print_text(std::string_view text);
    void print_line(std::string_view text);

    // Lower-level operations of the line editor.
    void put_char(std::uint8_t code);
    void put_glyph(std::uint8_t code);
    void place_cursor(int row, int column);
    void show_cursor(cursor_shape shape);
    void hide_cursor();
    void ring_bell();
    void toggle_key_line();
    // A line end on the screen itself, also while standard output is redirected.
    void line_end();

    // Start and end.
    void init_screen();
    void restore_screen();

    // Standard output. While it is not the console, the characters put_char would show go to
    // standard output as bytes instead of into cells (line ends as CR LF).
    void set_output_is_console(bool is_console);
    bool output_is_console() const { return output_is_console_; }
    // Writes bytes to standard output as they are (the line editor's finished line).
    void write_output(std::string_view bytes);
    // Plain text for standard output (the frame's reports and prompts). On the console it appears
    // at the cursor, CR and LF moving it, and each character keeps the colours its cell already
    // has; redirected, the bytes go to standard output as they are.
    void write_plain(std::string_view text);
    // The bytes queued for standard output since the last call, in order.
    std::string take_output();

    // Reading the model.
    const screen_state& state() const { return state_; }
    const cell& at(int row, int column) const { return cells_[cell_index(row, column)]; }
    // Goes up by one on every change a terminal would show (cells, cursor, mark, shape).
    std::uint64_t generation() const { return generation_; }
    // Goes up by one on every clear_screen: the renderer then also blanks the rest of a larger
    // terminal.
    std::uint64_t clear_count() const { return clear_count_; }

private:
    // The building blocks of the operations above; each one raises generation() only when a
    // cell or the cursor really changes.
    void set_cell(int row, int column, std::uint8_t code);
    void set_cursor(int row, int column);
    void set_mark(bool shown, cursor_shape shape);
    void blank_row(int row);
    void draw_key_line();
    void scroll_window();
    void write_printable(std::uint8_t code);
    // The line end of a text: on the screen, or as CR LF on redirected standard output.
    void text_line_end();
    void stream_byte(std::uint8_t code);

    // Implementation state; see screen.cpp.
    std::array<cell, screen_cells> cells_{};
    screen_state state_{};
    bool output_is_console_ = true;
    int output_column_ = 1; // column on the redirected standard output stream
    std::string output_;
    std::uint64_t generation_ = 0;
    std::uint64_t clear_count_ = 0;
};

} // namespace console
