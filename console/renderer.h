#pragma once

#include "console/charset.h"
#include "console/screen.h"
#include "console/terminal_modes.h"

#include <array>
#include <cstdint>
#include <string>

namespace console {

struct terminal_caps {
    bool truecolor = false;     // COLORTERM says truecolor or 24bit
    bool linux_console = false; // TERM=linux: the PC's own cursor shapes, never 24-bit colour
    bool palette256 = false;    // TERM names 256 colours: the nearest of that palette
    bool no_color = false;      // NO_COLOR: no colour at all, light backgrounds in reverse video
    bool cursor_style = true;   // the cursor shapes may be set (DECSCUSR, or the Linux console's)
};

// The nearest colour of the 256-colour palette (its 6x6x6 cube and grey ramp) to a PC colour's
// VGA value.
int palette256_of_pc(int pc);

// Works out the bytes that bring a terminal up to date with the screen model: only what changed
// since the last frame it sent (cells, cursor position, cursor visibility and shape), with the
// fewest cursor moves and colour changes. Pure: it returns the bytes, the caller writes them in one
// write.
class renderer {
public:
    // Cells are drawn in the given charset (UTF-8 unless told).
    explicit renderer(terminal_caps caps, charset glyphs = charset::utf8());

    const terminal_caps& caps() const { return caps_; }

    // The terminal's size; a change forces a full redraw with the next frame. Cells outside the
    // terminal are not drawn.
    void resize(int rows, int columns);

    // The next frame draws everything again (after a resize, or on resume).
    void invalidate();

    // Bytes that bring the terminal from the last frame to the model. Empty when nothing changed.
    std::string frame(const screen& model);

    // Bytes sent once when the screen is taken (autowrap off, Alt sends ESC).
    std::string start_sequences() const;

    // Bytes sent once before the first frame, wherever the terminal's cursor stands: one line
    // feed per row, so that what the terminal showed goes into its scrollback instead of being
    // erased by the first clear.
    std::string scrollback_sequence() const;

    // Bytes that hand the terminal back after the last frame: the modes and cursor style as the
    // terminal was found, colours reset, a visible cursor at the model's cursor cell and the
    // screen erased from there to its end.
    std::string restore_sequences(const screen& model, const terminal_modes& found = {}) const;

    // Whether the terminal is too small for the screen (under 80 columns or 24 rows): it then
    // shows a notice of the size needed instead of the cut screen.
    bool too_small() const;

private:
    // Implementation state; see renderer.cpp.
    std::string movement(const screen& model, int row, int column) const;
    std::string horizontal(const screen& model, int row, int from, int to, bool allow_cr) const;
    void move_to(std::string& out, const screen& model, int row, int column);
    void set_attribute(std::string& out, std::uint8_t attribute);
    void set_shape(std::string& out, cursor_shape shape);
    std::uint8_t look_of(std::uint8_t attribute) const;
    bool same_look(cell a, cell b) const;
    bool is_blank(cell c) const;
    std::uint8_t clear_attribute(const screen& model) const;

    terminal_caps caps_;
    charset glyphs_;
    bool truecolor_ = false; // 24-bit colour: the terminal has it and is not the Linux console
    int rows_ = screen_rows;
    int columns_ = screen_columns;
    bool valid_ = false;        // whether the terminal shows the last frame (false: redraw all)
    bool notice_shown_ = false; // the terminal is too small and shows the size notice
    std::array<cell, screen_cells> shown_{};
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
