// Which held bytes, broken off by time while answers are due, are kept aside for their rest: only
// the beginning of an answer asked for, well formed as far as it goes. Through the key decoder
// this shows only on a slow link, one form at a time; here every form is pinned, and so is how
// long the answers are waited for.

#include "console/terminal_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(terminal_answers, an_answer_goes_on_only_while_it_is_well_formed_and_not_complete) {
    const struct {
        std::string bytes;
        bool goes_on;
    } cases[] = {
        // DECRPM and DA1 so far: CSI ?, digits and semicolons, the $ of a DECRPM last.
        {"\033[?", true},
        {"\033[?7;1", true},
        {"\033[?7;1$", true},
        {"\033[?64;1;2;6", true},
        {"\033[?" + std::string(125, '1'), true}, // 128 bytes: still an answer
        {"\033[?" + std::string(126, '1'), false},
        {"\033[?7;1$y", false}, // complete
        {"\033[?1c", false},
        {"\033[?7;1$$", false},
        {"\033[?7$;", false},
        {"\033[?7 ", false},
        // DECRQSS for the cursor style so far: DCS 0 or 1, $ r, digits, SP q, the ESC of ST.
        {"\033P1", true},
        {"\033P0", true},
        {"\033P1$", true},
        {"\033P1$r", true},
        {"\033P1$r2", true},
        {"\033P1$r2 ", true},
        {"\033P1$r2 q", true},
        {"\033P1$r2 q\033", true},
        {"\033P1$r q\033", true},
        {"\033P0$r\033", true},       // not understood
        {"\033P1$r2 q\033\\", false}, // complete
        {"\033P2", false},
        {"\033P1r", false},
        {"\033P1$q", false},
        {"\033P1$r2x", false},
        {"\033P1$r2 x", false},
        {"\033P1$r2 qq", false},
        {"\033P1$r2 q\033x", false},
        // What typing sends: a lone ESC, or a key sequence not complete, is never held for later.
        {"", false},
        {"\033", false},
        {"\033[", false},
        {"\033P", false},
        {"\033[1;5", false},
        {"a", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(console::answer_goes_on(cases[i].bytes), cases[i].goes_on) << "case " << i;
    }
}

// How long an ESC that may begin an answer waits, pinned at its boundaries: a second after the
// queries while nothing has come, the stall time after each answer byte once one has (keys typed
// meanwhile change nothing), nothing once Device Attributes has come.
TEST(terminal_answers, the_window_closes_only_on_the_sentinel_or_silence) {
    using console::answer_wait;
    using console::terminal_report;
    const terminal_report mode{.type = terminal_report::kind::mode, .mode = 7, .value = 1};
    const terminal_report sentinel{.type = terminal_report::kind::device_attributes};

    answer_wait silent(1000, 500, 5000);
    silent.expect();
    EXPECT_EQ(silent.ms_since_answer_byte(), -1);
    silent.progress(); // an Esc typed: no answer has come, so it holds nothing open
    silent.elapse(999);
    EXPECT_EQ(silent.window_left_ms(), 1);
    silent.elapse(1);
    EXPECT_EQ(silent.window_left_ms(), 0);
    EXPECT_TRUE(silent.due()); // a begun answer is still kept aside if it comes late
    EXPECT_TRUE(silent.set_aside("\033["));
    EXPECT_EQ(silent.take_set_aside(), "\033[");
    EXPECT_FALSE(silent.set_aside("\033"));

    answer_wait slow(1000, 500, 5000);
    slow.expect();
    slow.elapse(900);
    slow.carried(); // CSI ? of the first answer
    EXPECT_EQ(slow.window_left_ms(), 5000);
    EXPECT_EQ(slow.ms_since_answer_byte(), 0);
    slow.elapse(4000);
    slow.answered(mode);
    EXPECT_EQ(slow.window_left_ms(), 5000);
    slow.elapse(4999);
    EXPECT_EQ(slow.ms_since_answer_byte(), 4999);
    EXPECT_EQ(slow.window_left_ms(), 1);
    slow.elapse(1);
    EXPECT_EQ(slow.window_left_ms(), 0); // the link has stalled
    slow.progress();                     // an Esc typed then does not open it again
    EXPECT_EQ(slow.window_left_ms(), 0);
    slow.carried(); // but an answer's byte does
    EXPECT_EQ(slow.window_left_ms(), 5000);
    slow.answered(sentinel);
    EXPECT_FALSE(slow.due());
    EXPECT_EQ(slow.window_left_ms(), 0);
    slow.carried();
    EXPECT_EQ(slow.window_left_ms(), 0);
    EXPECT_FALSE(slow.set_aside("\033[?7;"));
}

} // namespace
