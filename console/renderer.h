#pragma once

#include "console/screen.h"

#include <array>
#include <cstdint>
#include <string>

namespace console {

struct terminal_caps {
    bool truecolor = false;     // COLORTERM says truecolor or 24bit
    bool linux_console = false; // TERM=linux: the PC's own cursor shapes, never 24-bit colour
};

// Works out the bytes that bring a terminal up to date with the screen model: only what changed
// since the last frame it sent (cells, cursor position, cursor visibility and shape), with the
// fewest cursor moves and colour changes. Pure: it returns the bytes, the caller writes them in one
// write.
class renderer {
public:
    explicit renderer(terminal_caps caps);

    // The terminal's size; a change forces a full redraw with the next frame. Cells outside the
    // terminal are not drawn.
    void resize(int rows, int columns);

    // The next frame draws everything again (after a resize, or on resume).
    void invalidate();

    // Bytes that bring the terminal from the last frame to the model. Empty when nothing changed.
    std::string frame(const screen& model);

    // Bytes sent once when the screen is taken (autowrap off, Alt sends ESC).
    std::string start_sequences() const;

    // Bytes that hand the terminal back after the last frame: autowrap on again, colours reset,
    // the default cursor shape, a visible cursor at the model's cursor cell.
    std::string restore_sequences(const screen& model) const;

private:
    // Implementation state; see renderer.cpp.
    std::string movement(const screen& model, int row, int column) const;
    std::string horizontal(const screen& model, int row, int from, int to, bool allow_cr) const;
    void move_to(std::string& out, const screen& model, int row, int column);
    void set_attribute(std::string& out, std::uint8_t attribute);
    void set_shape(std::string& out, cursor_shape shape);

    terminal_caps caps_;
    bool truecolor_ = false; // 24-bit colour: the terminal has it and is not the Linux console
    int rows_ = screen_rows;
    int columns_ = screen_columns;
    bool valid_ = false; // whether the terminal shows the last frame (false: redraw all)
    std::array<cell, screen_rows * screen_columns> shown_{};
    std::uint64_t shown_clear_count_ = 0;
    std::uint64_t shown_generation_ = 0;
    // What the terminal is known to have; 0 or -1 where it is not known.
    int term_row_ = 0;    // 1-based
    int term_column_ = 0; // 1-based
    int term_attribute_ = -1;
    int term_cursor_visible_ = -1; // 0 hidden, 1 shown
    int term_shape_ = -1;          // a cursor_shape
};

} // namespace console
