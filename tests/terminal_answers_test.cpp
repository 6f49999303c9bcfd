// Which held bytes, broken off by time while answers are due, are kept aside for their rest: only
// the beginning of an answer asked for, well formed as far as it goes. Through the key decoder
// this shows only on a slow link, one form at a time; here every form is pinned.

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

} // namespace
