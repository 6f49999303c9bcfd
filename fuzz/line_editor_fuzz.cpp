// The line editor on the screen model, typed at with the keys the key decoder makes of any bytes.
//
// Input: a byte of options (bit 0: redirected standard input, where every byte is the key with
// its code; bit 1: standard output redirected; bit 2: the key line shown; bit 3: no line end
// after Enter; bit 4: inside tmux; bit 5: typed text in Latin-1), a byte of colours (bits 0-3 the
// foreground, bits 4-6 the background), the row and the column the text cursor starts at (taken
// modulo 25 and 81, so row 25 and the full row come up), the prompt (a length byte and its bytes),
// then the bytes typed. The byte 0xFF is a pause: what came before it was typed ahead in one burst,
// and the editor waits for the first key after it.
//
// Before the call every row of the screen is filled with letters in a colour of its own (a
// blinking one, which the editor's colours never are), so that every cell the editor writes
// shows, and so does every scroll: a cell still in a row's colour tells how far its row moved.
//
// Rules:
// - read_line returns, or raises the break (after Ctrl-C) or error 62 (once the keys have run
//   out); nothing else.
// - The line returned holds at most 255 characters, all of them typed text.
// - After Enter the cells from the line's first cell on, across row ends, show the line's
//   glyphs in the current colours, followed by nothing but blanks where it was longer; every
//   cell before the line's first cell is as the prompt left it; row 25 holds what it held, the
//   key line or blanks. Where no row of the screen kept its colour, so that a scroll cannot be
//   seen, the cells are checked only if the line could not have scrolled. A line begun on row
//   25 is left out: that row stays while the window scrolls, so its cells do not follow one
//   another the way this rule counts them (tests/fuzz_findings_test.cpp covers that line).
// - While it waits for a key the mark is shown, in the insert or normal shape, never in a full
//   row, on a cell of the line (index 0-255); once read_line is done the mark is hidden.
// - On the console the editor sends nothing but bells; with standard output redirected the
//   line is sent last, followed by CR LF.

#include "check.h"
#include "common/run_error.h"
#include "console/charset.h"
#include "console/key.h"
#include "console/key_decoder.h"
#include "console/key_source.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "fuzz_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using console::cell;
using console::key;
using console::screen;
using fuzz::check;

constexpr int columns = console::screen_columns;
constexpr int window_rows = 24;
constexpr std::uint8_t pause = 0xFF;
constexpr std::size_t max_line = 255;

// Row r is written in attribute 0x80 + r: foreground 16 + r % 16 (blinking), background r / 16.
constexpr bool row_colour(std::uint8_t attribute) {
    return attribute >= 0x80;
}

void fill_rows(screen& scr) {
    for (int row = 1; row <= console::screen_rows; ++row) {
        scr.set_colors(16 + row % 16, row / 16);
        scr.place_cursor(row, 1);
        for (int column = 1; column <= columns; ++column) {
            scr.put_glyph(static_cast<std::uint8_t>('a' + column % 26));
        }
    }
}

constexpr bool is_typed_text(std::uint8_t c) {
    return c == 1 || c == 4 || (c >= 15 && c <= 17) || c == 19 || (c >= 22 && c <= 26) || c >= 32;
}

struct place {
    int row;
    int column;
};

// Where the line starts and how the screen's rows relate to the screen the prompt left.
struct layout {
    screen prompted;    // the screen as the prompt left it
    place origin;       // the line's first cell on that screen; row 25 is the row below row 24
    bool on_row_25;     // the line begins on row 25 itself, outside the text window
    bool cannot_scroll; // a line of 255 characters and the line end after it fit above row 24
};

layout lay_out(const screen& before, std::string_view prompt) {
    layout l{before, {}, false, false};
    for (const char c : prompt) {
        l.prompted.put_char(static_cast<std::uint8_t>(c));
    }
    const console::screen_state& s = l.prompted.state();
    // A prompt that filled its row moves the line to column 1 of the next row.
    if (s.cursor_column > columns) {
        l.origin = {std::min(s.cursor_row, window_rows) + 1, 1};
    } else {
        l.origin = {s.cursor_row, s.cursor_column};
        l.on_row_25 = s.cursor_row == console::screen_rows;
    }
    const int first = (l.origin.row - 1) * columns + l.origin.column - 1;
    l.cannot_scroll = l.origin.row <= window_rows &&
                      first + static_cast<int>(max_line) < (window_rows - 1) * columns;
    return l;
}

// How many rows the text window has scrolled since the prompt, told by the cells that still
// have a row's colour; nothing when none has.
std::optional<int> scroll_count(const layout& l, const screen& scr) {
    for (int row = 1; row <= window_rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const cell c = scr.at(row, column);
            if (!row_colour(c.attribute)) {
                continue;
            }
            for (int from = row; from <= window_rows; ++from) {
                if (l.prompted.at(from, column) == c) {
                    return from - row;
                }
            }
            check(false, "a cell the editor did not write moves only with a scroll");
        }
    }
    if (l.cannot_scroll) {
        return 0;
    }
    return std::nullopt;
}

// The offset from the line's first cell of the cell at (row, column) of a screen scrolled by
// scrolled rows.
int offset(const layout& l, int scrolled, int row, int column) {
    return (row + scrolled - l.origin.row) * columns + (column - l.origin.column);
}

bool row_25_is(const screen& scr, const std::function<cell(int)>& expected) {
    for (int column = 1; column <= columns; ++column) {
        if (scr.at(console::screen_rows, column) != expected(column)) {
            return false;
        }
    }
    return true;
}

// The cells after read_line: line is the text returned, or nothing when it is not known.
void check_cells(const layout& l, const screen& scr, std::optional<std::string_view> line) {
    if (l.on_row_25) {
        return; // a line begun on row 25: see the header
    }
    const std::optional<int> scrolled = scroll_count(l, scr);
    if (!scrolled) {
        return;
    }
    const std::uint8_t attribute = scr.state().attribute;
    const cell blank{' ', attribute};
    for (int row = 1; row <= window_rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const cell got = scr.at(row, column);
            const int from = row + *scrolled;
            const int d = offset(l, *scrolled, row, column);
            if (d < 0) {
                check(got == l.prompted.at(from, column),
                      "the cells before the line's first cell are as the prompt left them");
            } else if (!line) {
                continue;
            } else if (static_cast<std::size_t>(d) < line->size()) {
                check(got == cell{static_cast<std::uint8_t>((*line)[static_cast<std::size_t>(d)]),
                                  attribute},
                      "the cells from the line's first cell on show the line");
            } else {
                check(got == blank || (from <= window_rows && got == l.prompted.at(from, column)),
                      "behind the line there are only blanks or what was there");
            }
        }
    }

    const screen& p = l.prompted;
    const auto as_prompted = [&p](int column) { return p.at(console::screen_rows, column); };
    const auto blanks = [blank](int) { return blank; };
    const auto key_line = [attribute](int column) {
        const int field = (column - 1) / 8 + 1;
        std::uint8_t code = ' ';
        if ((column - 1) % 8 == 0) {
            code = static_cast<std::uint8_t>(field < 10 ? '0' + field : '1');
        } else if (field == 10 && (column - 1) % 8 == 1) {
            code = '0';
        }
        return cell{code, attribute};
    };
    const bool shown = scr.state().key_line_shown;
    const bool unchanged = shown == p.state().key_line_shown && row_25_is(scr, as_prompted);
    check(unchanged || row_25_is(scr, shown ? std::function<cell(int)>(key_line) : blanks),
          "row 25 holds what it held, or the key line when it is shown, or blanks");
}

// The operator, scripted: bursts of keys typed ahead, a pause before each burst but the first.
class scripted_keys final : public console::key_source {
public:
    struct step {
        key k;
        bool after_pause;
    };

    scripted_keys(const screen& scr, const layout& l, std::deque<step> script)
        : screen_(scr), layout_(l), script_(std::move(script)) {}

    bool key_waiting() override { return !script_.empty() && !script_.front().after_pause; }

    key take_key() override {
        check_wait();
        if (script_.empty()) {
            ran_out_ = true;
            return key::end_of_input();
        }
        last_ = script_.front().k;
        script_.pop_front();
        return last_;
    }

    void wait_for_input() override {
        if (!script_.empty()) {
            script_.front().after_pause = false;
        }
    }

    bool ran_out() const { return ran_out_; }
    key last() const { return last_; }

private:
    void check_wait() const {
        const console::screen_state& s = screen_.state();
        check(s.cursor_shown, "the mark is shown while the editor waits");
        check(s.shape == console::cursor_shape::normal || s.shape == console::cursor_shape::insert,
              "the mark has the normal or the insert shape while the editor waits");
        check(s.cursor_row >= 1 && s.cursor_row <= console::screen_rows && s.cursor_column >= 1 &&
                  s.cursor_column <= columns,
              "the editor never waits with its row full");
        if (layout_.on_row_25) {
            return;
        }
        if (const auto scrolled = scroll_count(layout_, screen_)) {
            const int d = offset(layout_, *scrolled, s.cursor_row, s.cursor_column);
            check(d >= 0 && d <= static_cast<int>(max_line), "the cursor stays on the line");
        }
    }

    const screen& screen_;
    const layout& layout_;
    std::deque<step> script_;
    bool ran_out_ = false;
    key last_ = key::dropped();
};

std::deque<scripted_keys::step> script_of(std::string_view typed, bool raw, bool inside_tmux,
                                          const console::charset* text_charset) {
    std::deque<scripted_keys::step> script;
    bool paused = false;
    const auto add = [&](key k) {
        script.push_back({k, paused});
        paused = false;
    };
    if (raw) {
        for (const char c : typed) {
            const auto b = static_cast<std::uint8_t>(c);
            if (b == pause) {
                paused = true;
            } else {
                add(key::character(b));
            }
        }
        return script;
    }
    console::key_decoder::options opts;
    opts.inside_tmux = inside_tmux;
    opts.text_charset = text_charset;
    console::key_decoder decoder(opts);
    while (!typed.empty()) {
        const std::size_t end = std::min(typed.find(static_cast<char>(pause)), typed.size());
        decoder.feed(typed.substr(0, end));
        decoder.elapse(1000); // the operator pauses: a lone ESC is Esc
        while (const auto k = decoder.next()) {
            add(*k);
        }
        typed.remove_prefix(std::min(end + 1, typed.size()));
        paused = true;
    }
    return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const std::uint8_t options = in.byte();
    const bool raw_input = (options & 1) != 0;
    const bool output_redirected = (options & 2) != 0;
    const bool key_line = (options & 4) != 0;
    const bool no_line_end = (options & 8) != 0;
    const bool inside_tmux = (options & 16) != 0;
    static const console::charset latin1 = console::charset::named("ISO-8859-1");
    const console::charset* text_charset = (options & 32) != 0 ? &latin1 : nullptr;
    const std::uint8_t colours = in.byte();
    const int row = in.byte() % console::screen_rows + 1;
    const int column = in.byte() % (columns + 1) + 1;
    const std::string_view prompt = in.text();

    screen scr;
    fill_rows(scr);
    if (key_line) {
        scr.toggle_key_line();
    }
    scr.set_colors(colours & 0x0F, (colours >> 4) & 0x07);
    scr.set_output_is_console(!output_redirected);
    scr.place_cursor(row, column);
    scr.take_output();

    const layout l = lay_out(scr, prompt);
    scripted_keys keys(scr, l, script_of(in.rest(), raw_input, inside_tmux, text_charset));
    console::line_editor editor(scr, keys);

    std::optional<std::string> line;
    try {
        line = editor.read_line(prompt, no_line_end);
    } catch (const common::run_error& e) {
        if (e.which() == common::run_error::kind::user_break) {
            check(keys.last().is_character(console::chr::ctrl_c), "only Ctrl-C breaks");
        } else {
            check(e.which() == common::run_error::kind::numbered &&
                      e.number() == common::error_number::input_past_end_of_file && keys.ran_out(),
                  "the end of the keys is error 62, and nothing else fails");
        }
    }
    check(!scr.state().cursor_shown, "the mark is hidden once read_line is done");
    const std::string output = scr.take_output();

    if (!line) {
        check_cells(l, scr, std::nullopt);
        return 0;
    }
    check(line->size() <= max_line, "the line holds at most 255 characters");
    check(std::all_of(line->begin(), line->end(),
                      [](char c) { return is_typed_text(static_cast<std::uint8_t>(c)); }),
          "the line holds typed text only");
    if (!no_line_end) {
        check(scr.state().cursor_column == 1, "Enter ends with a line end");
    }
    if (output_redirected) {
        check(output.size() >= line->size() + 2 &&
                  output.compare(output.size() - line->size() - 2, std::string::npos,
                                 *line + "\r\n") == 0,
              "redirected, the line goes out last, with CR LF");
    } else {
        check(output.find_first_not_of('\a') == std::string::npos,
              "on the console the editor sends nothing but bells");
    }
    check_cells(l, scr, *line);
    return 0;
}
