#pragma once

#include "console/charset.h"
#include "console/screen.h"
#include "console/terminal_modes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

struct terminal_caps {
    bool truecolor = false;     // COLORTERM says truecolor or 24bit
    bool linux_console = false; // TERM=linux: the PC's own cursor shapes, never 24-bit colour
    bool palette256 = false;    // TERM names 256 colours: the nearest of that palette
    bool no_color = false;      // NO_COLOR: no colour at all, light backgrounds in reverse video
    bool bce = false; // erased cells take the current background: runs of blanks as ECH or EL
    bool cursor_style = true; // the cursor shapes may be set (DECSCUSR, or the Linux console's)
};

// Whether the terminal a TERM names fills the cells it erases with the current background colour
// (terminfo's bce): xterm and the terminals that take its name (VTE, Konsole, kitty), rxvt, st,
// the Linux console, and tmux, whatever TERM it gives (screen or tmux). GNU screen itself does so
// only when told (defbce), which a program inside it cannot find out: inside screen (STY set,
// and not inside a tmux within it) no TERM counts, xterm-256color set by hand included.
bool erases_in_background(std::string_view term, bool inside_tmux, bool inside_screen = false);

// The nearest colour of the 256-colour palette (its 6x6x6 cube and grey ramp) to a PC colour's
// VGA value.
int palette256_of_pc(int pc);

// Works out the bytes that bring a terminal up to date with the screen model: only what changed
// since the last frame it sent (cells, cursor position, cursor visibility and shape), with the
// fewest cursor moves and colour changes, and on a terminal with bce runs of blanks erased rather
// than written. Pure: it returns the bytes, the caller writes them in one write.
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

    // Bytes sent once before the first frame, wherever the terminal's cursor stands: one line
    // feed per row, so that what the terminal showed goes into its scrollback instead of being
    // erased by the first clear.
    std::string scrollback_sequence() const;

    // Bytes that hand the terminal back after the last frame: the cells of the model that it does
    // not show yet (above the cursor's cell: the rest is erased), then the modes and cursor style
    // as the terminal was found, colours reset, a visible cursor at the model's cursor cell and
    // the screen erased from there to its end. Each sequence once, so the end of a run is this
    // one write. Never longer than restore_limit: where the cells would make it so, they are left
    // out and the terminal keeps the last frame.
    std::string restore_sequences(const screen& model, const terminal_modes& found = {}) const;
    static constexpr std::size_t restore_limit = 16384;

    // Whether the terminal is too small for the screen (under 80 columns or 24 rows): it then
    // shows a notice of the size needed instead of the cut screen.
    bool too_small() const;

private:
    // Where the terminal's cursor stands and which attribute it draws in; 0 or -1 where it is not
    // known.
    struct pen {
        int row = 0;    // 1-based
        int column = 0; // 1-based
        int attribute = -1;
    };

    // Implementation state; see renderer.cpp.
    void draw_cells(std::string& out, const screen& model, pen& at, const cell* cleared,
                    std::array<cell, screen_cells>* shown, int stop_row, int stop_column) const;
    int erase_blanks(std::string& out, const screen& model, const cell* cleared, int row,
                     int column, int last) const;
    cell shown_at(int row, int column, const cell* cleared) const;
    bool erased_shows(cell blank) const;
    std::string movement(const screen& model, const pen& at, int row, int column) const;
    std::string horizontal(const screen& model, const pen& at, int row, int from, int to,
                           bool allow_cr) const;
    void move_to(std::string& out, const screen& model, pen& at, int row, int column) const;
    void set_attribute(std::string& out, pen& at, std::uint8_t attribute) const;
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
    // What the terminal is known to have.
    pen term_;
    int term_cursor_visible_ = -1; // 0 hidden, 1 shown; -1 not known
    int term_shape_ = -1;          // a cursor_shape; -1 not known
};

} // namespace console
