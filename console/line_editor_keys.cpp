// The line editor's keys beyond typing, Backspace, Enter and the break keys: one row per key or
// range of keys, each naming a short action on the line being edited.

#include "console/line_session.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

namespace {

using action = void (*)(line_session&);

// Words are runs of ASCII letters and digits; everything else separates them.
bool is_word_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void move_right(line_session& line) {
    if (line.cursor() < line.text().size()) {
        line.step_right();
    } else {
        // At the end of the line Right types a space, with the length limit of any typing.
        line.type(" ");
    }
}

void move_left(line_session& line) {
    if (line.cursor() > 0) {
        line.move_to(line.cursor() - 1);
    }
}

void move_home(line_session& line) {
    line.move_to(0);
}

void move_end(line_session& line) {
    line.move_to(line.text().size());
}

// Left over separators, then over the word: the cursor lands on the word's first character.
void previous_word(line_session& line) {
    const std::string& text = line.text();
    std::size_t i = line.cursor();
    while (i > 0 && !is_word_character(text[i - 1])) {
        --i;
    }
    while (i > 0 && is_word_character(text[i - 1])) {
        --i;
    }
    line.move_to(i);
}

// Right over the word under the cursor, then over separators: the next word's first character,
// or the end of the line.
void next_word(line_session& line) {
    const std::string& text = line.text();
    std::size_t i = line.cursor();
    while (i < text.size() && is_word_character(text[i])) {
        ++i;
    }
    while (i < text.size() && !is_word_character(text[i])) {
        ++i;
    }
    line.move_to(i);
}

void delete_to_end(line_session& line) {
    line.erase(line.cursor(), line.text().size() - line.cursor(), line.cursor());
}

// The cursor goes back to where typing started.
void delete_line(line_session& line) {
    line.erase(0, line.text().size(), 0);
}

void delete_character(line_session& line) {
    if (line.cursor() < line.text().size()) {
        line.erase(line.cursor(), 1, line.cursor());
    }
}

void toggle_insert(line_session& line) {
    line.set_insert_mode(!line.insert_mode());
}

// Tab stops every 8 characters of the line, not of the screen: a prompt does not shift them.
void tab(line_session& line) {
    const std::size_t spaces = 8 - line.cursor() % 8;
    line.type(std::string(spaces, ' '));
}

void toggle_key_line(line_session& line) {
    line.display().toggle_key_line();
}

void bell(line_session& line) {
    line.display().ring_bell();
}

void nothing(line_session&) {}

// Keys of the first group switch insert mode off before they act.
constexpr bool first_group = true;
constexpr bool keeps_mode = false;

// A key of the table: its kind and a range of character or scan codes.
struct key_match {
    key::kind kind;
    std::uint8_t first;
    std::uint8_t last;
};

constexpr key_match ch(std::uint8_t code) {
    return {key::kind::character, code, code};
}
constexpr key_match ch(std::uint8_t first, std::uint8_t last) {
    return {key::kind::character, first, last};
}
constexpr key_match ex(std::uint8_t scan_code) {
    return {key::kind::extended, scan_code, scan_code};
}
constexpr key_match ex(std::uint8_t first, std::uint8_t last) {
    return {key::kind::extended, first, last};
}
constexpr key_match dropped_keys() {
    return {key::kind::dropped, 0, 0xFF};
}

struct key_row {
    key_match keys;
    bool switches_insert_off;
    action act;
};

constexpr std::uint8_t alt_f10 = scan::alt_f1 + 9;

constexpr key_row key_table[] = {
    // Moves and deletes: Right, Ctrl-backslash; Left, Ctrl-right-bracket; Home, Ctrl-K; End,
    // Ctrl-N; Ctrl-Left, Ctrl-B; Ctrl-Right, Ctrl-F; Ctrl-End, Ctrl-E; Esc, Ctrl-U; Ctrl-J.
    {.keys = ex(scan::right), .switches_insert_off = first_group, .act = move_right},
    {.keys = ch(chr::ctrl_backslash), .switches_insert_off = first_group, .act = move_right},
    {.keys = ex(scan::left), .switches_insert_off = first_group, .act = move_left},
    {.keys = ch(chr::ctrl_right_bracket), .switches_insert_off = first_group, .act = move_left},
    {.keys = ex(scan::home), .switches_insert_off = first_group, .act = move_home},
    {.keys = ch(chr::ctrl_k), .switches_insert_off = first_group, .act = move_home},
    {.keys = ex(scan::end), .switches_insert_off = first_group, .act = move_end},
    {.keys = ch(chr::ctrl_n), .switches_insert_off = first_group, .act = move_end},
    {.keys = ex(scan::ctrl_left), .switches_insert_off = first_group, .act = previous_word},
    {.keys = ch(chr::ctrl_b), .switches_insert_off = first_group, .act = previous_word},
    {.keys = ex(scan::ctrl_right), .switches_insert_off = first_group, .act = next_word},
    {.keys = ch(chr::ctrl_f), .switches_insert_off = first_group, .act = next_word},
    {.keys = ex(scan::ctrl_end), .switches_insert_off = first_group, .act = delete_to_end},
    {.keys = ch(chr::ctrl_e), .switches_insert_off = first_group, .act = delete_to_end},
    {.keys = ch(chr::esc), .switches_insert_off = first_group, .act = delete_line},
    {.keys = ch(chr::ctrl_u), .switches_insert_off = first_group, .act = delete_line},
    {.keys = ch(chr::ctrl_j), .switches_insert_off = first_group, .act = nothing},

    // Del; Ins, Ctrl-R; Tab, Ctrl-I; Ctrl-T.
    {.keys = ex(scan::del), .switches_insert_off = keeps_mode, .act = delete_character},
    {.keys = ex(scan::ins), .switches_insert_off = keeps_mode, .act = toggle_insert},
    {.keys = ch(chr::ctrl_r), .switches_insert_off = keeps_mode, .act = toggle_insert},
    {.keys = ch(chr::tab), .switches_insert_off = keeps_mode, .act = tab},
    {.keys = ch(chr::ctrl_t), .switches_insert_off = keeps_mode, .act = toggle_key_line},

    // Keys with no meaning in a line: Up, Down, Ctrl-Home, Ctrl-PgDn; Ctrl-G, Ctrl-L, Ctrl-6,
    // Ctrl-minus; PgUp, PgDn, Ctrl-PgUp, Shift-Tab, Ctrl-2, Ctrl-PrtSc, Alt-1 to Alt-equals,
    // Shift-, Ctrl- and Alt-F1 to F10; Alt-letters, Shift-, Ctrl- and Alt-F11 and F12.
    {.keys = ex(scan::up), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::down), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::ctrl_home), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::ctrl_page_down), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ch(chr::bell), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ch(chr::ctrl_l), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ch(chr::ctrl_caret, chr::ctrl_minus), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::page_up), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::page_down), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::ctrl_page_up), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::shift_tab), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::nul), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::ctrl_prtsc), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::alt_1, scan::alt_equals), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::shift_f1, alt_f10), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::alt_q, scan::alt_p), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::alt_a, scan::alt_l), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::alt_z, scan::alt_m), .switches_insert_off = keeps_mode, .act = bell},
    {.keys = ex(scan::shift_f11, scan::alt_f12), .switches_insert_off = keeps_mode, .act = bell},

    // Silent: F1 to F12, and the keys the keyboard layer drops.
    {.keys = ex(scan::f1, scan::f10), .switches_insert_off = keeps_mode, .act = nothing},
    {.keys = ex(scan::f11, scan::f12), .switches_insert_off = keeps_mode, .act = nothing},
    {.keys = dropped_keys(), .switches_insert_off = keeps_mode, .act = nothing},
};

} // namespace

// Keys found in no row (an extended key with a scan code the keyboard does not recognise, or a
// character code 0) are dropped like any other unknown key: nothing happens and nothing sounds.
void apply_editing_key(line_session& line, key k) {
    for (const key_row& row : key_table) {
        const key_match& m = row.keys;
        if (m.kind == k.type && k.code >= m.first && k.code <= m.last) {
            if (row.switches_insert_off) {
                line.set_insert_mode(false);
            }
            row.act(line);
            return;
        }
    }
}

} // namespace console
