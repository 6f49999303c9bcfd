#include "frame/job_wait_line.h"

#include <algorithm>
#include <string>

namespace frame {

namespace {

// The row of the key hints, which the printing screen leaves blank.
constexpr int wait_row = 18;
constexpr std::size_t row_width = 79;

// The server's words may hold anything: only printable ASCII reaches the row, so that no code
// becomes a control byte or a glyph the server never meant.
std::string plain(std::string_view what) {
    std::string shown;
    for (const char c : what.substr(0, std::min(what.size(), row_width))) {
        const auto b = static_cast<unsigned char>(c);
        shown += b >= 0x20 && b < 0x7F ? c : '?';
    }
    return shown;
}

} // namespace

void show_job_wait(console::screen& screen, std::string_view what) {
    if (!screen.output_is_console()) {
        return;
    }
    const console::screen_state before = screen.state();
    screen.set_colors(7, 0);
    screen.move_cursor(wait_row, 1);
    screen.print_text(std::string(row_width, ' '));
    screen.move_cursor(wait_row, 1);
    screen.print_text(plain(what));
    screen.set_colors(before.foreground, before.background);
    screen.move_cursor(before.cursor_row, std::min(before.cursor_column, 80));
}

} // namespace frame
