/*
 * Drives a screen model through operations, has a renderer turn the changes into bytes, feeds
 * those bytes to a libvterm terminal and compares the cells and cursor read back with the model. A
 * renderer remembers what it has sent, so a frame holds just the difference from the previous one:
 * frames have to reach the same emulator in order, and invalidate() is what makes the next one
 * draw everything again. One scripted list of steps and one random operation generator serve two
 * fixtures, the first checking a terminal against the model, the second checking two terminals
 * against each other. Other tests pin exact byte strings, where the cost or the order of the
 * sequences matters.
 */
#include "console/renderer.h"

#include "common/run_error.h"
#include "console/cp437.h"
#include "console/screen.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using console::cursor_shape;
using console::renderer;
using console::screen;
using console::terminal_caps;
using console::terminal_modes;

// Red, green and blue of each PC colour, indexed by its number: bit 0 is blue, bit 1 green, bit 2
// red and bit 3 the bright half. Colour 6 breaks the pattern with half the green, which makes it
// brown. The emulator looks 24-bit colours up here by exact match, so a value that is off by one
// counts as no PC colour.
constexpr int palette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
// ANSI numbers have red in bit 0 and blue in bit 2, the PC numbers the other way round, so the two
// bits swap: ANSI 1 (red) is PC 4 and ANSI 3 is PC 6. The table is its own inverse.
constexpr int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The nearest colours of the 256-colour palette to the PC colours (brown is 130).
constexpr int palette256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                240, 63, 83, 87, 203, 207, 227, 231};

// Decodes the first character of a string that must hold well-formed UTF-8 of one to three bytes;
// nothing is validated, and longer forms are not handled. The bytes C3 A9 take the middle branch:
// 0x03 << 6 is 0xC0, and with 0x29 that gives U+00E9.
char32_t decode_utf8(const std::string& s) {
    // Where char is signed, a byte above 0x7F would be negative and pass the one-byte test below,
    // hence the cast.
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) < 0x80) {
        return b(0);
    }
    if (b(0) < 0xE0) {
        return (char32_t{b(0)} & 0x1F) << 6 | (b(1) & 0x3F);
    }
    return (char32_t{b(0)} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
}

// Bytes for libvterm, which fills erased cells with the current background (bce), made to
// erase as a terminal without bce does (GNU screen without defbce): in its own background.
std::string erasing_without_bce(const std::string& bytes) {
    // The input is scanned once. Sequences that erase are wrapped, everything else is copied byte
    // for byte. A sequence has to be whole within one call, since nothing is carried over to the
    // next.
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t j = i + 2;
            // Skips the parameter bytes of the sequence, 0x30 to 0x3F (digits, semicolon, question
            // mark), so that j lands on the byte that tells which sequence it is.
            while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) {
                ++j;
            }
            // J, K and X end the three erases: of the display, of the line and of a number of
            // characters.
            if (j < bytes.size() && (bytes[j] == 'J' || bytes[j] == 'K' || bytes[j] == 'X')) {
                // Saves the cursor and the attributes, resets the colours, erases, then restores
                // both, so the erase uses the default background and what follows is drawn as if
                // nothing had happened. ESC [ K becomes ESC 7, ESC [ 0 m, ESC [ K, ESC 8. The
                // literals are split because a digit straight after \x1b would be read as part of
                // the hex escape.
                out += "\x1b"
                       "7\x1b[0m" +
                       bytes.substr(i, j + 1 - i) +
                       "\x1b"
                       "8";
                // j is on the final byte of the erase, which is already copied; the loop's own
                // increment steps past it.
                i = j;
                continue;
            }
        }
        // Other sequences come through here too: just their ESC is copied now, and the rest
        // follows as ordinary bytes in the next rounds.
        out += bytes[i];
    }
    return out;
}

// A terminal emulator that the frames are fed into, read back in PC terms.
class emulator {
public:
    // The callbacks are set before the reset, so the cursor properties that the reset reports
    // already reach the members below. libvterm keeps the address of callbacks_ and of this
    // object, which therefore has to stay where it was built. With bce false, feed() rewrites the
    // erases, because libvterm itself always fills with the current background.
    emulator(int rows, int columns, bool bce = true)
        : rows_(rows), columns_(columns), bce_(bce), vt_(vterm_new(rows, columns)) {
        // Without this the bytes above 127 would not be joined into characters, and the glyphs the
        // renderer sends as UTF-8 would come back as something else.
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = &emulator::on_property;
        callbacks_.sb_pushline = &emulator::on_scroll;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    // A copy would free the same terminal twice, and libvterm would go on calling back into the
    // first object.
    emulator(const emulator&) = delete;
    emulator& operator=(const emulator&) = delete;
    // Frees the screen layer as well; screen_ belongs to vt_ and has no release of its own.
    ~emulator() { vterm_free(vt_); }

    // Bytes may come in several calls, as libvterm keeps its parser state between them. For an
    // emulator without bce each call has to end on a sequence boundary, since the rewriting looks
    // at one call's bytes at a time.
    void feed(const std::string& bytes) {
        const std::string in = bce_ ? bytes : erasing_without_bce(bytes);
        vterm_input_write(vt_, in.data(), in.size());
    }

    int rows() const { return rows_; }
    int columns() const { return columns_; }

    struct shown {
        char32_t ch;
        int foreground; // PC colour, -1 for none of them
        int background;
        bool blink;
        bool rgb; // the colours came as 24-bit colour
        bool reverse;
    };
    // Takes rows and columns from 1, like the screen model, and converts them to libvterm's count
    // from 0. A cell that was erased or never written has no character in libvterm; it is returned
    // as a space, so that an erased blank and a written one compare equal.
    shown at(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
        return {c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]),
                colour(c.fg),
                colour(c.bg),
                c.attrs.blink != 0,
                VTERM_COLOR_IS_RGB(&c.fg),
                c.attrs.reverse != 0};
    }
    // The row as ASCII with the blanks at its end cut off, other characters shown as '?'. For a
    // row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the result is empty.
    std::string row_text(int row) const {
        std::string out;
        for (int c = 1; c <= columns_; ++c) {
            const char32_t ch = at(row, c).ch;
            out += ch < 0x80 ? static_cast<char>(ch) : '?';
        }
        out.erase(out.find_last_not_of(' ') + 1);
        return out;
    }
    // Counted from 1. After a character in the last column libvterm leaves the cursor on that
    // column until the next character wraps, so a full row of 80 reports column 80, not 81.
    std::pair<int, int> cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return {p.row + 1, p.col + 1};
    }

    // These three are kept up to date by on_property() and hold what the terminal was last told,
    // whether or not a test looks at them after each frame.
    bool cursor_visible = true;
    int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool cursor_blink = true;
    int scrolled = 0; // rows pushed off the top

private:
    // Turns any form of colour into the PC number. The default test comes first because a default
    // colour also carries a value, which could match a palette entry by accident. Index 9 gives 8
    // + pc_of_ansi[1] = 12, index 130 stands at position 6 of palette256 and gives 6, and the
    // 24-bit value AA 55 00 gives 6 as well.
    static int colour(const VTermColor& c) {
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) {
            return -1;
        }
        if (VTERM_COLOR_IS_INDEXED(&c)) {
            if (c.indexed.idx < 16) {
                return c.indexed.idx < 8 ? pc_of_ansi[c.indexed.idx]
                                         : 8 + pc_of_ansi[c.indexed.idx - 8];
            }
            // The position in the table is the PC number. An index that is not in it means the
            // renderer chose another colour than expected, and the -1 makes the comparison with
            // the model fail.
            const int* found =
                std::find(std::begin(palette256), std::end(palette256), c.indexed.idx);
            return found == std::end(palette256) ? -1 : static_cast<int>(found - palette256);
        }
        for (int i = 0; i < 16; ++i) {
            if (c.rgb.red == palette[i][0] && c.rgb.green == palette[i][1] &&
                c.rgb.blue == palette[i][2]) {
                return i;
            }
        }
        return -1;
    }
    // libvterm passes back the pointer given with the callbacks, which is how a static function
    // finds its emulator. Properties other than the three for the cursor are accepted and dropped.
    static int on_property(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<emulator*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            self->cursor_visible = val->boolean != 0;
        } else if (prop == VTERM_PROP_CURSORSHAPE) {
            self->cursor_shape = val->number;
        } else if (prop == VTERM_PROP_CURSORBLINK) {
            self->cursor_blink = val->boolean != 0;
        }
        return 1;
    }
    // Called for each row pushed off the top. The contents are not kept: shows() needs to know
    // that it happened, and the scrollback test how many times.
    static int on_scroll(int, const VTermScreenCell*, void* user) {
        ++static_cast<emulator*>(user)->scrolled;
        return 1;
    }

    int rows_;
    int columns_;
    bool bce_;
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
    // Zeroed, so that the callbacks not set in the constructor are null, which libvterm takes as
    // not wanted.
    VTermScreenCallbacks callbacks_{};
};

// Whether the emulator shows the model: the part of it that fits, with nothing outside, and the
// cursor and its mark. A blank shows only its background.
testing::AssertionResult shows(const emulator& t, const screen& m, bool rgb, bool check_shape,
                               bool no_color = false) {
    // The loop runs over the terminal's cells, not the model's. On a terminal of 24 rows the
    // model's row 25 is thus not asked for, and on one of 30 by 100 the cells outside the model
    // are looked at too.
    for (int r = 1; r <= t.rows(); ++r) {
        for (int c = 1; c <= t.columns(); ++c) {
            const auto got = t.at(r, c);
            const std::string where = "cell " + std::to_string(r) + "," + std::to_string(c);
            // Out here a glyph fails but a colour does not, because a clear may fill this area
            // with its background; the colour is checked in a test of its own.
            if (r > console::screen_rows || c > console::screen_columns) {
                if (got.ch != U' ') {
                    return testing::AssertionFailure() << where << " outside the model is drawn";
                }
                continue;
            }
            const console::cell want = m.at(r, c);
            const char32_t ch = decode_utf8(console::cp437_glyph_utf8(want.code));
            // The attribute is a PC text attribute: bits 0 to 3 the foreground, bits 4 to 6 the
            // background, bit 7 blinking. 0x97 is blinking 7 on 1.
            const int fg = want.attribute & 0x0F;
            const int bg = (want.attribute >> 4) & 0x07;
            const bool blink = (want.attribute & 0x80) != 0;
            // Without colour both colours have to be the terminal's defaults, whatever the
            // attribute says. Reverse video, which stands in for light backgrounds, is not
            // compared here but in its own test.
            if (no_color) {
                if (got.ch != ch || got.foreground != -1 || got.background != -1 ||
                    (ch != U' ' && got.blink != blink)) {
                    return testing::AssertionFailure()
                           << where << ": code " << int{want.code} << " fg " << got.foreground
                           << " bg " << got.background << " blink " << got.blink;
                }
                continue;
            }
            // The background and the kind of colour have to be right for a blank too; its
            // foreground and blinking cannot be seen and are left out, which leaves the renderer
            // free to skip changing them.
            if (got.ch != ch || got.background != bg || got.rgb != rgb ||
                (ch != U' ' && (got.foreground != fg || got.blink != blink))) {
                return testing::AssertionFailure()
                       << where << ": code " << int{want.code} << " attribute "
                       << int{want.attribute} << " shows U+" << std::hex << int(got.ch) << std::dec
                       << " fg " << got.foreground << " bg " << got.background << " blink "
                       << got.blink << " rgb " << got.rgb;
            }
        }
    }
    const auto& st = m.state();
    // Where the terminal can put the cursor. A full row leaves the model's cursor in column 81,
    // which is shown on column 80, on a terminal of 100 columns as well; a cursor on row 25 is
    // expected on row 24 of a terminal with 24 rows. The position is compared even while the
    // cursor is hidden.
    const std::pair<int, int> cursor{std::min(st.cursor_row, t.rows()),
                                     std::min({st.cursor_column, 80, t.columns()})};
    if (t.cursor() != cursor) {
        return testing::AssertionFailure()
               << "cursor at " << t.cursor().first << "," << t.cursor().second << ", model "
               << st.cursor_row << "," << st.cursor_column;
    }
    if (t.cursor_visible != st.cursor_shown) {
        return testing::AssertionFailure() << "cursor visible " << t.cursor_visible;
    }
    // The shape matters while the cursor can be seen: a blinking underline for the normal mark, a
    // blinking block for inserting.
    if (st.cursor_shown && check_shape) {
        const int shape = st.shape == cursor_shape::normal ? VTERM_PROP_CURSORSHAPE_UNDERLINE
                                                           : VTERM_PROP_CURSORSHAPE_BLOCK;
        if (t.cursor_shape != shape || !t.cursor_blink) {
            return testing::AssertionFailure() << "cursor shape " << t.cursor_shape;
        }
    }
    // The count runs from the emulator's construction, so a scroll in an earlier frame is still
    // reported here. The model may scroll, but the renderer has to show that by drawing, since a
    // scroll of the terminal would push rows into the operator's scrollback.
    if (t.scrolled != 0) {
        return testing::AssertionFailure() << "the terminal scrolled";
    }
    return testing::AssertionSuccess();
}

// One kind of terminal to run a parameterised fixture against. The name becomes part of the test's
// name, so it has to be unique within its suite and made of letters, digits and underscores.
struct terminal_case {
    const char* name;
    terminal_caps caps;
    int rows;
    int columns;
};
// GoogleTest finds this through the type's namespace and prints the name in its messages; without
// it a parameter would be shown as raw bytes.
void PrintTo(const terminal_case& c, std::ostream* os) {
    *os << c.name;
}

// Ties a renderer, the terminal it draws on and the model together for one terminal_case. The
// emulator gets the same bce setting as the renderer, so a renderer that relies on erasing in
// colour where the terminal does not do so leaves wrong backgrounds and fails. On the Linux
// console 24-bit colour is not expected even when the capabilities include it.
class renderer_terminal : public testing::TestWithParam<terminal_case> {
protected:
    renderer_terminal()
        : term_(GetParam().rows, GetParam().columns, GetParam().caps.bce), render_(GetParam().caps),
          rgb_(GetParam().caps.truecolor && !GetParam().caps.linux_console) {
        // The renderer learns the size and the terminal gets its start sequences before the first
        // frame, the same order as in a real session.
        render_.resize(GetParam().rows, GetParam().columns);
        term_.feed(terminal_modes{}.start_sequences());
    }

    // The Linux console's own cursor shapes are not known to the emulator.
    bool checks_shape() const { return !GetParam().caps.linux_console; }

    // Draws what has changed since the last call and compares the outcome. If that is right, a
    // second frame of the same model has to be empty: the renderer's memory of the terminal must
    // agree with what it sent. The second frame is not fed, as it is expected to hold nothing, and
    // it is not asked for after a mismatch, so the first failure is the one reported.
    testing::AssertionResult draw() {
        term_.feed(render_.frame(model_));
        auto result = shows(term_, model_, rgb_, checks_shape(), GetParam().caps.no_color);
        if (result && !render_.frame(model_).empty()) {
            return testing::AssertionFailure() << "a second frame is not empty";
        }
        return result;
    }

    emulator term_;
    renderer render_;
    screen model_;
    bool rgb_;
};

using step = std::pair<const char*, std::function<void(screen&)>>;

// The steps are a script, not independent cases: each goes on from the screen, colours, cursor and
// key line the one before it left. Moving or removing one changes what the later ones test. They
// hold no state of their own, so the list is built once and shared by the fixtures.
const std::vector<step>& workflow_steps() {
    static const std::vector<step> steps = {
        {"start",
         [](screen& s) {
             s.init_screen();
             s.set_text_mode();
             s.hide_key_line();
             s.set_colors(7, 0, 0);
             s.clear_screen();
         }},
        {"banner",
         [](screen& s) {
             s.set_colors(8, 14);
             for (int i = 0; i < 6; ++i) {
                 s.print_line(std::string(79, ' '));
             }
             s.move_cursor(2, 30);
             s.print_text("CABLE LABELS");
             s.move_cursor(3, 68);
             s.print_text("v2");
         }},
        {"prompt",
         [](screen& s) {
             s.set_colors(7, 0);
             s.move_cursor(16, 1);
             s.print_text("Enter your label text:");
             s.move_cursor(14, 1);
             s.print_text(std::string(30, '-'));
             s.move_cursor(13, 1);
             s.show_cursor(cursor_shape::normal);
         }},
        {"typing",
         [](screen& s) {
             for (char c : std::string("PUMP 3")) {
                 s.put_glyph(static_cast<std::uint8_t>(c));
             }
         }},
        {"backspace",
         [](screen& s) {
             // Six characters from column 1 left the cursor in column 7. Backspace goes to column
             // 6, blanks the 3, which moves the cursor on to 7 again, and goes back to 6.
             s.place_cursor(13, 6);
             s.put_glyph(' ');
             s.place_cursor(13, 6);
         }},
        {"insert shape", [](screen& s) { s.show_cursor(cursor_shape::insert); }},
        {"every glyph",
         [](screen& s) {
             // The 256 glyphs fill three rows of 80 and 16 cells of a fourth, so rows are crossed
             // as well. The low codes are drawn as glyphs here, and their raw values would be
             // taken as control codes by the terminal.
             s.hide_cursor();
             s.move_cursor(8, 1);
             for (int code = 0; code < 256; ++code) {
                 s.put_glyph(static_cast<std::uint8_t>(code));
             }
         }},
        {"highlight",
         [](screen& s) {
             s.set_colors(15, 0);
             s.move_cursor(13, 1);
             s.print_text("PUMP 3");
             s.set_colors(7, 0);
             s.print_line("");
             s.print_text("------");
         }},
        {"blink",
         [](screen& s) {
             // A foreground from 16 up blinks: 31 is 15 blinking and 23 is 7 blinking. The
             // attribute has three bits for the background, so 15 shows as 7.
             s.set_colors(31, 15);
             s.move_cursor(20, 10);
             s.print_text("FLASH");
             s.set_colors(23, 1);
             s.print_text("flash");
             s.set_colors(7, 0);
         }},
        {"full row with the mark",
         [](screen& s) {
             // Eighty characters fill the row and leave the model's cursor in column 81, with the
             // mark to be shown on column 80.
             s.move_cursor(12, 1);
             s.print_text(std::string(80, '='));
             s.show_cursor(cursor_shape::normal);
         }},
        {"key line", [](screen& s) { s.toggle_key_line(); }},
        {"clear with the key line",
         [](screen& s) {
             s.set_colors(0, 7);
             s.clear_screen();
             s.print_text("key cap");
         }},
        {"key line off",
         [](screen& s) {
             s.toggle_key_line();
             s.hide_cursor();
         }},
        {"last cell",
         [](screen& s) {
             // Writes the bottom right cell, where a terminal that wrapped would scroll. The key
             // line has to be off by now, as it is since the step before: with it on, moving to
             // row 25 is refused with an exception.
             s.set_colors(2, 4);
             s.move_cursor(25, 1);
             s.print_text(std::string(80, '#'));
         }},
        {"scroll",
         [](screen& s) {
             // Thirty lines from row 24 run well past the last row, so the model's contents move
             // up several times between two frames and nearly the whole screen differs.
             s.set_colors(7, 0);
             s.move_cursor(24, 1);
             for (int i = 0; i < 30; ++i) {
                 s.print_line("line " + std::to_string(i));
             }
         }},
        {"mark on row 25",
         [](screen& s) {
             s.place_cursor(25, 40);
             s.show_cursor(cursor_shape::insert);
         }},
        {"clear",
         [](screen& s) {
             s.set_colors(7, 0);
             s.clear_screen();
         }},
    };
    return steps;
}

// Draws after each step, so each frame is the difference between two neighbouring screens. ASSERT
// stops at the first mismatch, since later frames build on a display that is already wrong.
TEST_P(renderer_terminal, follows_workflow_screens) {
    for (const auto& [name, op] : workflow_steps()) {
        SCOPED_TRACE(name);
        op(model_);
        ASSERT_TRUE(draw());
    }
    // A redraw (after a resume) shows the same.
    render_.invalidate();
    ASSERT_TRUE(draw());
}

// One random screen operation, of those the workflow and the line editor use, and now and then
// one they never do (control codes, text past the row's end). True when the renderer is to draw
// everything again as well (as after a resume).
bool random_operation(screen& model, std::mt19937& rng) {
    // The generator is the caller's, so each pick also moves the caller's sequence on. Adding or
    // removing one anywhere changes the operations that follow for a given seed.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto text = [&] {
        // Up to 90 characters, so that some texts are longer than a row of 80.
        std::string t(static_cast<std::size_t>(pick(0, 90)), ' ');
        for (auto& ch : t) {
            // Mostly printable, sometimes control codes (tab, line ends, cursor codes) and 12.
            ch = static_cast<char>(pick(0, 9) == 0 ? pick(0, 31) : pick(32, 255));
        }
        return t;
    };
    try {
        // Fourteen numbers, two of them each for put_char and put_glyph. The costly or disruptive
        // operations are thinned out by a second pick: a clear comes about once in 84 operations,
        // the key line once in 154 and a full redraw once in 434. More of these would leave little
        // of the screen for the incremental drawing to be tested on.
        switch (pick(0, 13)) {
        case 0:
        case 1:
            model.put_char(static_cast<std::uint8_t>(pick(0, 255)));
            break;
        case 2:
        case 3:
            model.put_glyph(static_cast<std::uint8_t>(pick(0, 255)));
            break;
        case 4:
            model.print_text(text());
            break;
        case 5:
            model.print_line(text());
            break;
        case 6:
            model.move_cursor(pick(1, 25), pick(1, 80));
            break;
        case 7:
            // Column 81, the state of a full row, can be set directly with place_cursor;
            // move_cursor above is given columns up to 80.
            model.place_cursor(pick(1, 25), pick(1, 81));
            break;
        case 8:
            model.set_colors(pick(0, 31), pick(0, 15));
            break;
        case 9:
            if (pick(0, 5) == 0) {
                model.clear_screen();
            } else {
                model.line_end();
            }
            break;
        case 10:
            model.show_cursor(pick(0, 1) == 0 ? cursor_shape::normal : cursor_shape::insert);
            break;
        case 11:
            model.hide_cursor();
            break;
        case 12:
            if (pick(0, 10) == 0) {
                model.toggle_key_line();
            }
            break;
        case 13:
            // The model is left alone here; it is for the caller to invalidate its renderer, or
            // each of them if it has more than one.
            if (pick(0, 30) == 0) {
                return true;
            }
            break;
        }
    } catch (const common::run_error&) {
        // move_cursor to row 25 under the key line: refused, nothing changed.
    }
    (void)model.take_output();
    return false;
}

// Draws after about one operation in three, so that a frame often has to cover several changes
// together, some of them undone again before they were shown. The trace names the operation at
// which a failure appeared; the one that caused it may lie a few earlier, after the last draw.
TEST_P(renderer_terminal, follows_random_operations) {
    // A fixed seed makes a failure repeatable. The distributions may give other numbers in another
    // standard library, so the same operation number is not the same operation everywhere.
    std::mt19937 rng(20240611);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    model_.clear_screen();
    for (int i = 0; i < 2500; ++i) {
        SCOPED_TRACE("operation " + std::to_string(i));
        if (random_operation(model_, rng)) {
            render_.invalidate();
        }
        if (pick(0, 2) == 0) {
            ASSERT_TRUE(draw());
        }
    }
    // The last operations may not have been drawn in the loop.
    ASSERT_TRUE(draw());
}

// The capabilities are given by position, with bce as the fifth, and members left out keep their
// defaults; a change in the order of terminal_caps would change what these cases test without an
// error. The cases with _bce run the same screens where erasing may replace written blanks.
INSTANTIATE_TEST_SUITE_P(
    terminals, renderer_terminal,
    testing::Values(terminal_case{"ansi", {false, false}, 25, 80},
                    terminal_case{"truecolor", {true, false}, 25, 80},
                    terminal_case{"linux_console", {true, true}, 25, 80},
                    terminal_case{"palette256", {false, false, true}, 25, 80},
                    terminal_case{"no_color", {true, false, true, true}, 25, 80},
                    terminal_case{"rows24", {false, false}, 24, 80},
                    terminal_case{"larger", {true, false}, 30, 100},
                    terminal_case{"ansi_bce", {false, false, false, false, true}, 25, 80},
                    terminal_case{"truecolor_bce", {true, false, false, false, true}, 25, 80},
                    terminal_case{"linux_console_bce", {true, true, false, false, true}, 25, 80},
                    terminal_case{"no_color_bce", {true, false, true, true, true}, 25, 80},
                    terminal_case{"rows24_bce", {false, false, true, false, true}, 24, 80},
                    terminal_case{"larger_bce", {true, false, false, false, true}, 30, 100}),
    [](const testing::TestParamInfo<terminal_case>& info) { return info.param.name; });

// Byte counts of the line editor's everyday frames on an 80x25 terminal.
class renderer_bytes : public testing::Test {
protected:
    // Draws the prompt once and drops the bytes, so that the frames the tests look at hold just
    // the edit. The prompt is seven characters long, which puts the cursor on row 13, column 8.
    renderer_bytes() {
        model_.clear_screen();
        model_.move_cursor(13, 1);
        model_.print_text("Label: ");
        model_.show_cursor(cursor_shape::normal);
        render_.frame(model_);
    }

    void type(std::uint8_t code) { model_.put_glyph(code); }

    renderer render_{terminal_caps{}};
    screen model_;
};

// The cursor already stands where the character goes and the colours are unchanged, so anything
// beyond the character itself, such as a cursor move or a repeated colour, fails the exact
// comparison.
TEST_F(renderer_bytes, typing_at_the_end_of_the_line_costs_the_character) {
    for (char c : std::string("PUMP 3")) {
        type(static_cast<std::uint8_t>(c));
        EXPECT_EQ(render_.frame(model_), std::string(1, c));
    }
    type(130); // é, two bytes of UTF-8
    EXPECT_EQ(render_.frame(model_), console::cp437_glyph_utf8(130));

    // Into column 80, where the row becomes full and the mark stays in column 80.
    model_.place_cursor(13, 76);
    // Five bytes are enough for a move within the row, such as CSI 76 G, but not for a full
    // address, CSI 13;76 H, which takes eight.
    EXPECT_LE(render_.frame(model_).size(), 5u);
    // The five letters fill columns 76 to 80. After the E the terminal's cursor waits on column
    // 80, just where the mark is to be shown, so even the last one needs no move.
    for (char c : std::string("ABCDE")) {
        type(static_cast<std::uint8_t>(c));
        EXPECT_EQ(render_.frame(model_), std::string(1, c));
    }
    EXPECT_EQ(model_.state().cursor_column, 81);
}

TEST_F(renderer_bytes, backspace_and_left_are_short) {
    for (char c : std::string("PUMP")) {
        type(static_cast<std::uint8_t>(c));
    }
    // Brings the renderer up to date with the typed word in columns 8 to 11, so the loop below
    // sees one backspace per frame.
    render_.frame(model_);
    // Backspace at the end of the line: the cell to the left becomes blank, the cursor moves left.
    for (int column = 12; column > 9; --column) {
        // What the line editor does for a backspace. With the cursor in column 12 it blanks column
        // 11; the bytes step left, write the blank and step left again. Three rounds leave the
        // first P in column 8 and the cursor in column 9.
        model_.place_cursor(13, column - 1);
        model_.put_glyph(' ');
        model_.place_cursor(13, column - 1);
        EXPECT_EQ(render_.frame(model_), "\b \b") << "column " << column;
    }
    model_.place_cursor(13, 8);
    EXPECT_EQ(render_.frame(model_), "\b");
    model_.place_cursor(13, 9);
    // Sending the P again moves the cursor one cell right for one byte, where a cursor-right
    // sequence would take three.
    EXPECT_EQ(render_.frame(model_).size(), 1u); // rewriting the cell passed over
}

// A frame depends on the state at the time of drawing, not on the operations that led to it:
// hiding and showing the mark, or moving away and back to column 8, leaves nothing to send. After
// that each change of the mark is made by itself and has to cost its own sequence and no other.
TEST_F(renderer_bytes, an_unchanged_screen_costs_nothing) {
    EXPECT_EQ(render_.frame(model_), "");
    model_.hide_cursor();
    model_.show_cursor(cursor_shape::normal);
    EXPECT_EQ(render_.frame(model_), "");
    model_.move_cursor(1, 1);
    model_.move_cursor(13, 8);
    EXPECT_EQ(render_.frame(model_), "");

    model_.hide_cursor();
    EXPECT_EQ(render_.frame(model_), "\x1b[?25l");
    model_.show_cursor(cursor_shape::normal);
    EXPECT_EQ(render_.frame(model_), "\x1b[?25h");
    model_.show_cursor(cursor_shape::insert);
    EXPECT_EQ(render_.frame(model_), "\x1b[1 q");
}

// Draws an A in one pair of colours and a B next to it in another, so that the second frame is the
// colour change and the B, with no cursor move between them. Each case has its own renderer and
// model, since leftover colours would change the result.
TEST(renderer_colours, change_only_what_differs) {
    struct colour_case {
        terminal_caps caps;
        int from_fg, from_bg, to_fg, to_bg;
        const char* bytes;
    };
    // Expected are the shortest changes. From 7 on 0 to 4 on 6, PC red is ANSI 1 and PC brown ANSI
    // 3, hence 31;43. Blinking goes off with 25 when the colours stay, because a reset would lose
    // them. When both colours change as well they have to be sent anyway, and 0;97;44 is one byte
    // shorter than 25;97;44.
    const colour_case cases[] = {
        {{.bce = true}, 7, 0, 15, 0, "\x1b[97m"},
        {{.bce = true}, 7, 0, 7, 1, "\x1b[44m"},
        {{.bce = true}, 7, 0, 4, 6, "\x1b[31;43m"},
        {{.bce = true}, 7, 0, 8, 14, "\x1b[90;43m"}, // background 14 shows as 6, brown
        {{.bce = true}, 7, 0, 23, 0, "\x1b[5m"},
        {{.bce = true}, 23, 0, 7, 0, "\x1b[25m"},
        {{.bce = true}, 23, 0, 15, 1, "\x1b[0;97;44m"}, // the reset is shorter than turning blink
                                                        // off
        {{.truecolor = true, .bce = true}, 7, 0, 15, 0, "\x1b[38;2;255;255;255m"},
        {{.truecolor = true, .bce = true}, 7, 0, 7, 6, "\x1b[48;2;170;85;0m"},
        {{.truecolor = true, .linux_console = true, .bce = true},
         7,
         0,
         15,
         0,
         "\x1b[97m"}, // never 24-bit on the Linux console
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        renderer render(k.caps);
        screen model;
        model.clear_screen();
        model.set_colors(k.from_fg, k.from_bg);
        model.print_text("A");
        render.frame(model);
        model.set_colors(k.to_fg, k.to_bg);
        model.print_text("B");
        EXPECT_EQ(render.frame(model), std::string(k.bytes) + "B") << "case " << i;
    }
}

// A clear is expected to be sent as an erase of the whole display, so on 30 by 100 the area
// outside the model takes the background too. The colour comes before the erase, which fills with
// the current background. The second clear needs no colour, as it is still set; the text drawn
// between the two gives it something to erase.
TEST(renderer_clear, blanks_a_larger_terminal_in_the_background) {
    emulator term(30, 100);
    renderer render(terminal_caps{.bce = true});
    render.resize(30, 100);
    screen model;
    model.clear_screen();
    term.feed(terminal_modes{}.start_sequences() + render.frame(model));
    model.print_text("text");
    term.feed(render.frame(model));
    model.set_colors(7, 1);
    model.clear_screen();
    const std::string first = render.frame(model);
    EXPECT_EQ(first, "\x1b[44m\x1b[H\x1b[2J");
    term.feed(first);
    model.print_text("more");
    term.feed(render.frame(model));
    model.clear_screen();
    const std::string again = render.frame(model);
    EXPECT_EQ(again, "\x1b[H\x1b[2J");
    term.feed(again);
    // Goes over the full terminal, including the rows from 26 and the columns from 81 that shows()
    // checks for glyphs but not for colour.
    for (int r = 1; r <= 30; ++r) {
        for (int c = 1; c <= 100; ++c) {
            ASSERT_EQ(term.at(r, c).background, 1) << r << "," << c;
            ASSERT_EQ(term.at(r, c).ch, U' ') << r << "," << c;
        }
    }
}

// A terminal that erases in its own background (GNU screen without defbce) gets every blank
// cell drawn after a clear, in the model's colours; one with bce gets the erase alone.
TEST(renderer_clear, draws_the_blanks_where_erasing_does_not_fill_them) {
    for (const bool bce : {false, true}) {
        SCOPED_TRACE(bce ? "bce" : "no bce");
        // Terminal and renderer get the same setting, so the renderer's way of clearing is judged
        // on a terminal that behaves as it was told.
        emulator term(25, 80, bce);
        renderer render(terminal_caps{.bce = bce});
        screen model;
        model.set_colors(7, 1);
        model.clear_screen();
        model.move_cursor(3, 10);
        model.set_colors(14, 4);
        model.print_text("Banner");
        const std::string frame = render.frame(model);
        term.feed(terminal_modes{}.start_sequences() + frame);
        for (int r = 1; r <= 25; ++r) {
            for (int c = 1; c <= 80; ++c) {
                // The six letters of the word stand in columns 10 to 15 of row 3, on background 4;
                // all other cells have the background of the clear.
                const int want = r == 3 && c >= 10 && c < 16 ? 4 : 1;
                ASSERT_EQ(term.at(r, c).background, want) << r << "," << c;
            }
        }
        // The screen has 2000 cells at one byte or more each, and the colours and moves come on
        // top, so writing them all passes 2000 bytes. With the erase the frame stays below that.
        EXPECT_EQ(frame.size() > 2000, !bce) << "only without bce is every cell written";
        EXPECT_EQ(render.frame(model), "");
    }
}

// The Linux console takes the cursor's look as CSI ? n c, other terminals as CSI n SP q; in both,
// 0 hands back the terminal's own default. The first frame also contains the clear and is searched
// for the sequence, while the second differs in the shape alone and can be compared whole.
TEST(renderer_cursor_shapes, linux_console_gets_its_own) {
    renderer render(terminal_caps{true, true});
    screen model;
    model.clear_screen();
    model.show_cursor(cursor_shape::normal);
    EXPECT_NE(render.frame(model).find("\x1b[?2c"), std::string::npos);
    model.show_cursor(cursor_shape::insert);
    EXPECT_EQ(render.frame(model), "\x1b[?4c");
    EXPECT_NE(render.restore_sequences(model).find("\x1b[?0c"), std::string::npos);

    // A new renderer has drawn nothing yet, so it draws the same model from the start: the memory
    // of what was sent is in the renderer, not in the model.
    renderer xterm(terminal_caps{});
    model.show_cursor(cursor_shape::normal);
    EXPECT_NE(xterm.frame(model).find("\x1b[3 q"), std::string::npos);
    EXPECT_NE(xterm.restore_sequences(model).find("\x1b[0 q"), std::string::npos);
}

// Starts from a hidden cursor and changed colours, the state from which a hand-back has the most
// to undo, and checks where the shell's next output would appear.
TEST(renderer_restore, hands_back_a_visible_cursor_where_text_goes_on) {
    struct restore_case {
        int row, column; // model cursor; column 81: the row is full
        int term_row, term_column;
    };
    const restore_case cases[] = {
        {22, 1, 22, 1},
        {10, 40, 10, 40},
        {10, 81, 11, 1}, // the next character belongs at column 1 of the next row
        {25, 81, 25, 1}, // ... which on the last row scrolls, as the shell's own text would
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        emulator term(25, 80);
        renderer render(terminal_caps{});
        screen model;
        model.clear_screen();
        model.set_colors(15, 1);
        model.print_text("x");
        model.place_cursor(k.row, k.column);
        term.feed(terminal_modes{}.start_sequences() + render.frame(model));
        EXPECT_FALSE(term.cursor_visible);
        // restore_screen() comes first and the position under test is set after it, so the
        // hand-back is sure to start from the cursor position of the case.
        model.restore_screen();
        model.place_cursor(k.row, k.column);
        const std::string bytes = render.frame(model) + render.restore_sequences(model);
        term.feed(bytes);
        EXPECT_TRUE(term.cursor_visible) << "case " << i;
        EXPECT_EQ(term.cursor(), std::make_pair(k.term_row, k.term_column)) << "case " << i;
        // The attributes reset, autowrap on and the third mode off all have to be in the bytes, in
        // whatever place. The message starts at part + 1 to leave out the ESC, which would disturb
        // the terminal that shows the test's output.
        for (const char* part : {"\x1b[0m", "\x1b[?7h", "\x1b[?1036l"}) {
            EXPECT_NE(bytes.find(part), std::string::npos) << "case " << i << " " << part + 1;
        }
    }
}

} // namespace

namespace {

// Below 80x24 the terminal shows a notice of the size needed and its own, nothing of the screen;
// the screen is back whole as soon as the terminal is large enough.
TEST(renderer_small_terminal, shows_the_size_notice_until_it_grows) {
    // Under the notice, where there is room, the screen's last rows down to the cursor's: what
    // the operator needs to go on, with the cursor mark where the line is typed. Down to 20x3
    // the notice takes its short form to keep that row; smaller, the notice alone.
    const struct {
        int rows, columns;
        std::vector<std::string> shown;
        int cursor_row; // 0: no mark
    } cases[] = {
        {20, 60, {"This needs a terminal of at least 80x24; this one is 60x20.", "", "BANNER"}, 3},
        {25, 79, {"This needs a terminal of at least 80x24; this one is 79x25.", "", "BANNER"}, 3},
        {5, 20, {"Needs 80x24, is 20x5", "", "BANNER"}, 3},
        {3, 20, {"Needs 80x24, is 20x3", "BANNER"}, 2},
        {2, 20, {"This needs a", "terminal of at least"}, 0},
    };
    // The cases give rows first, while the notice names columns first. One dimension too small is
    // enough for the notice: 25 rows by 79 columns is one column short. The short notice for 20x5
    // is 20 characters, exactly the width. At 20x3 the empty row under the notice is given up for
    // the typed row, and at 20x2 the long notice is wrapped by words and cut off after two rows.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        emulator term(k.rows, k.columns);
        renderer render(terminal_caps{});
        render.resize(k.rows, k.columns);
        screen model;
        model.clear_screen();
        model.print_text("BANNER");
        model.show_cursor(cursor_shape::normal);
        term.feed(terminal_modes{}.start_sequences() + render.frame(model));
        for (int r = 1; r <= k.rows; ++r) {
            const auto line = static_cast<std::size_t>(r - 1);
            // Rows beyond the listed ones have to be blank, so nothing else of the screen may show
            // through.
            EXPECT_EQ(term.row_text(r), line < k.shown.size() ? k.shown[line] : "")
                << "case " << i << " row " << r;
        }
        EXPECT_EQ(term.cursor_visible, k.cursor_row != 0) << "case " << i;
        if (k.cursor_row != 0) {
            // The word is six letters long, so the mark is in column 7. Its row is the one the
            // text has been moved to under the notice, not row 1 of the model.
            EXPECT_EQ(term.cursor(), std::make_pair(k.cursor_row, 7)) << "case " << i;
            EXPECT_EQ(term.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE) << "case " << i;
        }
        model.print_text(" more");
        term.feed(render.frame(model));
        // Where the typed row is shown, the change has to appear on it; where there is room for
        // the notice alone, the last row still holds part of the notice.
        EXPECT_EQ(term.row_text(static_cast<int>(k.shown.size())),
                  k.cursor_row != 0 ? "BANNER more" : k.shown.back())
            << "case " << i << ": the notice follows the screen";
        EXPECT_EQ(render.frame(model), "") << "case " << i << ": nothing drawn without a change";
        model.hide_cursor();
        term.feed(render.frame(model));
        EXPECT_FALSE(term.cursor_visible) << "case " << i << ": the mark only while typing";

        // Handed back under the notice, the rest erased.
        const std::string restore = render.restore_sequences(model);
        // A fresh terminal has none of the earlier frames, so the renderer is invalidated to draw
        // the whole notice again before the hand-back is fed after it. The hand-back's bytes were
        // taken above, while the renderer still matched the first terminal.
        emulator after(k.rows, k.columns);
        after.feed(render.frame(model));
        render.invalidate();
        after.feed(render.frame(model) + restore);
        // The cursor goes to the row under what is shown, or to the last row if there is none: row
        // 4 after three shown rows, but row 3 on the terminal of three rows and row 2 on that of
        // two.
        EXPECT_EQ(after.cursor().first, std::min<int>(static_cast<int>(k.shown.size()) + 1, k.rows))
            << "case " << i;
    }
}

// A typed line longer than a small terminal is wide: under the short notice, the part of it up
// to the cursor, with the mark on the cursor's cell, at every size down to 20x3.
TEST(renderer_small_terminal, keeps_the_typed_line_in_sight) {
    // These 66 characters fit on one row of the model but need several on most of the widths
    // below; at 75 columns they fit on one.
    const std::string typed = "RACK 12 PORT 48 PATCH PANEL B TO CORE SWITCH 2 UPLINK 7 VIA TRAY 4";
    // Six heights and six widths, each pair below 80x24, so the notice is up in every round.
    for (int rows = 3; rows <= 23; rows += 4) {
        for (int columns = 20; columns <= 79; columns += 11) {
            const std::string where = std::to_string(columns) + "x" + std::to_string(rows);
            emulator term(rows, columns);
            renderer render(terminal_caps{});
            render.resize(rows, columns);
            screen model;
            model.clear_screen();
            model.move_cursor(11, 1);
            model.print_text("Enter your label text:");
            model.move_cursor(13, 1);
            model.print_text(typed);
            model.show_cursor(cursor_shape::insert);
            term.feed(render.frame(model));
            ASSERT_TRUE(term.cursor_visible) << where;
            const auto [row, column] = term.cursor();
            // The cursor stands after the text: the row it is on ends the typed line.
            const int before = static_cast<int>(typed.size()) - (column - 1);
            ASSERT_GE(before, 0) << where;
            EXPECT_EQ(term.row_text(row), typed.substr(static_cast<std::size_t>(before))) << where;
            EXPECT_LT(row, rows) << where << ": a row stays free below";
            // The row above holds the text before it, unless it is the notice's.
            if (row > 1 && before >= columns && term.row_text(row - 1).rfind("Need", 0) != 0 &&
                term.row_text(row - 1).rfind("This", 0) != 0) {
                std::string piece = typed.substr(static_cast<std::size_t>(before - columns),
                                                 static_cast<std::size_t>(columns));
                // row_text() cuts off trailing blanks, so a piece that ends at a space has to lose
                // it too before the comparison.
                piece.erase(piece.find_last_not_of(' ') + 1);
                EXPECT_EQ(term.row_text(row - 1), piece) << where;
            }
        }
    }
}

// The emulator has its full size from the start and the renderer is merely told a smaller one, so
// the notice is drawn in the upper left part. After the second resize the frame has to remove the
// notice as well as draw the screen, which shows() checks cell by cell.
TEST(renderer_small_terminal, the_screen_comes_back_whole_when_it_grows) {
    emulator term(25, 80);
    renderer render(terminal_caps{});
    render.resize(20, 60);
    screen model;
    model.clear_screen();
    model.print_text("BANNER");
    term.feed(render.frame(model));
    render.resize(25, 80);
    term.feed(render.frame(model));
    EXPECT_TRUE(shows(term, model, false, true));
}

// With NO_COLOR no colour is sent; dark text on a light background is shown in reverse video,
// and blinking stays.
TEST(renderer_no_color, reverses_dark_text_on_light_backgrounds) {
    const struct {
        int foreground, background;
        bool reverse;
    } cases[] = {
        {7, 0, false},  // normal text
        {15, 0, false}, // highlight
        {0, 7, true},   // key cap
        {8, 14, true},  // the banner: dark grey on brown
        {15, 1, false}, // white on blue
        {0, 3, true},   // black on cyan
        {16, 7, true},  // blinking black on grey
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        emulator term(25, 80);
        terminal_caps caps;
        // Set together with no_color to show that the latter wins: 24-bit colour is available and
        // still must not be sent.
        caps.truecolor = true;
        caps.no_color = true;
        renderer render(caps);
        screen model;
        model.clear_screen();
        model.set_colors(k.foreground, k.background);
        model.print_text("ab");
        const std::string bytes = render.frame(model);
        term.feed(bytes);
        // 38; and 48; begin the long colour forms. A short code such as 97 would pass these two
        // searches; for the foreground it is caught below, where the terminal has to report its
        // default colour.
        EXPECT_EQ(bytes.find("38;"), std::string::npos) << "case " << i;
        EXPECT_EQ(bytes.find("48;"), std::string::npos) << "case " << i;
        EXPECT_EQ(term.at(1, 1).reverse, k.reverse) << "case " << i;
        EXPECT_EQ(term.at(1, 2).blink, k.foreground >= 16) << "case " << i;
        EXPECT_EQ(term.at(1, 1).foreground, -1) << "case " << i;
        // Column 3 lies after the two letters and was cleared in the model's first colours, so
        // reverse video must have been turned off again or never have reached it.
        EXPECT_FALSE(term.at(1, 3).reverse) << "case " << i << ": the cleared rest";
    }
}

TEST(renderer_palette256, gives_the_nearest_palette_colours) {
    EXPECT_EQ(console::palette256_of_pc(6), 130) << "brown";
    terminal_caps caps;
    caps.palette256 = true;
    renderer render(caps);
    screen model;
    model.clear_screen();
    // Background 14 loses its bright bit and is brown, 6, which is why index 130 is expected below
    // and not that of colour 14.
    model.set_colors(8, 14);
    model.print_text("banner");
    const std::string bytes = render.frame(model);
    EXPECT_NE(bytes.find("38;5;240"), std::string::npos) << "dark grey";
    EXPECT_NE(bytes.find("48;5;130"), std::string::npos) << "brown";
}

// In an 8-bit charset nothing drawn is a C1 control (0x80-0x9F), whatever the cells hold; in
// ASCII nothing is above 127. The renderer's own sequences are 7-bit.
TEST(renderer_charset, draws_no_c1_byte_in_an_8_bit_charset) {
    // In such a charset a byte from 0x80 to 0x9F is a control to many terminals, 0x9B for one
    // starting a sequence. UTF-8 uses the same values inside its characters, so this check would
    // make no sense there.
    for (const char* name : {"ISO-8859-1", "ANSI_X3.4-1968"}) {
        const bool ascii = std::string_view(name) == "ANSI_X3.4-1968";
        terminal_caps caps;
        caps.palette256 = true;
        renderer render(caps, console::charset::named(name));
        screen model;
        model.clear_screen();
        model.set_colors(31, 6);
        // Goes through put_glyph, so the codes below 32 and those from 128 up end up in cells and
        // have to be replaced by something the charset can carry.
        for (int code = 0; code < 256; ++code) {
            model.put_glyph(static_cast<std::uint8_t>(code));
        }
        model.show_cursor(cursor_shape::insert);
        // Start, scrollback, frame and hand-back are joined so that the renderer's own sequences
        // are held to the same rule as the glyphs.
        std::string bytes = terminal_modes{}.start_sequences() + render.scrollback_sequence() +
                            render.frame(model) + render.restore_sequences(model);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << name << " byte " << i;
            ASSERT_FALSE(ascii && b > 0x7F) << name << " byte " << i;
        }
    }
}

// At the start what the terminal showed scrolls into its scrollback; at the hand-back the screen
// is erased from the cursor to its end, and what stands above stays.
TEST(renderer_hand_back, keeps_the_scrollback_and_erases_below_the_cursor) {
    // Begins with three rows of shell output on the terminal. Scrolling is wanted here, so
    // shows(), which fails on any scroll, cannot be used, and single rows are compared.
    emulator term(25, 80);
    term.feed("shell$ ls\r\nfile\r\nshell$ ostrevankalis");
    renderer render(terminal_caps{});
    screen model;
    model.clear_screen();
    for (int r = 1; r <= 24; ++r) {
        model.move_cursor(r, 1);
        model.print_text("row " + std::to_string(r));
    }
    term.feed(terminal_modes{}.start_sequences() + render.scrollback_sequence() +
              render.frame(model));
    EXPECT_GE(term.scrolled, 3) << "the three rows went into the scrollback";
    EXPECT_EQ(term.row_text(1), "row 1");
    model.place_cursor(10, 4);
    term.feed(render.frame(model) + render.restore_sequences(model));
    EXPECT_EQ(term.row_text(9), "row 9");
    // Row 10 read "row 10" and the cursor was on column 4, so the erase took the space and the
    // number and left the three letters before them.
    EXPECT_EQ(term.row_text(10), "row");
    for (int r = 11; r <= 25; ++r) {
        EXPECT_EQ(term.row_text(r), "") << "row " << r;
    }
}

// --- Erasing runs of blanks (ECH, EL) where the terminal fills erased cells with the background

// Every cell of two terminals alike: glyph, colours as sent, reverse video, and blinking where
// it shows (a blank shows none); and their cursors.
testing::AssertionResult same_cells(const emulator& erased, const emulator& written) {
    for (int r = 1; r <= erased.rows(); ++r) {
        for (int c = 1; c <= erased.columns(); ++c) {
            const auto a = erased.at(r, c);
            const auto b = written.at(r, c);
            // Stricter than shows(): the foreground of a blank has to agree too, although it
            // cannot be seen. The message does not name blinking or the kind of colour, so if the
            // values it prints are the same on both sides, one of those two differs.
            if (a.ch != b.ch || a.foreground != b.foreground || a.background != b.background ||
                a.rgb != b.rgb || a.reverse != b.reverse || (a.ch != U' ' && a.blink != b.blink)) {
                return testing::AssertionFailure()
                       << "cell " << r << "," << c << ": U+" << std::hex << int(a.ch) << " fg "
                       << std::dec << a.foreground << " bg " << a.background << " reverse "
                       << a.reverse << " against U+" << std::hex << int(b.ch) << std::dec << " fg "
                       << b.foreground << " bg " << b.background << " reverse " << b.reverse;
            }
        }
    }
    if (erased.cursor() != written.cursor() || erased.cursor_visible != written.cursor_visible) {
        return testing::AssertionFailure() << "the cursors differ";
    }
    return testing::AssertionSuccess();
}

// The same model drawn twice, for a terminal with bce and for one without: the frames differ,
// what the two terminals show does not.
class renderer_erasing : public testing::TestWithParam<terminal_case> {
protected:
    // Both emulators fill erased cells with the background, whatever the renderers were told. The
    // one difference is thus how each renderer chooses its bytes, and unequal cells mean that an
    // erase did not do what writing the blanks would have done.
    renderer_erasing()
        : erased_term_(GetParam().rows, GetParam().columns),
          written_term_(GetParam().rows, GetParam().columns), erasing_(with_bce(true)),
          writing_(with_bce(false)) {
        for (renderer* r : {&erasing_, &writing_}) {
            r->resize(GetParam().rows, GetParam().columns);
        }
        erased_term_.feed(terminal_modes{}.start_sequences());
        written_term_.feed(terminal_modes{}.start_sequences());
    }

    // Overrides the bce of the case, which is why the cases for this fixture leave it out. It is
    // static because the constructor calls it while the members are still being initialised.
    static terminal_caps with_bce(bool bce) {
        terminal_caps caps = GetParam().caps;
        caps.bce = bce;
        return caps;
    }

    // Each renderer is asked for exactly one frame of the same model state, so the two stay in
    // step. The byte totals add up over the whole test and are compared at its end.
    testing::AssertionResult draw() {
        const std::string erased = erasing_.frame(model_);
        const std::string written = writing_.frame(model_);
        erased_bytes_ += erased.size();
        written_bytes_ += written.size();
        erased_term_.feed(erased);
        written_term_.feed(written);
        return same_cells(erased_term_, written_term_);
    }

    emulator erased_term_;
    emulator written_term_;
    renderer erasing_;
    renderer writing_;
    screen model_;
    std::size_t erased_bytes_ = 0;
    std::size_t written_bytes_ = 0;
};

TEST_P(renderer_erasing, shows_the_same_cells_in_fewer_bytes) {
    for (const auto& [name, op] : workflow_steps()) {
        SCOPED_TRACE(name);
        op(model_);
        ASSERT_TRUE(draw());
    }
    // Strictly fewer here, because the script has clears and rows of blanks where erasing is bound
    // to pay off. The final check after the random part allows equality.
    EXPECT_LT(erased_bytes_, written_bytes_);

    std::mt19937 rng(20261225);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE("operation " + std::to_string(i));
        // Both are invalidated, or one would send a whole screen and the other a difference, and
        // the totals could no longer be compared.
        if (random_operation(model_, rng)) {
            erasing_.invalidate();
            writing_.invalidate();
        }
        // Long runs of blanks in one colour, which the random texts rarely make.
        if (i % 40 == 0) {
            // Colour and length follow from the operation number: 40 gives 40 blanks in 8 on 2,
            // and 80 gives a full row in 0 on 5. At 0 the text is empty and just the line ends.
            model_.set_colors(i % 16, (i / 16) % 8);
            model_.print_line(std::string(static_cast<std::size_t>(i % 81), ' '));
        }
        if (i % 3 == 0) {
            ASSERT_TRUE(draw());
        }
    }
    ASSERT_TRUE(draw());
    EXPECT_LE(erased_bytes_, written_bytes_);
}

INSTANTIATE_TEST_SUITE_P(
    terminals, renderer_erasing,
    testing::Values(terminal_case{"ansi", {false, false}, 25, 80},
                    terminal_case{"truecolor", {true, false}, 25, 80},
                    terminal_case{"linux_console", {true, true}, 25, 80},
                    terminal_case{"palette256", {false, false, true}, 25, 80},
                    terminal_case{"no_color", {true, false, true, true}, 25, 80},
                    terminal_case{"rows24", {false, false}, 24, 80},
                    terminal_case{"larger", {true, false}, 30, 100}),
    [](const testing::TestParamInfo<terminal_case>& info) { return info.param.name; });

// What a run of blanks costs on a terminal with bce, after a first frame in white on black.
TEST(renderer_erasing_bytes, erases_a_run_only_where_that_is_shorter) {
    const struct {
        int columns;     // the terminal's
        int from, count; // the run of blanks, on row 3, in white on blue
        const char* after_colour;
    } cases[] = {
        {80, 1, 79, "\x1b[79X"},   // the banner's rows: column 80 keeps its colour
        {80, 11, 70, "\x1b[K"},    // to the edge
        {80, 1, 4, "    "},        // shorter written than erased
        {80, 21, 10, "\x1b[10X"},  // the cursor stays: the next cell is reached by a move
        {100, 11, 70, "\x1b[70X"}, // a wider terminal: EL would colour cells outside the screen
    };
    // ESC [ 4 X is four bytes, as long as four blanks, and leaves the cursor at the start of the
    // run, so the blanks win. At 70 or 79 the erase takes five bytes at most. ESC [ K is shorter
    // still but reaches to the terminal's edge, so it is expected where the run ends in the
    // terminal's last column.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        terminal_caps caps;
        caps.bce = true;
        renderer render(caps);
        render.resize(25, k.columns);
        screen model;
        model.clear_screen();
        render.frame(model);
        model.set_colors(15, 1);
        model.move_cursor(3, k.from);
        model.print_text(std::string(static_cast<std::size_t>(k.count), ' '));
        // Goes back to the first frame's colours and to the top left corner, so that the end of
        // the frame is the same for all cases and the run stands between two known states.
        model.set_colors(7, 0);
        model.move_cursor(1, 1);
        const std::string bytes = render.frame(model);
        // The run follows the change to white on blue, CSI 97;44m.
        const std::size_t run = bytes.find("44m");
        ASSERT_NE(run, std::string::npos) << "case " << i;
        const std::string_view expected = k.after_colour;
        EXPECT_EQ(bytes.substr(run + 3, expected.size()), expected) << "case " << i;
        // The erase to the edge has to be found right after the colour change where it is expected
        // and nowhere in the frame otherwise, so one used for another row fails too.
        EXPECT_EQ(bytes.find("\x1b[K"), expected == "\x1b[K" ? run + 3 : std::string::npos)
            << "case " << i;
    }
}

// Without colour a light background is reverse video, which an erased cell does not take
// (xterm's erase keeps the colours alone): such blanks are written, the others erased.
TEST(renderer_erasing_bytes, writes_the_blanks_of_reverse_video) {
    for (const bool light : {true, false}) {
        terminal_caps caps;
        caps.no_color = true;
        caps.bce = true;
        renderer render(caps);
        screen model;
        // Clears in the opposite look, so that the 40 blanks differ from the cells under them and
        // the frame has to do something about them.
        model.set_colors(light ? 7 : 0, light ? 0 : 7); // the other look
        model.clear_screen();
        render.frame(model);
        model.set_colors(light ? 0 : 7, light ? 7 : 0);
        model.move_cursor(3, 1);
        model.print_text(std::string(40, ' '));
        const std::string bytes = render.frame(model);
        // For the light background the erase must be missing and the 40 blanks present, for the
        // dark one the reverse. Forty cells do not reach the edge of an 80-column terminal, so the
        // erase would be the counted one.
        EXPECT_EQ(bytes.find("\x1b[40X") == std::string::npos, light) << bytes;
        EXPECT_EQ(bytes.find(std::string(40, ' ')) != std::string::npos, light) << bytes;
    }
}

// The hand-back draws what the last frame did not, above the cursor's cell, and sends each of its
// sequences once: the cursor style and the mark are not those of a last frame and again those of
// the hand-back.
TEST(renderer_hand_back, draws_what_is_left_in_the_same_bytes_without_repeating_itself) {
    for (const bool bce : {false, true}) {
        SCOPED_TRACE(bce ? "bce" : "no bce");
        emulator term(25, 80);
        terminal_caps caps;
        caps.bce = bce;
        renderer render(caps);
        screen model;
        model.clear_screen();
        model.move_cursor(21, 1);
        model.print_text("Press [Return] key to end...   ");
        model.toggle_key_line();
        model.show_cursor(cursor_shape::normal);
        term.feed(terminal_modes{}.start_sequences() + render.frame(model));

        // These changes are deliberately not drawn: no frame is taken before the hand-back, which
        // has to bring them to the terminal itself. The 31 blanks cover the prompt above exactly,
        // and the two empty lines after the last words take the cursor from row 20 to row 22.
        model.move_cursor(21, 1);
        model.print_text(std::string(31, ' '));
        model.move_cursor(20, 1);
        model.print_text("last words");
        model.print_line("");
        model.print_line("");
        model.restore_screen();
        const std::string bytes = render.restore_sequences(model);
        term.feed(bytes);

        EXPECT_EQ(term.row_text(20), "last words");
        EXPECT_EQ(term.row_text(21), "");
        EXPECT_EQ(term.row_text(25), "") << "the key line is erased";
        EXPECT_EQ(term.cursor(), std::make_pair(22, 1));
        EXPECT_TRUE(term.cursor_visible);
        // The style, the visible cursor, the reset, autowrap and the erase below the cursor: each
        // has to be there, and the second search, from one past the first hit, must find no other.
        for (const char* once : {"\x1b[0 q", "\x1b[?25h", "\x1b[0m", "\x1b[?7h", "\x1b[J"}) {
            const std::size_t at = bytes.find(once);
            EXPECT_NE(at, std::string::npos) << once + 1;
            EXPECT_EQ(bytes.find(once, at + 1), std::string::npos) << once + 1 << " twice";
        }
        // The mark is about to be handed back, so hiding it or setting the underline shape on the
        // way would be wasted bytes and could flicker.
        EXPECT_EQ(bytes.find("\x1b[?25l"), std::string::npos);
        EXPECT_EQ(bytes.find("\x1b[3 q"), std::string::npos);
        // Once the last frame is drawn, the hand-back is only the hand-back.
        render.frame(model);
        const std::string after_frame = render.restore_sequences(model);
        // With nothing left to draw, the sequences are shorter and equal the tail of the earlier
        // ones: the pending changes come first and the hand-back proper after them.
        EXPECT_LT(after_frame.size(), bytes.size());
        EXPECT_TRUE(bytes.ends_with(after_frame));
    }
}

TEST(renderer_erasing_terminals, are_the_ones_that_fill_erased_cells_with_the_background) {
    // A family name counts alone or before a dash: st-256color is taken, while stterm and
    // xtermish, which merely begin alike, are not. The screen names are used by tmux and by GNU
    // screen, so there the second argument decides. Unknown terminals get false, which costs
    // bytes; a wrong true would leave blanks in the wrong colour.
    const struct {
        const char* term;
        bool inside_tmux;
        bool bce;
    } cases[] = {
        {"xterm-256color", false, true}, {"xterm", false, true},
        {"xterm-kitty", false, true},    {"rxvt-unicode-256color", false, true},
        {"linux", false, true},          {"vte-256color", false, true},
        {"tmux-256color", false, true},  {"screen-256color", true, true},
        {"screen", true, true},          {"screen.xterm-256color", true, true},
        {"screen", false, false},        {"screen-256color", false, false},
        {"vt100", false, false},         {"vt220", false, false},
        {"dumb", false, false},          {"", false, false},
        {"xtermish", false, false},      {"st-256color", false, true},
        {"stterm", false, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(console::erases_in_background(k.term, k.inside_tmux), k.bce)
            << k.term << (k.inside_tmux ? " in tmux" : "");
    }
    // Inside GNU screen (STY) no TERM is taken at its word; a tmux inside screen is tmux.
    for (const char* term : {"xterm-256color", "screen", "screen.xterm-256color", "linux"}) {
        EXPECT_FALSE(console::erases_in_background(term, false, true)) << term;
    }
    EXPECT_TRUE(console::erases_in_background("screen-256color", true, true));
    EXPECT_TRUE(console::erases_in_background("tmux-256color", true, true));
}

} // namespace
