/*
 * Runs console::line_editor against a screen held in memory and compares the line it returns with
 * the cells, cursor, bells and errors it leaves behind. Prepare fills the screen and drops its own
 * output first; then a key source and an editor are built, and read_line takes the keys. Most
 * editing rules are rows of the table from edit_cases, run by one loop. The later tests cover what
 * such a row cannot express: typed-ahead groups, breaks, end of input, several lines from one
 * editor, and redirected output. Keys come from a script of key names or, through terminal_bytes,
 * from raw bytes sent through the key decoder.
 */
#include "common/run_error.h"
#include "console/charset.h"
#include "console/key.h"
#include "console/key_decoder.h"
#include "console/key_source.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "editor_support.h"
#include "screen_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

using console::cursor_shape;
using console::key;
namespace scan = console::scan;
using editor_support::cells;
using editor_support::repeat;
using editor_support::scripted_keys;

// Counts BEL bytes in output already taken from the screen. Prepare has emptied that output
// beforehand, so a count covers the editor's own bells.
int bells(std::string_view output) {
    return static_cast<int>(std::count(output.begin(), output.end(), '\a'));
}

// A screen whose rows 1-24 are full of dots with the row's number in columns 79-80, so that a
// cell the editor writes or blanks, and every scroll, shows; the cursor at (row, column).
void prepare(console::screen& scr, int row, int column) {
    for (int r = 1; r <= 24; ++r) {
        scr.move_cursor(r, 1);
        // The text is exactly 80 characters, 78 dots and two digits, so row 7 ends in "07". A
        // two-digit number in every row makes a scroll readable: after two rows have scrolled off,
        // row 1 ends in "03".
        scr.print_text(repeat(78, '.') + (r < 10 ? "0" : "") + std::to_string(r));
    }
    scr.move_cursor(row, column);
    // Drops what the filling itself sent. Without this the bell counts and the exact comparison of
    // the redirected output would include the setup.
    scr.take_output();
}

// Cells expected from (row, column) rightwards; the length of text says how many are compared.
// Many texts end in a dot of the background, which proves that the editor left the cell after the
// line untouched.
struct cell_text {
    int row;
    int column;
    std::string text;
};

struct place {
    int row;
    int column;
};

// One call of read_line on a freshly prepared screen. A '|' in keys is a pause by the operator.
// Most scripts pause before Enter, because characters still being collected are not on the screen
// yet and the mark would be seen where their group began.
struct edit_case {
    std::string name;
    std::string prompt;
    place start; // the text cursor when read_line is called
    std::string keys;
    std::string line; // returned
    place wait;       // where the cursor mark stood for the last key
    // Enter goes to column 1 below the row the cursor is in, not below the end of the text. With
    // 85 characters from row 10 and Home before Enter, this is row 11, on top of the line's last
    // five characters.
    place end;        // the text cursor after read_line
    bool insert;      // the mark had the insert shape for the last key
    int bells;
    // May be empty: the word-move cases change no text and check the cursor alone.
    std::vector<cell_text> cells;
};

// The cases count on this prompt being 25 characters long. From column 1 the line then starts in
// column 26, so one typed character puts the mark in column 27, and a tab and a character put it
// in column 35. A prompt of another length needs new columns there.
const std::string question(screen_texts::confirm_prompt);

// Positions follow from 80 cells a row: 85 characters from row 10, column 1 end with the mark in
// row 11, column 6. Tab stops count from the start of the line, not the screen: at index 5 a tab
// gives 3 spaces, and at index 250 it would need 6, reach 256 and be refused whole.
std::vector<edit_case> edit_cases() {
    // The longest line accepted. Typed at once it goes in as 15 groups of 16, which make 240, and
    // a last group of 15. With 256 characters the last group is a full 16, would pass the limit,
    // and is refused as a whole, leaving 240. From row 10, column 1 the 255 fill three rows and 15
    // cells, so the mark stands in row 13, column 16.
    const std::string a255 = repeat(255, 'a');
    // clang-format off
    return {
        {"Enter at once", "", {10, 1}, "<Enter>",
         "", {10, 1}, {11, 1}, false, 0, {{10, 1, repeat(78, '.') + "10"}}},
        {"the prompt is written unchanged", question, {16, 1}, "y|<Enter>",
         "y", {16, 27}, {17, 1}, false, 0, {{16, 1, question + "y."}}},
        {"Ctrl-A is the glyph of code 1", "", {10, 1}, "<CtrlA>b|<Enter>",
         "\x01" "b", {10, 3}, {11, 1}, false, 0, {{10, 1, "\x01" "b."}}},
        {"typed-ahead keys are edited in their order", "", {10, 1}, "ab<Left>c|<Enter>",
         "ac", {10, 3}, {11, 1}, false, 0, {{10, 1, "ac."}}},

        // Backspace.
        {"Backspace at the end and at index 0", "", {10, 1}, "abc<BS>d<Home><BS>|<Enter>",
         "bd", {10, 1}, {11, 1}, false, 0, {{10, 1, "bd ."}}},
        {"Backspace inside the line", "", {10, 1}, "abcd<Left><Left><BS>|<Enter>",
         "acd", {10, 2}, {11, 1}, false, 0, {{10, 1, "acd ."}}},
        {"Backspace in an empty line", "", {10, 1}, "<BS>|<Enter>",
         "", {10, 1}, {11, 1}, false, 0, {{10, 1, repeat(78, '.')}}},

        // The 255-character limit and the groups of 16.
        {"255 characters and one more", "", {10, 1}, a255 + "|b|<Enter>",
         a255, {13, 16}, {14, 1}, false, 1, {{13, 1, repeat(15, 'a') + "."}}},
        {"256 typed at once: the last group of 16 is refused whole", "", {10, 1},
         repeat(256, 'a') + "<Enter>",
         repeat(240, 'a'), {13, 1}, {14, 1}, false, 1, {{12, 1, repeat(80, 'a')}, {13, 1, " ."}}},
        {"overwrite inside a full line; inserting is refused", "", {10, 1},
         a255 + "|<Home>bc|<Ins>x|<Enter>",
         "bc" + repeat(253, 'a'), {10, 3}, {11, 1}, true, 1,
         {{10, 1, "bcaaa"}, {13, 1, repeat(15, 'a') + "."}}},
        {"Tab and Right at 255 are refused, one bell each", "", {10, 1},
         a255 + "|<Tab>|<Right>|<Enter>",
         a255, {13, 16}, {14, 1}, false, 2, {{13, 1, repeat(15, 'a') + "."}}},
        {"Tab that would pass 255 is refused whole", "", {10, 1},
         repeat(250, 'a') + "|<Tab>|<Enter>",
         repeat(250, 'a'), {13, 11}, {14, 1}, false, 1, {{13, 1, repeat(10, 'a') + "."}}},

        // Row ends.
        {"80 characters from column 1, then Enter", "", {10, 1}, repeat(80, 'a') + "|<Enter>",
         repeat(80, 'a'), {11, 1}, {12, 1}, false, 0, {{10, 1, repeat(80, 'a')}, {11, 1, " ."}}},
        {"a prompt ending in column 80", "Continue? ", {10, 71}, "y|<Enter>",
         "y", {11, 2}, {12, 1}, false, 0, {{10, 70, ".Continue? "}, {11, 1, "y."}}},
        {"a line of two rows, Enter on its first row", "", {10, 1},
         repeat(85, 'a') + "|<Home><Enter>",
         repeat(85, 'a'), {10, 1}, {11, 1}, false, 0, {{11, 1, "aaaaa."}}},
        {"Left from column 1 goes to column 80 of the row above", "", {10, 1},
         repeat(81, 'a') + "|<Left><Left>x|<Enter>",
         repeat(79, 'a') + "xa", {11, 1}, {12, 1}, false, 0,
         {{10, 1, repeat(79, 'a') + "x"}, {11, 1, "a."}}},
        {"Right across the row end writes the character again", "", {10, 78},
         "abc<Home><Right><Right><Right><Enter>",
         "abc", {11, 1}, {12, 1}, false, 0, {{10, 77, ".abc"}, {11, 1, " ."}}},
        {"a line shortened over a row end blanks what it lost", "", {10, 1},
         repeat(85, 'a') + "|<Home><Right><CtrlEnd><Enter>",
         "a", {10, 2}, {11, 1}, false, 0, {{10, 1, "a" + repeat(79, ' ')}, {11, 1, "     ."}}},
        {"a line on row 24 scrolls the window and moves up with it", "", {24, 1},
         repeat(80, 'a') + "bcdef|<Home>x|<End><Enter>",
         "x" + repeat(79, 'a') + "bcdef", {24, 6}, {24, 1}, false, 0,
         {{22, 1, "x" + repeat(79, 'a')}, {23, 1, "bcdef" + repeat(75, ' ')},
          {24, 1, repeat(80, ' ')}, {1, 79, "03"}, {21, 79, "23"}}},

        // Moves by character and to the ends.
        {"Right moves, and at the end adds a space", "", {10, 1},
         "ab<Home><Right><Right><Right>c|<Enter>",
         "ab c", {10, 5}, {11, 1}, false, 0, {{10, 1, "ab c."}}},
        {"Ctrl-backslash and Ctrl-right-bracket move like Right and Left", "", {10, 1},
         "ab<CtrlRightBracket><CtrlRightBracket><CtrlBackslash>x|<Enter>",
         "ax", {10, 3}, {11, 1}, false, 0, {{10, 1, "ax."}}},
        {"Ctrl-K and Ctrl-N are Home and End", "", {10, 1}, "abc<CtrlK>x<CtrlN>y|<Enter>",
         "xbcy", {10, 5}, {11, 1}, false, 0, {{10, 1, "xbcy."}}},

        // Insert mode.
        {"insert mode inserts before the cursor", "", {10, 1}, "abc<Home><Ins>xy|<Enter>",
         "xyabc", {10, 3}, {11, 1}, true, 0, {{10, 1, "xyabc."}}},
        {"Ins then Left gives overwrite again", "", {10, 1}, "abc<Ins><Left>x|<Enter>",
         "abx", {10, 4}, {11, 1}, false, 0, {{10, 1, "abx."}}},
        {"Right switches insert mode off", "", {10, 1}, "ab<Home><Ins><Right>x|<Enter>",
         "ax", {10, 3}, {11, 1}, false, 0, {{10, 1, "ax."}}},
        {"Ctrl-J switches insert mode off and does nothing else", "", {10, 1},
         "ab<Home><Ins><CtrlJ>x|<Enter>",
         "xb", {10, 2}, {11, 1}, false, 0, {{10, 1, "xb."}}},
        {"Ctrl-R switches insert mode on and off", "", {10, 1}, "ab<Home><CtrlR>x<CtrlR>y|<Enter>",
         "xyb", {10, 3}, {11, 1}, false, 0, {{10, 1, "xyb."}}},

        // Tab.
        {"Tab at index 0 gives 8 spaces", "", {10, 1}, "<Tab>x|<Enter>",
         "        x", {10, 10}, {11, 1}, false, 0, {{10, 1, "        x."}}},
        {"Tab at index 5 gives 3 spaces", "", {10, 1}, "abcde<Tab>x|<Enter>",
         "abcde   x", {10, 10}, {11, 1}, false, 0, {{10, 1, "abcde   x."}}},
        {"Tab after a 25-character prompt counts from the line", question, {16, 1},
         "<Tab>x|<Enter>",
         "        x", {16, 35}, {17, 1}, false, 0, {{16, 1, question + "        x."}}},
        {"Tab in insert mode inserts its spaces", "", {10, 1}, "ab<Home><Ins><Tab><Enter>",
         "        ab", {10, 9}, {11, 1}, true, 0, {{10, 1, "        ab."}}},

        // Deleting.
        {"Esc on 30 characters blanks them and goes back to the start", "Label: ", {10, 1},
         repeat(30, 'a') + "|<Esc>|z|<Enter>",
         "z", {10, 9}, {11, 1}, false, 0, {{10, 1, "Label: z" + repeat(29, ' ') + "."}}},
        {"Ctrl-U deletes the whole line", "", {10, 1}, "abc<CtrlU><Enter>",
         "", {10, 1}, {11, 1}, false, 0, {{10, 1, "   ."}}},
        {"Ctrl-End deletes to the end of the line", "", {10, 1},
         "abcdef<Home><Right><Right><CtrlEnd><Enter>",
         "ab", {10, 3}, {11, 1}, false, 0, {{10, 1, "ab    ."}}},
        {"Del deletes under the cursor, nothing at the end", "", {10, 1},
         "abc<Home><Del><End><Del><Enter>",
         "bc", {10, 3}, {11, 1}, false, 0, {{10, 1, "bc ."}}},

        // Words.
        {"Ctrl-Left from the end stops on the d", "", {10, 1}, "abc  def<CtrlLeft><Enter>",
         "abc  def", {10, 6}, {11, 1}, false, 0, {}},
        {"a second Ctrl-Left stops on the a", "", {10, 1}, "abc  def<CtrlLeft><CtrlLeft><Enter>",
         "abc  def", {10, 1}, {11, 1}, false, 0, {}},
        {"Ctrl-Right from index 0 stops on the d", "", {10, 1}, "abc  def<Home><CtrlRight><Enter>",
         "abc  def", {10, 6}, {11, 1}, false, 0, {}},
        {"a second Ctrl-Right stops at the end", "", {10, 1},
         "abc  def<Home><CtrlRight><CtrlRight><Enter>",
         "abc  def", {10, 9}, {11, 1}, false, 0, {}},
        {"Ctrl-B and Ctrl-F move by word; digits are word characters", "", {10, 1},
         "ab 12cd<CtrlB><CtrlB><CtrlF><Enter>",
         "ab 12cd", {10, 4}, {11, 1}, false, 0, {}},

        // Keys without meaning, and the key line.
        {"keys without meaning sound the bell; F1, F12 and dropped keys are silent", "", {10, 1},
         "<Ins>ab<Up><Down><PgUp><AltA><CtrlG><F1><F12><Drop><Keypad5>c|<Enter>",
         "abc", {10, 4}, {11, 1}, true, 5, {{10, 1, "abc."}}},
        {"Ctrl-T shows the key line and leaves the line alone", "", {10, 1}, "ab<CtrlT>c|<Enter>",
         "abc", {10, 4}, {11, 1}, false, 0,
         {{10, 1, "abc."}, {25, 1, "1       2       3"}, {25, 65, "9       10      "}}},
    };
    // clang-format on
}

// Screen, keys and editor are made anew for every case, so no case depends on the one before and
// rows of the table can be added or moved freely.
TEST(line_editor, edits_a_line) {
    const std::vector<edit_case> cases = edit_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const edit_case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
        console::screen scr;
        prepare(scr, c.start.row, c.start.column);
        // The key source is given the same screen as the editor, so the waits it records can tell
        // where the mark stood and in which shape.
        scripted_keys keys(scr, c.keys);
        console::line_editor editor(scr, keys);

        EXPECT_EQ(editor.read_line(c.prompt), c.line);

        // Fatal, unlike the checks around it: back() on an empty list of waits would be undefined
        // behaviour.
        ASSERT_FALSE(keys.waits().empty());
        // The wait for the closing Enter, which shows the mark as the operator last saw it. The
        // state read from the screen further down is that after Enter has been handled.
        const scripted_keys::wait& last = keys.waits().back();
        EXPECT_EQ(last.row, c.wait.row);
        EXPECT_EQ(last.column, c.wait.column);
        EXPECT_EQ(last.shape, c.insert ? cursor_shape::insert : cursor_shape::normal);
        EXPECT_EQ(scr.state().cursor_row, c.end.row);
        EXPECT_EQ(scr.state().cursor_column, c.end.column);
        // Taking the output also empties it, so it is taken once per case.
        EXPECT_EQ(bells(scr.take_output()), c.bells);
        for (const cell_text& want : c.cells) {
            // Cells hold one code page byte each, so the byte length of the text is also its
            // number of columns, for glyphs such as code 1 too.
            EXPECT_EQ(cells(scr, want.row, want.column, want.text.size()), want.text)
                << "row " << want.row << ", column " << want.column;
        }
        // The mark shows at every wait, never in a full row, and is hidden once the line is
        // taken.
        for (const scripted_keys::wait& w : keys.waits()) {
            EXPECT_TRUE(w.shown);
            // After a character in column 80 the mark belongs in column 1 of the next row: 80
            // characters from row 10 put it at row 11, column 1, and a column of 81 must not
            // appear.
            EXPECT_LE(w.column, console::screen_columns);
        }
        EXPECT_FALSE(scr.state().cursor_shown);
        // An editor that returned before the closing Enter would leave keys in the script.
        EXPECT_EQ(keys.keys_left(), 0u);
    }
}

// Typed-ahead characters go into the line in one rewrite: the mark stays where the group began
// until the operator pauses or 16 are collected.
TEST(line_editor, puts_typed_ahead_characters_in_as_groups) {
    // Lists the mark's column for each key awaited. In "abc|d<Enter>" a, b and c are awaited at
    // column 1, the pause puts them in, and d is awaited at 4. Enter is awaited at 4 as well,
    // since d is still being collected.
    struct group_case {
        std::string keys;
        std::vector<int> wait_columns;
    };
    // Twenty characters and Enter make 21 waits. The mark is still at column 1 for the 17th key
    // and at column 17 from the 18th on, once the first 16 are in. The last four go in when Enter
    // is taken, so column 21 is not seen.
    std::vector<int> twenty(17, 1);
    twenty.insert(twenty.end(), 4, 17);
    const group_case cases[] = {
        {"abc|d<Enter>", {1, 1, 1, 4, 4}},
        {repeat(20, 'a') + "<Enter>", twenty},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        console::screen scr;
        prepare(scr, 10, 1);
        scripted_keys keys(scr, cases[i].keys);
        console::line_editor editor(scr, keys);
        editor.read_line("");
        std::vector<int> columns;
        for (const scripted_keys::wait& w : keys.waits()) {
            columns.push_back(w.column);
        }
        // Comparing the whole lists also checks the number of waits, so an extra or a missing one
        // fails.
        EXPECT_EQ(columns, cases[i].wait_columns);
    }
}

// A break leaves read_line as an exception, so there is no line to compare. What counts is the
// screen it leaves: the cursor goes to the end of the text even when Home had moved it to the
// start, so that later output does not overwrite the line.
TEST(line_editor, break_leaves_the_cursor_after_the_text) {
    struct break_case {
        std::string keys;
        int row;
        int column;
        cell_text shown;
    };
    // The 85 characters fill row 10 and five cells of row 11, so the break moves the cursor from
    // row 10, column 1 to row 11, column 6.
    const break_case cases[] = {
        {"abc<Home><CtrlC>", 10, 4, {10, 1, "abc."}},
        // Characters typed ahead of the break are put in first.
        {"ab|cd<Break>", 10, 5, {10, 1, "abcd."}},
        {repeat(85, 'a') + "|<Home><CtrlC>", 11, 6, {11, 1, "aaaaa."}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        console::screen scr;
        prepare(scr, 10, 1);
        scripted_keys keys(scr, cases[i].keys);
        console::line_editor editor(scr, keys);
        try {
            editor.read_line("");
            // Reached when no exception came; without it a plain return would skip the catch block
            // and its check unnoticed.
            ADD_FAILURE() << "read_line returned";
        } catch (const common::run_error& e) {
            EXPECT_EQ(e.which(), common::run_error::kind::user_break);
        }
        EXPECT_EQ(scr.state().cursor_row, cases[i].row);
        EXPECT_EQ(scr.state().cursor_column, cases[i].column);
        const cell_text& want = cases[i].shown;
        EXPECT_EQ(cells(scr, want.row, want.column, want.text.size()), want.text);
        // The mark must be hidden on the way out through the exception too, not just after Enter.
        EXPECT_FALSE(scr.state().cursor_shown);
    }
}

// The operator's bytes as a terminal sends them, through the key decoder: '|' in a script marks
// a pause, so each stretch between pauses arrives as one burst (typed ahead, or pasted).
class terminal_bytes : public console::key_source {
public:
    // Decodes the whole script at once and keeps the keys of each stretch as one burst. One
    // decoder serves all stretches, as it would for one terminal. The charset may be null, as it
    // is for the UTF-8 scripts.
    terminal_bytes(std::string_view script, const console::charset* cs) {
        console::key_decoder decoder({.text_charset = cs});
        std::size_t from = 0;
        // The bound includes the end of the script, so "ab|" gives a second, empty stretch; substr
        // accepts a start equal to the size. When no bar is left, the minimum turns npos into the
        // size, and the step past it ends the loop.
        while (from <= script.size()) {
            const std::size_t bar = std::min(script.find('|', from), script.size());
            decoder.feed(script.substr(from, bar - from));
            std::deque<key> burst;
            while (const auto k = decoder.next()) {
                burst.push_back(*k);
            }
            bursts_.push_back(burst);
            from = bar + 1;
        }
    }

    // Looks at the front burst alone. Once its last key is taken the empty burst stays in front,
    // and the false answer is the pause that lets the editor put in what it has collected.
    bool key_waiting() override { return !bursts_.empty() && !bursts_.front().empty(); }

    // Drops used-up bursts here, before taking a key, rather than right after the last key of one.
    // Dropped earlier, the next burst would count as waiting at once and the pause would be lost.
    // When nothing is left it reports the end of input instead of blocking.
    key take_key() override {
        while (!bursts_.empty() && bursts_.front().empty()) {
            bursts_.pop_front();
        }
        if (bursts_.empty()) {
            return key::end_of_input();
        }
        // Copied before the pop, which destroys the element the reference names.
        const key k = bursts_.front().front();
        bursts_.front().pop_front();
        return k;
    }

    // Nothing to wait for: the next burst is already decoded, and take_key moves on to it.
    void wait_for_input() override {}

private:
    // The front burst is the one being read; an empty one there means the operator is pausing.
    std::deque<std::deque<key>> bursts_;
};

// A character that comes as text is typed, or refused with the bell; never an editing key, also
// in the middle of a paste, whose rest goes on.
TEST(line_editor, typed_and_pasted_glyphs) {
    // The cases keep its address, so it has to outlive the loop.
    const console::charset latin1 = console::charset::named("ISO-8859-1");
    struct glyph_case {
        const char* name;
        std::string bytes;
        const console::charset* cs;
        // The line in code page 437 codes, whatever charset the bytes were in: e acute is code
        // 0x82 from UTF-8 and from Latin-1 alike.
        std::string line;
        int bells;
    };
    // The refused glyphs have codes that are also keys: the heart is 3, Ctrl-C, the note is 13,
    // Enter, and the section sign is 21, Ctrl-U. Taken for keys they would break off, end or erase
    // the line. The last case is the reverse: a raw byte 0x15 is Ctrl-U and deletes "abc", then
    // 0x08 removes the x, which leaves "y" without a bell.
    const glyph_case cases[] = {
        {"typed: smiley, diamond, house, e acute, one half",
         "\xE2\x98\xBA|\xE2\x99\xA6|\xE2\x8C\x82|\xC3\xA9|\xC2\xBD|\r", nullptr,
         "\x01\x04\x7F\x82\xAB", 0},
        {"typed: heart, inverse bullet, note, section, left arrow refused",
         "ab|\xE2\x99\xA5|\xE2\x97\x98|\xE2\x99\xAA|\xC2\xA7|\xE2\x86\x90|c|\r", nullptr, "abc", 5},
        {"pasted",
         "ab\xE2\x99\xA5"
         "cd\xE2\x99\xAA"
         "ef\xC2\xA7gh\xE2\x86\x90ij\xE2\x98\xBA|\r",
         nullptr, "abcdefghij\x01", 4},
        {"pasted in Latin-1", "caf\xE9 \xA7 \xBD|\r", &latin1, "caf\x82  \xAB", 1},
        {"the keyboard's own control bytes stay keys", "abc\x15x\x08y|\r", nullptr, "y", 0},
    };
    for (const glyph_case& c : cases) {
        SCOPED_TRACE(c.name);
        console::screen scr;
        prepare(scr, 10, 1);
        terminal_bytes keys(c.bytes, c.cs);
        console::line_editor editor(scr, keys);
        EXPECT_EQ(editor.read_line(""), c.line);
        EXPECT_EQ(bells(scr.take_output()), c.bells);
        EXPECT_EQ(cells(scr, 10, 1, c.line.size()), c.line);
        // Had a pasted note ended the line as an Enter, the rest of its burst would still be
        // waiting here.
        EXPECT_FALSE(keys.key_waiting());
    }
}

// The script has no Enter, so the editor asks for a key after the last one. It must throw then,
// not return the unfinished "ab".
TEST(line_editor, end_of_input_is_error_62) {
    console::screen scr;
    prepare(scr, 10, 1);
    scripted_keys keys(scr, "ab");
    console::line_editor editor(scr, keys);
    try {
        editor.read_line("");
        ADD_FAILURE() << "read_line returned";
    } catch (const common::run_error& e) {
        // A break throws the same exception type, so the kind is what tells the two apart.
        EXPECT_EQ(e.which(), common::run_error::kind::numbered);
        EXPECT_EQ(e.number(), common::error_number::input_past_end_of_file);
    }
}

TEST(line_editor, without_line_end_the_cursor_stays_where_enter_was_pressed) {
    console::screen scr;
    prepare(scr, 10, 1);
    scripted_keys keys(scr, "abc<Enter>abc<Home><Enter>");
    console::line_editor editor(scr, keys);

    // The second argument keeps Enter from moving to a new row. The cursor stays in column 4,
    // after the three characters.
    EXPECT_EQ(editor.read_line("", true), "abc");
    EXPECT_EQ(scr.state().cursor_row, 10);
    EXPECT_EQ(scr.state().cursor_column, 4);

    // The first line left the cursor in row 10, and a line starts wherever the cursor is, so the
    // second is given a row of its own.
    scr.move_cursor(12, 1);
    EXPECT_EQ(editor.read_line("", true), "abc");
    EXPECT_EQ(scr.state().cursor_row, 12);
    // Home came before Enter, so the cursor stays at the start of the line; unlike a break, Enter
    // does not move it to the end of the text.
    EXPECT_EQ(scr.state().cursor_column, 1);
}

// Nothing of one line carries over to the next: insert mode starts off again.
TEST(line_editor, every_line_starts_afresh) {
    console::screen scr;
    prepare(scr, 10, 1);
    scripted_keys keys(scr, "<Ins>ab<Enter>cd<Home>x<Enter>");
    console::line_editor editor(scr, keys);
    EXPECT_EQ(editor.read_line(""), "ab");
    // In overwrite mode x replaces the c. Had insert mode lasted from the first line, the result
    // would be "xcd".
    EXPECT_EQ(editor.read_line(""), "xd");
}

// With standard output redirected the prompt and the finished line go there, and the line is
// still edited on the screen cells.
TEST(line_editor, redirected_output_gets_the_prompt_and_the_line) {
    console::screen scr;
    prepare(scr, 10, 1);
    // Set after prepare, so that the dots are still drawn with output going to the console.
    scr.set_output_is_console(false);
    scripted_keys keys(scr, "PUMP 4<BS>3<Enter>");
    console::line_editor editor(scr, keys);

    EXPECT_EQ(editor.read_line("Label: "), "PUMP 3");
    // The 4 and its Backspace do not appear: the line is sent once, when finished, and not key by
    // key.
    EXPECT_EQ(scr.take_output(), "Label: PUMP 3\r\n");
    // The prompt went to the redirected output and not into the cells, so the edited line begins
    // in column 1.
    EXPECT_EQ(cells(scr, 10, 1, 7), "PUMP 3.");
    EXPECT_EQ(scr.state().cursor_row, 11);
    EXPECT_EQ(scr.state().cursor_column, 1);
}

} // namespace
