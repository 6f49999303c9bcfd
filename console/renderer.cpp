// The renderer: the bytes that bring the terminal up to date with the screen model.
//
// Every byte sequence it sends, and why:
//
//   Once, when the screen is taken (sent by the terminal, from terminal_modes::start_sequences):
//     CSI ? 7 l        autowrap off (DECAWM), so that writing the last cell of a row never wraps
//                      and the last cell of the last row never scrolls the terminal
//     CSI ? 1036 h     xterm: Alt-letter sends ESC letter, the form the key decoder reads
//   Once, before the first frame (scrollback_sequence):
//     LF x rows        from wherever the cursor stands: what the terminal showed scrolls into its
//                      scrollback, so the first clear erases nothing the operator had
//   In a frame:
//     CSI H CSI 2 J    home and erase the whole terminal (ED 2) in the current background: the
//                      first frame, a redraw, and every clear_screen (which also blanks the rest of
//                      a larger terminal); where the terminal erases in its own background
//                      instead (no bce: GNU screen without defbce), every cell is drawn after it
//     glyph            a cell: the code page 437 glyph of its code in the terminal's charset
//                      (UTF-8, or an 8-bit charset's byte or ASCII stand-in), never a control
//                      byte
//     CR               to column 1
//     LF               one row down; only ever into column 1 (after CR or from column 1), so that
//                      the column is the same whether or not the tty maps LF to CR LF on output;
//                      never on the last row, where it would scroll
//     BS               one column left
//     CSI n C, CSI n D cursor right, left by n (CUF, CUB)
//     CSI n A, CSI n B cursor up, down by n (CUU, CUD)
//     CSI n G          to column n (CHA)
//     CSI n d          to row n (VPA)
//     CSI r ; c H      to row r, column c (CUP; CSI r H for column 1)
//                      Of these moves, and of rewriting the cells in between when they show the
//                      right thing in the current colours, the shortest by bytes is sent.
//     CSI n X          erase n cells from the cursor on (ECH), which stays where it is: a run of
//                      blanks in the current colours, where that is shorter than writing them,
//                      on a terminal that fills erased cells with the current background (bce)
//     CSI K            erase to the end of the row (EL), the same, for a run that reaches the
//                      terminal's last column (only on a terminal no wider than the screen, so
//                      that nothing outside it takes the run's colours)
//     CSI ... m        colours (SGR): 0 reset, 5 blink on, 25 blink off; with 24-bit colour
//                      38;2;r;g;b and 48;2;r;g;b in the VGA palette, with 256 colours 38;5;n and
//                      48;5;n (the palette's nearest), else ANSI 30-37 and 90-97 (foreground),
//                      40-47 (background) in PC colour order; with NO_COLOR no colour, only
//                      7 and 27 reverse video on and off for dark text on a light background.
//                      Only the parts that change, unless a reset and all parts is shorter.
//     CSI ? 25 l/h     hide or show the cursor mark (DECTCEM); shown only while the line editor
//                      waits for a key
//     CSI 3 SP q       overwrite shape: blinking underline (DECSCUSR 3)
//     CSI 1 SP q       insert shape: blinking block (DECSCUSR 1), the nearest to the PC's lower
//                      half
//     CSI ? 2 c        Linux console overwrite shape: underline
//     CSI ? 4 c        Linux console insert shape: lower half
//     CSI 0 SP q       the terminal's default shape (CSI ? 0 c on the Linux console), for a mark
//                      shown before the line editor has given it a shape
//   While the terminal is smaller than 80x24, instead of the cut screen:
//     CSI ? 25 l, CSI 0 m, CSI H CSI 2 J, the notice's lines with CR LF between them (the notice,
//     then the screen's last rows down to the cursor's: size_notice); while a line is typed,
//     CSI r ; c H, the cursor shape and CSI ? 25 h: the mark in the notice's copy of the line
//   When the screen is handed back (restore_sequences), in one write, each sequence once:
//     ...              the cells the last frame has not drawn, as a frame draws them, up to the
//                      text cursor's cell (what follows it is erased below); no cursor mark
//     CSI 0 m          colours reset
//     ...              the cursor style and the modes as the terminal was found (terminal_modes)
//     CSI r ; c H      the cursor at the text cursor's cell, so that what follows starts there;
//                      after a full row CR LF as well, since the next character belongs at column
//                      1 of the next row (under the notice, on a terminal that shows it)
//     CSI J            erase from there to the end of the screen, so the shell's prompt and its
//                      output never stand inside old text
//     CSI ? 25 h       the cursor visible again

#include "console/renderer.h"

#include "console/renderer_bytes.h"
#include "console/size_notice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace console {

namespace {

// A CSI sequence with one count; a count of 1 is left out, since 1 is the default.
std::string csi_count(int n, char final) {
    std::string s = csi;
    if (n != 1) {
        s += std::to_string(n);
    }
    s += final;
    return s;
}

std::string cursor_position(int row, int column) {
    std::string s = csi;
    if (column == 1) {
        if (row != 1) {
            s += std::to_string(row);
        }
    } else {
        s += std::to_string(row);
        s += ';';
        s += std::to_string(column);
    }
    s += 'H';
    return s;
}

} // namespace

bool erases_in_background(std::string_view term, bool inside_tmux, bool inside_screen) {
    // The family is the name up to its first variant: xterm-256color, screen.xterm-256color.
    const std::string_view family = term.substr(0, term.find_first_of("-."));
    if (inside_screen && !inside_tmux) {
        return false;
    }
    for (const std::string_view name :
         {"xterm", "rxvt", "linux", "vte", "konsole", "kitty", "tmux", "st"}) {
        if (family == name) {
            return true;
        }
    }
    return family == "screen" && inside_tmux;
}

renderer::renderer(terminal_caps caps, charset glyphs)
    : caps_(caps), glyphs_(glyphs), truecolor_(caps.truecolor && !caps.linux_console) {}

bool renderer::same_look(cell a, cell b) const {
    return look_of(a.attribute) == look_of(b.attribute) &&
           (a.code == b.code || glyphs_.glyph(a.code) == glyphs_.glyph(b.code));
}

bool renderer::is_blank(cell c) const {
    return glyphs_.glyph(c.code) == glyphs_.glyph(' ');
}

// The attribute that most blank cells have: the clear leaves every cell a blank in it, so those
// cells need not be drawn. The current attribute wins a tie (it is the one clear_screen used).
std::uint8_t renderer::clear_attribute(const screen& model) const {
    std::array<int, 256> count{};
    for (int r = 1; r <= screen_rows; ++r) {
        for (int c = 1; c <= screen_columns; ++c) {
            const cell& x = model.at(r, c);
            if (is_blank(x)) {
                ++count[x.attribute];
            }
        }
    }
    std::uint8_t best = model.state().attribute;
    for (int a = 0; a < 256; ++a) {
        if (count[static_cast<std::size_t>(a)] > count[best]) {
            best = static_cast<std::uint8_t>(a);
        }
    }
    return best;
}

bool renderer::too_small() const {
    return rows_ < screen_rows - 1 || columns_ < screen_columns;
}

void renderer::resize(int rows, int columns) {
    // A terminal that reports no size (a pseudo-terminal never given one) is taken as the
    // screen's own size.
    rows_ = rows > 0 ? rows : screen_rows;
    columns_ = columns > 0 ? columns : screen_columns;
    invalidate();
}

void renderer::invalidate() {
    valid_ = false;
    notice_shown_ = false;
    term_ = pen{};
    term_cursor_visible_ = -1;
    term_shape_ = -1;
}

std::string renderer::scrollback_sequence() const {
    return std::string(static_cast<std::size_t>(rows_), '\n');
}

std::string renderer::restore_sequences(const screen& model, const terminal_modes& found) const {
    const screen_state& st = model.state();
    // Where the cursor is handed back: what follows starts there, and from there on the screen is
    // erased.
    std::string place;
    int stop_row = 1;
    int stop_column = 1;
    if (too_small()) {
        const int next = size_notice_of(model, rows_, columns_, glyphs_).next_line;
        place = cursor_position(std::min(next, rows_), 1);
    } else {
        const int row = std::min(st.cursor_row, rows_);
        const int column = std::min({st.cursor_column, screen_columns, columns_});
        place = cursor_position(row, column);
        stop_row = row;
        stop_column = column;
        if (st.cursor_column > screen_columns) {
            place += "\r\n";
            stop_row = row + 1;
            stop_column = 1;
        }
    }

    // The cells the last frame has not drawn yet, as a frame would draw them, but no cursor mark:
    // the hand-back shows it once, at the end.
    std::string out;
    if (!too_small()) {
        pen at = term_;
        const bool cleared = !valid_ || model.clear_count() != shown_clear_count_;
        cell blank{};
        if (cleared) {
            blank = cell{' ', clear_attribute(model)};
            set_attribute(out, at, blank.attribute);
            out += "\x1b[H\x1b[2J";
            at.row = 1;
            at.column = 1;
        }
        draw_cells(out, model, at, cleared ? &blank : nullptr, nullptr, stop_row, stop_column);
    }

    std::string rest = "\x1b[0m";
    rest += found.put_back(caps_.linux_console);
    rest += place;
    rest += "\x1b[J\x1b[?25h";
    if (out.size() + rest.size() > restore_limit) {
        out.clear();
    }
    return out + rest;
}

std::string renderer::frame(const screen& model) {
    if (too_small()) {
        // Only the notice (size_notice), drawn again when the screen changes; the screen comes
        // back whole when the terminal grows.
        if (notice_shown_ && model.generation() == shown_generation_) {
            return {};
        }
        const size_notice notice = size_notice_of(model, rows_, columns_, glyphs_);
        std::string out = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J" + notice.text;
        notice_shown_ = true;
        shown_generation_ = model.generation();
        valid_ = false;
        term_ = pen{};
        term_cursor_visible_ = 0;
        if (model.state().cursor_shown && notice.cursor_line > 0) {
            // The mark where the line is typed, in the notice's copy of it.
            out += cursor_position(notice.cursor_line, notice.cursor_column);
            set_shape(out, model.state().shape);
            out += "\x1b[?25h";
            term_cursor_visible_ = 1;
        }
        return out;
    }
    const bool cleared = !valid_ || model.clear_count() != shown_clear_count_;
    if (!cleared && model.generation() == shown_generation_) {
        return {};
    }
    const screen_state& st = model.state();
    std::string out;

    // A mark that ends hidden goes first, so it does not wander over the cells being drawn.
    if (!st.cursor_shown && term_cursor_visible_ != 0) {
        out += "\x1b[?25l";
        term_cursor_visible_ = 0;
    }

    cell erased{};
    if (cleared) {
        erased = cell{' ', clear_attribute(model)};
        set_attribute(out, term_, erased.attribute);
        out += "\x1b[H\x1b[2J";
        term_.row = 1;
        term_.column = 1;
        shown_.fill(erased);
    }
    // Where the erased cells do not show the blank, every cell is drawn.
    draw_cells(out, model, term_, cleared && !erased_shows(erased) ? &erased : nullptr, &shown_,
               screen_rows + 1, 1);

    // While the row is full the mark stands in column 80; rows and columns the terminal lacks are
    // clamped to its edge.
    move_to(out, model, term_, std::min(st.cursor_row, rows_),
            std::min({st.cursor_column, screen_columns, columns_}));

    if (st.cursor_shown) {
        set_shape(out, st.shape);
        if (term_cursor_visible_ != 1) {
            out += "\x1b[?25h";
            term_cursor_visible_ = 1;
        }
    }

    valid_ = true;
    shown_clear_count_ = model.clear_count();
    shown_generation_ = model.generation();
    return out;
}

// What the terminal shows at a cell: the last frame's cell, or the blank a clear leaves.
cell renderer::shown_at(int row, int column, const cell* cleared) const {
    return cleared != nullptr ? *cleared : shown_[cell_index(row, column)];
}

// Whether the cells a clear erased in blank's colours show blank: where the terminal fills them
// with the current background (bce), or without colour in the usual look. Elsewhere (GNU screen
// without defbce, VT100s) they show the terminal's own background, and every cell is drawn.
bool renderer::erased_shows(cell blank) const {
    return caps_.bce || (caps_.no_color && (look_of(blank.attribute) & 0x7F) == 0x07);
}

// Rows of cells are compared as bytes.
static_assert(std::has_unique_object_representations_v<cell>);

// Draws every cell of the model that the terminal does not show, in the order of the rows, up to
// (not including) the cell stop_row, stop_column; `shown` (when given) learns what was drawn.
void renderer::draw_cells(std::string& out, const screen& model, pen& at, const cell* cleared,
                          std::array<cell, screen_cells>* shown, int stop_row,
                          int stop_column) const {
    const int rows = std::min({rows_, screen_rows, stop_row});
    const int columns = std::min(columns_, screen_columns);
    // Where the erased cells do not show the blank, nothing is known to be shown already.
    const bool known = cleared == nullptr || erased_shows(*cleared);
    for (int r = 1; r <= rows; ++r) {
        // Most rows are as they were: one comparison of the whole row skips them.
        if (cleared == nullptr && std::memcmp(&shown_[cell_index(r, 1)], &model.at(r, 1),
                                              sizeof(cell) * screen_columns) == 0) {
            continue;
        }
        const int last = r == stop_row ? std::min(columns, stop_column - 1) : columns;
        for (int c = 1; c <= last; ++c) {
            const cell& want = model.at(r, c);
            if (known && same_look(want, shown_at(r, c, cleared))) {
                continue;
            }
            move_to(out, model, at, r, c);
            set_attribute(out, at, want.attribute);
            int next = erase_blanks(out, model, cleared, r, c, last);
            if (next == 0) {
                out += glyphs_.glyph(want.code);
                // With autowrap off the cursor stays on the terminal's last column.
                at.column = std::min(c + 1, columns_);
                next = c + 1;
            }
            for (int drawn = c; shown != nullptr && drawn < next; ++drawn) {
                (*shown)[cell_index(r, drawn)] = model.at(r, drawn);
            }
            c = next - 1;
        }
    }
}

// On a terminal with bce, a run of blanks from the cursor's cell in the current colours is erased
// where that is shorter than writing it: ECH (CSI n X) for the run, or EL (CSI K) when it goes to
// the terminal's last column. The cursor stays where it is. Returns the column after the cells
// erased, or 0 when they are to be written.
int renderer::erase_blanks(std::string& out, const screen& model, const cell* cleared, int row,
                           int column, int last) const {
    const cell want = model.at(row, column);
    // An erased cell has the current colours and nothing else: no blink (a blank shows none) and
    // no reverse video, which without colour is how a light background looks.
    const int look = look_of(want.attribute) & 0x7F;
    if (!caps_.bce || !is_blank(want) || (caps_.no_color && look != 0x07)) {
        return 0;
    }
    int end = column;          // one past the run of blanks that look the same
    int last_changed = column; // the last of them the terminal does not show
    while (end <= last && is_blank(model.at(row, end)) &&
           (look_of(model.at(row, end).attribute) & 0x7F) == look) {
        if (!same_look(model.at(row, end), shown_at(row, end, cleared))) {
            last_changed = end;
        }
        ++end;
    }
    // The next cell to draw after the run, if it is on this row: erasing leaves the cursor at the
    // start of the run, writing at its end.
    int after = end;
    while (after <= last && same_look(model.at(row, after), shown_at(row, after, cleared))) {
        ++after;
    }
    const int written = last_changed - column + 1;
    const auto moving_on = [&](int from) {
        return after <= last && after > from ? csi_count(after - from, 'C').size() : 0;
    };
    std::size_t best = static_cast<std::size_t>(written) + moving_on(column + written);
    std::string erase;
    int next = 0;
    if (std::string ech = csi_count(written, 'X'); ech.size() + moving_on(column) < best) {
        best = ech.size() + moving_on(column);
        erase = std::move(ech);
        next = column + written;
    }
    // EL erases to the terminal's edge: only where every cell up to it is part of the run.
    constexpr std::string_view el = "\x1b[K";
    if (end > last && last == columns_ && el.size() < best) {
        erase = el;
        next = end;
    }
    out += erase;
    return next;
}

void renderer::set_shape(std::string& out, cursor_shape shape) {
    if (!caps_.cursor_style) {
        return; // a terminal without the shapes, or one the program leaves its own shape
    }
    if (term_shape_ == static_cast<int>(shape)) {
        return;
    }
    term_shape_ = static_cast<int>(shape);
    if (caps_.linux_console) {
        switch (shape) {
        case cursor_shape::normal:
            out += "\x1b[?2c";
            break;
        case cursor_shape::insert:
            out += "\x1b[?4c";
            break;
        case cursor_shape::system_default:
            out += "\x1b[?0c";
            break;
        }
        return;
    }
    switch (shape) {
    case cursor_shape::normal:
        out += "\x1b[3 q";
        break;
    case cursor_shape::insert:
        out += "\x1b[1 q";
        break;
    case cursor_shape::system_default:
        out += "\x1b[0 q";
        break;
    }
}

void renderer::move_to(std::string& out, const screen& model, pen& at, int row, int column) const {
    out += movement(model, at, row, column);
    at.row = row;
    at.column = column;
}

// The shortest bytes from the terminal's cursor to (row, column). Every cell before the target,
// in the order a frame draws, already shows the model, so cells on the way may be written again.
std::string renderer::movement(const screen& model, const pen& at, int row, int column) const {
    if (at.row == row && at.column == column) {
        return {};
    }
    std::string best = cursor_position(row, column);
    if (at.row == 0 || at.column == 0) {
        return best;
    }
    std::string vertical;
    if (row != at.row) {
        const int n = std::abs(row - at.row);
        vertical = csi_count(n, row < at.row ? 'A' : 'B');
        keep_shorter(vertical, csi_count(row, 'd'));
    }
    keep_shorter(best, vertical + horizontal(model, at, row, at.column, column, true));
    if (row > at.row) {
        // LF only into column 1: the same whether or not the tty adds a CR to it.
        std::string down = at.column == 1 ? "" : "\r";
        down.append(static_cast<std::size_t>(row - at.row), '\n');
        keep_shorter(best, down + horizontal(model, at, row, 1, column, false));
    }
    return best;
}

// The shortest bytes from column `from` to column `to` on a row.
std::string renderer::horizontal(const screen& model, const pen& at, int row, int from, int to,
                                 bool allow_cr) const {
    if (from == to) {
        return {};
    }
    std::string best = csi_count(to, 'G');
    if (to < from) {
        const int n = from - to;
        if (static_cast<std::size_t>(n) < best.size()) {
            best.assign(static_cast<std::size_t>(n), '\b');
        }
        keep_shorter(best, csi_count(n, 'D'));
    } else {
        keep_shorter(best, csi_count(to - from, 'C'));
        // Writing the cells in between again, when they are all in the current colours.
        std::string cells;
        bool possible = at.attribute >= 0 && to <= screen_columns;
        for (int c = from; possible && c < to; ++c) {
            const cell& x = model.at(row, c);
            possible = look_of(x.attribute) == at.attribute;
            cells += glyphs_.glyph(x.code);
            possible = possible && cells.size() < best.size();
        }
        if (possible) {
            best = std::move(cells);
        }
    }
    if (to == 1) {
        keep_shorter(best, "\r");
    } else if (allow_cr) {
        keep_shorter(best, "\r" + horizontal(model, at, row, 1, to, false));
    }
    return best;
}

} // namespace console
