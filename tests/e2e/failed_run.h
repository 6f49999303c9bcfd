#pragma once

// The end of a run that a printer failure ended, as the operator and a script see it: the
// terminal handed back as it was, the diagnostic on standard error (the same terminal here) on
// the row below the return prompt, and the exit status 1.

#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace e2e {

// `diagnostic` is a regular expression for the line after "ostrevankalis: ".
inline void expect_failed_run(terminal_session& s, int diagnostic_row,
                              const std::string& diagnostic) {
    ASSERT_TRUE(s.wait_for_exit()) << s.dump();
    ASSERT_TRUE(s.exit_status()->exited()) << s.exit_status()->describe();
    EXPECT_EQ(s.exit_status()->code(), 1) << "a label that did not come out is no success";
    EXPECT_EQ(termios_difference(s.initial_line_settings(), s.line_settings()), "");
    EXPECT_TRUE(s.cursor_visible());
    std::string row = s.row(diagnostic_row);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_TRUE(std::regex_match(row, std::regex("ostrevankalis: " + diagnostic)))
        << "row " << diagnostic_row << ": " << row << "\n"
        << s.dump();
    // After the line, which a long reason wraps.
    EXPECT_GT(s.cursor().row, diagnostic_row);
    EXPECT_EQ(s.cursor().col, 1);
}

} // namespace e2e
