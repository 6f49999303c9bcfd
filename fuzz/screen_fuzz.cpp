// Every public operation of the screen model, in any order, with any arguments.
//
// Input: a run of operations, each a byte naming it (modulo the count of operations below)
// followed by its arguments: whole numbers as fuzz::input reads them, texts as a length byte
// and the bytes, codes and flags as one byte.
//
// Rules, after every operation:
// - Only set_colors and move_cursor refuse, with run_error 5 and nothing else, exactly for the
//   arguments out of range; a refused call changes nothing: no cell, no field of the state, no
//   generation, no output.
// - The model stays valid: the cursor on row 1-25, column 1-81; the colours in range and the
//   attribute the one they give; the text window rows 1-24.
// - An accepted set_colors stores its colours; an accepted move_cursor puts the cursor there.
// - The generation never goes down, and goes up whenever a cell, the cursor or the mark
//   changes, so that the renderer never misses a change.

#include "check.h"
#include "common/run_error.h"
#include "console/screen.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using console::screen;
using console::screen_state;
using fuzz::check;

bool same_state(const screen_state& a, const screen_state& b) {
    return a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column &&
           a.foreground == b.foreground && a.background == b.background && a.border == b.border &&
           a.attribute == b.attribute && a.window_top == b.window_top &&
           a.window_bottom == b.window_bottom && a.key_line_shown == b.key_line_shown &&
           a.cursor_shown == b.cursor_shown && a.shape == b.shape;
}

bool same_cells(const screen& a, const screen& b) {
    for (int row = 1; row <= console::screen_rows; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            if (a.at(row, column) != b.at(row, column)) {
                return false;
            }
        }
    }
    return true;
}

// What a terminal would show: the cells, the cursor, the mark and its shape.
bool same_display(const screen& a, const screen& b) {
    const screen_state& x = a.state();
    const screen_state& y = b.state();
    return x.cursor_row == y.cursor_row && x.cursor_column == y.cursor_column &&
           x.cursor_shown == y.cursor_shown && x.shape == y.shape && same_cells(a, b);
}

void check_valid(const screen& scr) {
    const screen_state& s = scr.state();
    check(s.cursor_row >= 1 && s.cursor_row <= console::screen_rows, "the cursor row is 1-25");
    check(s.cursor_column >= 1 && s.cursor_column <= console::screen_columns + 1,
          "the cursor column is 1-81");
    check(s.foreground >= 0 && s.foreground <= 31, "the foreground is 0-31");
    check(s.background >= 0 && s.background <= 15, "the background is 0-15");
    check(s.border >= 0 && s.border <= 15, "the border is 0-15");
    const int attribute =
        (s.foreground >= 16 ? 0x80 : 0) + 16 * (s.background % 8) + s.foreground % 16;
    check(s.attribute == attribute, "the attribute is the one the colours give");
    check(s.window_top == 1 && s.window_bottom == 24, "the text window is rows 1-24");
    check(s.shape == console::cursor_shape::normal || s.shape == console::cursor_shape::insert ||
              s.shape == console::cursor_shape::system_default,
          "the mark has one of its shapes");
}

constexpr bool colour_refused(int foreground, int background) {
    return foreground < 0 || foreground > 31 || background < 0 || background > 15;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    screen scr;
    check_valid(scr);

    while (!in.empty()) {
        const screen before = scr;
        bool may_refuse = false;
        bool refuse = false; // the rules refuse these arguments
        bool refused = false;
        int a = 0, b = 0, c = 0;
        const std::uint8_t op = in.byte() % 22;
        try {
            switch (op) {
            case 0:
                scr.set_text_mode();
                break;
            case 1:
                scr.hide_key_line();
                break;
            case 2:
                a = in.number();
                b = in.number();
                may_refuse = true;
                refuse = colour_refused(a, b);
                scr.set_colors(a, b);
                break;
            case 3:
                a = in.number();
                b = in.number();
                c = in.number();
                may_refuse = true;
                refuse = colour_refused(a, b) || c < 0 || c > 15;
                scr.set_colors(a, b, c);
                break;
            case 4:
                scr.clear_screen();
                break;
            case 5: {
                a = in.number();
                b = in.number();
                may_refuse = true;
                const screen_state& s = scr.state();
                const bool row_valid = (a >= s.window_top && a <= s.window_bottom) ||
                                       (a == console::screen_rows && !s.key_line_shown);
                refuse = !row_valid || b < 1 || b > console::screen_columns;
                scr.move_cursor(a, b);
                break;
            }
            case 6:
                scr.print_text(in.text());
                break;
            case 7:
                scr.print_line(in.text());
                break;
            case 8:
                scr.put_char(in.byte());
                break;
            case 9:
                scr.put_glyph(in.byte());
                break;
            case 10:
                a = in.number();
                b = in.number();
                scr.place_cursor(a, b);
                break;
            case 11:
                scr.show_cursor(static_cast<console::cursor_shape>(in.byte() % 3));
                break;
            case 12:
                scr.hide_cursor();
                break;
            case 13:
                scr.ring_bell();
                break;
            case 14:
                scr.toggle_key_line();
                break;
            case 15:
                scr.line_end();
                break;
            case 16:
                scr.init_screen();
                break;
            case 17:
                scr.restore_screen();
                break;
            case 18:
                scr.set_output_is_console(in.byte() % 2 == 0);
                break;
            case 19:
                scr.write_output(in.text());
                break;
            case 20:
                scr.write_plain(in.text());
                break;
            default:
                scr.take_output();
                break;
            }
        } catch (const common::run_error& e) {
            check(may_refuse, "only set_colors and move_cursor refuse");
            check(e.which() == common::run_error::kind::numbered &&
                      e.number() == common::error_number::illegal_function_call,
                  "a refused argument is error 5");
            refused = true;
        }
        check(refused == refuse, "refused exactly when an argument is out of range");

        if (refused) {
            screen untouched = before;
            check(same_state(scr.state(), before.state()) && same_cells(scr, before) &&
                      scr.generation() == before.generation() &&
                      scr.clear_count() == before.clear_count() &&
                      scr.output_is_console() == before.output_is_console() &&
                      scr.take_output() == untouched.take_output(),
                  "a refused call changes nothing");
            continue;
        }
        check_valid(scr);
        if (op == 2 || op == 3) {
            check(scr.state().foreground == a && scr.state().background == b &&
                      (op == 2 ? scr.state().border == before.state().border
                               : scr.state().border == c),
                  "set_colors stores its colours");
        }
        if (op == 5) {
            check(scr.state().cursor_row == a && scr.state().cursor_column == b,
                  "move_cursor puts the cursor there");
        }
        check(scr.generation() >= before.generation(), "the generation never goes down");
        check(scr.generation() > before.generation() || same_display(scr, before),
              "every change a terminal would show raises the generation");
    }
    return 0;
}
