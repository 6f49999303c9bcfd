/*
 * Drives a console::screen through its public calls and checks the resulting cells, cursor, state,
 * generation counter and output bytes. The grid is 25 rows by 80 columns: rows 1 to 24 scroll as a
 * window, while row 25 holds the key line and stays put. A cursor column of 81 means that the row
 * is full and its line end is still pending, and many of the expected positions rest on that. The
 * fixture initialises a screen before each test, and a derived fixture then switches output away
 * from the console, so that printed text becomes bytes read with take_output instead of cells.
 */
#include "console/screen.h"

#include "common/run_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using console::cell;
using console::cursor_shape;
using console::screen;

// The codes of one row, columns first..last.
std::string row_text(const screen& s, int row, int first = 1, int last = 80) {
    // Both bounds are inclusive and must stay within 1..80, because the cursor column 81 has no
    // cell behind it. Codes are narrowed to char so that glyph codes above 127 still compare equal
    // to the same bytes in a std::string.
    std::string text;
    for (int column = first; column <= last; ++column) {
        text += static_cast<char>(s.at(row, column).code);
    }
    return text;
}

std::vector<cell> all_cells(const screen& s) {
    // A row-by-row copy of the 2000 cells, codes and attributes together. Comparing two copies
    // shows that an operation left the whole screen alone, row 25 included.
    std::vector<cell> cells;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            cells.push_back(s.at(row, column));
        }
    }
    return cells;
}

// A different letter row by row, so that a scroll shows which row went where.
void fill_rows(screen& s) {
    // Row 1 gets 'A' and row 24 gets 'X'. Printing exactly 80 characters leaves the cursor at
    // column 81 without ending the row, so filling row 24 does not scroll the letters already
    // written.
    for (int row = 1; row <= 24; ++row) {
        s.move_cursor(row, 1);
        s.print_text(std::string(80, static_cast<char>('A' + row - 1)));
    }
    // Row 25 gets its own letter, so a scroll that wrongly included it would show. The 80 glyphs
    // again stop in the row-full state, so nothing moves. The cursor is left at row 25, and
    // callers place it anew before they print.
    s.place_cursor(25, 1);
    for (int column = 1; column <= 80; ++column) {
        s.put_glyph('z');
    }
}

struct screen_test : ::testing::Test {
    screen s;
    void SetUp() override { s.init_screen(); }
    // Column 81 is a legal expectation here: it is the row-full state, not a position on the grid.
    void expect_cursor(int row, int column) const {
        EXPECT_EQ(s.state().cursor_row, row);
        EXPECT_EQ(s.state().cursor_column, column);
    }
};

TEST_F(screen_test, eighty_characters_and_a_line_end_advance_one_row) {
    // The 80th character only fills the row, so the line end that follows moves from column 81 of
    // row 1 to row 2. If filling the row had already advanced the cursor, this would end on row 3
    // with a blank row between.
    s.print_line(std::string(80, 'x'));
    expect_cursor(2, 1);
    s.print_text(std::string(80, '-'));
    EXPECT_EQ(row_text(s, 1), std::string(80, 'x'));
    EXPECT_EQ(row_text(s, 2), std::string(80, '-'));
    expect_cursor(2, 81);
    // The empty line uses up the pending line end of the full row: 2,81 becomes 3,1, not 4,1.
    s.print_line("");
    expect_cursor(3, 1);
    EXPECT_EQ(row_text(s, 3), std::string(80, ' '));
}

TEST_F(screen_test, the_81st_character_goes_to_the_next_row) {
    // The fit rule cannot move this text, as it already starts in column 1. The 80 x's fill row 1,
    // and the pending line end is carried out just before the y is written.
    s.print_text(std::string(80, 'x') + "y");
    EXPECT_EQ(s.at(2, 1).code, 'y');
    expect_cursor(2, 2);
}

TEST_F(screen_test, the_81st_character_on_row_24_scrolls_the_window_but_not_row_25) {
    fill_rows(s);
    s.move_cursor(24, 1);
    s.print_text(std::string(80, 'x') + "y");
    for (int row = 1; row <= 22; ++row) {
        // After one scroll, row r shows what row r + 1 held: row 1 shows 'B' and row 22 shows 'W'.
        // The old row 24 was overwritten with x's first, so those are what arrive on row 23.
        EXPECT_EQ(row_text(s, row), std::string(80, static_cast<char>('A' + row))) << "row " << row;
    }
    EXPECT_EQ(row_text(s, 23), std::string(80, 'x'));
    EXPECT_EQ(row_text(s, 24), "y" + std::string(79, ' '));
    EXPECT_EQ(row_text(s, 25), std::string(80, 'z'));
    expect_cursor(24, 2);
}

TEST_F(screen_test, a_line_end_on_row_25_scrolls_and_leaves_the_cursor_on_row_24) {
    fill_rows(s);
    // Row 25 lies below the scrolling window, so a line end there cannot go further down. It
    // scrolls rows 1 to 24 and brings the cursor back into the window.
    s.place_cursor(25, 5);
    s.line_end();
    expect_cursor(24, 1);
    EXPECT_EQ(row_text(s, 1), std::string(80, 'B'));
    EXPECT_EQ(row_text(s, 23), std::string(80, 'X'));
    EXPECT_EQ(row_text(s, 24), std::string(80, ' '));
    EXPECT_EQ(row_text(s, 25), std::string(80, 'z'));
}

TEST_F(screen_test, seventy_nine_blanks_clear_a_row_but_column_80) {
    for (const int row : {1, 12, 23, 24}) {
        SCOPED_TRACE(row);
        // The previous round left the colours at 15 on 1. They go back to 7 on 0 before filling,
        // so that column 80 can be told from the cleared cells by its attribute as well as its
        // letter.
        s.set_colors(7, 0);
        fill_rows(s);
        s.set_colors(15, 1);
        s.move_cursor(row, 1);
        s.print_line(std::string(79, ' '));
        // On row 24 the line end scrolls: the cleared row is then row 23.
        const int cleared = row == 24 ? 23 : row;
        EXPECT_EQ(row_text(s, cleared, 1, 79), std::string(79, ' '));
        // 0x1F is background 1 in the high half and foreground 15 in the low half: the blanks
        // carry the new colours, while column 80 keeps its letter and 0x07.
        EXPECT_EQ(s.at(cleared, 1).attribute, 0x1F);
        EXPECT_EQ(s.at(cleared, 80), (cell{static_cast<std::uint8_t>('A' + row - 1), 0x07}));
        expect_cursor(row == 24 ? 24 : row + 1, 1);
        if (row == 24) {
            EXPECT_EQ(row_text(s, 1), std::string(80, 'B'));
            EXPECT_EQ(row_text(s, 24), std::string(80, ' '));
        }
    }
}

TEST_F(screen_test, empty_texts) {
    s.move_cursor(5, 1);
    s.print_text(std::string(80, 'x'));
    const auto before = s.generation();
    // An empty text must not trigger the pending line end of a full row, so the cursor stays at
    // column 81 and the generation does not move.
    s.print_text("");
    expect_cursor(5, 81);
    EXPECT_EQ(s.generation(), before);
    s.print_line("");
    expect_cursor(6, 1);
    s.move_cursor(24, 3);
    s.print_line("");
    expect_cursor(24, 1);
    EXPECT_EQ(row_text(s, 4), std::string(80, 'x')); // scrolled up from row 5
}

TEST_F(screen_test, the_bell_writes_no_cell) {
    s.move_cursor(3, 10);
    // The snapshot is taken after the cursor move, so the comparison covers just the print. The
    // bell byte goes to the output, and the line end of print_line still moves the cursor from row
    // 3 to row 4.
    const auto cells = all_cells(s);
    s.print_line("\a");
    EXPECT_EQ(s.take_output(), "\a");
    EXPECT_EQ(all_cells(s), cells);
    expect_cursor(4, 1);

    const auto before = s.generation();
    s.ring_bell();
    // take_output also empties the buffer: the bell of the print above is gone, and a single new
    // one is returned.
    EXPECT_EQ(s.take_output(), "\a");
    EXPECT_EQ(s.generation(), before);
    expect_cursor(4, 1);
}

TEST_F(screen_test, the_fit_rule) {
    struct fit_case {
        // The room left in a row is 81 minus the column, so column 70 leaves 11 cells and column
        // 61 leaves 20. A text longer than the room starts on the next row, unless the cursor is
        // already in column 1.
        int column;
        std::size_t length;
        int text_row; // the row the text starts on
        int text_column;
        int end_column;
    };
    const fit_case cases[] = {
        {70, 20, 11, 1, 21},  // room 11: the text moves to the next row
        {61, 20, 10, 61, 81}, // room 20: it fits and leaves the row full
        {1, 90, 10, 1, 11},   // longer than a row from column 1: runs on, not moved
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // A blank screen for each case lets the check of the cell left of the text show that
        // nothing was written before its start.
        s.clear_screen();
        s.move_cursor(10, c.column);
        s.print_text(std::string(c.length, 'x'));
        EXPECT_EQ(s.at(c.text_row, c.text_column).code, 'x') << "case " << i;
        // Only the 90-character case runs over a row: 80 fill row 10 and the other 10 land on row
        // 11, leaving the cursor at column 11.
        EXPECT_EQ(s.state().cursor_row, c.text_row + (c.length > 80 ? 1 : 0)) << "case " << i;
        EXPECT_EQ(s.state().cursor_column, c.end_column) << "case " << i;
        if (c.text_column != 1) {
            EXPECT_EQ(s.at(c.text_row, c.text_column - 1).code, ' ') << "case " << i;
        }
    }
}

TEST_F(screen_test, tab_stops) {
    struct tab_case {
        int column;
        int end_column;
    };
    // Stops lie every eight columns, at 1, 9, 17 and so on. From column 9 the tab goes on to 17
    // instead of staying. From 74 or 80 no stop is left in the row, so the tab fills it and leaves
    // the cursor at 81.
    const tab_case cases[] = {{1, 9}, {8, 9}, {74, 81}, {9, 17}, {80, 81}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        s.set_colors(7, 0);
        fill_rows(s);
        s.set_colors(0, 7);
        s.move_cursor(4, c.column);
        s.put_char('\t');
        EXPECT_EQ(s.state().cursor_row, 4) << "case " << i;
        EXPECT_EQ(s.state().cursor_column, c.end_column) << "case " << i;
        // A tab writes blanks in the current colours over every cell it crosses, rather than just
        // moving the cursor. The cell at the stop itself keeps its letter, 'D' on row 4; a stop of
        // 81 has no cell to check.
        for (int column = c.column; column < c.end_column; ++column) {
            EXPECT_EQ(s.at(4, column), (cell{' ', 0x70})) << "case " << i << " column " << column;
        }
        if (c.end_column <= 80) {
            EXPECT_EQ(s.at(4, c.end_column).code, 'D') << "case " << i;
        }
    }
}

TEST_F(screen_test, attributes) {
    struct colour_case {
        int foreground;
        int background;
        std::uint8_t attribute;
    };
    // The low four bits of the foreground go to bits 0 to 3, the low three bits of the background
    // to bits 4 to 6, and a foreground of 16 or more sets bit 7. For 23 on 9 that gives 7, 1 and
    // the top bit, hence 0x97. Backgrounds 14 and 6 give the same 0x68, because bit 3 of the
    // background is dropped.
    const colour_case cases[] = {
        {7, 0, 0x07}, {15, 0, 0x0F},  {0, 7, 0x70},  {8, 14, 0x68},
        {8, 6, 0x68}, {31, 15, 0xFF}, {16, 0, 0x80}, {23, 9, 0x97},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto before = s.generation();
        s.set_colors(c.foreground, c.background);
        EXPECT_EQ(s.generation(), before) << "case " << i; // nothing shows until a cell is written
        EXPECT_EQ(s.state().attribute, c.attribute) << "case " << i;
        // The state keeps the numbers as they were passed, 14 and not 6, although the attribute
        // holds fewer bits.
        EXPECT_EQ(s.state().foreground, c.foreground) << "case " << i;
        EXPECT_EQ(s.state().background, c.background) << "case " << i;
        s.move_cursor(1, 1);
        s.print_text("a");
        EXPECT_EQ(s.at(1, 1), (cell{'a', c.attribute})) << "case " << i;
    }
    s.set_colors(7, 0, 9);
    EXPECT_EQ(s.state().border, 9);
    s.set_colors(1, 2);
    EXPECT_EQ(s.state().border, 9); // left out: kept
}

TEST_F(screen_test, refused_arguments_raise_error_5_and_change_nothing) {
    // Accepted ranges are 0..31 for the foreground, 0..15 for the background and border, 1..25 for
    // the row and 1..80 for the column. Column 81 is refused as an argument although printing can
    // reach it. A border of -1 is an error too, so it does not stand for a border left out.
    const std::vector<std::function<void(screen&)>> calls = {
        [](screen& t) { t.set_colors(32, 0); },    [](screen& t) { t.set_colors(7, 16); },
        [](screen& t) { t.set_colors(7, 0, 16); }, [](screen& t) { t.set_colors(-1, 0); },
        [](screen& t) { t.set_colors(7, -1); },    [](screen& t) { t.set_colors(7, 0, -1); },
        [](screen& t) { t.set_colors(40, 99); },   [](screen& t) { t.move_cursor(0, 1); },
        [](screen& t) { t.move_cursor(26, 1); },   [](screen& t) { t.move_cursor(1, 0); },
        [](screen& t) { t.move_cursor(1, 81); },   [](screen& t) { t.move_cursor(25, 81); },
    };
    // Each starting value differs from those in the calls, so a partly applied call would show:
    // set_colors(7, 16) must not leave foreground 7 behind. Printing at column 80 puts the cursor
    // at 81, which a refused move must not disturb either.
    s.set_colors(15, 1, 2);
    s.move_cursor(7, 80);
    s.print_text("q");
    const auto state = s.state();
    const auto cells = all_cells(s);
    const auto generation = s.generation();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i](s);
            ADD_FAILURE() << "case " << i << " was accepted";
        } catch (const common::run_error& e) {
            EXPECT_EQ(e.which(), common::run_error::kind::numbered) << "case " << i;
            EXPECT_EQ(e.number(), 5) << "case " << i;
        }
        EXPECT_EQ(s.state().cursor_row, state.cursor_row) << "case " << i;
        EXPECT_EQ(s.state().cursor_column, state.cursor_column) << "case " << i;
        EXPECT_EQ(s.state().foreground, state.foreground) << "case " << i;
        EXPECT_EQ(s.state().background, state.background) << "case " << i;
        EXPECT_EQ(s.state().border, state.border) << "case " << i;
        EXPECT_EQ(s.state().attribute, state.attribute) << "case " << i;
        EXPECT_EQ(s.generation(), generation) << "case " << i;
        EXPECT_EQ(all_cells(s), cells) << "case " << i;
    }
}

TEST_F(screen_test, row_25_is_for_move_cursor_only_while_the_key_line_is_off) {
    s.move_cursor(25, 1);
    expect_cursor(25, 1);
    s.move_cursor(3, 3);
    s.toggle_key_line();
    // While the key line is shown, row 25 is refused like a row out of range and the cursor keeps
    // its place. Toggling the key line off opens the row again.
    EXPECT_THROW(s.move_cursor(25, 1), common::run_error);
    expect_cursor(3, 3);
    s.toggle_key_line();
    s.move_cursor(25, 80);
    expect_cursor(25, 80);
}

TEST_F(screen_test, move_cursor_ends_the_row_full_state) {
    s.print_text(std::string(80, 'x'));
    expect_cursor(1, 81);
    // An explicit move drops the pending line end, even to the last column of the same row. The y
    // therefore overwrites the x in column 80 instead of starting row 2.
    s.move_cursor(1, 80);
    s.print_text("y");
    EXPECT_EQ(s.at(1, 80).code, 'y');
    expect_cursor(1, 81);
}

TEST_F(screen_test, the_key_line) {
    // Ten labels of eight columns each fill the 80 cells. The tenth starts at column 73, which
    // puts the '0' of "10" in column 74.
    const std::string key_line = "1       2       3       4       5       6       7       8       "
                                 "9       10      ";
    s.move_cursor(6, 7);
    s.set_colors(14, 1);
    s.toggle_key_line();
    EXPECT_TRUE(s.state().key_line_shown);
    EXPECT_EQ(row_text(s, 25), key_line);
    EXPECT_EQ(s.at(25, 74), (cell{'0', 0x1E}));
    // Drawing the key line must not leave the cursor on row 25; the program's own position is
    // kept.
    expect_cursor(6, 7);

    // clear_screen redraws it in the colours of the time.
    s.print_text("abc");
    s.set_colors(0, 7);
    const auto clears = s.clear_count();
    s.clear_screen();
    EXPECT_EQ(s.clear_count(), clears + 1);
    EXPECT_EQ(row_text(s, 25), key_line);
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(s.at(25, column).attribute, 0x70) << "column " << column;
        EXPECT_EQ(s.at(1, column), (cell{' ', 0x70})) << "column " << column;
    }
    expect_cursor(1, 1);

    s.set_colors(7, 1);
    // Switching the key line off blanks row 25 in the colours current at that moment, 7 on 1, not
    // in those it was drawn with.
    s.toggle_key_line();
    EXPECT_FALSE(s.state().key_line_shown);
    EXPECT_EQ(row_text(s, 25), std::string(80, ' '));
    EXPECT_EQ(s.at(25, 1).attribute, 0x17);

    // hide_key_line blanks the row only when the key line was on.
    s.toggle_key_line();
    s.move_cursor(4, 4);
    s.set_colors(0, 2);
    s.hide_key_line();
    EXPECT_EQ(row_text(s, 25), std::string(80, ' '));
    EXPECT_EQ(s.at(25, 1).attribute, 0x20);
    expect_cursor(4, 4);
    s.set_colors(0, 3);
    // The key line is already off, so this call leaves the row alone: the attribute stays 0x20
    // from the first call instead of becoming 0x30.
    s.hide_key_line();
    EXPECT_EQ(s.at(25, 1).attribute, 0x20);
}

TEST_F(screen_test, clear_screen_without_the_key_line_blanks_all_25_rows) {
    fill_rows(s);
    s.set_colors(15, 4);
    s.clear_screen();
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(row_text(s, row), std::string(80, ' ')) << "row " << row;
        EXPECT_EQ(s.at(row, 80).attribute, 0x4F) << "row " << row;
    }
    expect_cursor(1, 1);
    const auto generation = s.generation();
    // The screen is already blank with the cursor at 1,1, yet clearing it still raises the
    // generation. The count of 2 is this clear plus the one above, so init_screen does not add to
    // it.
    s.put_char(12); // code 12 is clear_screen too
    EXPECT_GT(s.generation(), generation);
    EXPECT_EQ(s.clear_count(), 2u);
}

TEST_F(screen_test, cursor_moving_codes) {
    struct move_case {
        std::uint8_t code;
        int row, column;
        int end_row, end_column;
    };
    // Code 11 goes home, and 28 to 31 move right, left, up and down. Right and left cross row
    // ends, so 28 at 5,80 gives 6,1 and 29 at 5,1 gives 4,80. At the window's edges, and on row
    // 25, the tested moves stay put instead of scrolling.
    const move_case cases[] = {
        {11, 9, 40, 1, 1},    {28, 5, 10, 5, 11},   {28, 5, 80, 6, 1},  {28, 5, 81, 6, 1},
        {28, 24, 80, 24, 80}, {28, 25, 80, 25, 80}, {29, 5, 10, 5, 9},  {29, 5, 81, 5, 80},
        {29, 5, 1, 4, 80},    {29, 1, 1, 1, 1},     {29, 25, 1, 25, 1}, {30, 5, 7, 4, 7},
        {30, 1, 7, 1, 7},     {30, 25, 7, 25, 7},   {31, 5, 7, 6, 7},   {31, 24, 7, 24, 7},
        {31, 25, 7, 25, 7},
    };
    fill_rows(s);
    const auto cells = all_cells(s);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // place_cursor is used because two of the cases start at column 81, which move_cursor
        // refuses.
        s.place_cursor(c.row, c.column);
        s.put_char(c.code);
        EXPECT_EQ(s.state().cursor_row, c.end_row) << "case " << i;
        EXPECT_EQ(s.state().cursor_column, c.end_column) << "case " << i;
    }
    EXPECT_EQ(all_cells(s), cells);
}

TEST_F(screen_test, codes_without_an_action_are_glyphs) {
    // Built from a list of characters because the first code is zero, which would end a string
    // made from a plain literal.
    const std::string codes = {'\x00', '\x01', '\x06', '\x08', '\x0E', '\x1B', '\x7F', '\xFF'};
    s.print_text(codes);
    EXPECT_EQ(row_text(s, 1, 1, 8), codes);
    expect_cursor(1, 9);
    // put_glyph acts on no code at all.
    for (const std::uint8_t code : {7, 9, 10, 12, 13, 28}) {
        s.put_glyph(code);
    }
    EXPECT_EQ(row_text(s, 1, 9, 14), "\x07\x09\x0A\x0C\x0D\x1C");
    // Code 7 through put_glyph became a cell, so no bell reached the output.
    EXPECT_EQ(s.take_output(), "");
    // A full row is ended before the glyph, as for any printable character.
    s.place_cursor(24, 81);
    s.put_glyph(1);
    EXPECT_EQ(s.at(24, 1).code, 1);
    expect_cursor(24, 2);
}

TEST_F(screen_test, generation_counts_only_what_a_terminal_shows) {
    // Reports whether the counter moved, not by how much. The calls below build on one another, so
    // their order matters: repeating a cursor position or shape counts as no change only because
    // the line before has just set it.
    auto changes = [&](const std::function<void()>& op) {
        const auto before = s.generation();
        op();
        return s.generation() != before;
    };
    EXPECT_TRUE(changes([&] { s.print_text("a"); }));
    EXPECT_TRUE(changes([&] { s.place_cursor(3, 3); }));
    EXPECT_FALSE(changes([&] { s.place_cursor(3, 3); }));
    EXPECT_TRUE(changes([&] { s.show_cursor(cursor_shape::normal); }));
    EXPECT_FALSE(changes([&] { s.show_cursor(cursor_shape::normal); }));
    EXPECT_TRUE(changes([&] { s.show_cursor(cursor_shape::insert); }));
    EXPECT_TRUE(changes([&] { s.hide_cursor(); }));
    EXPECT_FALSE(changes([&] { s.set_colors(15, 1, 3); }));
    EXPECT_FALSE(changes([&] { s.ring_bell(); }));
    EXPECT_FALSE(changes([&] { s.set_text_mode(); }));
    EXPECT_FALSE(changes([&] { s.hide_key_line(); }));
    EXPECT_TRUE(changes([&] { s.toggle_key_line(); }));
    EXPECT_FALSE(changes([&] { s.write_output("abc"); }));
    // Hiding the cursor keeps its last shape, so visibility and shape are separate parts of the
    // state.
    EXPECT_FALSE(s.state().cursor_shown);
    EXPECT_EQ(s.state().shape, cursor_shape::insert);
}

TEST_F(screen_test, set_text_mode_changes_nothing) {
    fill_rows(s);
    // The filled rows, the bright foreground and the cursor away from 1,1 each differ from a fresh
    // screen, so a hidden clear or reset would show.
    s.set_colors(15, 0);
    s.move_cursor(13, 5);
    const auto cells = all_cells(s);
    s.set_text_mode();
    EXPECT_EQ(all_cells(s), cells);
    expect_cursor(13, 5);
    EXPECT_EQ(s.state().attribute, 0x0F);
}

// Uses a plain TEST with its own screen, so that the state right after init_screen is checked
// before anything else has touched it.
TEST(screen_lifecycle, init_and_restore) {
    screen s;
    s.init_screen();
    EXPECT_EQ(s.state().cursor_row, 1);
    EXPECT_EQ(s.state().cursor_column, 1);
    EXPECT_EQ(s.state().attribute, 0x07);
    EXPECT_EQ(s.state().window_top, 1);
    EXPECT_EQ(s.state().window_bottom, 24);
    EXPECT_FALSE(s.state().key_line_shown);
    EXPECT_FALSE(s.state().cursor_shown);
    EXPECT_EQ(s.state().shape, cursor_shape::system_default);
    EXPECT_TRUE(s.output_is_console());

    // Moves colours, key line, cursor shape and visibility away from their defaults, so that each
    // reset in restore_screen can be seen.
    s.set_colors(8, 14);
    s.move_cursor(22, 1);
    s.print_text("last screen");
    s.toggle_key_line();
    s.move_cursor(22, 1);
    s.show_cursor(cursor_shape::insert);
    s.hide_cursor();
    const auto generation = s.generation();
    s.restore_screen();
    EXPECT_GT(s.generation(), generation);
    EXPECT_EQ(s.state().foreground, 7);
    EXPECT_EQ(s.state().background, 0);
    EXPECT_EQ(s.state().attribute, 0x07);
    EXPECT_FALSE(s.state().key_line_shown);
    EXPECT_TRUE(s.state().cursor_shown);
    EXPECT_EQ(s.state().shape, cursor_shape::system_default);
    EXPECT_EQ(s.state().cursor_row, 22);
    EXPECT_EQ(s.state().cursor_column, 1);
    EXPECT_EQ(row_text(s, 22, 1, 11), "last screen");
    // Restoring resets the state but does not repaint the text: these cells keep 0x68, from 8 on
    // 14. Row 25 is blanked with 0x07, so the colours are reset before the key line is removed.
    EXPECT_EQ(s.at(22, 1).attribute, 0x68);
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(s.at(25, column), (cell{' ', 0x07})) << "column " << column;
    }
}

TEST_F(screen_test, place_cursor_holds_the_cursor_on_the_screen) {
    // Unlike move_cursor, this call raises no error but pulls each value into range: rows to 1..25
    // and columns to 1..81, so the row-full state can be set directly.
    s.place_cursor(25, 81);
    expect_cursor(25, 81);
    s.place_cursor(0, 90);
    expect_cursor(1, 81);
    s.place_cursor(30, -4);
    expect_cursor(25, 1);
}

struct redirected_test : screen_test {
    void SetUp() override {
        // The base SetUp must come first: the screen is initialised with console output, and then
        // switched over.
        screen_test::SetUp();
        s.set_output_is_console(false);
    }
};

TEST_F(redirected_test, screen_text_goes_to_standard_output) {
    s.move_cursor(5, 70);
    const auto cells = all_cells(s);
    const auto generation = s.generation();
    s.print_line("ab\tc\a\x01\x0C\x1C");
    s.print_text("x\ny\rz");
    s.put_char(10);
    // Line feeds and carriage returns each become a CR LF pair, while the tab, bell and other
    // control codes pass through as single bytes. The clear-screen and cursor codes, 12 and 28,
    // thus have no effect on the cells or the cursor.
    EXPECT_EQ(s.take_output(), "ab\tc\a\x01\x0C\x1C\r\nx\r\ny\r\nz\r\n");
    EXPECT_EQ(all_cells(s), cells);
    EXPECT_EQ(s.generation(), generation);
    expect_cursor(5, 70);
}

TEST_F(redirected_test, the_fit_rule_counts_the_stream_column) {
    struct stream_case {
        std::size_t before; // bytes already on the stream's line
        std::size_t length;
        bool line_end_first;
    };
    // The same rule as on the screen, with the bytes since the last line end in place of the
    // cursor column. After 69 bytes there is room for 11, so 20 more get a line end first; after
    // 60 they just fit. At the start of a line even 100 bytes go out unbroken.
    const stream_case cases[] = {
        {69, 20, true}, {60, 20, false}, {80, 1, true}, {0, 100, false}, {100, 1, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Ends whatever line the previous case left, so that the count starts from zero. The
        // take_output below then discards this preparation.
        s.print_line("");
        s.print_text(std::string(c.before, 'a'));
        s.take_output();
        s.print_text(std::string(c.length, 'b'));
        const std::string expected = (c.line_end_first ? "\r\n" : "") + std::string(c.length, 'b');
        EXPECT_EQ(s.take_output(), expected) << "case " << i;
    }
    // The finished line of the line editor ends the stream's line too.
    s.print_text(std::string(70, 'a'));
    s.write_output("typed\r\n");
    s.print_text(std::string(20, 'b'));
    EXPECT_EQ(s.take_output(), std::string(70, 'a') + "typed\r\n" + std::string(20, 'b'));
}

TEST_F(redirected_test, the_screen_operations_still_act_on_the_cells) {
    s.set_colors(15, 0);
    s.move_cursor(24, 79);
    s.put_glyph('p');
    s.put_glyph('q');
    EXPECT_EQ(s.at(24, 79), (cell{'p', 0x0F}));
    expect_cursor(24, 81);
    // Row 24 is full, so the line end scrolls the window and the q turns up on row 23.
    s.line_end();
    expect_cursor(24, 1);
    EXPECT_EQ(s.at(23, 80).code, 'q');
    s.place_cursor(3, 3);
    expect_cursor(3, 3);
    s.clear_screen();
    EXPECT_EQ(s.at(23, 80), (cell{' ', 0x0F}));
    expect_cursor(1, 1);
    s.ring_bell();
    // The bell is the sole output of the whole test: glyphs, line_end and clear_screen change
    // cells without sending any bytes, even when redirected.
    EXPECT_EQ(s.take_output(), "\a");
}

// The frame's plain output: at the cursor, keeping each cell's colours, CR and LF moving the
// cursor; redirected, the bytes as they are.
TEST_F(screen_test, plain_text_keeps_the_colours_of_its_cells) {
    s.set_colors(15, 0);
    s.move_cursor(16, 1);
    s.print_line("Printing...");
    s.set_colors(7, 0);
    // The cursor is at 17,1 after the print, so the leading CR LF takes it to 18,1 and the closing
    // one to 19,1.
    s.write_plain("\r\nOut of paper\r\n");
    EXPECT_EQ(row_text(s, 18, 1, 12), "Out of paper");
    EXPECT_EQ(s.at(18, 1).attribute, 0x07);
    expect_cursor(19, 1);
    s.move_cursor(16, 1);
    // The current colours are 7 on 0, but the cells were written with 15 on 0. Only the codes of
    // "Pr" are replaced; their attributes stay.
    s.write_plain("AB");
    EXPECT_EQ(row_text(s, 16, 1, 11), "ABinting...");
    EXPECT_EQ(s.at(16, 1).attribute, 0x0F) << "the cell keeps its highlight";
    s.move_cursor(24, 5);
    s.write_plain("\r\n");
    expect_cursor(24, 1); // the line feed on the last row scrolls
    EXPECT_EQ(row_text(s, 23, 1, 2), "  ");
    EXPECT_EQ(s.take_output(), "");

    s.set_output_is_console(false);
    s.write_plain("\r\n*Break*");
    // The CR LF is passed on unchanged, where print_text would have turned the two characters into
    // two line ends.
    EXPECT_EQ(s.take_output(), "\r\n*Break*");
}

} // namespace
