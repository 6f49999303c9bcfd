// The ends of the program at a real terminal: fatal printer errors with their report and the
// return prompt, the break, redirected input and output, and signals from outside. After every
// end the terminal's settings are those it had before the start.

#include "e2e/failed_run.h"
#include "e2e/program_fixture.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace e2e {
namespace {

const std::string banner_row_3 = "     Ostrevankalis" + std::string(49, ' ') + "v 2.0";

class ending : public program_test {
protected:
    void wait_for_return_prompt(int r) {
        ASSERT_TRUE(s().wait_for_row(r, hit_any_key)) << s().dump();
        // Past the pause, during which a key would be thrown away.
        ASSERT_TRUE(s().wait_quiet(300ms));
    }

    // One key after the return prompt ends the program.
    void dismiss_return_prompt(position cursor_after) {
        s().key("x");
        expect_ended_cleanly();
        EXPECT_EQ(s().cursor(), cursor_after);
        EXPECT_EQ(trimmed(s(), 3), banner_row_3) << "the banner stays";
    }

    // The same after a printer failure: status 1, and the diagnostic on the row the cursor was
    // left at.
    void dismiss_failure(int diagnostic_row, const std::string& diagnostic) {
        s().key("x");
        expect_failed_run(s(), diagnostic_row, diagnostic);
        EXPECT_EQ(trimmed(s(), 3), banner_row_3) << "the banner stays";
    }
};

TEST_F(ending, out_of_paper_reports_under_printing_and_waits_for_a_key) {
    start_with("/dev/full");
    print_a_label("PUMP 3");
    wait_for_return_prompt(20);
    EXPECT_EQ(trimmed(s(), 16), printing_notice);
    EXPECT_EQ(trimmed(s(), 17), "");
    EXPECT_TRUE(std::regex_match(trimmed(s(), 18), std::regex(report_pattern("Out of paper"))))
        << trimmed(s(), 18);
    EXPECT_EQ(s().at(18, 1).fg, 7) << "the report takes the colours its cells have";
    EXPECT_EQ(trimmed(s(), 19), "");
    EXPECT_EQ(trimmed(s(), 20), hit_any_key);
    EXPECT_TRUE(s().running());
    dismiss_failure(21, "/dev/full: No space left on device");
}

// A signal at the return prompt of a printer failure ends the run by the signal, and standard
// error still names the printer and the reason, on the fresh line below the prompt, after the
// terminal is handed back: as a key there would.
TEST_F(ending, a_signal_at_the_failure_report_still_says_why) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        start_with("/dev/full");
        print_a_label("PUMP 3");
        wait_for_return_prompt(20);
        s().signal(sig);
        ASSERT_NO_FATAL_FAILURE(expect_ended_by_signal(sig));
        EXPECT_EQ(trimmed(s(), 20), hit_any_key);
        EXPECT_EQ(trimmed(s(), 21), "ostrevankalis: /dev/full: No space left on device")
            << s().dump();
        EXPECT_EQ(s().cursor(), (position{22, 1}));
    }
}

TEST_F(ending, keys_typed_during_the_pause_do_not_end_the_return_prompt) {
    start_with("/dev/full");
    print_a_label("P");
    ASSERT_TRUE(s().wait_for_row(20, hit_any_key)) << s().dump();
    s().key("a"); // at once: still within the pause
    ASSERT_TRUE(s().wait_quiet(400ms));
    EXPECT_TRUE(s().running()) << "a key typed during the pause is thrown away";
    dismiss_failure(21, "/dev/full: No space left on device");
}

TEST_F(ending, an_unusable_printer_is_reported_as_unavailable) {
    // A C1 control in a path (CSI, U+009B in UTF-8, the byte 0x9B in an 8-bit charset) would act
    // on the terminal as ESC [ does: it is shown as '?', and a character above it stays.
    const struct {
        const char* path;
        const char* diagnostic;
        const char* locale;
    } cases[] = {
        {"/nonexistent/printer", "/nonexistent/printer: No such file or directory", "C.UTF-8"},
        {"/tmp", "/tmp: Is a directory", "C.UTF-8"},
        {"/tmp/no such; printer $(x)",
         "/tmp/no such; printer \\$\\(x\\): No such file or directory", "C.UTF-8"},
        {"/nonexistent/\u00e9\xc2\x9b?25l",
         "/nonexistent/\u00e9\\?\\?25l: No such file or directory", "C.UTF-8"},
        {"/nonexistent/\x9b?25l\x85", "/nonexistent/\\?\\?25l\\?: No such file or directory", "C"},
    };
    for (const auto& [path, diagnostic, locale] : cases) {
        SCOPED_TRACE(path);
        session_options options;
        options.lpt1 = path;
        options.env = {{"LC_ALL", locale}};
        session = std::make_unique<terminal_session>(options);
        ASSERT_TRUE(wait_for_prompt(16, entry_prompt, {13, 1})) << s().dump();
        print_a_label("Q");
        wait_for_return_prompt(20);
        EXPECT_TRUE(
            std::regex_match(trimmed(s(), 18), std::regex(report_pattern("Device unavailable"))))
            << trimmed(s(), 18);
        dismiss_failure(21, diagnostic);
    }
}

TEST_F(ending, ctrl_c_at_the_entry_breaks_after_the_typed_text) {
    start();
    s().type("AB");
    s().key("Ctrl-c");
    wait_for_return_prompt(14);
    EXPECT_EQ(trimmed(s(), 13), "AB*Break*");
    EXPECT_EQ(trimmed(s(), 14), hit_any_key) << "the prompt covers the guide";
    dismiss_return_prompt({15, 1});
    EXPECT_EQ(printer.received(), "");
}

TEST_F(ending, ctrl_c_in_a_reply_breaks_there) {
    start();
    enter_label("R");
    s().type("ye");
    s().key("Ctrl-c");
    wait_for_return_prompt(17);
    EXPECT_EQ(trimmed(s(), 16), std::string(confirm_prompt) + "ye*Break*");
    dismiss_return_prompt({18, 1});
}

TEST_F(ending, a_failure_with_output_redirected_goes_into_the_file_without_a_prompt) {
    temporary_file out;
    session_options options;
    options.lpt1 = "/dev/full";
    options.stdout_file = out.path();
    session = std::make_unique<terminal_session>(options);
    // The screen still works on the terminal; the texts go into the file.
    ASSERT_TRUE(s().wait_until([&] {
        return s().cursor_visible() && s().cursor() == position{13, 1};
    })) << s().dump();
    s().type("PUMP 3");
    s().key("Enter");
    ASSERT_TRUE(s().wait_until([&] { return out.contents().find("(y/n)") != std::string::npos; }));
    s().type("y");
    s().key("Enter");
    ASSERT_TRUE(
        s().wait_until([&] { return out.contents().find("RETURN  when") != std::string::npos; }));
    s().key("Enter");
    ASSERT_TRUE(s().wait_for_exit()) << s().dump();
    EXPECT_EQ(s().exit_status()->code(), 1);
    EXPECT_TRUE(s().contains("ostrevankalis: /dev/full: No space left on device"))
        << "the diagnostic goes to standard error, still the terminal\n"
        << s().dump();
    const std::string text = out.contents();
    EXPECT_NE(text.find(std::string(entry_prompt) + "\r\n"), std::string::npos) << text;
    const std::smatch tail = [&] {
        std::smatch m;
        std::regex_search(text, m,
                          std::regex("Printing\\.\\.\\.\\r\\n\\r\\n(" +
                                     report_pattern("Out of paper") + ")\\r\\n$"));
        return m;
    }();
    EXPECT_FALSE(tail.empty()) << text;
    EXPECT_EQ(text.find(hit_any_key), std::string::npos);
}

TEST_F(ending, input_from_a_file_ends_at_once_and_prints_nothing) {
    temporary_file script("PUMP 3\ry\r\rn\rn\r\r");
    session_options options;
    options.stdin_file = script.path();
    options.printer = &printer;
    session = std::make_unique<terminal_session>(options);
    expect_ended_cleanly();
    EXPECT_EQ(printer.received(), "");
    // Handed back at the entry line: the banner stays, the screen from the cursor on is erased.
    EXPECT_EQ(trimmed(s(), 3), banner_row_3);
    EXPECT_EQ(s().cursor(), (position{13, 1}));
    EXPECT_EQ(trimmed(s(), 16), "");
}

TEST_F(ending, signals_from_outside_hand_the_terminal_back) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(sig);
        start();
        s().type("AB");
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; }));
        s().signal(sig);
        ASSERT_NO_FATAL_FAILURE(expect_ended_by_signal(sig));
    }
}

// An end by a signal leaves the cursor at column 1 of a fresh line below the typed text, where
// the shell's word about the signal goes; a text that runs on into the next row is one line.
TEST_F(ending, a_signal_leaves_the_shell_a_fresh_line) {
    const struct {
        std::string typed;
        position typed_end;
        position after;
    } cases[] = {
        {"AB", {13, 3}, {14, 1}},
        {std::string(85, 'x'), {14, 6}, {15, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.size());
        start();
        s().type(c.typed);
        ASSERT_TRUE(s().wait_until([&] { return s().cursor() == c.typed_end; })) << s().dump();
        s().signal(SIGTERM);
        ASSERT_TRUE(s().wait_for_exit()) << s().dump();
        ASSERT_TRUE(s().exit_status()->signaled()) << s().exit_status()->describe();
        EXPECT_EQ(s().cursor(), c.after) << s().dump();
        EXPECT_EQ(trimmed(s(), c.after.row), "");
        EXPECT_TRUE(s().row(c.typed_end.row).starts_with(c.typed.substr(c.typed.size() / 80 * 80)));
        EXPECT_TRUE(s().cursor_visible());
    }
}

TEST_F(ending, a_stop_and_continue_redraws_the_whole_screen) {
    start();
    s().type("AB");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; }));
    // SIGSTOP cannot be caught; SIGTSTP in this orphaned process group is not acted on by the
    // kernel, so the program hands the terminal back and takes it again at once. Both end in a
    // full redraw with the line being edited intact.
    for (const int stop : {SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(stop);
        const std::size_t mark = s().bytes_received();
        s().signal(stop);
        s().signal(SIGCONT);
        ASSERT_TRUE(s().wait_until([&] {
            return (s().line_settings().c_lflag & ICANON) == 0 &&
                   s().output_since(mark).find("Ostrevankalis") != std::string::npos &&
                   s().cursor() == position{13, 3} && s().cursor_visible();
        })) << s().dump();
    }
    s().type("C");
    s().key("Enter");
    ASSERT_TRUE(wait_for_prompt(16, confirm_prompt, {16, 26})) << s().dump();
    EXPECT_EQ(trimmed(s(), 13), "ABC");
}

TEST_F(ending, a_terminal_that_hangs_up_ends_the_program) {
    start();
    s().type("AB");
    ASSERT_TRUE(s().wait_until([&] { return s().cursor() == position{13, 3}; }));
    s().hang_up();
    ASSERT_TRUE(s().wait_for_exit()) << "the program ends and does not spin";
}

} // namespace
} // namespace e2e
