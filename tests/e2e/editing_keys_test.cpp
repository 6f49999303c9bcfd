// The line editor's keys at the label entry, as terminals send them: xterm with its modifier
// forms, rxvt, VT220, the Linux console and tmux. Each case types at row 13 step by step, waits
// for the line, the cursor, its shape and the bells after each step, shows that nothing more
// happens, and reads the text back from the confirmation screen.

#include "e2e/program_fixture.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {
namespace {

enum class terminal { xterm, rxvt, linux_console, tmux };

// One key (or typed text) and what the entry row shows once it has been taken.
struct step {
    std::string_view keys;
    std::string_view line; // row 13 without trailing blanks
    int col;               // the cursor's column on row 13
    int bells = 0;         // bells rung since the start
    bool insert = false;   // the insert shape rather than the overwrite shape
};

struct editing_case {
    std::string name;
    terminal term;
    std::vector<step> steps;
    std::string returned; // the text shown back after Enter
};

void PrintTo(const editing_case& c, std::ostream* os) {
    *os << c.name;
}

// The word moves on a line of two words two blanks apart.
editing_case word_moves(std::string name, terminal term, std::string_view ctrl_left,
                        std::string_view ctrl_right) {
    return {std::move(name),
            term,
            {{"abc  def", "abc  def", 9},
             {ctrl_left, "abc  def", 6},
             {ctrl_left, "abc  def", 1},
             {ctrl_right, "abc  def", 6},
             {ctrl_right, "abc  def", 9}},
            "abc  def"};
}

// Home and End, each followed by typing that shows where the line's cursor went.
editing_case home_and_end(std::string name, terminal term, std::string_view home,
                          std::string_view end) {
    return {std::move(name),
            term,
            {{"abc  def", "abc  def", 9},
             {home, "abc  def", 1},
             {"X", "Xbc  def", 2},
             {end, "Xbc  def", 9},
             {"!", "Xbc  def!", 10}},
            "Xbc  def!"};
}

// Ins at the start of the line, typing inserted, then Left giving overwrite back.
editing_case insert_then_left(std::string name, terminal term, std::string_view home) {
    return {std::move(name),
            term,
            {{"abc", "abc", 4},
             {home, "abc", 1},
             {"\033[2~", "abc", 1, 0, true},
             {"X", "Xabc", 2, 0, true},
             {"Y", "XYabc", 3, 0, true},
             {"\033[D", "XYabc", 2},
             {"Z", "XZabc", 3}},
            "XZabc"};
}

// A key that changes nothing and makes no sound; the typing after it lands where it would have
// without the key.
editing_case silent(std::string name, terminal term, std::string_view keys) {
    return {std::move(name), term, {{"abc", "abc", 4}, {keys, "abc", 4}, {"d", "abcd", 5}}, "abcd"};
}

// A key that only rings the bell.
editing_case bell_only(std::string name, std::string_view keys) {
    return {std::move(name),
            terminal::xterm,
            {{"abc", "abc", 4}, {keys, "abc", 4, 1}, {"d", "abcd", 5, 1}},
            "abcd"};
}

std::string without_trailing_blanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<editing_case> cases() {
    static constexpr std::string_view thirty = "012345678901234567890123456789";
    return {
        word_moves("ctrl_left_and_right_xterm", terminal::xterm, "\033[1;5D", "\033[1;5C"),
        word_moves("ctrl_left_and_right_rxvt", terminal::rxvt, "\033Od", "\033Oc"),
        word_moves("ctrl_left_and_right_tmux", terminal::tmux, "\033[1;5D", "\033[1;5C"),
        home_and_end("home_and_end_xterm", terminal::xterm, "\033[H", "\033[F"),
        home_and_end("home_and_end_ss3", terminal::xterm, "\033OH", "\033OF"),
        home_and_end("home_and_end_vt220", terminal::xterm, "\033[1~", "\033[4~"),
        home_and_end("home_and_end_rxvt", terminal::rxvt, "\033[7~", "\033[8~"),
        home_and_end("home_and_end_linux_console", terminal::linux_console, "\033[1~", "\033[4~"),
        home_and_end("home_and_end_tmux", terminal::tmux, "\033[1~", "\033[4~"),
        {"del_deletes_under_the_cursor_and_nothing_at_the_end",
         terminal::xterm,
         {{"abcd", "abcd", 5},
          {"\033[H", "abcd", 1},
          {"\033[3~", "bcd", 1},
          {"\033[F", "bcd", 4},
          {"\033[3~", "bcd", 4},
          {"e", "bcde", 5}},
         "bcde"},
        insert_then_left("ins_inserts_with_the_block_shape_xterm", terminal::xterm, "\033[H"),
        insert_then_left("ins_inserts_with_the_lower_half_linux_console", terminal::linux_console,
                         "\033[1~"),
        {"lone_esc_blanks_thirty_characters",
         terminal::xterm,
         {{thirty, thirty, 31}, {"\033", "", 1}, {"ok", "ok", 3}},
         "ok"},
        bell_only("alt_a_rings_and_is_not_esc_then_a", "\033a"),
        bell_only("up_rings", "\033[A"),
        silent("f1_xterm_is_silent", terminal::xterm, "\033OP"),
        silent("f1_linux_console_is_silent", terminal::linux_console, "\033[[A"),
        // Outside tmux a line feed is Ctrl-J, which does nothing at all.
        silent("line_feed_outside_tmux_is_ctrl_j", terminal::xterm, "\n"),
        {"tab_counts_from_the_start_of_the_line",
         terminal::xterm,
         {{"\t", "", 9},
          {"abcde", "        abcde", 14},
          {"\t", "        abcde", 17},
          {"x", "        abcde   x", 18}},
         "        abcde   x"},
        {"right_at_the_end_types_a_space",
         terminal::xterm,
         {{"ab", "ab", 3}, {"\033[C", "ab", 4}},
         "ab "},
    };
}

class editing_keys : public program_test, public ::testing::WithParamInterface<editing_case> {
protected:
    void start_at(terminal term) {
        session_options options;
        if (term == terminal::rxvt) {
            options.term = "rxvt-unicode-256color";
        } else if (term == terminal::linux_console) {
            options.term = "linux";
        } else if (term == terminal::tmux) {
            options.term = "tmux-256color";
            options.env = {{"TMUX", "/tmp/tmux-1000/default,4242,0"}};
        }
        term_ = term;
        start(std::move(options));
    }

    // The Linux console's shapes are private sequences the emulator does not follow: the last
    // one sent counts.
    bool shows_shape(bool insert) const {
        if (term_ == terminal::linux_console) {
            const std::string& out = session->output();
            const auto wanted = out.rfind(insert ? "\033[?4c" : "\033[?2c");
            const auto other = out.rfind(insert ? "\033[?2c" : "\033[?4c");
            return wanted != std::string::npos && (other == std::string::npos || wanted > other);
        }
        return session->shape() == (insert ? cursor_shape::block : cursor_shape::underline);
    }

    bool shows(const step& st) {
        return trimmed(s(), 13) == st.line && s().cursor() == position{13, st.col} &&
               s().cursor_visible() && s().bells() == st.bells && shows_shape(st.insert);
    }

    terminal term_ = terminal::xterm;
};

TEST_P(editing_keys, edits_the_entry_line) {
    const editing_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_at(c.term));
    ASSERT_EQ(s().bells(), 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const step& st = c.steps[i];
        s().send(st.keys);
        ASSERT_TRUE(s().wait_until([&] { return shows(st); }))
            << "step " << i << ": line '" << trimmed(s(), 13) << "' cursor " << s().cursor().row
            << "," << s().cursor().col << " bells " << s().bells() << "\n"
            << s().dump();
    }
    // Nothing more comes: no late bell, no late change.
    ASSERT_TRUE(s().wait_quiet(100ms));
    EXPECT_TRUE(shows(c.steps.back())) << s().dump();

    s().send(c.term == terminal::tmux ? "\n" : "\r");
    ASSERT_TRUE(wait_for_prompt(16, confirm_prompt, {16, 26})) << s().dump();
    EXPECT_EQ(s().row(13).substr(0, c.returned.size()), c.returned);
    EXPECT_EQ(trimmed(s(), 13), without_trailing_blanks(c.returned));
    EXPECT_EQ(trimmed(s(), 14), std::string(c.returned.size(), '-'))
        << "one dash for each character returned";
    EXPECT_EQ(s().bells(), c.steps.back().bells);
}

INSTANTIATE_TEST_SUITE_P(keys, editing_keys, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<editing_case>& info) {
                             return info.param.name;
                         });

// Ctrl-T at the label entry shows the key line on row 25 and leaves the line alone; the key line
// stays through Enter, and Ctrl-T in the next line takes it away.
using key_line = program_test;

TEST_F(key_line, ctrl_t_shows_it_and_ctrl_t_in_a_later_line_takes_it_away) {
    start();
    std::string fields;
    for (int k = 1; k <= 10; ++k) {
        std::string field = std::to_string(k);
        field.resize(8, ' ');
        fields += field;
    }
    ASSERT_EQ(fields.substr(72, 2), "10");
    ASSERT_EQ(trimmed(s(), 25), "");

    s().type("abc");
    s().key("Ctrl-t");
    ASSERT_TRUE(s().wait_until([&] {
        return s().row(25) == fields && s().cursor() == position{13, 4} && s().cursor_visible();
    })) << s().dump();
    EXPECT_EQ(s().at(25, 1).fg, 7);
    EXPECT_EQ(s().at(25, 1).bg, 0);
    EXPECT_EQ(trimmed(s(), 13), "abc");
    EXPECT_EQ(s().bells(), 0);

    enter_label("");
    EXPECT_EQ(trimmed(s(), 13), "abc");
    EXPECT_EQ(trimmed(s(), 14), "---");
    EXPECT_EQ(s().row(25), fields) << "the key line outlives the line that switched it on";

    s().key("Ctrl-t");
    ASSERT_TRUE(s().wait_until([&] {
        return trimmed(s(), 25).empty() && s().cursor() == position{16, 26} && s().cursor_visible();
    })) << s().dump();
    EXPECT_EQ(trimmed(s(), 16), shown(confirm_prompt));
    EXPECT_EQ(s().bells(), 0);
}

} // namespace
} // namespace e2e
