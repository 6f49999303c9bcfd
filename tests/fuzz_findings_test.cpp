// Faults that the fuzz targets found, each kept as the smallest case that shows it.

#include "common/run_error.h"
#include "console/key.h"
#include "console/key_decoder.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "editor_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using console::key;
using editor_support::cells;
using editor_support::repeat;
using editor_support::scripted_keys;

std::vector<key> keys_of(console::key_decoder& d) {
    std::vector<key> out;
    while (const auto k = d.next()) {
        out.push_back(*k);
    }
    return out;
}

// Answers expected, the bytes read in the pieces given, with 500 ms passing before the pieces
// marked so; and the same bytes in one read for each stretch between two such moments. A begun
// answer that the next piece breaks off had opened the answer window again in one case and not
// in the other, so a later ESC timed out in one and not in the other: different keys.
TEST(fuzz_findings, the_same_keys_however_the_reads_break_a_broken_answer_up) {
    const std::string bytes = "\x1b[?7\x1b[?7\x1b\x1b[<i;;2\x99?1c";
    const std::size_t piece[] = {1, 3};
    console::key_decoder split;
    console::key_decoder whole;
    split.expect_answers();
    whole.expect_answers();
    std::string stretch;
    for (std::size_t pos = 0, i = 0; pos < bytes.size(); ++i) {
        if (i % 2 == 1) {
            split.elapse(500);
            whole.feed(stretch);
            stretch.clear();
            whole.elapse(500);
        }
        const std::string read = bytes.substr(pos, piece[i % 2]);
        pos += read.size();
        split.feed(read);
        stretch += read;
    }
    split.elapse(INT_MAX);
    whole.feed(stretch);
    whole.elapse(INT_MAX);
    EXPECT_EQ(keys_of(split), keys_of(whole));
}

// A C2 that breaks off a character begun before it: what was held (an ESC, the broken
// character) is decided at once, not left waiting with no time-out behind the C2.
TEST(fuzz_findings, a_c2_breaking_a_character_off_leaves_nothing_waiting_behind_it) {
    console::key_decoder d;
    d.feed("\x1b\xf2\xb4\xa4\xc2");
    EXPECT_FALSE(d.has_partial());
    EXPECT_EQ(d.pending_bytes(), 1U) << "only the C2, the start of a character";
    EXPECT_EQ(keys_of(d).size(), 1U) << "the ESC and the broken character, decided";
}

struct place {
    int row;
    int column;
    friend constexpr bool operator==(place, place) = default;
};

int cells_showing(const console::screen& scr, std::uint8_t code) {
    int n = 0;
    for (int row = 1; row <= console::screen_rows; ++row) {
        for (int column = 1; column <= console::screen_columns; ++column) {
            n += scr.at(row, column).code == code ? 1 : 0;
        }
    }
    return n;
}

// A line begun on row 25 (move_cursor allows it while the key line is off) that runs past
// column 80 goes on at column 1 of row 24, after a scroll that leaves row 25 where it was. The
// editor takes the scroll to have moved the whole line up, so it looks for the line's first cell
// a row too high: every redraw from there writes the line where it is not. Here the screen ends
// up showing both the old and the new first character, the second one twice, and three scrolls
// for a line of two characters. Every character of the line must be shown exactly once.
TEST(fuzz_findings, line_begun_on_row_25_shows_each_character_once) {
    console::screen scr;
    scr.move_cursor(25, 80);
    scripted_keys keys(scr, "ab<Home>#<Enter>");
    console::line_editor editor(scr, keys);

    EXPECT_EQ(editor.read_line(""), "#b");
    EXPECT_EQ(cells_showing(scr, '#'), 1);
    EXPECT_EQ(cells_showing(scr, 'b'), 1);
    EXPECT_EQ(cells_showing(scr, 'a'), 0) << "the replaced first character is still shown";
}

// Every row full of dots with the row's number in columns 79-80, row 25 too, so that each cell
// the editor writes and every scroll shows; the text cursor at start.
void prepare(console::screen& scr, place start) {
    for (int row = 1; row <= console::screen_rows; ++row) {
        scr.move_cursor(row, 1);
        scr.print_text(repeat(78, '.') + (row < 10 ? "0" : "") + std::to_string(row));
    }
    scr.move_cursor(start.row, start.column);
}

// Each letter of the line is shown exactly as often as the line holds it. The screen prepare
// leaves holds no letters.
void expect_each_letter_once(const console::screen& scr, const std::string& line) {
    for (char c = 'A'; c <= 'z'; ++c) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            const auto n = std::count(line.begin(), line.end(), c);
            EXPECT_EQ(cells_showing(scr, static_cast<std::uint8_t>(c)), n) << "letter " << c;
        }
    }
}

struct cell_text {
    int row;
    int column;
    std::string text;
};

struct row_25_case {
    std::string name;
    place start;
    std::string keys;
    std::string line;
    place wait; // where the text cursor stood for Enter, typed after a pause
    std::vector<cell_text> cells;
};

// A line begun on row 25 keeps its first part there while the rest runs on in the text window,
// which scrolls once for each row the line reaches; every edit finds each part's cells. The
// longest lines scroll four times (the window part of the line then starts on row 21, or row 20
// for a line begun on row 24), and Enter's line end scrolls once more.
std::vector<row_25_case> row_25_cases() {
    const std::string dots = repeat(78, '.');
    const std::string blank_row = repeat(80, ' ');
    // clang-format off
    return {
        {"a long line: a scroll for each row it reaches in the window", {25, 71},
         "jklmnopqrs" + repeat(80, 'a') + "bcdefghi|<Enter>",
         "jklmnopqrs" + repeat(80, 'a') + "bcdefghi", {24, 9},
         {{25, 61, repeat(10, '.') + "jklmnopqrs"}, {22, 1, repeat(80, 'a')},
          {23, 1, "bcdefghi" + repeat(72, ' ')}, {24, 1, blank_row},
          {21, 1, dots + "24"}, {1, 79, "04"}}},
        {"row 25 typed full from column 1", {25, 1}, repeat(80, 'a') + "|<Enter>",
         repeat(80, 'a'), {24, 1},
         {{25, 1, repeat(80, 'a')}, {23, 1, blank_row}, {24, 1, blank_row},
          {22, 1, dots + "24"}, {1, 79, "03"}}},
        {"Right over the end of row 25, Left back to column 80, overwriting there", {25, 76},
         "abcdefghij<Home><Right><Right><Right><Right><Right><Left>x|<Enter>",
         "abcdxfghij", {24, 1},
         {{25, 71, ".....abcdx"}, {23, 1, "fghij" + repeat(75, ' ')}, {24, 1, blank_row},
          {22, 1, dots + "24"}}},
        {"inserting on row 25 pushes the rest on in the window", {25, 76},
         "abcdefghij<Home><Right><Right><Ins>XY|<Enter>",
         "abXYcdefghij", {25, 80},
         {{25, 71, ".....abXYc"}, {23, 1, "defghij" + repeat(73, ' ')}, {24, 1, blank_row},
          {22, 1, dots + "24"}}},
        {"Backspace from the window's first cell deletes on row 25", {25, 76},
         "abcdefghij<Home><Right><Right><Right><Right><Right><BS>|<Enter>",
         "abcdfghij", {25, 80},
         {{25, 71, ".....abcdf"}, {23, 1, "ghij" + repeat(76, ' ')}, {22, 1, dots + "24"}}},
        {"Backspace at the end back onto row 25 blanks the window part", {25, 76},
         "abcdef<BS><BS>|<Enter>",
         "abcd", {25, 80},
         {{25, 71, ".....abcd "}, {23, 1, blank_row}, {22, 1, dots + "24"}}},
        {"the longest line from row 25, column 80, written over from Home", {25, 80},
         repeat(255, 'a') + "<Home>" + repeat(255, 'b') + "|<Enter>",
         repeat(255, 'b'), {24, 15},
         {{25, 71, "........2b"}, {20, 1, repeat(80, 'b')}, {21, 1, repeat(80, 'b')},
          {22, 1, repeat(80, 'b')}, {23, 1, repeat(14, 'b') + repeat(66, ' ')},
          {24, 1, blank_row}, {19, 1, dots + "24"}, {1, 79, "06"}}},
        {"the longest line from row 24, column 80, written over from Home", {24, 80},
         repeat(255, 'a') + "<Home>" + repeat(255, 'b') + "|<Enter>",
         repeat(255, 'b'), {24, 15},
         {{19, 71, "........2b"}, {20, 1, repeat(80, 'b')}, {21, 1, repeat(80, 'b')},
          {22, 1, repeat(80, 'b')}, {23, 1, repeat(14, 'b') + repeat(66, ' ')},
          {24, 1, blank_row}, {18, 1, dots + "23"}, {25, 1, dots + "25"}, {1, 79, "06"}}},
    };
    // clang-format on
}

TEST(fuzz_findings, line_begun_on_row_25_keeps_its_cells_through_edits_and_scrolls) {
    const std::vector<row_25_case> cases = row_25_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const row_25_case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
        console::screen scr;
        prepare(scr, c.start);
        scripted_keys keys(scr, c.keys);
        console::line_editor editor(scr, keys);

        EXPECT_EQ(editor.read_line(""), c.line);

        ASSERT_FALSE(keys.waits().empty());
        EXPECT_EQ((place{keys.waits().back().row, keys.waits().back().column}), c.wait);
        for (const scripted_keys::wait& w : keys.waits()) {
            EXPECT_LE(w.column, console::screen_columns) << "never waits with its row full";
        }
        // Enter's line end from the cell of the cursor.
        EXPECT_EQ(scr.state().cursor_row, 24);
        EXPECT_EQ(scr.state().cursor_column, 1);
        expect_each_letter_once(scr, c.line);
        for (const cell_text& want : c.cells) {
            EXPECT_EQ(cells(scr, want.row, want.column, want.text.size()), want.text)
                << "row " << want.row << ", column " << want.column;
        }
    }
}

// The break report goes directly after the text, here on row 24 after the part on row 25.
TEST(fuzz_findings, break_in_a_line_begun_on_row_25_leaves_the_cursor_after_the_text) {
    console::screen scr;
    prepare(scr, {25, 76});
    scripted_keys keys(scr, "abcdefghij<Home><CtrlC>");
    console::line_editor editor(scr, keys);
    try {
        editor.read_line("");
        ADD_FAILURE() << "read_line returned";
    } catch (const common::run_error& e) {
        EXPECT_EQ(e.which(), common::run_error::kind::user_break);
    }
    EXPECT_EQ(scr.state().cursor_row, 24);
    EXPECT_EQ(scr.state().cursor_column, 6);
    EXPECT_EQ(cells(scr, 25, 71, 10), ".....abcde");
    EXPECT_EQ(cells(scr, 24, 1, 6), "fghij ");
    expect_each_letter_once(scr, "abcdefghij");
}

} // namespace
